#!/usr/bin/python3
"""Compare alignment sets: counts, covered bases of each genome (union of intervals),
coverage shared with dunal, reverse-strand bases and length-weighted identity.
Usage: coverage_compare.py dunal:tab:D2 NAME:{tab,paf,maf}:FILE ...  (dunal first)."""
import sys, math, re
from collections import defaultdict

def tab(path):  # dunal -d 2 / blastn outfmt 6 (1-based inclusive)
    out = []
    for l in open(path):
        if l.startswith('#') or not l.strip(): continue
        f = l.rstrip('\n').split('\t')
        qs, qe, ss, se = map(int, f[6:10])
        strand = '+' if ss <= se else '-'
        out.append(dict(qn=f[0], tn=f[1], q=(qs - 1, qe), t=(min(ss, se) - 1, max(ss, se)), s=strand,
                        pid=float(f[2]), len=int(f[3]), ev=float(f[10]), bits=float(f[11])))
    return out

def paf(path):
    out = []
    for l in open(path):
        f = l.split('\t')
        out.append(dict(qn=f[0], tn=f[5], q=(int(f[2]), int(f[3])), t=(int(f[7]), int(f[8])), s=f[4],
                        pid=100.0 * int(f[9]) / int(f[10]), len=int(f[10]), ev=None, bits=None))
    return out

def maf(path):
    out = []; rows = []
    for l in open(path):
        if l.startswith('s '):
            rows.append(l.split())
            if len(rows) == 2:
                t, q = rows; rows = []
                ts, tsz = int(t[2]), int(t[3]); qs, qsz, qst, qsrc = int(q[2]), int(q[3]), q[4], int(q[5])
                if qst == '-': qs, qe = qsrc - qs - qsz, qsrc - qs
                else: qe = qs + qsz
                m = sum(1 for a, b in zip(t[6].upper(), q[6].upper()) if a == b and a != '-')
                out.append(dict(qn=q[1], tn=t[1], q=(qs, qe), t=(ts, ts + tsz), s=qst, pid=100.0 * m / len(t[6]), len=len(t[6]), ev=ev, bits=None))
        elif l.startswith('a '):
            m = re.search(r'E=(\S+)', l); ev = float(m.group(1)) if m else None
    return out

_base = {}
def rec(name, iv):
    # dunal names the record by its whole header (blanks as '_'), the peers by its first
    # word: compare the part before the first '_' once a leading '_' is dropped
    name = name.lstrip('_').split('_')[0]
    # intervals of different records never merge: each record gets its own range
    b = _base.setdefault(name, len(_base) * 10**12)
    return (iv[0] + b, iv[1] + b)

def union(ivs):
    ivs = sorted(ivs); res = []
    for a, b in ivs:
        if res and a <= res[-1][1]: res[-1][1] = max(res[-1][1], b)
        else: res.append([a, b])
    return res

def size(u): return sum(b - a for a, b in u)

def inter(u, v):
    i = j = n = 0
    while i < len(u) and j < len(v):
        a = max(u[i][0], v[j][0]); b = min(u[i][1], v[j][1])
        if b > a: n += b - a
        if u[i][1] < v[j][1]: i += 1
        else: j += 1
    return n

def wid(al):
    L = sum(a['len'] for a in al)
    return sum(a['pid'] * a['len'] for a in al) / L if L else 0

def ov(a, b):
    return max(0, min(a[1], b[1]) - max(a[0], b[0]))

def main():
    sets = {}
    for argument in sys.argv[1:]:
        name, kind, path = argument.split(':')
        sets[name] = {'tab': tab, 'paf': paf, 'maf': maf}[kind](path)
    ref = sets['dunal']
    uq = {n: union([rec(a['qn'], a['q']) for a in s]) for n, s in sets.items()}
    ut = {n: union([rec(a['tn'], a['t']) for a in s]) for n, s in sets.items()}
    print('| set | alignments | >=1 kb | query bases covered | text bases covered | reverse-strand bases (query) | weighted identity % | query shared with dunal | text shared with dunal | query only in peer | query only in dunal |')
    print('|---|---|---|---|---|---|---|---|---|---|---|')
    for n, s in sets.items():
        rev = size(union([rec(a['qn'], a['q']) for a in s if a['s'] == '-']))
        print(f"| {n} | {len(s)} | {sum(1 for a in s if a['q'][1]-a['q'][0] >= 1000)} | {size(uq[n]):,} | {size(ut[n]):,} | {rev:,} | {wid(s):.2f} | {inter(uq[n], uq['dunal']):,} | {inter(ut[n], ut['dunal']):,} | {size(uq[n]) - inter(uq[n], uq['dunal']):,} | {size(uq['dunal']) - inter(uq[n], uq['dunal']):,} |")


main()
