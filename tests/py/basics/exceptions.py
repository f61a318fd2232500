# Raising, catching, cleanup and the order in which handlers run.
class AppError(Exception):
    pass

class DetailError(AppError):
    def __init__(self, code):
        super().__init__("detail", code)
        self.code = code

def risky(kind):
    if kind == 1:
        raise ValueError("bad value")
    if kind == 2:
        raise DetailError(42)
    if kind == 3:
        return {}["k"]
    return "fine"

for kind in range(4):
    try:
        r = risky(kind)
    except ValueError as e:
        print("ValueError:", e, e.args)
    except AppError as e:
        print("AppError:", type(e).__name__, e.args, e.code)
    except LookupError as e:
        print("LookupError:", type(e).__name__, e.args)
    else:
        print("no error:", r)
    finally:
        print("finally", kind)

def cleanup_order():
    try:
        try:
            raise KeyError("inner")
        finally:
            print("inner finally")
    except KeyError:
        print("caught KeyError")
    return "done"
print(cleanup_order())

def finally_return():
    try:
        return "from try"
    finally:
        print("finally before return")
print(finally_return())

def reraise():
    try:
        raise TypeError("first")
    except TypeError:
        print("handling")
        raise
try:
    reraise()
except TypeError as e:
    print("re-raised", e)

try:
    try:
        1 / 0
    except ZeroDivisionError as e:
        raise RuntimeError("wrapped") from e
except RuntimeError as e:
    print(e, type(e.__cause__).__name__)

for exc in (IndexError, KeyError, ZeroDivisionError, AttributeError, NameError):
    try:
        raise exc("x")
    except (LookupError, ArithmeticError) as e:
        print("group", type(e).__name__)
    except Exception as e:
        print("other", type(e).__name__)

try:
    undefined_name
except NameError:
    print("NameError")
try:
    int("nope")
except ValueError:
    print("ValueError from int")
try:
    assert 1 == 2, "assertion message"
except AssertionError as e:
    print("AssertionError", e)

class Ctx:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        print("enter", self.name)
        return self

    def __exit__(self, exc_type, exc, tb):
        print("exit", self.name, exc_type.__name__ if exc_type else None)
        return self.swallow

with Ctx("a") as c:
    print("inside", c.name)
with Ctx("b", swallow=True):
    raise ValueError("swallowed")
try:
    with Ctx("c"):
        raise ValueError("propagates")
except ValueError as e:
    print("outside", e)

def loop_with_finally():
    out = []
    for i in range(4):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
        finally:
            out.append("f%d" % i)
    return out
print(loop_with_finally())
e = Exception("a", 1)
print(e.args, str(e), repr(ValueError("v", 2)), str(KeyError("k", 1)), str(KeyError()), isinstance(e, BaseException))
try:
    raise SystemExit(3)
except SystemExit as e:
    print("SystemExit caught", e.args)
