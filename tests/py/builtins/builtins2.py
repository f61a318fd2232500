# Built-in functions, I to Z.
a = [1]
b = [1]
print(id(a) == id(a), id(a) == id(b), isinstance(id(a), int))
class A:
    pass
class B(A):
    pass
print(isinstance(1, int), isinstance(True, bool), isinstance(1, (str, float)), isinstance(B(), A), isinstance(A(), B), isinstance(1.5, (int, float)))
print(issubclass(B, A), issubclass(A, B), issubclass(B, (int, A)), issubclass(bool, bool), issubclass(A, object), issubclass(int, object))
print(isinstance("s", str), isinstance(b"", bytes), isinstance([], list), isinstance((), tuple), isinstance({}, dict), isinstance(None, object))
it = iter([1, 2])
print(next(it), next(it), iter(it) is it, list(iter("ab")), list(iter(range(2))), list(iter({3: 0})))
try:
    next(it)
except StopIteration:
    print("StopIteration")
print(len(""), len("abc"), len([1, 2]), len((1,)), len({1: 2}), len({1, 2, 3}), len(range(10)), len(b"ab"), len(bytearray(3)))
print(list(map(str, [1, 2])), list(map(lambda x, y: x * y, [1, 2, 3], [4, 5])), list(map(abs, ())))
print(max(1, 5, 3), max([4, 9, 2]), max("abc"), max([1, 2], [1, 3]), max([3, -7], key=abs), max([], default="d"), max(1, 1.0))
print(min(4, 2, 8), min([4, 9, 2]), min("abc"), min(["bb", "a", "cc"], key=len), min([], default=None), min((1, "b"), (1, "a")))
print(max(x * x for x in range(-4, 3)), min(iter([5, 3, 4])), max(["ab", "b", "cd"], key=len), min("b", "a", key=lambda c: -ord(c)))
print(oct(0), oct(8), oct(-8), oct(2 ** 40), ord("a"), ord("\n"), ord(b"A"), ord("é"))
print(pow(2, 10), pow(-2, 3), pow(2, -1), pow(2.0, 3), pow(2, 100), pow(4, 0.5), pow(0, 0))
print("a", "b", sep="")
print("a", "b", sep="--", end="|\n")
print(end="")
print()
print(1, 2, 3, sep=", ")
print("x", end="")
print("y")
print(list(range(3)), list(range(1, 4)), list(range(5, 0, -2)))
print(repr(1), repr("a"), repr([1, "b"]), repr(None), repr(1.5), repr((1,)), repr(b"x"), repr(range(2)))
print(list(reversed([1, 2, 3])), list(reversed("abc")), list(reversed(range(4))), list(reversed((1, 2))))
print(round(1.4), round(1.6), round(-1.5), round(0.5), round(1.5), round(125, -1), round(135, -1), round(7, 2), round(2.675 * 0 + 0.25, 1))
print(sorted([3, 1, 2]), sorted("bca"), sorted([3, 1, 2], reverse=True), sorted(["B", "a", "C"], key=str.lower), sorted({2: 0, 1: 0}), sorted([]))
print(str(), str(1), str("s"), str([1]), str(None), str(b"x"), str(2 ** 64), str(True))
print(sum([]), sum([1, 2, 3]), sum(range(10), 100), sum([0.5, 0.25]), sum([[1], [2]], []), sum((2 ** 64, 1)))
print(type(1), type("s"), type([]), type(None), type(type), type(A()).__name__, type(1) is int, type(A()) is A)
print(list(zip()), list(zip("ab")), list(zip("abc", [1, 2])), list(zip(range(2), "xy", (True, False))), dict(zip("ab", "cd")) == {"a": "c", "b": "d"})
for bad in [lambda: isinstance(1, 1), lambda: issubclass(1, int), lambda: iter(5), lambda: len(5), lambda: next([1]),
            lambda: ord("ab"), lambda: ord(""), lambda: sorted(1), lambda: sum(["a", "b"]), lambda: zip(1), lambda: max(1)]:
    try:
        bad()
    except TypeError:
        print("TypeError")
for bad in [lambda: max([]), lambda: min(())]:
    try:
        bad()
    except ValueError:
        print("ValueError")
