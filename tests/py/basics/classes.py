# Classes: attributes, inheritance, super, special methods, properties.
class Vec:
    dims = 2

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __add__(self, other):
        return Vec(self.x + other.x, self.y + other.y)

    def __mul__(self, k):
        return Vec(self.x * k, self.y * k)

    def __eq__(self, other):
        return self.x == other.x and self.y == other.y

    def __repr__(self):
        return "Vec(%d, %d)" % (self.x, self.y)

    def __len__(self):
        return 2

    def __getitem__(self, i):
        return (self.x, self.y)[i]

    def __iter__(self):
        yield self.x
        yield self.y

    @property
    def norm1(self):
        return abs(self.x) + abs(self.y)

    @staticmethod
    def zero():
        return Vec(0, 0)

    @classmethod
    def unit(cls):
        return cls(1, 1)

v = Vec(1, 2) + Vec(3, 4) * 2
print(v, v.x, v.norm1, len(v), v[1], list(v), v == Vec(7, 10), v != Vec(0, 0), Vec.dims, v.dims)
print(Vec.zero(), Vec.unit(), str(v), [v], isinstance(v, Vec), type(v) is Vec, type(v).__name__)

class Animal:
    def __init__(self, name):
        self.name = name

    def speak(self):
        return self.name + " makes " + self.sound()

    def sound(self):
        return "a noise"

class Dog(Animal):
    def sound(self):
        return "woof"

class Puppy(Dog):
    def __init__(self, name):
        super().__init__(name + " jr")

    def sound(self):
        return super().sound() + "!"

for a in (Animal("it"), Dog("rex"), Puppy("rex")):
    print(a.speak(), isinstance(a, Dog), issubclass(type(a), Animal))

class Base1:
    def who(self):
        return "Base1"

class Base2:
    def who(self):
        return "Base2"

    def only2(self):
        return "only2"

class Multi(Base1, Base2):
    pass

m = Multi()
print(m.who(), m.only2(), hasattr(m, "who"), hasattr(m, "nope"), getattr(m, "nope", "dflt"))
m.extra = 5
setattr(m, "other", 6)
print(m.extra, m.other)

class Stack:
    def __init__(self):
        self.items = []

    def push(self, v):
        self.items.append(v)
        return self

    def __bool__(self):
        return bool(self.items)

    def __contains__(self, v):
        return v in self.items

    def __str__(self):
        return "Stack" + str(self.items)

s = Stack()
print(bool(s), str(s.push(1).push(2)), 2 in s, 3 in s, bool(s))

class Temp:
    def __init__(self):
        self._c = 0

    @property
    def c(self):
        return self._c

    @c.setter
    def c(self, value):
        self._c = max(0, value)

t = Temp()
t.c = -5
print(t.c)
t.c = 30
print(t.c)
try:
    Vec(1, 2).missing
except AttributeError:
    print("AttributeError")
