# Recursion without end, in Python code and through native calls, ends in a
# RuntimeError the program can catch, and the program goes on normally.
def plain(n=0):
    return plain(n + 1)


def via_native():
    return list(map(lambda x: via_native(), [1]))


class A:
    def __getattr__(self, name):
        return getattr(self, name + "x")


class R:
    def __repr__(self):
        return repr(R())


def gen():
    yield from gen()


def nested_list():
    l = []
    for i in range(3000):
        l = [l]
    return repr(l)


def sort_key():
    def k(x):
        return sorted([1, 2], key=k)

    return sorted([1, 2], key=k)


def via_class_body():
    class C:
        via_class_body()


def via_eval():
    return eval("via_eval()")


def via_init():
    class I:
        def __init__(self):
            I()

    I()


cases = (plain, via_native, lambda: A().x, lambda: repr(R()), lambda: list(gen()), nested_list, sort_key,
         via_class_body, via_eval, via_init, lambda: "{}".format(R()))
for f in cases:
    try:
        f()
        print("no error")
    except RuntimeError:
        print("RuntimeError")


def depth(n):
    return 0 if n == 0 else 1 + depth(n - 1)


print(depth(20), sum(range(100)))
