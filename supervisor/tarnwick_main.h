// The firmware's entry: the run cycle, called by the kernel back end's start-up
// on the main thread. Its result is the exit status of the simulated board.
#pragma once

int tarnwick_main(void);
