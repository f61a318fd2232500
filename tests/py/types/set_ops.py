# set and frozenset. Contents print sorted: iteration order is not fixed.
s = {1, 2, 3}
t = {3, 4, 5}
print(sorted(s | t), sorted(s & t), sorted(s - t), sorted(s ^ t), sorted(t - s))
print(sorted(s.union([9])), sorted(s.update(t) or s), sorted(s.intersection(t)), sorted(s.difference(t)), sorted(s.symmetric_difference(t)))
print(s.issubset({1, 2, 3, 4}), s.issuperset({1}), s.isdisjoint({7}), s.isdisjoint(t), s < s, s <= s, s > {1}, s >= {4})
u = set()
u.add(1)
u.add(1)
u.update([2, 3], (4,))
u.discard(99)
u.remove(4)
print(sorted(u), len(u), 2 in u, 9 in u, u.pop() in {1, 2, 3}, len(u))
v = {1, 2, 3, 4, 5}
v.intersection_update({1, 2, 3, 9})
v.difference_update({1})
v.symmetric_difference_update({3, 7})
print(sorted(v))
c = v.copy()
c.add(100)
print(sorted(c), sorted(v), c == v, c != v)
c.clear()
print(c, len(c), set(), sorted(set("abca")), sorted(set(range(3))), {1, 1.0, True} == {1})
f = frozenset([3, 1, 2])
g = frozenset("ab")
print(sorted(f), sorted(f | {9}), type(f | {9}).__name__, type({9} | f).__name__, f == {1, 2, 3}, hash(f) == hash(frozenset([1, 2, 3])))
print(sorted({f: 1}.values()), f in {frozenset([1, 2, 3])}, sorted(g), len(frozenset()), frozenset() == set())
print(sorted({x * x for x in range(-3, 4)}), sorted(sorted(s) for s in [{2, 1}, {0}]))
big = set(range(100))
for i in range(0, 100, 3):
    big.discard(i)
print(len(big), sum(big), 3 in big, 4 in big)
for bad in [lambda: set().pop(), lambda: set().remove(1)]:
    try:
        bad()
    except KeyError:
        print("KeyError")
for bad in [lambda: {[]}, lambda: hash(set()), lambda: s + t, lambda: f.add(1)]:
    try:
        bad()
    except (TypeError, AttributeError) as e:
        print(type(e).__name__)
