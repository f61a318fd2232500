# dict operators and methods. Contents print sorted: the iteration order of
# a dictionary is not fixed.
d = {"a": 1, "b": 2}
d["c"] = 3
d[1] = "one"
d[(1, 2)] = "t"
d[2.5] = "f"
print(len(d), d["a"], d[1], d[1, 2], d[2.5], "c" in d, "z" not in d, 1.0 in d)
print(d.get("a"), d.get("z"), d.get("z", 0), d.pop("c"), d.pop("z", "dflt"), d.setdefault("n", []), d.setdefault("a", 9))
keys = sorted(k for k in d.keys() if isinstance(k, str))
print(keys, sorted(v for v in d.values() if isinstance(v, int)), len(d.items()), ("a", 1) in d.items())
d2 = dict(d)
d2.update([("x", 1)], y=2)
d2.update({"a": 100})
print(d2 == d, d2["a"], d2["x"], d2["y"], d != d2)
e = dict(zip("xyz", range(3)))
print(sorted(e.items()), dict(a=1, b=2) == {"b": 2, "a": 1}, dict([("k", "v")]), dict({1: 2}, z=3) == {1: 2, "z": 3})
print(sorted(dict.fromkeys("ab").items()), sorted(dict.fromkeys([1, 2], 0).items()), {}, {1: {2: {}}})
k, v = e.popitem()
print(len(e), k in "xyz", v in range(3), e.copy() == e, e.copy() is e)
e.clear()
print(e, len(e), bool(e), bool({0: 0}))
big = {}
for i in range(200):
    big[i * 7] = i
for i in range(0, 200, 2):
    del big[i * 7]
print(len(big), big[7], sum(big.values()), min(big), max(big), 14 in big)
it = sorted(iter({"p": 1, "q": 2}))
print(it, sorted({"p": 1, "q": 2}.items()), list({"only": 1}.items()), repr({"k": "v"}), str({1: [2]}))
cnt = {}
for w in "the cat the hat the".split():
    cnt[w] = cnt.get(w, 0) + 1
print(sorted(cnt.items(), key=lambda kv: (-kv[1], kv[0])))
for bad in [lambda: {}["x"], lambda: {}.pop("x"), lambda: {}.popitem()]:
    try:
        bad()
    except KeyError:
        print("KeyError")
for bad in [lambda: {[]: 1}, lambda: {1: 2}[{}], lambda: {1: 2} + {3: 4}, lambda: {} < {}]:
    try:
        bad()
    except TypeError:
        print("TypeError")
