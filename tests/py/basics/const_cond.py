# Conditions that are constant at compile time, in expressions and statements.
print(5 if 1 else 0, 5 if 0 else 6, "t" if True else "f", "t" if None else "f", [1 if "" else 2])
if 1:
    print("if 1")
if 0:
    print("not printed")
else:
    print("else of if 0")
while 0:
    print("not printed")
n = 0
while 1:
    n += 1
    if n == 3:
        break
print(n, not 1, 1 and 2, 0 or 3)
