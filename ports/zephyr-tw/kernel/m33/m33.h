// What the Cortex-M33 back end shares between its own files and its entry:
// start-up of the timer and the choice of the console's input source.
#pragma once

// Starts the 1 ms SysTick, which runs from reset to exit: it counts uptime and
// plays the receive interrupt of the console, whether or not a tick function
// is installed.
void k_m33_init(void);

// Console input from a file on the machine that runs QEMU, fed in by the timer
// interrupt as if received. The file may grow while the image runs; input ends
// (and the console detaches) once a file named PATH.end exists and everything
// before it has been read. False if PATH cannot be opened.
bool k_m33_console_open_input(const char *path);
// Console input from the first UART, which QEMU connects to its terminal.
void k_m33_console_use_uart(void);
// Called from the timer interrupt: moves arrived bytes into the receive queue.
void k_m33_console_poll(void);
