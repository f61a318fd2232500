# Closures, nonlocal, global, decorators and lambdas.
def make_acc():
    total = 0
    def add(v):
        nonlocal total
        total += v
        return total
    def get():
        return total
    return add, get
add, get = make_acc()
add(5)
add(7)
print(get(), make_acc()[1]())

def outer():
    x = 1
    def mid():
        nonlocal x
        x += 1
        def inner():
            nonlocal x
            x *= 10
            return x
        return inner()
    r = mid()
    return r, x
print(outer())

g_val = "global"
def read_global():
    return g_val
def write_global():
    global g_val, new_global
    g_val = "changed"
    new_global = 42
print(read_global())
write_global()
print(read_global(), new_global)
def shadow():
    g_val = "local"
    return g_val
print(shadow(), g_val)
def unbound():
    print(later)
    later = 1
try:
    unbound()
except NameError:
    print("NameError")

def counter_gen():
    funcs = []
    for i in range(3):
        def f(i=i):
            return i
        funcs.append(f)
    late = [lambda: i for i in range(3)]
    return [f() for f in funcs], [h() for h in late]
print(counter_gen())

def deco(tag):
    def wrap(fn):
        def inner(*a, **k):
            return tag + "(" + str(fn(*a, **k)) + ")"
        return inner
    return wrap
registry = []
def plain_deco(fn):
    registry.append(fn.__name__)
    return fn
@deco("outer")
@deco("inner")
def value(x, y=1):
    return x + y
@plain_deco
def marked():
    return "m"
print(value(1), value(1, y=5), marked(), registry)

class Cls:
    def __init__(self):
        self.hits = 0
    def deco(self, fn):
        def w():
            self.hits += 1
            return fn()
        return w
obj = Cls()
@obj.deco
def hit():
    return "hit"
print(hit(), hit(), obj.hits)

compose = lambda f, g: lambda x: f(g(x))
inc = lambda x: x + 1
dbl = lambda x: x * 2
print(compose(inc, dbl)(5), compose(dbl, inc)(5), (lambda *a: len(a))(1, 2, 3), (lambda a, b=2: a * b)(4))
print(sorted([("b", 2), ("a", 3)], key=lambda p: p[1]), list(map(lambda x: x ** 2, range(4))))

def make_closures():
    cells = []
    for n in range(3):
        def mk(n):
            return lambda: n * n
        cells.append(mk(n))
    return [c() for c in cells]
print(make_closures())
def cell_shared():
    v = []
    def a():
        v.append("a")
    def b():
        v.append("b")
        return v
    a()
    return b()
print(cell_shared())
