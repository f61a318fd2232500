# Float operators with values that are exact in single precision, so that
# their printed form is the same at any precision.
vals = [0.0, 0.5, -0.5, 1.25, -3.75, 100.0, 24.5, 6.0]
for a in vals:
    for b in [2.0, -0.25, 4]:
        print(a + b, a - b, a * b, a / b, a // b, a % b, divmod(a, b), a < b, a == b, a >= b)
for a in vals:
    print(-a, +a, abs(a), bool(a), int(a), round(a), a ** 2, a == int(a))
print(float("1.5"), float("-0.125"), float("  2e3 "), float(3), float("inf"), float("-inf"), float("nan") != float("nan"))
print(0.5 == 1 / 2, 1.0 == 1, hash(2.0) == hash(2), 3.0 in [3], 2.5 > 2)
print(round(2.5), round(3.5), round(-2.5), round(0.125, 2), round(7.0, 0), round(1.5, 1), round(12.0, -1))
print(7.5 // 2, -7.5 // 2, 7.5 % 2, -7.5 % 2, 7.5 % -2, 2.0 ** -2, (-2.0) ** 3, 0.0 ** 0)
print(float("inf") > 1e30, -float("inf") < -1e30, float("inf") + 1 == float("inf"), str(float("inf")), repr(-float("inf")))
print(1.0, 10.0, -0.0, 0.25, 1e16, 1e-5, 1.5e20, 3.0e-10)
for bad in [lambda: 1.0 / 0, lambda: 1.0 // 0.0, lambda: 2.5 % 0, lambda: 0.0 ** -1, lambda: divmod(1.0, 0)]:
    try:
        bad()
    except ZeroDivisionError:
        print("ZeroDivisionError")
for bad in ["1e", "abc", "", "1.2.3"]:
    try:
        float(bad)
    except ValueError:
        print("ValueError", repr(bad))
