# printf-style and str.format edge cases: padding with grouping, precision
# on integers, alternate forms, and the errors of bad formats.
print("%5.3d|%-5d|%+d|%#x|%#o|%c|%s" % (7, 3, 5, 255, 8, 65, None))
print("%(a)s %(b)r" % {"a": 1, "b": "x"}, "%%|%5s|%-5s|%.1s" % ("ab", "cd", "ef"), "%*d|%-*d|" % (4, 1, 3, 2), "%.*f" % (2, 0.5))
print("%x %X %o %e %f %g %G" % (3054, 3054, 64, 0.5, 0.25, 0.125, 1e-5), "%i %u" % (-3, 4), "%d" % 3.75, "%5.1f|" % 2.25)
print("%s" % b"x", b"%s" % b"x", b"%d-%s" % (5, b"z"), "%r" % [1, "a"], "%s %s" % ((1, 2), [3]))
print("{:012,d}".format(1234567), "{:011,d}".format(1234567), "{:+}".format(3), "{:^7}|".format("ab"), "{:.1%}".format(0.5))
print("{:08.3f}".format(-2.5), "{:+08d}".format(42), "{:=+8}".format(-3), "{:x<4}".format(7), "{:*>+6}".format(12), "{:_b}".format(255))
print("{:#06x}".format(255), "{:#o}".format(8), "{:c}".format(97), "{:e}".format(0.5), "{:.2e}".format(1250.0), "{:g}".format(0.0001))
print("{:5}|{:<5}|{:>5}|{:^5}|".format(1, 2, 3, 4), "{:5}|{:>5}|".format("a", "b"), "{!s:>4}|{!r:<5}|".format(1, "q"))
print("{0}{1}{0}".format("a", "b"), "{}".format([1, 2]), "{x}{y}".format(x=1, y="z"), "{0:{1}}|".format(5, 3), "{:{w}.{p}f}".format(0.5, w=6, p=2))
print("{:,}".format(-1234567), "{:_}".format(1234567), "{:,}".format(123), "{:,}".format(2 ** 70), "{:d}".format(True), "{:.3}".format(0.5))
errors = [
    lambda: "%d %d" % (1,), lambda: "%d" % (1, 2), lambda: "%y" % 1, lambda: "%" % (), lambda: "%(a" % {"a": 1},
    lambda: "%(a)s" % 1, lambda: "%c" % "ab", lambda: "{".format(), lambda: "}".format(), lambda: "{0}{}".format(1, 2),
    lambda: "{}{0}".format(1, 2), lambda: "{2}".format(1), lambda: "{k}".format(), lambda: "{:s}".format(1),
    lambda: "{:=5}".format("a"), lambda: "{:+s}".format("a"), lambda: "{!x}".format(1), lambda: "{:zz}".format(1),
]
for f in errors:
    try:
        f()
        print("no error")
    except (ValueError, TypeError, KeyError, IndexError) as e:
        print(type(e).__name__)
