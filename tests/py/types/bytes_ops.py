# bytes and bytearray: construction, operators, methods, mutation.
b = b"hello"
print(b, len(b), b[0], b[-1], b[1:3], list(b[:2]), b + b"!", b * 2, b"l" in b, 104 in b, b == b"hello", b < b"help")
print(bytes(), bytes(3), bytes([1, 2, 255]), bytes(range(65, 70)), bytes(b"abc"), bytes("hé", "utf-8"), bytes(bytearray(b"xy")))
print(b.find(b"l"), b.rfind(b"l"), b.count(b"l"), b.replace(b"l", b"L"), b.split(b"e"), b.startswith(b"he"), b.endswith(b"lo"))
print(b.upper(), b"AbC".lower(), b" x ".strip(), b"a,b".split(b","), b"-".join([b"a", b"b"]), b.index(b"o"), b"12".isdigit())
print(b.hex(), b"\x01\xff".hex(), bytes.fromhex("01ff 10"), b"".hex(), b.decode(), str(b, "utf-8"), b.partition(b"l"))
print(repr(b"\x00\n\t'"), repr(b'"'), repr(b"\x7f\x80\xff"), b"%s=%d" % (b"k", 5), b"%s" % b"x")
ba = bytearray(b"abc")
ba.append(100)
ba.extend(b"ef")
ba.extend([103, 104])
ba[0] = 65
ba[-1] = 72
print(ba, len(ba), ba[1], ba[1:3], list(ba[:2]), ba + b"!", bytes(ba), ba == b"AbcdefgH", b"cd" in ba)
print(bytearray(), bytearray(2), bytearray([1, 2]), bytearray(b"xy") * 2, ba.find(b"d"), ba.decode())
ba2 = bytearray(b"0123456789")
ba2[2:5] = b"ab"
del ba2[0]
print(ba2, ba2.upper() if hasattr(ba2, "upper") else ba2)
for bad in [lambda: bytes([256]), lambda: bytes([-1]), lambda: bytes.fromhex("1"), lambda: b"a".index(b"z")]:
    try:
        bad()
    except ValueError:
        print("ValueError")
for bad in [lambda: bytes("abc"), lambda: b"a" + "a", lambda: bytearray("abc")]:
    try:
        bad()
    except TypeError:
        print("TypeError")
try:
    b[10]
except IndexError:
    print("IndexError")
try:
    ba[20] = 1
except IndexError:
    print("IndexError")
