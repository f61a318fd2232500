// Checks that run inside the Cortex-M33 image. A check is written once with
// SELFTEST(name) in any tests/target/*.cpp file and registers itself at start-
// up; each prints one line, and the image exits 0 only if all of them pass.
#pragma once

#include <cstdint>

struct selftest_case_t {
    const char *name;
    void (*run)(void);
    selftest_case_t *next;
};

void selftest_register(selftest_case_t *test);
// Records a failure of the running check and prints where it happened.
void selftest_fail(const char *file, int line, const char *what);
void selftest_fail_eq(const char *file, int line, const char *what, int64_t actual, int64_t expected);
void selftest_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

struct selftest_registrar_t {
    explicit selftest_registrar_t(selftest_case_t *test) {
        selftest_register(test);
    }
};

#define SELFTEST(name)                                                                  \
    static void selftest_run_##name(void);                                              \
    static selftest_case_t selftest_case_##name = {#name, selftest_run_##name, nullptr}; \
    static selftest_registrar_t selftest_registrar_##name(&selftest_case_##name);       \
    static void selftest_run_##name(void)

// A failed check lets the rest of its case run, so one line reports each fault.
#define CHECK(cond)                                     \
    do {                                                \
        if (!(cond)) {                                  \
            selftest_fail(__FILE__, __LINE__, #cond);   \
        }                                               \
    } while (0)

#define CHECK_EQ(actual, expected)                                                          \
    do {                                                                                    \
        int64_t selftest_a = (int64_t)(actual);                                             \
        int64_t selftest_e = (int64_t)(expected);                                           \
        if (selftest_a != selftest_e) {                                                     \
            selftest_fail_eq(__FILE__, __LINE__, #actual " == " #expected, selftest_a, selftest_e); \
        }                                                                                   \
    } while (0)
