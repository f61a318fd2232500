# Lists: pseudo-random data, sorting with and without keys, slicing, comprehensions.
# Rounds over 5000 values each, so the program fits the board's RAM.
seed = 42
check = 0
lowest = None
highest = None
n_evens = 0
widest = 0
for round in range(150):
    data = []
    for i in range(5000):
        seed = (seed * 1664525 + 1013904223) & 0xffffffff
        data.append(seed >> 8)
    a = sorted(data)
    b = sorted(data, key=lambda v: (v % 1000, v))
    c = data[:]
    c.sort(reverse=True)
    evens = [v for v in a if v % 2 == 0]
    pairs = [x - y for x, y in zip(a[1:], a[:-1])]
    rev = a[::-1]
    assert c[0] == a[-1] and rev[10] == a[-11]
    lowest = a[0] if lowest is None else min(lowest, a[0])
    highest = a[-1] if highest is None else max(highest, a[-1])
    n_evens += len(evens)
    widest = max(widest, max(pairs))
    for v in b[:1000:7]:
        check = (check * 7 + v) % 1000003
    data = a = b = c = evens = pairs = rev = None
print("lists_sort", lowest, highest, n_evens, widest, check)
