# Branches, loops and their else clauses, truth values, short-circuit results.
for n in range(-1, 4):
    if n < 0:
        print(n, "negative")
    elif n == 0:
        print(n, "zero")
    elif n % 2:
        print(n, "odd")
    else:
        print(n, "even")

i = 0
while True:
    i += 1
    if i % 2 == 0:
        continue
    if i > 7:
        break
    print("while", i)
else:
    print("not reached")

for x in range(3):
    pass
else:
    print("for-else ran", x)
while i < 10:
    i += 1
else:
    print("while-else ran", i)

for a in range(3):
    for b in range(3):
        if b == a:
            break
        print("pair", a, b)

print(list(range(5)), list(range(2, 10, 3)), list(range(10, 0, -4)), list(range(0)), range(1, 5)[2], len(range(0, 100, 7)))
print(1 and 2, 0 and 2, 0 or "x", "" or [] or None, not 0, not [1], None is None, 1 if [] else 2)
print(1 < 2 < 3, 1 < 3 < 2, 3 > 2 == 2, 1 == 1.0, "a" != "b", [] is [], 5 in range(10))
print(bool(0), bool(""), bool([0]), bool({}), bool(None), bool(0.0), bool("0"))

total = 0
for k in range(1000):
    if k % 3 == 0 or k % 5 == 0:
        total += k
print(total)

n = 27
steps = 0
while n != 1:
    n = n // 2 if n % 2 == 0 else 3 * n + 1
    steps += 1
print("collatz", steps)

if (m := 10) > 5:
    print("walrus", m)
x = 5
x += 3; x *= 2; x -= 1; x //= 3; x **= 2; x %= 7; x <<= 2; x |= 1
print(x)
