# Comparisons and their chaining, identity and membership, across types.
print(1 < 2 < 3 < 4, 1 < 2 > 3, 1 == 1 == 1.0, 1 != 2 != 1, 0 <= 0 >= 0)
calls = []
def val(v):
    calls.append(v)
    return v
print(val(1) < val(0) < val(5), calls)
calls.clear()
print(val(1) < val(2) < val(3), calls)
cases = [
    (1, 1.0), (2, 2 ** 65), (-2 ** 65, -1), (0.5, 1), (True, 1), (False, 0.0),
    ("a", "b"), ("ab", "a"), ("", "a"), (b"a", b"b"), ([1, 2], [1, 3]), ([1], [1, 0]),
    ((1, "a"), (1, "b")), ((), ()), ([], []),
]
for a, b in cases:
    print(repr(a), repr(b), a < b, a <= b, a == b, a != b, a > b, a >= b)
print({1, 2} < {1, 2, 3}, {1, 2} <= {1, 2}, {1} > set(), {1, 2} == {2, 1}, frozenset({1}) == {1})
print({"a": 1} == {"a": 1}, {"a": 1} != {"a": 2}, range(3) == range(0, 3), 1j == 1j, 1 + 0j == 1)
print([1] == (1,), "1" == 1, None == 0, None is None, [] is not [], 2 ** 65 == 2 ** 65)
x = [1, 2]
y = x
print(x is y, x is not y, x == x[:], x is x[:])
print(3 in [1, 2, 3], 3 not in (1, 2), "b" in "abc", "" in "abc", 2 in {2: 0}, 2 in {2}, 5 in range(0, 10, 5))
print(b"b" in b"abc", 98 in b"abc", 4 in range(0, 10, 3), "ab" in ["ab"], (1, 2) in [(1, 2)])
for bad in [lambda: 1 < "a", lambda: [1] < (1,), lambda: {} < {}, lambda: None < None]:
    try:
        bad()
    except TypeError:
        print("TypeError")
print(max("b", "a", "c"), min([3, 1], [2, 9]), sorted([(2, "b"), (1, "z"), (2, "a")]))
