# A class body that raises leaves the surrounding namespace as it was: later
# names and classes land where they belong.
try:
    class Bad:
        z = 1
        1 / 0
except ZeroDivisionError:
    print("body raised")
after = 5
print(globals().get("after"), "z" in globals(), "Bad" in globals())


def f():
    try:
        class Inner:
            x = 1
            raise ValueError("body")
    except ValueError as e:
        print("caught", e)
    k = 3

    class Good:
        y = k

    return Good.y, hasattr(Good, "x"), k


print(f())
print("x" in globals(), "k" in globals())


# A failing nested class inside a class body: the outer body goes on.
class Outer:
    try:
        class Broken:
            raise KeyError("nested")
    except KeyError:
        pass
    q = 7


print(Outer.q, hasattr(Outer, "Broken"), "q" in globals())
