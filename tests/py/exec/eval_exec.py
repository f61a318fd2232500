# eval and exec: which namespaces the code sees and changes, and that the
# caller's come back however the code ends.
x = 10
print(eval("x * 2 + 1"), eval(b"x - 1"))
exec("y = x + 1")
print(y)

g = {"a": 5}
exec("b = a * 3", g)
print(g["b"], "b" in globals())
l = {}
exec("c = a + 1", g, l)
print(l, "c" in g)
print(eval("a + c", g, l))

# Functions and classes defined by exec keep the dictionary as their globals.
exec("def h():\n    return a * 2\nclass K:\n    v = a\n", g)
g["a"] = 6
print(g["h"](), g["K"].v)
print(eval("(lambda v: v + a)(1)", g), eval("[k * a for k in range(3)]", g))
print(eval("eval('1 + 1') + 1"))

# Inside a function the function's globals stay its module's.
def f(n):
    return eval("n", {"n": n * 10}), eval("x")
print(f(4))

# An exception leaves what ran so far and restores the namespaces.
try:
    exec("t = 1\nraise ValueError('in exec')", g)
except ValueError as e:
    print("caught", e, g["t"], "t" in globals())
print(eval("x"))
try:
    eval("1 +")
except SyntaxError:
    print("SyntaxError")
for args in (("1", []), ("1", {}, 5), (5,)):
    try:
        exec(*args)
    except TypeError:
        print("TypeError")
print(exec("pass"))
