# Inheritance: overriding, super() in both forms, lookup order over several
# bases (depth first, left to right), class and instance attributes.
class A:
    tag = "A"
    def who(self):
        return "A.who"
    def hello(self):
        return "hello from " + self.who()

class B(A):
    def who(self):
        return "B.who/" + super().who()

class C(B):
    tag = "C"
    def who(self):
        return "C.who/" + super(C, self).who()

c = C()
print(c.who(), c.hello(), c.tag, B.tag, C.__name__, type(c).__name__, isinstance(c, A), issubclass(C, A))

class Left:
    def side(self):
        return "Left"
class Right:
    def side(self):
        return "Right"
    def right_only(self):
        return "right_only"
class Both(Left, Right):
    pass
class Both2(Right, Left):
    pass
print(Both().side(), Both2().side(), Both().right_only(), issubclass(Both, Right), Both.__bases__ == (Left, Right))

class Counter:
    count = 0
    def __init__(self):
        Counter.count += 1
        self.id = Counter.count
a1, a2 = Counter(), Counter()
print(Counter.count, a1.id, a2.id, a1.count)
a1.count = 100
print(a1.count, a2.count, Counter.count)

class Point:
    def __init__(self, x=0, y=0):
        self.x, self.y = x, y
    def moved(self, dx):
        return type(self)(self.x + dx, self.y)
class Point3(Point):
    def __init__(self, x=0, y=0, z=0):
        super().__init__(x, y)
        self.z = z
p = Point3(1, 2, 3).moved(5)
print(type(p).__name__, p.x, p.y, p.z)

class Base:
    def template(self):
        return [self.step1(), self.step2()]
    def step1(self):
        return "base1"
    def step2(self):
        return "base2"
class Impl(Base):
    def step2(self):
        return "impl2"
print(Impl().template(), Base().template())

class WithClassAttr:
    items = []
    def add(self, v):
        self.items.append(v)
w1, w2 = WithClassAttr(), WithClassAttr()
w1.add(1)
w2.add(2)
print(WithClassAttr.items, w1.items is w2.items)

class NoInit:
    pass
n = NoInit()
n.x = 1
print(n.x, sorted(n.__dict__.items()))

def method(self):
    return "added later"
NoInit.extra = method
print(n.extra(), NoInit.extra(n))

class ListChild(list):
    def total(self):
        return sum(self)
lc = ListChild([1, 2, 3])
lc.append(4)
print(lc.total(), len(lc), lc[0], isinstance(lc, list))
class DictChild(dict):
    pass
dc = DictChild(a=1)
dc["b"] = 2
print(sorted(dc.items()), len(dc))
class MyErr(ValueError):
    pass
try:
    raise MyErr("m")
except ValueError as e:
    print(type(e).__name__, e.args)
