# Augmented assignment on every built-in type that supports it.
i = 17
for op in range(12):
    v = i
    if op == 0: v += 5
    elif op == 1: v -= 20
    elif op == 2: v *= -3
    elif op == 3: v //= 4
    elif op == 4: v %= 5
    elif op == 5: v **= 3
    elif op == 6: v &= 6
    elif op == 7: v |= 8
    elif op == 8: v ^= 5
    elif op == 9: v <<= 3
    elif op == 10: v >>= 2
    else: v /= 2
    print(op, v)
big = 2 ** 70
big += 1
big *= 3
big //= 7
big -= 2 ** 68
big %= 10 ** 15
big <<= 5
big >>= 1
big |= 1
big ^= 0xff
big &= (1 << 40) - 1
print(big)
f = 1.5
f += 0.25
f *= 4
f -= 1
f /= 2
f //= 1
f **= 2
f %= 5
print(f)
z = 1 + 2j
z += 1
z *= 2j
z -= 1j
print(z)
s = "ab"
s += "cd"
s *= 2
print(s)
bs = b"x"
bs += b"yz"
bs *= 2
print(bs)
ba = bytearray(b"ab")
ba += b"c"
alias = ba
ba += bytearray(b"d")
print(ba, alias is ba)
l = [1]
la = l
l += [2, 3]
l += (4,)
l *= 2
print(l, la is l)
t = (1,)
ta = t
t += (2,)
t *= 2
print(t, ta)
st = {1, 2, 3}
st |= {4}
st &= {2, 3, 4, 5}
st -= {3}
st ^= {9, 2}
print(sorted(st))
fs = frozenset([1, 2])
fa = fs
fs |= {3}
print(sorted(fs), sorted(fa))
dd = {"a": 1}
dd["a"] += 1
dd.setdefault("b", []).append(1)
dd["b"] += [2]
print(sorted(dd.items()))
