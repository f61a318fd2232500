# range objects: length, indexing, slicing, membership, iteration, repr.
for args in [(5,), (2, 9), (0, 10, 3), (10, 0, -3), (5, 5), (5, 0), (0, -10, -1), (-5, 5, 4)]:
    r = range(*args)
    print(args, list(r), len(r), bool(r), r, 3 in r, list(reversed(r)))
r = range(0, 20, 3)
print(r[0], r[-1], r[2], r.start, r.stop, r.step, r[1:3], r[::-1], list(r[::-2]), r[10:], range(3) == range(3))
print(sum(range(1000)), max(range(7)), min(range(3, 9)), list(enumerate(range(2, 4))), sorted(range(3), reverse=True))
total = 0
for i in range(10 ** 6, 0, -250000):
    total += i
print(total)
for bad in [lambda: range(3)[3], lambda: range(0)[0], lambda: range(5, 1)[-1]]:
    try:
        bad()
    except IndexError:
        print("IndexError")
try:
    range(1, 2, 0)
except ValueError:
    print("ValueError")
try:
    range(1.5)
except TypeError:
    print("TypeError")
