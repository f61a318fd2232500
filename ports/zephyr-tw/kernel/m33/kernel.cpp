// The kernel layer on the bare Cortex-M33 image: one thread, SysTick as the
// 1 ms timer interrupt, PRIMASK as the interrupt lock, WFI while idle, newlib's
// allocator over a small heap, semihosting for the log (the host's standard
// error) and for exit.

#include <cstdio>
#include <cstdlib>

#include "ports/zephyr-tw/kernel/kernel.h"
#include "ports/zephyr-tw/kernel/m33/m33.h"
#include "ports/zephyr-tw/kernel/m33/semihosting.h"

extern "C" {
// From the linker script.
extern uint8_t __stack_limit[], __stack_top[];
extern uint8_t __ram_region_start[], __ram_region_end[];
void SysTick_Handler(void);
}

// The processor clock that SysTick counts on mps2-an505.
constexpr uint32_t K_M33_CPU_HZ = 20000000;

struct systick_regs_t {
    volatile uint32_t csr;  // bit 0 enable, bit 1 interrupt, bit 2 processor clock
    volatile uint32_t rvr;  // reload value
    volatile uint32_t cvr;  // current value; any write clears it
};
static systick_regs_t *const systick = (systick_regs_t *)0xE000E010;

// Written only by the timer interrupt; 64 bits, so read under the lock.
static volatile int64_t uptime_ms;
static void (*volatile tick_function)(void);

// `wake_pending` is what k_wake_wait consumes; `wake_count` changes with every
// post, so that k_sleep_ms can see a post without consuming it.
static volatile bool wake_pending;
static volatile uint32_t wake_count;

static int current_priority;
static bool log_enabled;

void k_m33_init(void) {
    systick->rvr = K_M33_CPU_HZ / 1000 - 1;
    systick->cvr = 0;
    systick->csr = 7;
}

extern "C" void SysTick_Handler(void) {
    uptime_ms = uptime_ms + 1;
    k_m33_console_poll();
    void (*tick)(void) = tick_function;
    if (tick != nullptr) {
        tick();
    }
}

// --- threads -------------------------------------------------------------------

void k_thread_set_priority_current(int priority) {
    current_priority = priority;
}

int k_thread_get_priority_current(void) {
    return current_priority;
}

uintptr_t k_thread_stack_top(void) {
    return (uintptr_t)__stack_top;
}

size_t k_thread_stack_size(void) {
    return (size_t)(__stack_top - __stack_limit);
}

// --- time ----------------------------------------------------------------------

int64_t k_uptime_get(void) {
    unsigned key = k_irq_lock();
    int64_t now = uptime_ms;
    k_irq_unlock(key);
    return now;
}

// The counter may be just before its next step, so one tick more guarantees
// that at least `ms` milliseconds pass.
static int64_t deadline_after(int32_t ms) {
    return k_uptime_get() + ms + 1;
}

void k_sleep_ms(uint32_t ms) {
    if (ms == 0) {
        return;
    }
    int64_t deadline = deadline_after((int32_t)(ms > INT32_MAX ? INT32_MAX : ms));
    uint32_t seen = wake_count;
    for (;;) {
        // WFI with interrupts masked still wakes on a pending interrupt, which
        // then runs at the unmask: no post can slip between test and sleep.
        asm volatile("cpsid i" ::: "memory");
        if (wake_count != seen || uptime_ms >= deadline) {
            asm volatile("cpsie i" ::: "memory");
            return;
        }
        asm volatile("wfi");
        asm volatile("cpsie i" ::: "memory");
    }
}

void k_tick_start(void (*tick)(void)) {
    tick_function = tick;
}

void k_tick_stop(void) {
    tick_function = nullptr;
}

// --- the wake event ------------------------------------------------------------

void k_wake_post(void) {
    unsigned key = k_irq_lock();
    wake_pending = true;
    wake_count = wake_count + 1;
    k_irq_unlock(key);
}

bool k_wake_wait(int32_t timeout_ms) {
    int64_t deadline = timeout_ms < 0 ? INT64_MAX : timeout_ms == 0 ? 0 : deadline_after(timeout_ms);
    for (;;) {
        asm volatile("cpsid i" ::: "memory");
        if (wake_pending) {
            wake_pending = false;
            asm volatile("cpsie i" ::: "memory");
            return true;
        }
        if (uptime_ms >= deadline) {
            asm volatile("cpsie i" ::: "memory");
            return false;
        }
        asm volatile("wfi");
        asm volatile("cpsie i" ::: "memory");
    }
}

// --- interrupt lock ------------------------------------------------------------

// The key is the previous PRIMASK, so nested pairs restore the outer state.
unsigned k_irq_lock(void) {
    unsigned key;
    asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(key) : : "memory");
    return key;
}

void k_irq_unlock(unsigned key) {
    asm volatile("msr primask, %0" : : "r"(key) : "memory");
}

// --- memory --------------------------------------------------------------------

k_ram_region_t k_ram_region(void) {
    return {.start = __ram_region_start, .size = (size_t)(__ram_region_end - __ram_region_start)};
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
    sh_exit(status);
}

void k_log(const char *fmt, ...) {
    if (!log_enabled) {
        return;
    }
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (len > (int)sizeof(buf) - 1) {
        len = sizeof(buf) - 1;
    }
    if (len > 0) {
        static int log_handle = -1;
        if (log_handle < 0) {
            log_handle = sh_open(":tt", SH_OPEN_APPEND);
        }
        sh_write(log_handle, buf, (size_t)len);
    }
}

void k_log_set_enabled(bool enabled) {
    log_enabled = enabled;
}

bool k_log_enabled(void) {
    return log_enabled;
}
