# next() takes exactly one argument: there is no default form.
it = iter([1])
print(next(it))
try:
    next(it, "dflt")
    print("default accepted")
except TypeError:
    print("TypeError")
