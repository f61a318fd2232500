// The kernel layer on Linux for the board simulator: the firmware's main thread
// is a thread with a stack of our own, a 1 ms tick thread plays the timer
// interrupt, and the interrupt lock is a recursive mutex that every "interrupt"
// thread takes around its callbacks. Priorities are recorded, not enforced.
// The console lives in console.cpp.

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ports/zephyr-tw/kernel/host/host.h"
#include "ports/zephyr-tw/kernel/host/host_internal.h"
#include "ports/zephyr-tw/kernel/kernel.h"

// Plain pthread objects with static initialisers: threads still running at
// exit must not meet destroyed locks.
static pthread_mutex_t irq_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static thread_local unsigned irq_depth;

[[noreturn]] void host_fatal(const char *fmt, ...) {
    k_host_console_restore();
    va_list ap;
    va_start(ap, fmt);
    fputs("tarnwick: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    abort();
}

// --- threads -------------------------------------------------------------------

static thread_local int current_priority;
static thread_local uintptr_t stack_top;
static thread_local size_t stack_size;

void k_thread_set_priority_current(int priority) {
    current_priority = priority;
}

int k_thread_get_priority_current(void) {
    return current_priority;
}

// A thread we did not start (a test's own main) reports the stack the system
// gave it.
static void find_own_stack(void) {
    pthread_attr_t attr;
    void *base = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        host_fatal("cannot read the stack of the current thread");
    }
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    stack_top = (uintptr_t)base + size;
    stack_size = size;
}

uintptr_t k_thread_stack_top(void) {
    if (stack_top == 0) {
        find_own_stack();
    }
    return stack_top;
}

size_t k_thread_stack_size(void) {
    if (stack_top == 0) {
        find_own_stack();
    }
    return stack_size;
}

struct main_thread_t {
    int (*main_fn)(void);
    uint8_t *stack;
    int result;
};

static void *main_thread_run(void *arg) {
    main_thread_t *main_thread = (main_thread_t *)arg;
    stack_top = (uintptr_t)main_thread->stack + K_HOST_MAIN_STACK_SIZE;
    stack_size = K_HOST_MAIN_STACK_SIZE - K_HOST_MAIN_STACK_RESERVE;
    main_thread->result = main_thread->main_fn();
    return nullptr;
}

int k_host_run_main_thread(int (*main_fn)(void)) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t size = page + K_HOST_MAIN_STACK_SIZE;
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) {
        host_fatal("cannot map the main thread's stack: %s", strerror(errno));
    }
    // Overflowing the stack faults on this page instead of corrupting memory.
    mprotect(map, page, PROT_NONE);
    main_thread_t main_thread = {.main_fn = main_fn, .stack = (uint8_t *)map + page, .result = 0};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, main_thread.stack, K_HOST_MAIN_STACK_SIZE);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, main_thread_run, &main_thread);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        host_fatal("cannot start the main thread: %s", strerror(err));
    }
    pthread_join(thread, nullptr);
    munmap(map, size);
    return main_thread.result;
}

// --- time ----------------------------------------------------------------------

static int64_t monotonic_ns(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static const int64_t start_ns = monotonic_ns();

int64_t k_uptime_get(void) {
    return (monotonic_ns() - start_ns) / 1000000;
}

static timespec timespec_after_ms(int64_t ms) {
    int64_t ns = monotonic_ns() + ms * 1000000;
    return {.tv_sec = (time_t)(ns / 1000000000), .tv_nsec = (long)(ns % 1000000000)};
}

// The tick thread parks on `tick_cond` while no tick function is installed.
static pthread_mutex_t tick_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t tick_cond = PTHREAD_COND_INITIALIZER;
static void (*tick_function)(void);  // written under both tick_mutex and the irq lock
static bool tick_thread_started;

static void *tick_thread_run(void *) {
    int64_t next = monotonic_ns();
    for (;;) {
        pthread_mutex_lock(&tick_mutex);
        while (tick_function == nullptr) {
            pthread_cond_wait(&tick_cond, &tick_mutex);
            next = monotonic_ns();
        }
        pthread_mutex_unlock(&tick_mutex);

        next += 1000000;
        int64_t now = monotonic_ns();
        if (now - next > 100000000) {
            // Far behind (the process was stopped): drop the missed ticks
            // rather than deliver them in a burst.
            next = now;
        }
        timespec ts = {.tv_sec = (time_t)(next / 1000000000), .tv_nsec = (long)(next % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }

        unsigned key = k_irq_lock();
        void (*tick)(void) = tick_function;
        if (tick != nullptr) {
            tick();
        }
        k_irq_unlock(key);
    }
    return nullptr;
}

void k_tick_start(void (*tick)(void)) {
    unsigned key = k_irq_lock();
    pthread_mutex_lock(&tick_mutex);
    tick_function = tick;
    if (!tick_thread_started) {
        tick_thread_started = true;
        host_start_thread(tick_thread_run, "tick");
    }
    pthread_cond_signal(&tick_cond);
    pthread_mutex_unlock(&tick_mutex);
    k_irq_unlock(key);
}

// Once this returns the old tick function is not running and will not run.
void k_tick_stop(void) {
    unsigned key = k_irq_lock();
    pthread_mutex_lock(&tick_mutex);
    tick_function = nullptr;
    pthread_mutex_unlock(&tick_mutex);
    k_irq_unlock(key);
}

void host_start_thread(void *(*run)(void *), const char *name) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, run, nullptr);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        host_fatal("cannot start the %s thread: %s", name, strerror(err));
    }
    pthread_setname_np(thread, name);
}

