// The non-local exit's context switch on the Cortex-M33: r4-r11, sp and lr,
// and with the FPU also s16-s31 (d8-d15), which the calling convention makes
// callee-saved as a whole. nlr.h fixes the buffer layout: regs at byte 8.

#include "py/nlr.h"

#if defined(__thumb2__)

#if defined(__ARM_FP)
#define NLR_SAVE_FP "vstmia r1!, {s16-s31}\n"
#define NLR_LOAD_FP "vldmia r1!, {s16-s31}\n"
#else
#define NLR_SAVE_FP ""
#define NLR_LOAD_FP ""
#endif

// regs[0..7] r4-r11, [8] sp, [9] lr (the return address, Thumb bit set),
// [10..25] s16-s31. r0 still holds `buf` for nlr_push_tail, which returns 0 for us.
__attribute__((naked)) unsigned int nlr_push(nlr_buf_t *) {
    __asm__ volatile(
        "add r1, r0, #8\n"
        "stmia r1!, {r4-r11}\n"
        "mov r2, sp\n"
        "stmia r1!, {r2, lr}\n"
        NLR_SAVE_FP
        "b nlr_push_tail\n");
}

// Never returns through its own frame: sp becomes the saved one and control
// continues after the call to nlr_push with 1 in r0.
__attribute__((naked)) void nlr_jump_tail(nlr_buf_t *) {
    __asm__ volatile(
        "add r1, r0, #8\n"
        "ldmia r1!, {r4-r11}\n"
        "ldmia r1!, {r2, lr}\n"
        "mov sp, r2\n"
        NLR_LOAD_FP
        "movs r0, #1\n"
        "bx lr\n");
}

#endif
