# The with statement: several managers, exceptions passing through __exit__,
# suppression, the value bound by as, and exits on return, break and continue.
class M:
    def __init__(self, name, suppress=False):
        self.name = name
        self.suppress = suppress
    def __enter__(self):
        print("enter", self.name)
        return self.name.upper()
    def __exit__(self, et, ev, tb):
        print("exit", self.name, et.__name__ if et else None)
        return self.suppress
with M("a") as a, M("b") as b:
    print("body", a, b)
try:
    with M("c"), M("d", suppress=True):
        raise ValueError("inner")
    print("after d suppressed")
    with M("e"), M("f"):
        raise KeyError("out")
except KeyError:
    print("caught KeyError")
def ret():
    with M("r"):
        return "returned"
print(ret())
for i in range(3):
    with M("loop%d" % i):
        if i == 0:
            continue
        if i == 1:
            break
class Bad:
    def __enter__(self):
        raise RuntimeError("enter failed")
    def __exit__(self, *a):
        print("not called")
try:
    with Bad():
        print("not reached")
except RuntimeError:
    print("enter failed")
class Raiser:
    def __enter__(self):
        return self
    def __exit__(self, *a):
        raise TypeError("from exit")
try:
    with Raiser():
        raise ValueError("original")
except TypeError as e:
    print("exit replaced", type(e.__context__).__name__)
with M("target") as (t1):
    print(t1)
