# Operators and methods of str.
s = "abcabc"
print(s + "!", s * 2, 2 * "xy", "x" * 0, "x" * -1, s < "abd", s == "abc" * 2, "b" in s, "bx" not in s)
print(s.find("c"), s.find("c", 3), s.find("c", 3, 4), s.rfind("b"), s.rfind("b", 0, 3), s.index("bc"), s.rindex("a"))
print(s.count("a"), s.count(""), "aaaa".count("aa"), s.count("c", 0, 3), "".count(""))
print(s.replace("b", "B"), s.replace("b", "B", 1), s.replace("", "-"), s.replace("x", "y"), s.replace("abc", ""))
print(s.startswith("ab"), s.startswith("bc", 1), s.startswith(("x", "a")), s.endswith("bc"), s.endswith("a", 0, 4))
print(" a b ".split(), "a,b,,c,".split(","), "a b c".split(None, 1), "abc".split("abc"), "a  b".split(" "))
print("a,b,c".rsplit(",", 1), "a,b,c".rsplit(","), "1 2 3".rsplit(" ", 0), "a-b-c".split("-", 0))
print("l1\nl2\r\nl3\rl4".splitlines(), "a\nb\n".splitlines(), "a\nb\n".splitlines(True), "".splitlines())
print(repr("  x  ".strip()), repr("xxayxx".lstrip("x")), repr("xxayxx".rstrip("xy")), repr(" \t\n ".strip()))
print(",".join("abc"), "".join([]), " ".join(("a", "b")), "-".join(str(i) for i in range(3)))
print("a=b=c".partition("="), "a=b=c".rpartition("="), "abc".partition("x"), "abc".rpartition("x"))
print("ABC def".lower(), "ABC def".upper(), "Ab1".isalpha(), "ab".isalpha(), "123".isdigit(), "12a".isdigit(), "".isdigit())
print("ab".islower(), "aB".islower(), "AB1".isupper(), "123".isupper(), " \n".isspace(), "a ".isspace())
print(len(""), len("héllo"), "héllo"[1:3], "héllo".find("l"), list("hé"), "é" in "héllo", "hé" + "llo")
print(str(), str(12), str(1.5), str([1]), str("x"), str(b"ab", "utf-8"), "ab".encode(), b"ab".decode())
print(repr("a'b"), repr('a"b'), repr("a'b\"c"), repr("\\"), repr("\r\t\n\x01"), "%s|%r" % ("x", "x"))
print("abc"[0], "abc"[-1], "abc"[1:], "abc"[:-1], "{}{}".format("a", 1), ord("é"), chr(233), chr(0x1F600) == "\U0001F600")
for bad in [lambda: "abc".index("z"), lambda: "abc".rindex("z"), lambda: "a".split(""), lambda: "a".partition("")]:
    try:
        bad()
    except ValueError:
        print("ValueError")
for bad in [lambda: "a" + 1, lambda: "a" * "b", lambda: "abc"["1"], lambda: 1 in "abc", lambda: "a".join([1]), lambda: "a" < 1]:
    try:
        bad()
    except TypeError:
        print("TypeError")
try:
    "abc"[3]
except IndexError:
    print("IndexError")
