from . import mod_b
def a_func():
    return "a_func+" + mod_b.b_func()
