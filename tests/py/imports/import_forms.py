# Import statement forms: plain, dotted, as, from-import, relative imports
# inside a package, namespace packages, star imports, reloading from the
# module cache, and failures.
import helper_mod
import helper_mod as hm
from helper_mod import greet, VALUE as V, Thing
print(helper_mod.VALUE, hm is helper_mod, greet("x"), V, Thing(3).n, helper_mod.loads, helper_mod.__name__)
import sys
print("helper_mod" in sys.modules, sys.modules["helper_mod"] is helper_mod)
import pkg
print(pkg.PKG_CONST, pkg.a_func(), pkg.mod_a.a_func())
import pkg.sub.deep
print(pkg.sub.deep.DEEP)
from pkg.sub import deep
from pkg.sub.deep import DEEP as D
print(deep is pkg.sub.deep, D)
import pkg.mod_b as mb
print(mb.b_func(), mb is pkg.mod_b)
import nspkg.plain
print(nspkg.plain.NAME)
from helper_mod import *
print(VALUE, greet("star"), "_private" in dir())
try:
    import no_such_module_here
except ImportError:
    print("ImportError")
try:
    from helper_mod import not_defined_name
except ImportError:
    print("ImportError from")
for attempt in range(2):
    try:
        import pkg.broken
    except ValueError as e:
        print("broken", e.args, "pkg.broken" in sys.modules)
def local_import():
    import helper_mod as again
    from pkg import mod_b
    return again.VALUE, mod_b.b_func()
print(local_import(), helper_mod.loads)
