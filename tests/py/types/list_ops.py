# list methods and operators.
a = [5, 3, 8, 1]
b = a.copy()
a.append(9)
a.insert(0, 0)
a.insert(-1, 7)
a.insert(100, 10)
a.insert(-100, -1)
print(a, b, len(a), a.index(8), a.index(7, 3), a.count(3), a.count(42))
print(a.pop(), a.pop(0), a.pop(-2), a)
a.remove(3)
a.reverse()
print(a, a + [1], a * 2, [0] * 0, [1] * -2, 3 * [1, 2], [] + [])
a.sort()
print(a)
a.sort(reverse=True)
print(a)
w = ["bb", "a", "ccc", "dd"]
w.sort(key=len)
print(w[0], w[-1], sorted(w), sorted(w, key=lambda s: s[-1], reverse=True)[0])
a.extend(range(3))
a.extend("xy")
a.extend((None,))
print(a)
a.clear()
print(a, len(a), bool(a), bool([0]))
nested = [[1, 2], [3]]
shallow = nested.copy()
shallow[0].append(99)
print(nested, list("abc"), list(range(3)), list((1, 2)), list({5: 0}), list([]))
x = [1, 2, 3]
x[1] = "two"
x[-1] = x
print(len(x), x[0], x[1], x[2] is x)
print([1, [2, (3, "4")]], [None, True, 1.5, "s", b"b"])
for bad in [lambda: [].pop(), lambda: [1][1], lambda: [1][-2]]:
    try:
        bad()
    except IndexError:
        print("IndexError")
for bad in [lambda: [1].remove(2), lambda: [1].index(2)]:
    try:
        bad()
    except ValueError:
        print("ValueError")
for bad in [lambda: [1] + (2,), lambda: [1] * 1.5, lambda: ["a", 1].sort(), lambda: [1]["a"]]:
    try:
        bad()
    except TypeError:
        print("TypeError")
