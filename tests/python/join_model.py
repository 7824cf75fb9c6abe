"""The joining done the plain way, the oracle of the Python tests: keys made
exactly (decimal rounding by the decimal module, distances as fractions), and
every chain grown by rescanning the pool of unused segments from its start
after each join."""

from decimal import ROUND_HALF_EVEN, Context, Decimal
from fractions import Fraction


def _rounded(value, decimals):
    context = Context(prec=1000, rounding=ROUND_HALF_EVEN)
    return float(Decimal(value).quantize(Decimal(1).scaleb(-decimals), context=context)) + 0.0


def _end_keys(ends, groups, decimals, tolerance):
    """A key per end (2 * segment + end) and the point each end stands for."""
    if tolerance is None:
        points = [(x + 0.0, y + 0.0) if decimals is None
                  else (_rounded(x, decimals), _rounded(y, decimals)) for x, y in ends]
        return [(groups[i // 2], p) for i, p in enumerate(points)], points
    # Single linkage: union the ends of one group within the tolerance.
    parent = list(range(len(ends)))

    def root(i):
        while parent[i] != i:
            i = parent[i]
        return i

    limit = Fraction(tolerance) ** 2
    for i, (xi, yi) in enumerate(ends):
        for j in range(i):
            xj, yj = ends[j]
            if groups[i // 2] != groups[j // 2]:
                continue
            if (Fraction(xi) - Fraction(xj)) ** 2 + (Fraction(yi) - Fraction(yj)) ** 2 <= limit:
                a, b = root(i), root(j)
                parent[max(a, b)] = min(a, b)
    return [root(i) for i in range(len(ends))], [(x + 0.0, y + 0.0) for x, y in ends]


def join(segments, groups=None, decimals=None, tolerance=None, directed=False,
         split_at_junctions=False):
    """Joins [((x0, y0), (x1, y1)), ...] and returns the result as plain lists:
    points, offsets, closed, sources, segments, reversed."""
    groups = [0] * len(segments) if groups is None else list(groups)
    ends = [tuple(p) for segment in segments for p in segment]
    keys, points = _end_keys(ends, groups, decimals, tolerance)
    source = {}  # the earliest end of every key gives its vertex
    for i, key in enumerate(keys):
        source.setdefault(key, i)
    ends_at = {}
    for key in keys:
        ends_at[key] = ends_at.get(key, 0) + 1

    def is_open(key):
        return not split_at_junctions or ends_at[key] < 3

    out = dict(points=[], offsets=[0], closed=[], sources=[], segments=[], reversed=[])
    pool = list(range(len(segments)))
    while pool:
        first = pool.pop(0)
        chain = [(first, False)]
        head, tail = keys[2 * first], keys[2 * first + 1]
        joined = True
        while joined:
            joined = False
            for position, s in enumerate(pool):
                start, end = keys[2 * s], keys[2 * s + 1]
                if not directed and is_open(head) and start == head:
                    chain.insert(0, (s, True))
                    head = end
                elif is_open(head) and end == head:
                    chain.insert(0, (s, False))
                    head = start
                elif not directed and is_open(tail) and end == tail:
                    chain.append((s, True))
                    tail = start
                elif is_open(tail) and start == tail:
                    chain.append((s, False))
                    tail = end
                else:
                    continue
                del pool[position]
                joined = True
                break
        vertex_keys = [keys[2 * s + (1 if turned else 0)] for s, turned in chain]
        last, turned = chain[-1]
        vertex_keys.append(keys[2 * last + (0 if turned else 1)])
        for key in vertex_keys:
            out["sources"].append(source[key])
            out["points"].append(points[source[key]])
        out["offsets"].append(len(out["points"]))
        out["closed"].append(head == tail)
        out["segments"].extend(s for s, _ in chain)
        out["reversed"].extend(turned for _, turned in chain)
    return out
