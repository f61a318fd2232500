// The self-test image's entry and report, and the smoke checks of the image
// itself: the FPU, the 64-bit helpers of the runtime library, the timer
// interrupt and the interrupt lock. The core's own checks live beside this file.

#include <cstdarg>
#include <cstdio>

#include "ports/zephyr-tw/kernel/kernel.h"
#include "tests/target/selftest.h"

int tarnwick_selftest(void);

static selftest_case_t *first_case;
static selftest_case_t *last_case;
static const char *running_name;
static int running_failures;

void selftest_register(selftest_case_t *test) {
    test->next = nullptr;
    if (last_case != nullptr) {
        last_case->next = test;
    } else {
        first_case = test;
    }
    last_case = test;
}

void selftest_printf(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (len > (int)sizeof(buf) - 1) {
        len = sizeof(buf) - 1;
    }
    if (len > 0) {
        k_console_write(buf, (size_t)len);
    }
}

void selftest_fail(const char *file, int line, const char *what) {
    running_failures++;
    selftest_printf("FAIL %s: %s:%d: %s\n", running_name, file, line, what);
}

void selftest_fail_eq(const char *file, int line, const char *what, int64_t actual, int64_t expected) {
    running_failures++;
    selftest_printf("FAIL %s: %s:%d: %s: got %lld, expected %lld\n", running_name, file, line, what,
        (long long)actual, (long long)expected);
}

int tarnwick_selftest(void) {
    k_ram_region_t ram = k_ram_region();
    selftest_printf("# RAM region %u bytes at %p, main stack %u bytes\n", (unsigned)ram.size, (void *)ram.start,
        (unsigned)k_thread_stack_size());
    int passed = 0;
    int failed = 0;
    for (selftest_case_t *test = first_case; test != nullptr; test = test->next) {
        running_name = test->name;
        running_failures = 0;
        test->run();
        if (running_failures == 0) {
            passed++;
            selftest_printf("ok   %s\n", test->name);
        } else {
            failed++;
        }
    }
    selftest_printf("selftest: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

// --- smoke checks of the image -------------------------------------------------

SELFTEST(float_and_long_division) {
    // Volatile operands keep the compiler from folding the arithmetic away.
    volatile float a = 1.5f;
    volatile float b = -2.25f;
    CHECK(a * b == -3.375f);
    volatile float third = 1.0f / 3.0f;
    CHECK(third * 3.0f == 1.0f);
    volatile uint64_t n = 0x123456789abcdef0ull;
    volatile uint64_t d = 1000000007ull;
    CHECK_EQ(n / d, 1311768458ll);
    CHECK_EQ(n % d, 281411114ll);
    volatile int64_t neg = -0x7fffffffffffll;
    volatile int64_t div = 12345;
    CHECK_EQ(neg / div, -11400363576ll);
    CHECK_EQ(neg % div, -9607ll);
}

static volatile uint32_t smoke_ticks;

static void smoke_tick(void) {
    smoke_ticks = smoke_ticks + 1;
}

SELFTEST(tick_and_interrupt_lock) {
    smoke_ticks = 0;
    int64_t start = k_uptime_get();
    k_tick_start(smoke_tick);
    k_sleep_ms(20);
    CHECK(k_uptime_get() - start >= 20);
    CHECK(smoke_ticks >= 10);

    // While the lock is held the timer interrupt stays pending (ICSR.PENDSTSET)
    // and does not run, also after an inner unlock.
    volatile const uint32_t *icsr = (volatile const uint32_t *)0xE000ED04;
    unsigned outer = k_irq_lock();
    unsigned inner = k_irq_lock();
    uint32_t frozen = smoke_ticks;
    for (uint32_t spin = 0; spin < 100000000 && (*icsr & (1u << 26)) == 0; spin++) {
    }
    k_irq_unlock(inner);
    CHECK((*icsr & (1u << 26)) != 0);
    CHECK_EQ(smoke_ticks, frozen);
    k_irq_unlock(outer);
    k_sleep_ms(5);
    CHECK(smoke_ticks != frozen);
    k_tick_stop();

    k_wake_post();
    CHECK(k_wake_wait(1000));
    CHECK(!k_wake_wait(2));
}

// The port heap hands its region to the system allocator when the two overlap,
// so the system heap must lie outside the RAM region.
SELFTEST(system_heap_outside_ram_region) {
    k_ram_region_t ram = k_ram_region();
    uint8_t *block = (uint8_t *)k_sys_malloc(100);
    CHECK(block != nullptr);
    if (block != nullptr) {
        CHECK(block + 100 <= ram.start || block >= ram.start + ram.size);
        block[99] = 0x5a;
        block = (uint8_t *)k_sys_realloc(block, 200);
        CHECK(block != nullptr && block[99] == 0x5a);
        k_sys_free(block);
    }
}
