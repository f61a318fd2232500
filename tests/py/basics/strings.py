# String operations, methods and representation.
s = "Hello, World"
print(s, len(s), s[0], s[-1], s[7:], s[:5], s[-5:-1], s[3:100], s[8:2], s[-100:2])
print(s.lower(), s.upper(), s.find("o"), s.rfind("o"), s.find("z"), s.count("l"))
print(s.replace("l", "L"), s.replace("l", "", 1), s.startswith("Hell"), s.endswith("x"))
print(s.split(", "), "a b  c".split(), "a,b,,c".split(","), "k=v=w".split("=", 1), "a b c".rsplit(" ", 1))
print("-".join(["x", "y", "z"]), "".join(reversed("abc")), "  pad  ".strip(), "xxhixx".strip("x"))
print("  left".lstrip(), "right  ".rstrip(), "|" + "abc".center(9) + "|", "|" + "ab".center(6) + "|", "abcdef".center(3))
print("abc" + "def", "ab" * 3, "b" in "abc", "z" not in "abc", "abc" < "abd", "Z" < "a")
print(ord("A"), chr(97), [c for c in "hey"], "hello".index("l"), "x".isalpha(), "12".isdigit(), " ".isspace())
print(repr("it's"), repr('say "hi"'), repr("tab\there"), repr("nl\n"), repr("\x00\x7f"), repr("back\\slash"))
print(str(123), str(None), str(True), repr([1, "a"]), "%r" % "q")
print("one\ttwo", "line1\nline2")
print("ABC".isupper(), "aBc".isupper(), "a1".islower(), "1".islower(), "".isspace(), " \t\n".isspace())
print("partition".partition("ti"), "a.b.c".rpartition("."), "x".partition("y"))
print("%s-%d" % ("a", 5), "abc".encode(), b"bytes", b"ab" + b"cd", b"xyz"[1], list(b"AB"))
u = "héllo wörld"
print(u, len(u), u[1], u[-4], u[1:4], u.find("w"), u.find("ö"), u.encode())
t = ""
for i in range(5):
    t += str(i)
print(t, int(t) + 1, t.isdigit())
try:
    "abc".index("z")
except ValueError:
    print("ValueError")
try:
    "a" + 1
except TypeError:
    print("TypeError")
