# Traceback through a method, a lambda, a generator and a comprehension.
class Worker:
    def run(self, items):
        return [self.step(i) for i in items]

    def step(self, i):
        return next(self.gen(i))

    def gen(self, i):
        check = lambda v: 10 // v
        yield check(i)

print(Worker().run([2, 1]))
Worker().run([1, 0])
