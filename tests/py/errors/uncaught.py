# An exception that nobody catches ends the program with its traceback.
def inner(n):
    if n == 0:
        raise ValueError("depth reached")
    return inner(n - 1)

def outer():
    print("before")
    inner(2)
    print("not reached")

outer()
print("not reached either")
