# Integer operators on small and big values and mixed with floats and bools.
vals = [0, 1, -1, 7, -7, 2 ** 31, -2 ** 31, 2 ** 64 + 3, -(2 ** 64) - 3, 0x3fffffff, -0x40000000]
for a in vals:
    for b in [3, -3, 2 ** 40 + 1, -(2 ** 40) - 1]:
        print(a + b, a - b, a * b, a // b, a % b, divmod(a, b), a & b, a | b, a ^ b, a < b, a == b)
for a in vals:
    print(-a, +a, ~a, abs(a), a << 3, a >> 3, a >> 70, a ** 2, bool(a), int(a) == a, hash(a) == hash(a))
print(2 ** 100 // 2 ** 98, (2 ** 100) % 1000, 10 ** 30 // 10 ** 29, (-10) ** 21, 7 ** 0, 0 ** 0)
print(1 << 100 >> 99, (1 << 31) - 1, -(1 << 31), 1 << 0, 5 >> 0)
print(True + True, True * 3, False - 1, True << 4, -True, ~False, True & 3, int(True | False), int(True ^ True))
print(3 + 0.5, 3 * 0.5, 1 - 0.25, 7 / 2, 8 / 4, -7 / 2, 2 ** -1, 2 ** 0.5 == 2 ** 0.5, 10 // 4.0, 10 % 4.0)
print(int("ff", 16), int("-101", 2), int("0o17", 0), int("0x1F", 0), int("0b11", 0), int(" 12_345 "), int(True))
print(int("123456789012345678901234567890"), int("-" + "9" * 30) + 1, int(3.99), int(-3.99), int(2.0 ** 40))
print(10 ** 20 > 10 ** 19, 10 ** 20 == 10 ** 20, 2 ** 64 > 1.0, 2 ** 64 < 2 ** 64 + 1, -2 ** 64 < 0)
print((123).to_bytes(2, "little"), int.from_bytes(b"\x01\x02", "big"), int.from_bytes(b"\x01\x02", "little"))
print(str(2 ** 64), repr(-2 ** 64), "%d" % 2 ** 70, hex(2 ** 70), oct(-2 ** 40), bin(2 ** 33))
for bad in [lambda: 1 // 0, lambda: 1 % 0, lambda: divmod(2 ** 70, 0), lambda: 2 ** 70 // 0, lambda: 1 / 0]:
    try:
        bad()
    except ZeroDivisionError:
        print("ZeroDivisionError")
for bad in [lambda: 1 << -1, lambda: int("12x"), lambda: int("", 10), lambda: int("9", 8)]:
    try:
        bad()
    except ValueError:
        print("ValueError")
for bad in [lambda: 1 + "a", lambda: "a" - 1, lambda: [] * [], lambda: ~1.0, lambda: int([])]:
    try:
        bad()
    except TypeError:
        print("TypeError")
