from .. import PKG_CONST
from ..mod_b import b_func
DEEP = "deep:" + PKG_CONST + ":" + b_func()
