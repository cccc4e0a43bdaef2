import glob, statistics, re
rows = {}
for f in glob.glob('t_*.txt') + glob.glob('r_*.txt'):
    m = re.match(r'[tr]_(hp|ec)_(.+)_(all|one)\.txt', f)
    if not m: continue
    for l in open(f):
        p = l.split()
        if len(p) == 4:
            rows.setdefault((m[1], m[2], m[3]), []).append((float(p[0]), float(p[1]) + float(p[2]), int(p[3])))
for k in sorted(rows):
    v = rows[k]
    print(k, len(v), 'wall', statistics.median(x[0] for x in v), 'cpu', round(statistics.median(x[1] for x in v), 2), 'rss MB', round(statistics.median(x[2] for x in v) / 1024))
