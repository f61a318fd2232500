# An ordering the left operand does not define is asked of the right one in
# its mirrored form: a > b becomes b < a, a >= b becomes b <= a.
class C:
    def __init__(self, v):
        self.v = v

    def __lt__(self, o):
        return self.v < o.v

    def __le__(self, o):
        return self.v <= o.v

    def __repr__(self):
        return "C(%d)" % self.v


a, b = C(1), C(2)
print(a < b, a > b, b > a, a <= b, a >= b, b >= a, a >= a)
print(max([C(3), C(9), C(4)]), min([C(3), C(1), C(4)]))
print(sorted([C(3), C(1), C(2)], reverse=True))


# NotImplemented from the left operand passes the question on.
class N:
    def __gt__(self, o):
        return NotImplemented

    def __lt__(self, o):
        return "N.lt"


class M:
    def __lt__(self, o):
        return "M.lt"

    def __gt__(self, o):
        return "M.gt"


print(N() > M(), N() < M(), M() > N())


# A native value on either side.
class G:
    def __gt__(self, o):
        return "G.gt " + type(o).__name__

    def __le__(self, o):
        return "G.le " + type(o).__name__


print(G() > 3, 3 < G(), "s" >= G(), 2.5 < G())


class P:
    pass


for f in (lambda: P() < P(), lambda: C(1) > 3, lambda: 3 > G(), lambda: P() >= G()):
    try:
        print(f())
    except TypeError:
        print("TypeError")


# Equality tries both sides; != without __ne__ is the negated ==.
class E:
    def __init__(self, v):
        self.v = v

    def __eq__(self, o):
        return isinstance(o, E) and self.v == o.v


print(E(1) == E(1), E(1) != E(1), E(1) != E(2), E(1) == 1, 1 == E(1))
