# Function calls: naive recursion and many small calls with arguments.
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

def add3(a, b, c=1):
    return a + b + c

def kw(x, *, scale=2):
    return x * scale

total = fib(30)
for i in range(800000):
    total += add3(i, 1) + kw(i, scale=3) - add3(b=i, a=0, c=0)
print("calls", total)
