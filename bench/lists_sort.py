# Lists: pseudo-random data, sorting with and without keys, slicing, comprehensions.
seed = 42
data = []
for i in range(100000):
    seed = (seed * 1664525 + 1013904223) & 0xffffffff
    data.append(seed >> 8)
a = sorted(data)
b = sorted(data, key=lambda v: (v % 1000, v))
c = data[:]
c.sort(reverse=True)
evens = [v for v in a if v % 2 == 0]
pairs = [x - y for x, y in zip(a[1:], a[:-1])]
rev = a[::-1]
check = 0
for v in b[:2000:7]:
    check = (check * 7 + v) % 1000003
print("lists_sort", a[0], a[-1], c[0] == a[-1], len(evens), max(pairs), rev[10] == a[-11], check)
