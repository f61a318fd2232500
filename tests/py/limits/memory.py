# Allocation without end ends in a MemoryError the program can catch; once
# the garbage is dropped and collected the heap serves new allocations again.
import gc

def grow_list():
    l = []
    while True:
        l.append([0] * 100)


def grow_str():
    s = "ab"
    while True:
        s = s + s


def grow_dict():
    d = {}
    i = 0
    while True:
        d[i] = i
        i += 1


def grow_int():
    x = 1
    while True:
        x = (x << 40000) | 1


def huge():
    return bytearray(1 << 30)


for f in (grow_list, grow_str, grow_dict, grow_int, huge):
    try:
        f()
        print("no error")
    except MemoryError:
        # An explicit collection: the first automatic one can still find a
        # stale word on the machine stack that keeps the dropped data alive.
        gc.collect()
        print("MemoryError", len([1] * 1000), len("x" * 2000))
