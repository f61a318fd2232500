# Dictionaries and sets of many string keys: interned names, built strings and
# instances of str subclasses all find each other, through growth and deletion.
class Name(str):
    pass

d = {}
for n in range(700):
    d["k%d" % n] = n
d[Name("k5")] = -5          # equal to "k5": replaces its value, keeps the key
print(len(d), d["k5"], type(list(k for k in d if k == "k5")[0]).__name__)
print(d[Name("k699")], Name("k3") in d, "k700" in d, d.get("k" + "12"))
for n in range(0, 700, 2):
    del d["k" + str(n)]
print(len(d), sum(d.values()), "k4" in d, "k7" in d)
for n in range(0, 700, 2):
    d[Name("k%d" % n)] = 1
print(len(d), sum(d.values()), sum(1 for k in d if type(k) is Name))

# Globals and attributes: interned keys in big namespaces.
g = globals()
for n in range(400):
    g["name_%d" % n] = n
print(name_0 + name_399, "name_400" in g)

s = set()
for n in range(1000):
    s.add(str(n))
s.discard("500")
s.remove(Name("7"))
print(len(s), "999" in s, "500" in s, Name("8") in s, "7" in s)
print(len(s & {str(n) for n in range(0, 2000, 3)}), len(s - {"1", "2", "x"}))

# Same-hash neighbours in a small dict keep apart.
small = {"ab": 1, "ij": 2, "qr": 3, "aeg": 4, 38: 5}
print(small["ij"], small["aeg"], small[38], "yz" in small, small.get("q" + "r"))
