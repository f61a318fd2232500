# Small and big integers: operators, signs, conversions, the boundary between them.
for a, b in [(7, 2), (-7, 2), (7, -2), (-7, -2), (0, 5)]:
    print(a + b, a - b, a * b, a // b, a % b, divmod(a, b))
print(2 ** 10, (-3) ** 3, 2 ** 0)
print(0xff & 0x0f, 0xf0 | 0x0f, 0xff ^ 0x0f, ~5, 1 << 20, -256 >> 4)
print(abs(-12), -(-12), +7, int("123"), int("-0x1f", 16), int("777", 8), int("  42 "))
print(hex(255), oct(8), bin(10), hex(-1), str(-0))
print(max(3, 9, -2), min([4, 1, 8]), sum(range(101)), pow(3, 4))

# Crossing into big integers and back.
n = 1
for i in range(1, 31):
    n *= i
print(n)
print(n // (n // 1000), n % 1000003, -n // 7, -n % 7)
big = 2 ** 200
print(big, big - 1, -big, big >> 190, (big + 1) & 0xffff)
print(big // 3 ** 50, big % 3 ** 50, divmod(-big, 12345678901))
print(int("123456789012345678901234567890") * 10 + 1)
print((1 << 64) - 1 == 0xffffffffffffffff, 2 ** 64 > 2 ** 63, -(2 ** 70) < -(2 ** 69))
print(hex(2 ** 100), bin(2 ** 65 + 1))
x = 2 ** 40
print(x * x, x * x // x == x, (x * x) >> 80)
print(0x3fffffff + 1, 0x40000000 - 1, -0x40000000 - 1)
a, b = 0, 1
for _ in range(150):
    a, b = b, a + b
print(a)
print(str(10 ** 50)[:10], len(str(7 ** 123)))

# Floats that are exact in any precision.
print(1 / 2, 3 / 4, 7 // 2.0, float(3), 2.5 * 4, int(7.9), int(-7.9), round(2.5), round(3.5))
try:
    1 // 0
except ZeroDivisionError:
    print("ZeroDivisionError")
try:
    5 % 0
except ZeroDivisionError:
    print("ZeroDivisionError")
