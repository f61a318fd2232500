# Assignment forms: chains, tuple and list targets, starred targets, nested
# unpacking, attribute and subscript targets, swaps, del.
a = b = c = 7
print(a, b, c)
x, y = 1, 2
x, y = y, x
print(x, y)
(p, q), [r, s] = (1, 2), [3, 4]
print(p, q, r, s)
first, *middle, last = range(6)
print(first, middle, last)
*init, tail = [1]
print(init, tail)
head, *rest = "xyz"
print(head, rest)
[m, *n], o = (10, 20, 30), "o"
print(m, n, o)
for i, (j, *k) in enumerate([(1, 2, 3), (4,)]):
    print(i, j, k)
lst = [0, 0, 0]
lst[0], lst[2] = "a", "c"
d = {}
d["k"], d[1] = 5, 6
print(lst, sorted(d.items(), key=str))

class Box:
    pass
bx = Box()
bx.v, bx.w = [1, 2]
bx.v += 10
print(bx.v, bx.w)
i = 0
arr = [10, 20, 30]
i, arr[i] = 1, 99
print(i, arr)

for bad in ([1, 2, 3], [1]):
    try:
        u, v = bad
    except ValueError:
        print("ValueError", len(bad))

del lst[1]
del d["k"]
print(lst, d)
del bx.v
print(hasattr(bx, "v"), bx.w)
gone = 1
del gone
try:
    gone
except NameError:
    print("NameError")
e1, e2 = {"one": 1}.values() or [0], 2
print(e1, e2)
t = 1,
u = ()
print(t, u, type(t).__name__)
