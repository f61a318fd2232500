# compile() makes code that exec and eval run later, in the namespaces given then.
code = compile("z = 7\nprint('in code', z)", "f.py", "exec")
print(type(code).__name__)
exec(code)
print(z)
g = {}
exec(code, g)
print(g["z"])
e = compile("3 * q", "e", "eval")
print(eval(e, {"q": 4}), eval(e, {"q": 5}))
print(exec(e, {"q": 1}))
# Single mode prints the value of an expression statement, as an interactive line does.
exec(compile("1 + 41", "s", "single"))
exec(compile("None", "s", "single"))
exec(compile("'text'", "s", "single"))
try:
    compile("1", "f", "bad")
except ValueError as ex:
    print("ValueError", ex)
try:
    compile("x = ", "f", "exec")
except SyntaxError:
    print("SyntaxError")
