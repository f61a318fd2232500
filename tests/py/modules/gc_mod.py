# The gc module: collecting, enabling, and memory figures.
import gc
print(gc.isenabled())
gc.disable()
print(gc.isenabled())
gc.enable()
print(gc.isenabled(), gc.collect() is None or isinstance(gc.collect(), int))
keep = [list(range(10)) for _ in range(20)]
gc.collect()
print(isinstance(gc.mem_free(), int), isinstance(gc.mem_alloc(), int), gc.mem_free() > 0, gc.mem_alloc() > 0)
