# Objects: construction, attribute access, method calls, inheritance, dunder methods.
class Shape:
    def __init__(self, n):
        self.n = n

    def area(self):
        return 0

    def describe(self):
        return self.area() + self.n


class Rect(Shape):
    def __init__(self, n, w, h):
        super().__init__(n)
        self.w = w
        self.h = h

    def area(self):
        return self.w * self.h


class Square(Rect):
    def __init__(self, n, s):
        super().__init__(n, s, s)


class Counter:
    def __init__(self):
        self.value = 0

    def __iadd__(self, k):
        self.value += k
        return self

    def __lt__(self, other):
        return self.value < other.value


shapes = []
for i in range(3000):
    if i % 3 == 0:
        shapes.append(Shape(i))
    elif i % 3 == 1:
        shapes.append(Rect(i, i % 7, i % 11))
    else:
        shapes.append(Square(i, i % 5))
total = 0
for rnd in range(400):
    for s in shapes:
        total += s.describe()
counters = [Counter() for _ in range(50)]
for i in range(500000):
    c = counters[i % 50]
    c += i
print("classes", total, max(counters).value, min(counters).value)
