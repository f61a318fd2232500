# tuple operators and methods; tuples as keys and in hashing.
t = (1, 2, 3, 2)
print(t, len(t), t[0], t[-1], t[1:3], t + (4,), t * 2, 0 * t, t.count(2), t.index(2), t.index(2, 2), 3 in t)
print((), (1,), tuple(), tuple([1, 2]), tuple("ab"), tuple(range(3)), tuple(x for x in "hi"), ((1, 2),))
a, (b, c) = 1, (2, 3)
print(a, b, c, (1, 2) < (1, 2, 3), (2,) > (1, 9), (1, 2) == (1, 2), (1,) != (1, 2))
d = {(1, 2): "a", (3, (4, 5)): "b"}
print(d[(1, 2)], d[3, (4, 5)], hash((1, 2)) == hash((1, 2)), hash(()) == hash(()), (1, 2) in d)
s = {(1, 2), (1, 2), (2, 1)}
print(len(s), sorted(s))
u = tuple([1, 2])
print(tuple(u) is u, u == (1, 2), [1, 2] == u)
for bad in [lambda: (1,)[1], lambda: ()[0]]:
    try:
        bad()
    except IndexError:
        print("IndexError")
for bad in [lambda: (1,) + [2], lambda: hash(([],)), lambda: t.__setitem__(0, 1)]:
    try:
        bad()
    except (TypeError, AttributeError) as e:
        print(type(e).__name__)
try:
    t.index(9)
except ValueError:
    print("ValueError")
