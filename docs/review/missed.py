import sys, bisect
exec(open(__file__.rsplit('/', 1)[0] + '/coverage_compare.py' if '/' in __file__ else 'coverage_compare.py').read().split('def main')[0])
def load(argument):
    kind, path = argument.split(':')
    return {'tab': tab, 'paf': paf, 'maf': maf}[kind](path)
d = load(sys.argv[1]); p = load(sys.argv[2]); emax = float(sys.argv[3])
d.sort(key=lambda a: a['q'][0]); starts = [a['q'][0] for a in d]
maxlen = max(a['q'][1] - a['q'][0] for a in d)
def found(b):
    # a dunal alignment on the same strand covering >= 50 % of b on both sides
    i = bisect.bisect_left(starts, b['q'][0] - maxlen)
    lq = b['q'][1] - b['q'][0]; lt = b['t'][1] - b['t'][0]
    while i < len(d) and d[i]['q'][0] < b['q'][1]:
        a = d[i]; i += 1
        if a['s'] == b['s'] and ov(a['q'], b['q']) >= 0.5 * lq and ov(a['t'], b['t']) >= 0.5 * lt: return True
    return False
sig = [b for b in p if b['ev'] is None or b['ev'] <= emax]
miss = [b for b in sig if not found(b)]
print(f"{sys.argv[2]}: {len(sig)} alignments with E <= {emax}; not matched by dunal (same strand, >= 50 % of both sides): {len(miss)}, {sum(b['len'] for b in miss):,} columns")
for b in sorted(miss, key=lambda b: -b['len'])[:6]: print('  ', b)
