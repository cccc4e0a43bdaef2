import sys, bisect, math
exec(open(__file__.rsplit('/', 1)[0] + '/coverage_compare.py' if '/' in __file__ else 'coverage_compare.py').read().split('def main')[0])
d = tab(sys.argv[1]); b = tab(sys.argv[2])
idx = {}
for s in '+-':
    L = sorted((x for x in b if x['s'] == s), key=lambda x: x['q'][0]); idx[s] = (L, [x['q'][0] for x in L])
pairs = []
for a in d:
    L, st = idx[a['s']]; lq = a['q'][1] - a['q'][0]
    i = bisect.bisect_left(st, a['q'][0] - 0.1 * lq - 1)
    while i < len(L) and st[i] <= a['q'][0] + 0.1 * lq + 1:
        x = L[i]; i += 1
        mq = max(lq, x['q'][1] - x['q'][0]); mt = max(a['t'][1] - a['t'][0], x['t'][1] - x['t'][0])
        if ov(a['q'], x['q']) >= 0.9 * mq and ov(a['t'], x['t']) >= 0.9 * mt:
            pairs.append((a, x)); break
def med(v): v = sorted(v); return v[len(v) // 2] if v else float('nan')
def pct(v, p): v = sorted(v); return v[int(p * (len(v) - 1))] if v else float('nan')
print(f"matched with blastn (same strand, >= 90 % reciprocal overlap on both sides): {len(pairs)} of {len(d)} dunal alignments")
for lo, hi, lab in ((90, 101, '>= 90 % identity'), (75, 90, '75-90 %'), (0, 75, '< 75 %')):
    P = [(a, x) for a, x in pairs if lo <= x['pid'] < hi]
    lr = [math.log10(a['ev'] / x['ev']) for a, x in P if a['ev'] > 0 and x['ev'] > 0]
    br = [a['bits'] / x['bits'] for a, x in P if x['bits'] > 0]
    pdv = [a['pid'] - x['pid'] for a, x in P]
    print(f"  {lab}: n={len(P)}; log10(E dunal/E blastn) median {med(lr):.2f} (10-90 %: {pct(lr,.1):.2f}..{pct(lr,.9):.2f}); bits ratio median {med(br):.3f}; identity difference median {med(pdv):.2f} points")
