# Complex numbers with parts that are exact in single precision.
a = 1 + 2j
b = 0.5 - 1.5j
print(a, b, a + b, a - b, a * b, a * 2, 2 * a, a + 1, 1 - a, -a, +a, a == 1 + 2j, a != b)
print(a.real, a.imag, (3j).real, abs(3 + 4j), complex(1, 2), complex("1+2j"), complex(), complex(2), complex("j"))
print((1 + 1j) / (1 - 1j), (4 + 2j) / 2, 1j * 1j, (2j) ** 0, 0j ** 2, bool(0j), bool(1j), 0j == 0)
print(complex(1 + 1j, 1j), type(1j).__name__, 2j, -2j, 1j + 0.5, (-1.5 + 0j))
for bad in [lambda: 1j // 2, lambda: 1j % 2, lambda: 1j < 2j]:
    try:
        bad()
    except TypeError:
        print("TypeError")
try:
    1j / 0
except ZeroDivisionError:
    print("ZeroDivisionError")
