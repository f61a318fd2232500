# Strings and dictionaries: build text, split it, count words, format results.
# The text is built in rounds so the program fits the board's RAM.
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
seed = 12345
counts = {}
text_len = 0
for round in range(150):
    parts = []
    for i in range(2000):
        seed = (seed * 1103515245 + 12345) & 0x7fffffff
        parts.append(words[seed % len(words)] + str(seed % 13))
    text = " ".join(parts)
    text_len += len(text)
    for w in text.split():
        counts[w] = counts.get(w, 0) + 1
top = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:5]
lines = ["%s=%d" % kv for kv in top]
joined = ",".join(lines).upper().replace("A", "4")
check = 0
for ch in joined:
    check = (check * 131 + ord(ch)) % 1000000007
table = {}
for i in range(300000):
    table["k%d" % (i % 700)] = table.get("k%d" % (i % 700), 0) + i
print("strings_dicts", text_len, len(counts), joined[:40], check, sum(table.values()))
