# Generators, generator expressions and closures in pipelines.
def numbers(n):
    i = 0
    while i < n:
        yield i
        i += 1

def evens(src):
    for v in src:
        if v % 2 == 0:
            yield v

def scaled(src, k):
    for v in src:
        yield v * k

def make_acc():
    total = 0
    def add(v):
        nonlocal total
        total += v
        return total
    return add

acc = make_acc()
for v in scaled(evens(numbers(2000000)), 3):
    acc(v)
squares = sum(x * x for x in range(1200000) if x % 3)
adders = [(lambda k: lambda v: v + k)(k) for k in range(10)]
mix = 0
for i in range(300000):
    mix += adders[i % 10](i)
print("generators_closures", acc(0), squares, mix)
