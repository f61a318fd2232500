# Slices: reading lists with any step, writing and deleting contiguous
# slices, slices of tuples, strings, bytes, bytearrays and ranges.
a = list(range(10))
for sl in [(None, None, 2), (None, None, -1), (8, 2, -2), (1, 9, 3), (-3, None, None),
           (None, -3, None), (5, 1, None), (-100, 100, None), (100, None, -1), (None, None, -3)]:
    print(sl, a[slice(*sl)])
print(a[::2], a[1::2], a[::-2], a[-1:-4:-1], a[:100], a[100:], a[-100:2])
b = a[:]
b[2:5] = ["x"]
print(b)
b[:0] = [-1, -2]
b[len(b):] = (100,)
print(b)
b[1:3] = []
print(b)
c = list(range(6))
del c[1:3]
print(c)
del c[:]
print(c)
d = list(range(5))
d[1:4] = d
print(d)
t = tuple(range(6))
s = "abcdef"
by = b"abcdef"
ba = bytearray(b"abcdef")
print(t[1:4], t[:-2], t[4:1], s[1:4], s[-2:], s[4:1], by[1:3], by[:-4], ba[2:], ba[5:1])
ba[1:3] = b"XYZ"
print(ba)
del ba[0:2]
print(ba)
r = range(0, 20, 3)
print(r[1:4], r[::-1], r[::2], list(r[2:5]), r[-1], r[1:-1:2])
sl = slice(1, 10, 2)
print(sl.start, sl.stop, sl.step, slice(3).stop, slice(3).start)
print(slice(None, None, -1).indices(5), slice(1, 100).indices(10), slice(-3, None, 2).indices(7))
print([1, 2, 3][-5:-1], "ab"[5:], a[3:3], a[7:3])
try:
    a[::0]
except ValueError:
    print("ValueError")
