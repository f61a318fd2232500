print("pkg init")
PKG_CONST = "pkg"
from .mod_a import a_func
