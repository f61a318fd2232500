# The sys module: the values a program can rely on everywhere.
import sys
print(sys.byteorder, type(sys.maxsize).__name__, sys.maxsize >= 2 ** 31 - 1, sys.version_info[0], type(sys.version).__name__)
print(type(sys.argv).__name__, type(sys.path).__name__, type(sys.modules).__name__, hasattr(sys, "exit"), hasattr(sys.stdout, "write"))
sys.path.append("/extra")
print(sys.path[-1])
sys.path.pop()
sys.stdout.write("written\n")
try:
    sys.exit(7)
except SystemExit as e:
    print("SystemExit", e.args)
try:
    sys.exit()
except SystemExit as e:
    print("SystemExit", e.args)