// --- the wake event ------------------------------------------------------------

// `wake_pending` is what k_wake_wait consumes; `wake_count` changes with every
// post, so that k_sleep_ms can see a post without consuming it.
static pthread_mutex_t wake_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake_cond = PTHREAD_COND_INITIALIZER;
static bool wake_pending;
static uint32_t wake_count;

void k_wake_post(void) {
    pthread_mutex_lock(&wake_mutex);
    wake_pending = true;
    wake_count++;
    pthread_cond_broadcast(&wake_cond);
    pthread_mutex_unlock(&wake_mutex);
}

bool k_wake_wait(int32_t timeout_ms) {
    timespec deadline = timespec_after_ms(timeout_ms < 0 ? 0 : timeout_ms);
    pthread_mutex_lock(&wake_mutex);
    while (!wake_pending) {
        if (timeout_ms < 0) {
            pthread_cond_wait(&wake_cond, &wake_mutex);
        } else if (pthread_cond_clockwait(&wake_cond, &wake_mutex, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    bool woken = wake_pending;
    wake_pending = false;
    pthread_mutex_unlock(&wake_mutex);
    return woken;
}

void k_sleep_ms(uint32_t ms) {
    timespec deadline = timespec_after_ms(ms);
    pthread_mutex_lock(&wake_mutex);
    uint32_t seen = wake_count;
    while (wake_count == seen) {
        if (pthread_cond_clockwait(&wake_cond, &wake_mutex, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    pthread_mutex_unlock(&wake_mutex);
}

// --- interrupt lock ------------------------------------------------------------

// The key is the nesting depth before the lock, so a mismatched pair shows.
unsigned k_irq_lock(void) {
    pthread_mutex_lock(&irq_mutex);
    return irq_depth++;
}

void k_irq_unlock(unsigned key) {
    if (irq_depth == 0 || key != irq_depth - 1) {
        host_fatal("interrupt lock released with key %u at depth %u", key, irq_depth);
    }
    irq_depth = key;
    pthread_mutex_unlock(&irq_mutex);
}

// --- memory --------------------------------------------------------------------

static size_t ram_size = K_HOST_DEFAULT_RAM_SIZE;
static uint8_t *ram;

void k_host_set_ram_size(size_t bytes) {
    free(ram);
    ram = nullptr;
    ram_size = bytes;
}

// Zeroed, as QEMU's RAM is; aligned to 8 like the board's region.
k_ram_region_t k_ram_region(void) {
    if (ram == nullptr) {
        ram = (uint8_t *)aligned_alloc(8, (ram_size + 7) & ~(size_t)7);
        if (ram == nullptr) {
            host_fatal("cannot allocate %zu bytes of RAM", ram_size);
        }
        memset(ram, 0, ram_size);
    }
    return {.start = ram, .size = ram_size};
}

void *k_sys_malloc(size_t size) {
    return malloc(size);
}

void *k_sys_realloc(void *ptr, size_t size) {
    return realloc(ptr, size);
}

void k_sys_free(void *ptr) {
    free(ptr);
}

// --- system --------------------------------------------------------------------

void k_reboot(int status) {
    k_host_console_restore();
    fflush(stdout);
    exit(status);
}

static bool log_enabled;

// One write per line, so lines from different threads do not interleave. On a
// raw terminal a newline alone would not return the cursor.
void k_log(const char *fmt, ...) {
    if (!log_enabled) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    int len = vasprintf(&text, fmt, ap);
    va_end(ap);
    if (len < 0) {
        return;
    }
    std::string out;
    bool raw = host_console_is_raw_tty(STDERR_FILENO);
    for (int i = 0; i < len; i++) {
        if (text[i] == '\n' && raw) {
            out += '\r';
        }
        out += text[i];
    }
    free(text);
    host_write_all(STDERR_FILENO, out.data(), out.size());
}

void k_log_set_enabled(bool enabled) {
    log_enabled = enabled;
}

bool k_log_enabled(void) {
    return log_enabled;
}
