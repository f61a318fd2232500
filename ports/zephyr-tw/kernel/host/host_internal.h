// Helpers shared by the files of the simulator's back end, and by nothing else.
#pragma once

#include <cstddef>

[[noreturn]] void host_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Starts a detached helper thread (tick, receive) that runs until exit.
void host_start_thread(void *(*run)(void *), const char *name);
// Writes everything unless the reader is gone or would block; then the rest is
// dropped, as the board drops output nobody reads.
void host_write_all(int fd, const char *data, size_t len);
// True when `fd` is the terminal that the console put in raw mode.
bool host_console_is_raw_tty(int fd);
