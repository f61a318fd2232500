# Where this implementation deliberately parts from CPython: each line shows
# the behaviour a program meets here (see ../DIFFERENCES.md).
def fails(f):
    try:
        f()
    except Exception as e:
        return type(e).__name__
    return "no error"

# Slices with a step: lists can be read with one; strings, bytes and tuples
# cannot, and no sequence can be stored or deleted through one.
lst = [0, 1, 2, 3, 4]
print(lst[::2], fails(lambda: "abc"[::2]), fails(lambda: b"abc"[::-1]), fails(lambda: (1, 2)[::2]))
def store_step():
    lst[::2] = [9, 9, 9]
def del_step():
    del lst[::2]
print(fails(store_step), fails(del_step), lst)

# Format fields name whole arguments only.
print(fails(lambda: "{0.real}".format(1j)), fails(lambda: "{a[0]}".format(a=[1])))

# Built-ins: no three-argument pow; bool is not an int.
print(fails(lambda: pow(2, 3, 5)), isinstance(True, int), True | False, hash(-1))
print(fails(lambda: bin("1")), fails(lambda: bytearray([-1])), fails(lambda: (1).real))

# Exceptions: repr shows the argument tuple; str of a one-argument
# KeyError is the argument itself, also for a user subclass; OSError's errno
# is its first argument.
class AppError(Exception):
    pass
print(repr(ValueError("v")), str(KeyError("k")), str(AppError("m")), str(AppError("a", 1)), str(AppError()), OSError(17).errno)
def del_missing_global():
    global never_defined
    del never_defined
print(fails(del_missing_global))

# Strings: case mapping is ASCII only; centring puts the odd blank right.
print("héllo".upper(), "|" + "ab".center(5) + "|", type("").__name__, str(AppError))

# Floats are single precision.
print(1 / 3, 1e10 + 1, 16777217.0)

# The grammar has no unpacking in displays and no positional unpacking
# after a keyword argument.
for src in ["{**d}", "[*a]", "(*a, 1)", "f(x=1, *a)", "f(*a, x=1)"]:
    print(src, fails(lambda: compile(src, "<s>", "eval")))

# Classes: bases are searched depth first, left to right.
class Root:
    where = "Root"
class A(Root):
    pass
class B(Root):
    where = "B"
class C(A, B):
    pass
print(C.where, C().where)

# Only += and -= have in-place special methods; the others use the plain one.
class Acc:
    def __init__(self):
        self.log = []
    def __imul__(self, o):
        self.log.append("imul")
        return self
    def __mul__(self, o):
        self.log.append("mul")
        return self
    def __iadd__(self, o):
        self.log.append("iadd")
        return self
acc = Acc()
acc *= 2
acc += 1
print(acc.log)

# Functions take no new attributes; __del__ is never called.
def plain():
    pass
def set_attr():
    plain.tag = 1
print(fails(set_attr))
class Finalised:
    def __del__(self):
        print("never printed")
Finalised()
import gc
gc.collect()
print("end")
