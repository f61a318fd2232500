// Big-integer and float-text code on this core: their inner loops depend on the
// multiplier and divider and on single-precision arithmetic, so the image checks
// a few results whose text CPython gives.

#include <cstring>

#include "py/formatfloat.h"
#include "py/gc.h"
#include "py/mpz.h"
#include "py/parsenum_float.h"
#include "ports/zephyr-tw/kernel/kernel.h"
#include "tests/target/selftest.h"

namespace {

// Gives the checks a collected heap of their own.
struct scratch_heap_t {
    scratch_heap_t() {
        vd_stack_set_top((void *)k_thread_stack_top());
        gc_init(heap, heap + sizeof(heap));
    }
    ~scratch_heap_t() {
        gc_deinit();
    }
    alignas(16) static inline uint8_t heap[16384];
};

bool text_is(const mpz_t *z, const char *expected) {
    char buf[128];
    mpz_as_str_inpl(z, 10, nullptr, 'a', '\0', buf);
    return std::strcmp(buf, expected) == 0;
}

}  // namespace

SELFTEST(mpz_arithmetic) {
    scratch_heap_t heap;
    mpz_t a, b, q, r;
    mpz_init_from_int(&a, 3);
    mpz_init_from_int(&b, 40);
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    mpz_pow_inpl(&a, &a, &b);
    CHECK(text_is(&a, "12157665459056928801"));
    mpz_neg_inpl(&a, &a);
    mpz_set_from_str(&b, "12345678901", 11, false, 10);
    mpz_divmod_inpl(&q, &r, &a, &b);
    CHECK(text_is(&q, "-984770912"));
    CHECK(text_is(&r, "11539998911"));
    mpz_set_from_str(&b, "22539340290692258087863249", 26, false, 10);
    mpz_neg_inpl(&a, &a);
    mpz_mul_inpl(&a, &a, &b);
    CHECK(text_is(&a, "274025758922079422971608511195740898417534449"));
    mpz_deinit(&a);
    mpz_deinit(&b);
    mpz_deinit(&q);
    mpz_deinit(&r);
}

SELFTEST(float_text) {
    struct {
        float value;
        char fmt;
        int prec;
        const char *text;
    } cases[] = {
        {0.1f, 'g', 99, "0.1"},
        {1.0f / 3.0f, 'g', 99, "0.3333333"},  // shortest text of its 30-bit value
        {1e16f, 'g', 99, "1e+16"},
        {2.0f, 'f', 3, "2.000"},
        {0.0f, 'e', 6, "0.000000e+00"},
        {-123456.0f, 'g', 99, "-123456"},
    };
    for (auto &c : cases) {
        char buf[40];
        vd_format_float(c.value, buf, sizeof(buf), c.fmt, c.prec, '\0');
        if (std::strcmp(buf, c.text) != 0) {
            selftest_printf("  got '%s', expected '%s'\n", buf, c.text);
            CHECK(false);
        }
    }
}
