# Special methods: operators, reflected operators, comparisons, containers,
# conversion, calling, hashing, iteration, context management.
class Num:
    def __init__(self, v):
        self.v = v
    def __repr__(self):
        return "Num(%r)" % (self.v,)
    def __add__(self, o):
        return Num(self.v + (o.v if isinstance(o, Num) else o))
    def __radd__(self, o):
        return Num(o + self.v)
    def __sub__(self, o):
        return Num(self.v - o.v)
    def __mul__(self, o):
        return Num(self.v * o)
    def __rmul__(self, o):
        return Num(self.v * o * 10)
    def __truediv__(self, o):
        return Num(self.v / o)
    def __floordiv__(self, o):
        return Num(self.v // o)
    def __mod__(self, o):
        return Num(self.v % o)
    def __pow__(self, o):
        return Num(self.v ** o)
    def __neg__(self):
        return Num(-self.v)
    def __pos__(self):
        return self
    def __abs__(self):
        return Num(abs(self.v))
    def __invert__(self):
        return Num(~self.v)
    def __and__(self, o):
        return Num(self.v & o)
    def __or__(self, o):
        return Num(self.v | o)
    def __xor__(self, o):
        return Num(self.v ^ o)
    def __lshift__(self, o):
        return Num(self.v << o)
    def __rshift__(self, o):
        return Num(self.v >> o)
    def __eq__(self, o):
        return isinstance(o, Num) and self.v == o.v
    def __lt__(self, o):
        return self.v < o.v
    def __le__(self, o):
        return self.v <= o.v
    def __gt__(self, o):
        return self.v > o.v
    def __ge__(self, o):
        return self.v >= o.v
    def __hash__(self):
        return hash(self.v)
    def __bool__(self):
        return self.v != 0
    def __int__(self):
        return int(self.v)
    def __float__(self):
        return float(self.v)

a, b = Num(6), Num(4)
print(a + b, a + 1, 1 + a, a - b, a * 2, 2 * a, a / 4, a // 4, a % 4, a ** 2, -a, +a, abs(Num(-3)), ~a)
print(a & 3, a | 1, a ^ 2, a << 2, a >> 1, a == Num(6), a != b, a < b, a <= b, a > b, a >= b, a == 6)
print(sorted([Num(3), Num(1), Num(2)]), max(Num(1), Num(5)), bool(Num(0)), bool(a), int(a), float(Num(2)), {a: 1}[Num(6)])
x = Num(1)
x += 5
x -= Num(2)
x *= 3
print(x, len({Num(1), Num(1), Num(2)}))

class Seq:
    def __init__(self, n):
        self.data = list(range(n))
    def __len__(self):
        return len(self.data)
    def __getitem__(self, i):
        return self.data[i]
    def __setitem__(self, i, v):
        self.data[i] = v
    def __delitem__(self, i):
        del self.data[i]
    def __contains__(self, v):
        return v in self.data
    def __iter__(self):
        return iter(self.data)
s = Seq(5)
s[0] = "zero"
del s[1]
print(len(s), s[0], s[-1], s[1:3], 3 in s, 9 in s, list(s), [v for v in s], bool(Seq(0)))

class OldIter:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 10
print(list(OldIter()), 20 in OldIter())

class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n
print(list(Countdown(3)), sum(Countdown(4)), next(iter(Countdown(1))))

class Adder:
    def __init__(self, base):
        self.base = base
    def __call__(self, x, *more, scale=1):
        return (self.base + x + sum(more)) * scale
ad = Adder(10)
print(ad(1), ad(1, 2, 3), ad(1, scale=2), callable(ad))

class Text:
    def __str__(self):
        return "str-form"
    def __repr__(self):
        return "repr-form"
class OnlyRepr:
    def __repr__(self):
        return "only-repr"
print(Text(), str(Text()), repr(Text()), [Text()], "%s %r" % (Text(), Text()), "{} {!r}".format(Text(), Text()), OnlyRepr(), str(OnlyRepr()))

class Managed:
    def __enter__(self):
        print("enter")
        return "resource"
    def __exit__(self, t, v, tb):
        print("exit", t is None, v.args if v else v)
        return isinstance(v, KeyError)
with Managed() as r:
    print("using", r)
with Managed():
    raise KeyError("suppressed")
print("after suppressed")

class EqOnly:
    def __eq__(self, o):
        return True
try:
    hash(EqOnly())
except TypeError:
    print("unhashable")
print(EqOnly() == 5, EqOnly() != 5)
class Plain:
    pass
p1 = Plain()
print(hash(p1) == hash(p1), p1 == p1, p1 != Plain())
class NoOps:
    pass
for bad in [lambda: NoOps() + 1, lambda: -NoOps(), lambda: len(NoOps()), lambda: NoOps()[0], lambda: iter(NoOps()), lambda: NoOps()()]:
    try:
        bad()
    except TypeError:
        print("TypeError")
