// The Python frame stack (a bump allocator freed in reverse order) and the
// machine-stack depth check.

#include "py/gc.h"
#include "py/runtime.h"
#include "py/vdstate.h"

void vd_pystack_init(void *start, void *end) {
    VD_STATE_THREAD(pystack_start) = (uint8_t *)start;
    VD_STATE_THREAD(pystack_end) = (uint8_t *)end;
    VD_STATE_THREAD(pystack_cur) = (uint8_t *)start;
}

void *vd_pystack_alloc(size_t n_bytes) {
    // Rounds up to a multiple of 8, so 13 takes 16; blocks stay 8-byte aligned as long as the
    // start is.
    n_bytes = (n_bytes + 7) & ~(size_t)7;
    uint8_t *cur = VD_STATE_THREAD(pystack_cur);
    // Compares with the space left instead of forming a pointer beyond the end. The raise comes
    // before the pointer moves, so a failed request changes nothing.
    if (n_bytes > (size_t)(VD_STATE_THREAD(pystack_end) - cur)) {
        vd_raise_msg(&vd_type_RuntimeError, VD_ERROR_TEXT("pystack exhausted"));
    }
    VD_STATE_THREAD(pystack_cur) = cur + n_bytes;
    return cur;
}

// Moving the pointer back to `ptr` also releases whatever was allocated after it.
void vd_pystack_free(void *ptr) {
    uint8_t *p = (uint8_t *)ptr;
    // Equality with the current pointer is allowed: a zero-byte block lies exactly there.
    if (p < VD_STATE_THREAD(pystack_start) || p > VD_STATE_THREAD(pystack_cur)) {
        vd_fatal_error("pystack free out of order");
    }
    VD_STATE_THREAD(pystack_cur) = p;
}

size_t vd_pystack_usage(void) {
    return (size_t)(VD_STATE_THREAD(pystack_cur) - VD_STATE_THREAD(pystack_start));
}

__attribute__((noinline)) void vd_stack_ctrl_init(void) {
    // The frame of our caller: one word below our own return address is close enough.
    volatile int here = 0;
    VD_STATE_THREAD(stack_top) = (char *)&here;
}

void vd_stack_set_top(void *top) {
    VD_STATE_THREAD(stack_top) = (char *)top;
}

void vd_stack_set_limit(size_t limit) {
    VD_STATE_THREAD(stack_limit) = limit;
}

__attribute__((noinline)) size_t vd_stack_usage(void) {
    volatile int here = 0;
    // The address of a local stands for the stack pointer, on a stack that grows downwards;
    // inlining would measure another frame.
    return (size_t)(VD_STATE_THREAD(stack_top) - (char *)&here);
}

void vd_cstack_check(void) {
    if (vd_stack_usage() >= VD_STATE_THREAD(stack_limit)) {
        vd_raise_recursion_depth();
    }
}
