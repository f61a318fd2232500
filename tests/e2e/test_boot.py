#!/usr/bin/env python3
"""The board boots, finishes with no program, offers the REPL and ends cleanly.

    test_boot.py -- COMMAND...

COMMAND starts the board with its console on standard input and output (the
simulator, or tools/qemu-run with an image). It is started twice:
- with the input closed at once: the console shows the end of the (absent)
  program, and with no terminal attached the board exits with status 0;
- as a user would: once the prompt text is on the console, one key, then the
  input ends; the board exits with status 0.
"""

import subprocess
import sys
import threading

CODE_DONE = "\r\nCode done running.\r\n"
PROMPT = "Press any key to enter the REPL. Use CTRL-D to reload."

# A guard against a hung board, not a measure of speed.
HANG_SECONDS = 300


class Board:
    def __init__(self, command):
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.out = bytearray()
        self.err = bytearray()
        self.changed = threading.Condition()
        self.readers = [threading.Thread(target=self._collect, args=(self.proc.stdout, self.out)),
                        threading.Thread(target=self._collect, args=(self.proc.stderr, self.err))]
        for reader in self.readers:
            reader.start()

    def _collect(self, stream, into):
        while True:
            data = stream.read1(4096)
            with self.changed:
                into.extend(data)
                self.changed.notify_all()
            if not data:
                return

    def text(self):
        with self.changed:
            return self.out.decode("utf-8", "replace")

    def wait_for(self, text):
        """True once `text` is on the console; false if the output ends first."""
        def seen_or_done():
            return text.encode() in self.out or self.proc.poll() is not None
        with self.changed:
            self.changed.wait_for(seen_or_done, timeout=HANG_SECONDS)
            return text.encode() in self.out

    def send(self, data):
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def close_input(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def finish(self):
        """The exit status, or None if the board hung."""
        try:
            status = self.proc.wait(timeout=HANG_SECONDS)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            status = None
        for reader in self.readers:
            reader.join()
        return status


def check(board, status, want_prompt):
    out = board.text()
    problems = []
    done_at = out.find(CODE_DONE)
    if done_at < 0:
        problems.append(f"no {CODE_DONE!r} on the console")
    if want_prompt:
        if not any(PROMPT in line for line in out.split("\n")):
            problems.append(f"no line with {PROMPT!r}")
        elif done_at >= 0 and out.find(PROMPT) < done_at:
            problems.append("the prompt text came before the end of the program")
    if status is None:
        problems.append(f"still running after {HANG_SECONDS} s")
    elif status != 0:
        problems.append(f"exit status {status}, expected 0")
    if problems:
        problems.append("output: " + repr(out))
        err = board.err.decode("utf-8", "replace")
        if err:
            problems.append("errors: " + err)
    return problems


def input_closed_at_once(command):
    board = Board(command)
    board.close_input()
    return check(board, board.finish(), want_prompt=False)


def one_key(command):
    board = Board(command)
    if board.wait_for(PROMPT):
        board.send(b"\r")
    board.close_input()
    return check(board, board.finish(), want_prompt=True)


def main():
    command = sys.argv[1:]
    if command and command[0] == "--":
        command = command[1:]
    if not command:
        sys.exit(__doc__)
    failed = False
    for case in (input_closed_at_once, one_key):
        try:
            problems = case(command)
        except OSError as e:
            problems = [f"cannot start {command[0]}: {e}"]
        name = case.__name__.replace("_", " ")
        if problems:
            failed = True
            print(f"FAIL {name}")
            for problem in problems:
                print("  " + problem)
        else:
            print(f"ok   {name}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
