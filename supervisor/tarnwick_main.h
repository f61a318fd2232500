// The firmware's entry: the run cycle, called by the kernel back end's start-up
// on the main thread. Its result is the exit status of the simulated board.
#pragma once

int tarnwick_main(void);

struct gc_info_t;
// Runs one program file instead of the run cycle (the simulator's `tarnwick
// FILE.py`, the image's file argument); returns the exit status. With `heap`,
// receives the collected heap's figures at the program's end.
int tarnwick_run_file(const char *path, gc_info_t *heap);
