# __future__ imports are accepted; annotations in signatures are ignored.
from __future__ import annotations
import __future__
def typed(a: int, b: "str" = "x") -> list:
    v: int = 5
    return [a, b, v]
print(typed(1), __future__.annotations is not None)
