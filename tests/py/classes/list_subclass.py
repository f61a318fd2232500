# A user subclass of list works as a list on either side of an operator.
class L(list):
    def total(self):
        return sum(self)

a = L([1, 2])
b = L([1, 3])
print(a < b, a == L([1, 2]), [1, 2] == a, a > [1], a >= b, a != b)
print(a + b, [0] + a, a * 2, len(a), a[1], a.total(), type(a).__name__)
a.append(5)
a += [6]
print(a, sorted(b + a), 3 in b)
