# List, set, dict comprehensions and generator expressions, nested and
# filtered, with their own scope.
print([x * 2 for x in range(5)], [x for x in range(20) if x % 3 == 0 if x % 2 == 0])
print([(i, j) for i in range(3) for j in range(i)], [[j for j in range(i)] for i in range(4)])
print(sorted({c.lower() for c in "Hello World" if c.isalpha()}))
print(sorted({k: v for k, v in zip("abc", range(3))}.items()), {n: n * n for n in range(4)}[3])
g = (x * x for x in range(4))
print(type(g).__name__, sum(g), sum(g), sum(x for x in range(10)), max(len(w) for w in ["a", "abc", "ab"]))
x = "outer"
res = [x for x in "ab"]
print(res, x)
n = 10
print([n + i for i in range(3)], [[n * k for k in range(2)] for n in range(3)], n)
def closure_in_comp():
    base = 100
    return [lambda: base + i for i in range(3)][1](), [(lambda v: base + v)(i) for i in range(2)]
print(closure_in_comp())
matrix = [[1, 2, 3], [4, 5, 6]]
print([list(col) for col in zip(*matrix)], [v for row in matrix for v in row[::-1]])
print([(a, b) for a, b in [(1, 2), (3, 4)] if a + b > 3], [y for y, in [(1,), (2,)]])
print(list(x if x % 2 else -x for x in range(5)), [i for i in range(3) if (sq := i * i) > 0], sq)
print(any(v > 3 for v in [1, 5]), all(v > 3 for v in [4, 5]), tuple(c for c in "xy"), dict((k, 1) for k in "a"))
