# try/except/else/finally in every combination, break and continue through
# finally, returns overridden by finally, nesting, re-raising, chaining.
def run(kind):
    log = []
    try:
        log.append("try")
        if kind == "raise":
            raise ValueError("x")
        if kind == "return":
            return log
    except ValueError:
        log.append("except")
    else:
        log.append("else")
    finally:
        log.append("finally")
    log.append("after")
    return log
for k in ["none", "raise", "return"]:
    print(k, run(k))

def finally_wins():
    try:
        return "try"
    finally:
        return "finally"
def finally_swallows():
    try:
        raise KeyError("lost")
    finally:
        return "swallowed"
print(finally_wins(), finally_swallows())

out = []
for i in range(5):
    try:
        try:
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
        finally:
            out.append("in%d" % i)
    finally:
        out.append("out%d" % i)
print(out)
n = 0
while True:
    try:
        n += 1
        if n < 3:
            continue
        break
    finally:
        out.append(n)
print(out[-3:])

def deep(n):
    if n == 0:
        raise IndexError("bottom")
    try:
        deep(n - 1)
    finally:
        print("unwind", n)
try:
    deep(3)
except IndexError as e:
    print("caught", e)

try:
    try:
        raise ValueError("first")
    except ValueError:
        raise TypeError("second")
except TypeError as e:
    print(type(e).__name__, type(e.__context__).__name__, e.__cause__)
try:
    try:
        raise ValueError("a")
    except ValueError as inner_e:
        raise RuntimeError("b") from inner_e
except RuntimeError as e:
    print(type(e.__cause__).__name__, e.__cause__ is e.__context__, e.__suppress_context__)
try:
    raise RuntimeError("c") from None
except RuntimeError as e:
    print(e.__cause__, e.__suppress_context__)

try:
    raise ValueError
except ValueError as e:
    print("class raised", e.args, type(e).__name__)
err = None
try:
    raise OSError(2, "msg")
except OSError as e:
    err = e
print(err.args, err.errno)
try:
    {}["key"]
except LookupError as e:
    print("lookup", type(e).__name__, e.args)
try:
    [].pop()
except (KeyError, IndexError) as e:
    print("tuple match", type(e).__name__)
def handler_var_cleared():
    try:
        raise ValueError
    except ValueError as exc:
        pass
    try:
        exc
    except NameError:
        return "cleared"
    return "kept"
print(handler_var_cleared())

class Fine(Exception):
    def __init__(self, a, b):
        super().__init__(a, b)
        self.total = a + b
try:
    raise Fine(1, 2)
except Exception as e:
    print(type(e).__name__, e.args, e.total, isinstance(e, Fine))
class NoArgs(Exception):
    pass
try:
    raise NoArgs()
except NoArgs as e:
    print(e.args, len(e.args))
for exc_type, parent in [(ZeroDivisionError, ArithmeticError), (OverflowError, ArithmeticError), (KeyError, LookupError),
                         (NotImplementedError, RuntimeError), (UnicodeError, ValueError), (IndentationError, SyntaxError),
                         (StopIteration, Exception), (GeneratorExit, BaseException), (KeyboardInterrupt, BaseException),
                         (SystemExit, BaseException), (OSError, Exception), (AssertionError, Exception)]:
    print(exc_type.__name__, issubclass(exc_type, parent), issubclass(exc_type, Exception))
try:
    raise 5
except TypeError:
    print("TypeError")
assert True, "not raised"
try:
    assert 0
except AssertionError as e:
    print("bare assert", e.args)
try:
    with open_missing_name_here():
        pass
except NameError:
    print("NameError")
