# SystemExit ends the program quietly, with its code as the exit status.
import sys
print("exiting")
sys.exit(0)
print("not reached")
