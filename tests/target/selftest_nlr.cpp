// The non-local exit on the board's core: a jump out of frames that reuse every
// callee-saved register, core and FPU, brings back the values that the callers
// of the protecting frame keep in registers, runs the callback registered inside
// the region and resets the frame stack pointer.

#include "py/nlr.h"
#include "py/vdstate.h"
#include "tests/target/selftest.h"

static volatile float nlr_float_sink;
static volatile uint32_t nlr_int_sink;
static int nlr_callbacks_run;
// Never null; read through volatile so that the recursion visibly can end.
static void *volatile nlr_jump_value = (void *)0x1234;

static void nlr_count_callback(void *ctx) {
    (void)ctx;
    nlr_callbacks_run++;
}

// More floats and words live across the recursive call than the caller-saved
// registers hold, so every level saves s16-s31 and r4-r11 and fills them anew
// before the innermost level jumps. The seeds are volatile reads, so nothing
// can be recomputed after the call instead of being kept.
__attribute__((noinline)) static void nlr_clobber_and_jump(uint32_t depth) {
    nlr_jump_callback_node_t node;
    if (depth == 0) {
        nlr_push_jump_callback(&node, nlr_count_callback);
        VD_STATE_THREAD(pystack_cur) += 64;
        if (nlr_jump_value != nullptr) {
            nlr_jump(nlr_jump_value);
        }
        return;
    }
    float g0 = nlr_float_sink + (float)depth, g1 = g0 * 1.5f, g2 = g1 - 3.0f, g3 = g2 * g0, g4 = g3 + 0.25f;
    float g5 = g4 * 0.75f, g6 = g5 - g1, g7 = g6 * 1.125f, g8 = g7 + g2, g9 = g8 * 0.5f, g10 = g9 - g3;
    float g11 = g10 * 1.25f, g12 = g11 + g4, g13 = g12 * 0.875f, g14 = g13 - g5, g15 = g14 * 1.0625f;
    uint32_t u0 = nlr_int_sink + depth, u1 = u0 * 2654435761u, u2 = u1 ^ (u0 >> 5), u3 = u2 * 33 + u1;
    uint32_t u4 = u3 ^ (u2 << 3), u5 = u4 + u0 * 7, u6 = u5 ^ (u3 >> 11), u7 = u6 * 5 - u4;
    nlr_clobber_and_jump(depth - 1);
    nlr_float_sink = g0 + g1 * 2 + g2 * 3 + g3 * 4 + g4 * 5 + g5 * 6 + g6 * 7 + g7 * 8 + g8 * 9 + g9 * 10 +
                     g10 * 11 + g11 * 12 + g12 * 13 + g13 * 14 + g14 * 15 + g15 * 16;
    nlr_int_sink = u0 + u1 * 3 + u2 * 5 + u3 * 7 + u4 * 11 + u5 * 13 + u6 * 17 + u7 * 19;
}

// Values live across a call to this frame stay in the caller's callee-saved
// registers; the compiler keeps nothing of its own in registers across a call
// that returns twice, so it is the caller that sees a bad restore.
__attribute__((noinline)) static bool nlr_protect(void) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        nlr_clobber_and_jump(3);
    }
    return buf.ret_val == (void *)0x1234;
}

// The same sums once straight and once around a jump.
__attribute__((noinline)) static float nlr_mix(uint32_t seed, bool jump, uint32_t *word_sum) {
    float f0 = seed * 0.5f, f1 = f0 + 1.25f, f2 = f1 * 1.5f, f3 = f2 - 0.75f, f4 = f3 * f0, f5 = f4 + f1;
    float f6 = f5 * 0.125f, f7 = f6 + f2, f8 = f7 - f3, f9 = f8 * 1.0625f, f10 = f9 + f4, f11 = f10 * 0.5f;
    float f12 = f11 + f5, f13 = f12 - f6, f14 = f13 * 1.75f, f15 = f14 + f7;
    uint32_t w0 = seed * 2654435761u, w1 = w0 ^ (w0 >> 13), w2 = w1 * 31 + seed, w3 = w2 ^ (w1 << 7);
    uint32_t w4 = w3 + w0 * 3, w5 = w4 ^ (w2 >> 3), w6 = w5 * 17 - w3;
    if (jump && !nlr_protect()) {
        return -1.0f;
    }
    *word_sum = w0 + w1 * 3 + w2 * 5 + w3 * 7 + w4 * 11 + w5 * 13 + w6 * 17;
    return f0 + f1 * 2 + f2 * 3 + f3 * 4 + f4 * 5 + f5 * 6 + f6 * 7 + f7 * 8 + f8 * 9 + f9 * 10 + f10 * 11 +
           f11 * 12 + f12 * 13 + f13 * 14 + f14 * 15 + f15 * 16;
}

SELFTEST(nlr_jump_restores_context) {
    uint8_t *pystack_before = VD_STATE_THREAD(pystack_cur);
    nlr_buf_t *top_before = VD_STATE_THREAD(nlr_top);
    nlr_callbacks_run = 0;
    int float_mismatches = 0;
    int word_mismatches = 0;
    for (uint32_t seed = 1; seed < 40; seed += 3) {
        uint32_t straight_words = 0;
        uint32_t jumped_words = 0;
        float straight = nlr_mix(seed, false, &straight_words);
        float jumped = nlr_mix(seed, true, &jumped_words);
        float_mismatches += jumped != straight;
        word_mismatches += jumped_words != straight_words;
    }
    CHECK_EQ(float_mismatches, 0);
    CHECK_EQ(word_mismatches, 0);
    CHECK_EQ(nlr_callbacks_run, 13);
    CHECK(VD_STATE_THREAD(pystack_cur) == pystack_before);
    CHECK(VD_STATE_THREAD(nlr_top) == top_before);
    CHECK(VD_STATE_THREAD(nlr_jump_callback_top) == nullptr);
}
