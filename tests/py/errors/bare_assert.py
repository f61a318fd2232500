# A failing assert without a message ends the program.
x = 3
assert x > 1, "fine"
assert x > 5
