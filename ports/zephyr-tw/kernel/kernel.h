// The kernel layer: the few operating-system services the firmware calls, shaped
// like the RTOS services of the board. Two back ends implement it: host/ (the board
// simulator, Linux threads) and m33/ (the Cortex-M33 image). Nothing outside those
// two folders knows which machine runs us.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Priority of the thread that runs Python, the run cycle and background callbacks.
constexpr int K_MAIN_THREAD_PRIORITY = 14;

// --- threads -------------------------------------------------------------------

void k_thread_set_priority_current(int priority);
int k_thread_get_priority_current(void);
// Top (highest address, the stack grows down) and size in bytes of the main
// thread's stack.
uintptr_t k_thread_stack_top(void);
size_t k_thread_stack_size(void);

// --- time ----------------------------------------------------------------------

// Milliseconds since start.
int64_t k_uptime_get(void);
// Sleep the calling thread; returns early when the wake event is posted.
void k_sleep_ms(uint32_t ms);
// Calls `tick` every millisecond in its own context (the timer interrupt on the
// board, a dedicated thread on the host). `tick` must not block or allocate.
void k_tick_start(void (*tick)(void));
void k_tick_stop(void);

// --- the wake event ------------------------------------------------------------

// Posted from any context; the main thread sleeps on it between work.
void k_wake_post(void);
// Waits until the event is posted or `timeout_ms` passes (negative: forever).
// Returns true when woken by a post. The event is cleared on return.
bool k_wake_wait(int32_t timeout_ms);

// --- interrupt lock ------------------------------------------------------------

// Masks interrupts (the tick, receive callbacks) and locks the scheduler.
// Nests: unlock with the key that the matching lock returned.
unsigned k_irq_lock(void);
void k_irq_unlock(unsigned key);

// --- memory --------------------------------------------------------------------

// The RAM region that the port heap manages (on the board: from the end of the
// image's static data to the end of SRAM).
struct k_ram_region_t {
    uint8_t *start;
    size_t size;
};
k_ram_region_t k_ram_region(void);
// The operating system's own allocator, used when the port heap has no pool or
// its pool is full.
void *k_sys_malloc(size_t size);
void *k_sys_realloc(void *ptr, size_t size);
void k_sys_free(void *ptr);

// --- console channel -----------------------------------------------------------

// Bytes from the serial console. Non-blocking; returns -1 when nothing waits.
int k_console_read_byte(void);
// True while a terminal is attached (end of input on the host detaches it).
bool k_console_connected(void);
// True when a byte waits to be read.
bool k_console_bytes_available(void);
// True once the console's input has ended for good: the simulator's standard
// input closed (a pseudo-terminal never hangs up). Never on the board.
bool k_console_hung_up(void);
void k_console_write(const char *data, size_t len);
// Called (in the receive context) for every byte that arrives; the firmware uses
// it to spot the interrupt character. Null means no hook.
void k_console_set_rx_hook(void (*hook)(uint8_t byte));

// --- files of the machine that runs us -----------------------------------------

// Files outside the board: the simulator's host files, the debugger's files for
// the image (semihosting). For running a program named on the command line.
// Size in bytes of the file at `path`, or -1 when it cannot be opened.
long k_file_size(const char *path);
// Reads the file from its start into `buf`, at most `len` bytes; returns the
// count read, or -1 when it cannot be opened or read. No handle stays open.
long k_file_read_all(const char *path, uint8_t *buf, size_t len);
enum k_file_kind_t { K_FILE_NONE, K_FILE_REGULAR, K_FILE_DIRECTORY };
// What `path` names: nothing we can open, a file, or a directory.
k_file_kind_t k_file_kind(const char *path);

// --- system --------------------------------------------------------------------

// Restarts the board. On the simulator this ends the process with `status`
// (0 for a plain reboot request) once the console has been restored.
[[noreturn]] void k_reboot(int status);
// Diagnostics for developers; dropped unless the log is enabled (`--log` on the
// simulator). Appends nothing: callers write their own newlines.
void k_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void k_log_set_enabled(bool enabled);
bool k_log_enabled(void);
