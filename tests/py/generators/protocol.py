# Generators: iteration, send, throw, close, return values, yield from,
# generator expressions, and errors of misuse.
def counter(n):
    i = 0
    while i < n:
        got = yield i
        if got is not None:
            i = got
        else:
            i += 1
    return "done"
g = counter(5)
print(next(g), next(g), g.send(3), next(g))
try:
    next(g)
except StopIteration as e:
    print("stop", e.value, e.args)
print(list(counter(3)), [x for x in counter(2)], sum(counter(4)))

def catcher():
    while True:
        try:
            yield "ready"
        except ValueError as e:
            yield "caught " + str(e)
c = catcher()
print(next(c), c.throw(ValueError("v1")), next(c), c.throw(ValueError, ValueError("v2")))
try:
    c.throw(KeyError("k"))
except KeyError as e:
    print("propagated", e.args)
print(list(c))

def cleanup():
    try:
        yield 1
        yield 2
    finally:
        print("cleanup ran")
cl = cleanup()
print(next(cl))
cl.close()
cl.close()
print(list(cl))

def inner():
    x = yield "i1"
    y = yield "i2:" + str(x)
    return "inner-result:" + str(y)
def outer():
    r = yield from inner()
    yield r
    yield from [10, 20]
    yield from range(2)
o = outer()
print(next(o), o.send("a"), o.send("b"), list(o))

def thrower():
    yield from catcher()
t = thrower()
print(next(t), t.throw(ValueError("through")))

def gen_return():
    yield 1
    return 5
def delegator():
    v = yield from gen_return()
    print("yield from gave", v)
print(list(delegator()))

def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b
f = fib()
print([next(f) for _ in range(10)])
ge = (i * i for i in range(4))
print(next(ge), list(ge), list(ge))
print(sum(x for x in range(5) if x % 2), list(zip((c for c in "ab"), (n for n in range(9)))))

def early():
    return 1
    yield
print(list(early()))
def not_started():
    yield 1
try:
    not_started().send(5)
except TypeError:
    print("TypeError")
def raises_stop():
    yield 1
    raise StopIteration
try:
    list(raises_stop())
except RuntimeError:
    print("RuntimeError")
def ignores_exit():
    while True:
        try:
            yield
        except GeneratorExit:
            pass
ig = ignores_exit()
next(ig)
try:
    ig.close()
except RuntimeError:
    print("RuntimeError")
def reenter():
    yield next(me)
me = reenter()
try:
    next(me)
except ValueError:
    print("ValueError")
def lazy(seq):
    for v in seq:
        print("producing", v)
        yield v
for v in lazy([1, 2]):
    print("consumed", v)
