# Strings built through a short first buffer, whatever their final length, and
# dictionaries keyed by many str objects whose one-byte hashes collide.
for n in (0, 5, 31, 32, 33, 63, 64, 65, 200):
    s = "%s|%d" % ("x" * n, n)
    t = str([1] * n)
    u = "<%s>" % ([2] * n,)
    print(n, len(s), s[-4:], len(t), t[-4:], len(u), u[-4:])
print(str(2 ** 200)[-8:], len("%d" % 2 ** 300), "%-70s|" % "left")

table = {}
for i in range(3000):
    k = "k%d" % (i % 700)
    table[k] = table.get(k, 0) + i
print(len(table), sum(table.values()), table["k0"], table["k699"], table.get("k700"), "k7000" in table)
parts = ("ab" + str(i % 7) for i in range(50))
counts = {}
for w in " ".join(parts).split():
    counts[w] = counts.get(w, 0) + 1
print(sorted(counts.items()))
# A built string equal to an interned one is that interned string.
print(("ap%s" % "pend") is "append", str(12) == "12", "k%d" % 3 == "k" + "3")
