# A module imported by the other scripts of this area; run alone it only
# reports its name.
VALUE = 42
loads = []
loads.append(__name__)

def greet(who):
    return "hello " + who

class Thing:
    def __init__(self, n):
        self.n = n

_private = "hidden"
print("loading", __name__)
