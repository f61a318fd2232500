# Parameters and arguments: defaults, keyword-only, *args, **kwargs, unpacking
# at the call, and the errors for wrong calls.
def f(a, b=2, *args, c, d=4, **kw):
    return a, b, args, c, d, sorted(kw.items())
print(f(1, c=3))
print(f(1, 5, 6, 7, c=8, e=9))
print(f(*(1, 2, 3), c=0, **{"d": 1, "z": 2}))
print(f(c=1, a=0), f(1, *[2, 3], *[5], c=4))
def g(x, y, z):
    return x * 100 + y * 10 + z
print(g(1, 2, 3), g(z=3, y=2, x=1), g(1, *(2, 3)), g(*[1], **{"z": 3, "y": 2}), g(1, *[2], z=3))
def defaults(v, acc=[]):
    acc.append(v)
    return len(acc)
print(defaults(1), defaults(2), defaults(3, []))
def only_kw(*, k=1, m):
    return k, m
print(only_kw(m=2), only_kw(m=3, k=4))
def star_only(*a):
    return a
def kw_only(**k):
    return sorted(k.items())
print(star_only(), star_only(1, "a"), kw_only(), kw_only(a=1, b=2), kw_only(**{"x": 1}))
flag = 1
def nested_defaults(a, b=[1, 2][0], c=None if flag else 0):
    return a, b, c
print(nested_defaults(1))
for call in [lambda: g(1, 2), lambda: g(1, 2, 3, 4), lambda: g(1, 2, 3, x=1), lambda: g(1, 2, w=3),
             lambda: only_kw(), lambda: only_kw(1, m=1), lambda: f(), lambda: g(*5)]:
    try:
        call()
    except TypeError:
        print("TypeError")
def ret_many():
    return 1, [2], "3"
x, y, z = ret_many()
print(x, y, z, ret_many())
def no_return():
    pass
print(no_return(), (lambda: None)())
def rec(n):
    return n if n < 2 else rec(n - 1) + rec(n - 2)
print(rec(15), f.__name__, (lambda: 0).__name__)
