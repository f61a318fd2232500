#!/usr/bin/env python3
"""Builds the interned-string pools from the names the sources use.

Every `VD_QSTR_<name>` in the scanned sources becomes an entry. The static pool
has a fixed order (compiled modules refer to its entries by index); every other
name goes into the main pool, sorted by bytes. Names that are not identifiers
(`<module>`, `utf-8`, `%#x`) are listed in py/qstrdefs.txt and referred to in
code by their escaped form, e.g. `VD_QSTR__lt_module_gt_`.

Writes <out>/genhdr/qstrdefs.generated.h (the enum of ids) and
<out>/genhdr/qstrpool.generated.h (the pool data, included by py/qstr.cpp only).
Files are rewritten only when their content changes, so an unchanged set of
names rebuilds nothing.
"""
import argparse
import ast
import os
import re
import sys

STATIC_POOL = [
    "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__",
    "__delitem__", "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__",
    "__init__", "__int__", "__iter__", "__len__", "__main__", "__module__", "__name__",
    "__new__", "__next__", "__qualname__", "__repr__", "__setitem__", "__str__",
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "EOFError",
    "Ellipsis", "Exception", "GeneratorExit", "ImportError", "IndentationError",
    "IndexError", "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError",
    "NameError", "NoneType", "NotImplementedError", "OSError", "OverflowError",
    "RuntimeError", "StopIteration", "SyntaxError", "SystemExit", "TypeError",
    "ValueError", "ZeroDivisionError", "abs", "all", "any", "append", "args", "bool",
    "builtins", "bytearray", "bytecode", "bytes", "callable", "chr", "classmethod",
    "clear", "close", "const", "copy", "count", "dict", "dir", "divmod", "end",
    "endswith", "eval", "exec", "extend", "find", "format", "from_bytes", "get",
    "getattr", "globals", "hasattr", "hash", "id", "index", "insert", "int", "isalpha",
    "isdigit", "isinstance", "islower", "isspace", "issubclass", "isupper", "items",
    "iter", "join", "key", "keys", "len", "list", "little", "locals", "lower", "lstrip",
    "main", "map", "vandric", "next", "object", "open", "ord", "pop", "popitem", "pow",
    "print", "range", "read", "readinto", "readline", "remove", "replace", "repr",
    "reverse", "rfind", "rindex", "round", "rsplit", "rstrip", "self", "send", "sep",
    "set", "setattr", "setdefault", "sort", "sorted", "split", "start", "startswith",
    "staticmethod", "step", "stop", "str", "strip", "sum", "super", "throw",
    "to_bytes", "tuple", "type", "update", "upper", "utf-8", "value", "values",
    "write", "zip", "<dictcomp>", "<genexpr>", "<lambda>", "<listcomp>", "<setcomp>",
    "__abs__", "__add__", "__and__", "__bool__", "__complex__", "__contains__",
    "__delete__", "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__",
    "__get__", "__gt__", "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__",
    "__lt__", "__matmul__", "__mod__", "__mul__", "__ne__", "__neg__", "__or__",
    "__pos__", "__pow__", "__radd__", "__rand__", "__rfloordiv__", "__rlshift__",
    "__rmatmul__", "__rmod__", "__rmul__", "__ror__", "__rpow__", "__rrshift__",
    "__rshift__", "__rsub__", "__rtruediv__", "__rxor__", "__set__", "__sub__",
    "__truediv__", "__xor__",
]
# Id 0 is the null qstr, so the static pool's entries start at id 1.
assert len(STATIC_POOL) + 1 == 217, len(STATIC_POOL)

ESCAPES = {
    "<": "lt", ">": "gt", ".": "dot", "/": "slash", "%": "percent", "#": "hash",
    "-": "dash", " ": "space", "\n": "newline", "*": "star", "{": "brace_open",
    "}": "brace_close", ":": "colon", "=": "equals", "+": "plus", "(": "paren_open",
    ")": "paren_close", "[": "bracket_open", "]": "bracket_close", ",": "comma",
    "'": "quote", '"': "dquote", "!": "bang", "?": "question", "&": "amp",
    "|": "bar", "^": "caret", "~": "tilde", "@": "at", "$": "dollar", "\\": "backslash",
    ";": "semicolon", "\r": "cr", "\t": "tab",
}


def escape(s):
    out = []
    for ch in s:
        if ch.isalnum() and ch.isascii() or ch == "_":
            out.append(ch)
        elif ch in ESCAPES:
            out.append("_" + ESCAPES[ch] + "_")
        else:
            out.append("_x%02x_" % ord(ch))
    return "".join(out)


def qhash(data):
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    return (h & 0xFF) or 1


def c_string(data):
    out = []
    for b in data:
        ch = chr(b)
        if ch == "\\" or ch == '"':
            out.append("\\" + ch)
        elif 32 <= b < 127 and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--defs", required=True, help="file of extra strings, one literal a line")
    ap.add_argument("sources", nargs="*")
    args = ap.parse_args()

    specials = {}
    with open(args.defs, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            s = ast.literal_eval(line) if line[0] in "'\"" else line
            specials[escape(s)] = s
    for s in STATIC_POOL:
        specials[escape(s)] = s

    used = set()
    pattern = re.compile(r"\bVD_QSTR_([A-Za-z0-9_]*)")
    for path in args.sources:
        with open(path, encoding="utf-8", errors="replace") as f:
            for m in pattern.finditer(f.read()):
                ident = m.group(1)
                if ident in ("NULL", "number_of"):
                    continue
                used.add(specials.get(ident, ident))
    # The extra strings are always interned: the firmware looks some of them up by text.
    used.update(specials.values())

    static_set = set(STATIC_POOL)
    main_pool = sorted((s for s in used if s not in static_set), key=lambda s: s.encode())
    for s in main_pool:
        if len(s.encode()) > 255:
            sys.exit("interned string too long: %r" % s)

    names = ["NULL"] + [escape(s) for s in STATIC_POOL] + [escape(s) for s in main_pool]
    if len(set(names)) != len(names):
        sys.exit("two interned strings escape to one name")

    enum = ["// Generated by tools/gen_qstr.py; do not edit.", "#pragma once", "",
            "#include <cstdint>", "", "enum : uint16_t {"]
    for i, n in enumerate(names):
        enum.append("    VD_QSTR_%s = %d," % (n, i))
    enum += ["    VD_QSTR_number_of = %d," % len(names), "};", "",
             "constexpr uint16_t QSTR_STATIC_POOL_LEN = %d;" % (len(STATIC_POOL) + 1), ""]
    write_if_changed(os.path.join(args.out, "genhdr", "qstrdefs.generated.h"), "\n".join(enum))

    def pool(name, strings):
        enc = [s.encode() for s in strings]
        lines = ["static const uint8_t %s_hashes[] = {%s};" % (name, ", ".join(str(qhash(e)) for e in enc)),
                 "static const uint8_t %s_lengths[] = {%s};" % (name, ", ".join(str(len(e)) for e in enc)),
                 "static const char *const %s_strings[] = {" % name]
        lines += ["    %s," % c_string(e) for e in enc]
        lines.append("};")
        return lines

    data = ["// Generated by tools/gen_qstr.py; do not edit.", "#pragma once", ""]
    # The null qstr occupies slot 0 of the static pool with an empty text.
    data += pool("qstr_static_pool", [""] + STATIC_POOL)
    data += pool("qstr_main_pool", main_pool)
    data.append("")
    write_if_changed(os.path.join(args.out, "genhdr", "qstrpool.generated.h"), "\n".join(data))


if __name__ == "__main__":
    main()
