# Integer loops: a sieve and nested counting loops.
N = 20000
primes = 0
acc = 0
for round in range(120):
    flags = [True] * N
    flags[0] = flags[1] = False
    i = 2
    while i * i < N:
        if flags[i]:
            for j in range(i * i, N, i):
                flags[j] = False
        i += 1
    for k in range(N):
        if flags[k]:
            primes += 1
            acc = (acc * 31 + k) % 1000003
    flags = None
s = 0
for a in range(1000):
    for b in range(1000):
        s += (a ^ b) & 7
print("loops", primes, acc, s)
