# array.array and memoryview.
from array import array
a = array("i", [1, -2, 3])
a.append(4)
a.extend([5, 6])
a.extend(array("i", [7]))
a[0] = 10
print(a, len(a), a[0], a[-1], a[1:3], list(a), sum(a), 3 in list(a))
print(array("b"), array("B", [255, 0]), array("h", [-1]), array("H", (65535,)), array("f", [0.5, 1.25]), array("d", [2.5]))
print(array("I", [1]) + array("I", [2, 3]), array("b", [1, 2]) * 2, array("B", b"AB"), bytes(array("B", [104, 105])))
b = array("B", [1, 2, 3, 4])
b[1:3] = array("B", [9, 9])
print(b, b == array("B", [1, 9, 9, 4]), b != array("B", [1]))
b += array("B", [5])
print(b, len(b))
m = memoryview(b"abcdef")
print(len(m), m[0], m[-1], bytes(m[1:4]), bytes(m[::1]), list(m[4:]), bytes(m[2:4]) == b"cd")
ba = bytearray(b"hello")
mv = memoryview(ba)
mv[0] = 72
mv[1:3] = b"EL"
print(ba, bytes(mv), bytes(mv[2:]))
sub = mv[1:4]
sub[0] = 33
print(ba, len(sub))
h = memoryview(bytearray(b"\x01\x00\x02\x00")).cast("H")
print(len(h), h[0], h[1], list(h))
for bad in [lambda: array("i", [1])[5], lambda: memoryview(b"ab")[2]]:
    try:
        bad()
    except IndexError:
        print("IndexError")
def store_into_readonly():
    m = memoryview(b"ab")
    m[0] = 1
for bad in [store_into_readonly, lambda: memoryview(1), lambda: array("i", [1]) + [2]]:
    try:
        bad()
    except TypeError:
        print("TypeError")
try:
    array("x")
except ValueError:
    print("ValueError")
