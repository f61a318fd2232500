# Built-in functions, A to H.
print(abs(-3), abs(3), abs(-2.5), abs(-2 ** 70), abs(3 + 4j), abs(True))
print(all([]), all([1, "a"]), all([1, 0]), any([]), any([0, "", 2]), any(x > 5 for x in range(3)), all(iter([1])))
print(bin(0), bin(5), bin(-5), bin(2 ** 40), bin(True))
def fn():
    pass
class K:
    def __call__(self):
        return 1
class N:
    pass
print(callable(fn), callable(len), callable(K), callable(K()), callable(N()), callable(1), callable(lambda: 0), callable("s"))
print(chr(65), chr(0), repr(chr(10)), chr(0x10FFFF) == "\U0010FFFF", chr(955), ord(chr(955)))
print("append" in dir([]), "keys" in dir({}), "upper" in dir(""), "x" in dir(N), sorted(n for n in dir(K()) if not n.startswith("_")))
print(divmod(7, 3), divmod(-7, 3), divmod(7, -3), divmod(2 ** 70, 10 ** 10), divmod(7.5, 2), divmod(-7.5, 2))
print(list(enumerate("ab")), list(enumerate("ab", 10)), list(enumerate([], 5)), next(enumerate("z")))
print(list(filter(None, [0, 1, "", "x", [], [0]])), list(filter(lambda v: v % 2, range(7))), list(filter(str.isdigit, "a1b2")))
o = N()
setattr(o, "a", 5)
print(getattr(o, "a"), getattr(o, "b", None), hasattr(o, "a"), hasattr(o, "b"), getattr([], "append") is not None)
delattr(o, "a")
print(hasattr(o, "a"), getattr(2j, "imag"), getattr(N, "__name__"), hasattr(1j, "real"))
print(hash(0), hash(1), hash(-5), hash(12345), hash(True), hash(False), hash(1) == hash(1.0), hash("a") == hash("a"))
print(hash((1, 2)) == hash((1, 2)), hash(2 ** 70) == hash(2 ** 70), hash(o) == hash(o))
print(hex(0), hex(255), hex(-255), hex(2 ** 64), hex(True))
for bad in [lambda: abs("a"), lambda: chr("a"), lambda: divmod("a", 1), lambda: getattr(o, 1), lambda: hash([]), lambda: hash({}), lambda: hex(1.5)]:
    try:
        bad()
    except TypeError:
        print("TypeError")
for bad in [lambda: chr(-1), lambda: chr(0x110000)]:
    try:
        bad()
    except ValueError:
        print("ValueError")
try:
    getattr(o, "missing")
except AttributeError:
    print("AttributeError")
try:
    delattr(o, "missing")
except AttributeError:
    print("AttributeError")
