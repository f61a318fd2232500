# An uncaught exception raised from another prints the cause first.
def parse(text):
    try:
        return int(text)
    except ValueError as e:
        raise RuntimeError("bad config") from e

print("start")
parse("x1")
