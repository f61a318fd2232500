# Calls, argument forms, closures, generators, decorators, recursion.
def f(a, b=2, *args, c=3, **kw):
    return (a, b, args, c, sorted(kw.items()))

print(f(1))
print(f(1, 5, 6, 7, c=8, d=9, e=10))
print(f(*[1, 2, 3], **{"c": 4, "z": 5}))
print(f(b=1, a=0))

def make_counter():
    count = 0
    def inc(step=1):
        nonlocal count
        count += step
        return count
    return inc

c1, c2 = make_counter(), make_counter()
print(c1(), c1(), c1(10), c2())

adders = [lambda x, n=n: x + n for n in range(3)]
print([g(10) for g in adders])
late = [lambda: n for n in range(3)]
print([g() for g in late])

def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)
print(fact(20), fact(25))

def fib_gen(limit):
    a, b = 0, 1
    while a < limit:
        yield a
        a, b = b, a + b
print(list(fib_gen(100)), sum(fib_gen(1000)))

def chain(*its):
    for it in its:
        yield from it
print(list(chain([1, 2], "ab", range(2))))

gen = (x * x for x in range(5) if x != 2)
print(next(gen), next(gen), list(gen))

def echo():
    received = []
    while True:
        v = yield len(received)
        if v is None:
            return received
        received.append(v)
e = echo()
next(e)
print(e.send("a"), e.send("b"))
try:
    next(e)
except StopIteration as stop:
    print("returned", stop.value)

def trace(fn):
    def wrapper(*a):
        print("call", fn.__name__, a)
        return fn(*a)
    return wrapper

@trace
def add(x, y):
    return x + y
print(add(2, 3))

counter = 0
def bump():
    global counter
    counter += 1
bump()
bump()
print(counter)

def outer():
    x = "outer"
    def middle():
        def inner():
            return x
        return inner
    return middle()()
print(outer())
print((lambda *a, **k: (a, sorted(k)))(1, 2, z=3), (lambda: None)())
print(sorted([3, 1, 2], key=lambda v: -v), list(map(lambda p: p[0] * p[1], zip([1, 2], [3, 4]))))

def kwonly(*, key):
    return key
try:
    kwonly(1)
except TypeError:
    print("TypeError")
print(kwonly(key="k"))
