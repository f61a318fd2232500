# Lists, tuples, dicts and sets. Dict and set contents print sorted: their
# iteration order is not part of the language here.
a = [3, 1, 4, 1, 5, 9, 2, 6]
print(a, len(a), a[2], a[-2], a[1:4], a[::3], a[::-1], 4 in a, a.index(5), a.count(1))
a.append(7)
a.extend([8, 0])
a.insert(0, 10)
print(a, a.pop(), a.pop(0), a)
a.remove(1)
a.sort()
print(a, sorted(a, reverse=True), sorted(["bb", "a", "ccc"], key=len), min(a), max(a))
a[1:3] = ["x", "y", "z"]
print(a)
del a[0]
del a[1:3]
print(a, a * 2, [0] * 3, [1, 2] + [3], list(reversed([1, 2, 3])))
b = [[i * j for j in range(3)] for i in range(3)]
print(b, [x for row in b for x in row if x % 2 == 0], list(zip("ab", [1, 2], (True, False))))
print(list(enumerate("xyz", 1)), list(map(abs, [-1, 2, -3])), list(filter(None, [0, 1, "", "a"])))
words = ["pear", "Apple", "fig", "banana"]
words.sort(key=lambda w: w.lower())
print(words, sorted(words, key=lambda w: (len(w), w)))
t = (1, "two", 3.5)
x, y, z = t
print(t, t[1], len(t), x, y, z, t + (4,), (1,) * 3, (), (5,), tuple([1, 2]), t.index("two"))
first, *rest = [1, 2, 3, 4]
*init, last = "abc"
print(first, rest, init, last)
print([1, 2] == [1, 2], [1, 2] < [1, 3], (1, 2) < (1, 2, 0), [] == [], [1] != [1.0])

d = {"one": 1, "two": 2}
d["three"] = 3
d[4] = "four"
print(sorted(d.items(), key=str), len(d), d["two"], d.get("five"), d.get("five", 5), "one" in d, 2 in d)
print(d.pop("one"), d.setdefault("six", 6), d.setdefault("two", 22), sorted(d.keys(), key=str))
d.update({"two": 20}, seven=7)
print(sorted(d.items(), key=str), sorted(d.values(), key=str))
sq = {k: k * k for k in range(5)}
print(sorted(sq.items()), sum(sq.values()), dict([(1, 2)]), dict(a=1) == {"a": 1}, {(1, 2): "t"}[(1, 2)])
counts = {}
for ch in "mississippi":
    counts[ch] = counts.get(ch, 0) + 1
print(sorted(counts.items()))
try:
    d["missing"]
except KeyError as e:
    print("KeyError", e.args)

s = {3, 1, 2, 3}
s.add(4)
s.discard(1)
print(sorted(s), len(s), 2 in s, 1 in s)
o = {3, 4, 5, 6}
print(sorted(s | o), sorted(s & o), sorted(s - o), sorted(s ^ o), s <= {2, 3, 4, 5}, {1} < {1, 2})
print(sorted({x % 4 for x in range(20)}), sorted(set("hello")), frozenset([1]) == {1}, len(set()))
try:
    [1, 2][5]
except IndexError:
    print("IndexError")
