# Attribute machinery: properties, class and static methods, __getattr__,
# __setattr__, descriptors, __set_name__, __new__.
class Temp:
    def __init__(self):
        self._c = 0
    def _get(self):
        return self._c
    def _set(self, v):
        self._c = v
    def _del(self):
        print("deleting")
        self._c = None
    c = property(_get, _set, _del)
    @property
    def f(self):
        return self._c * 9 // 5 + 32
t = Temp()
t.c = 100
print(t.c, t.f)
del t.c
print(t.c)
try:
    t.f = 1
except AttributeError:
    print("AttributeError read-only")

class Tools:
    factor = 3
    @staticmethod
    def double(x):
        return 2 * x
    @classmethod
    def make(cls, v):
        return cls.__name__, v * cls.factor
class MoreTools(Tools):
    factor = 5
print(Tools.double(4), Tools().double(5), Tools.make(1), MoreTools.make(1), MoreTools().make(2))

class Dyn:
    def __init__(self):
        self.real = 1
    def __getattr__(self, name):
        if name.startswith("x_"):
            return name[2:]
        raise AttributeError(name)
d = Dyn()
print(d.real, d.x_hello, getattr(d, "x_a"), hasattr(d, "other"), getattr(d, "other", "dflt"))

class Logged:
    def __setattr__(self, name, value):
        print("set", name, value)
        object.__setattr__(self, name, value)
    def __delattr__(self, name):
        print("del", name)
        object.__delattr__(self, name)
lg = Logged()
lg.a = 1
lg.a += 1
del lg.a
print(hasattr(lg, "a"))

class Typed:
    def __set_name__(self, owner, name):
        self.name = "_" + name
    def __get__(self, obj, objtype=None):
        if obj is None:
            return self
        return getattr(obj, self.name, "unset")
    def __set__(self, obj, value):
        if not isinstance(value, int):
            raise TypeError("int wanted")
        setattr(obj, self.name, value)
class Rec:
    size = Typed()
    count = Typed()
r = Rec()
print(r.size)
r.size = 4
r.count = 7
print(r.size, r.count, r._size, type(Rec.__dict__["size"]).__name__)
try:
    r.size = "big"
except TypeError as e:
    print("TypeError", e)

class Single:
    _inst = None
    def __new__(cls, *args):
        if cls._inst is None:
            cls._inst = super().__new__(cls)
            cls._inst.calls = 0
        return cls._inst
    def __init__(self, *args):
        self.calls += 1
s1, s2 = Single(), Single(1)
print(s1 is s2, s1.calls)

class Other:
    pass
class Factory:
    def __new__(cls):
        return Other()
    def __init__(self):
        print("not called")
print(type(Factory()).__name__)

class Slotless:
    x = 1
sl = Slotless()
sl.__dict__
print(Slotless.x, sl.x, "x" in Slotless.__dict__, sorted(sl.__dict__))
class BadInit:
    def __init__(self):
        return 5
try:
    BadInit()
except TypeError:
    print("TypeError")
