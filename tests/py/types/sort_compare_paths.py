# The sort's comparisons of ints, strs and tuples agree with the `<` operator:
# each sort is checked against the same quicksort written out here, which also
# fixes the order of equal keys.
def ref_sort(items, key=None, reverse=False):
    want = not reverse
    k = (lambda v: v) if key is None else key

    def part(lo, hi):
        while lo < hi:
            h = lo - 1
            t = hi
            pivot = k(items[hi])
            while True:
                h += 1
                while h < t and (k(items[h]) < pivot) is want:
                    h += 1
                t -= 1
                while h < t and (pivot < k(items[t])) is want:
                    t -= 1
                if h >= t:
                    break
                items[h], items[t] = items[t], items[h]
            items[h], items[hi] = items[hi], items[h]
            if h - lo < hi - h:
                part(lo, h - 1)
                lo = h + 1
            else:
                part(h + 1, hi)
                hi = h - 1

    part(0, len(items) - 1)
    return items


seed = 7


def rand(n):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    return seed % n


class Odd:
    # __lt__ answers with ints, so only a bool True counts as "less" at the top
    # level while inside a tuple the answer's truth counts.
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        return 1 if self.v < other.v else 0

    def __gt__(self, other):
        return 1 if self.v > other.v else 0

    def __eq__(self, other):
        return self.v == other.v

    def __repr__(self):
        return "Odd(%d)" % self.v


words = ["b", "ab", "a", "", "abc", "é", "z" * 40, "zz", "b" + "a" * 30, "ba"]
cases = [
    [rand(20) - 10 for _ in range(60)],
    [(1 << 40) + rand(5), -(1 << 35), rand(5), 3.5, True, -2],
    [words[rand(len(words))] for _ in range(40)],
    [(rand(4), rand(3)) for _ in range(50)],
    [(rand(3), words[rand(4)], (rand(2), rand(2))) for _ in range(50)],
    [tuple(range(rand(4))) for _ in range(30)],
    [(rand(3), Odd(rand(3))) for _ in range(30)],
    [Odd(rand(5)) for _ in range(20)],
]
for case in cases:
    for reverse in (False, True):
        got = case[:]
        got.sort(reverse=reverse)
        print([repr(v) for v in got] == [repr(v) for v in ref_sort(case[:], reverse=reverse)])

# Equal keys: the tag shows which of them moved where.
pairs = [(rand(5), i) for i in range(40)]
for key in (lambda p: p[0], lambda p: (p[0],), lambda p: str(p[0])):
    for reverse in (False, True):
        got = sorted(pairs, key=key, reverse=reverse)
        print(got == ref_sort(pairs[:], key=key, reverse=reverse))

for bad in ([1, "a"], [(1, 2), (1, "a")], ["a", b"a"], [(1,), [1]]):
    try:
        sorted(bad)
    except TypeError:
        print("TypeError")
