// What the board simulator's back end offers beyond the kernel layer: the
// simulator's options, its main thread, and the console's receive path, for the
// entry, the device models and the unit tests. Host code only.
#pragma once

#include <cstddef>
#include <cstdint>

// The main thread's stack. An address-sanitised build spends far more stack
// per frame, so it gets four times as much.
#ifdef __SANITIZE_ADDRESS__
constexpr size_t K_HOST_MAIN_STACK_SIZE = 4 * 32 * 1024;
#else
constexpr size_t K_HOST_MAIN_STACK_SIZE = 32 * 1024;
#endif
// The part of the main thread's stack kept back from the size it reports. The
// firmware stops recursion a fixed margin before the reported end, enough for
// raising the error on the board; frames built for this machine, sanitised ones
// above all, need more, so the rest of the stack stays in reserve.
#ifdef __SANITIZE_ADDRESS__
constexpr size_t K_HOST_MAIN_STACK_RESERVE = 32 * 1024;
#else
constexpr size_t K_HOST_MAIN_STACK_RESERVE = 4 * 1024;
#endif

// The board's RAM region for the port heap, in bytes.
constexpr size_t K_HOST_DEFAULT_RAM_SIZE = 466376;

// Size of the RAM region that the next k_ram_region() hands out. A region
// handed out before is freed, so call this before the port heap starts.
void k_host_set_ram_size(size_t bytes);

// Runs `main_fn` on the firmware's main thread (a thread with a stack of
// K_HOST_MAIN_STACK_SIZE bytes that we allocate, guarded by an inaccessible
// page below it) and returns its result once it ends.
int k_host_run_main_thread(int (*main_fn)(void));

// Starts the console: on standard input and output, or, with `use_pty`, on a
// new pseudo-terminal whose path is printed on standard output. A terminal on
// standard input is put in raw mode (so Ctrl-C arrives as 0x03) until exit.
// Before this is called the console writes to standard output and receives
// only what k_host_console_receive delivers. False if no pty could be made.
bool k_host_console_start(bool use_pty);
// Puts the terminal back as it was; also done at exit and on fatal signals.
void k_host_console_restore(void);

// The receive path, as the console's receive thread uses it: queues `len`
// bytes, calls the receive hook for each (with interrupts masked) and wakes the
// main thread.
void k_host_console_receive(const uint8_t *data, size_t len);
// End of input: once the queue is drained, the console counts as detached.
void k_host_console_hangup(void);
// Empties the receive queue and attaches the console again (for tests).
void k_host_console_reset(void);
