// The buffer chain, the jump callbacks and the jump itself. Saving and loading
// the processor context is the machine's part (nlr_x86.cpp, nlr_thumb.cpp).

#include "py/nlr.h"

#include "py/vdstate.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#if !defined(__i386__) && !defined(__thumb2__)
#error "nlr: no context switch for this machine (i386 host and Cortex-M33 only)"
#endif

unsigned int nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = VD_STATE_THREAD(nlr_top);
    buf->ret_val = nullptr;
    buf->pystack = VD_STATE_THREAD(pystack_cur);
    VD_STATE_THREAD(nlr_top) = buf;
    return 0;
}

void nlr_pop(void) {
    VD_STATE_THREAD(nlr_top) = VD_STATE_THREAD(nlr_top)->prev;
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = VD_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    VD_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = VD_STATE_THREAD(nlr_jump_callback_top);
    VD_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}

// Runs, newest first, the callbacks registered after `buf` was pushed: their
// nodes lie below the buffer on the downward-growing stack. Each node is
// unlinked before its function runs, so a callback that raises does not run
// again.
void nlr_call_jump_callbacks(nlr_buf_t *buf) {
    nlr_jump_callback_node_t *node = VD_STATE_THREAD(nlr_jump_callback_top);
    while (node != nullptr && (uintptr_t)node < (uintptr_t)buf) {
        nlr_jump_callback_node_t *prev = node->prev;
        VD_STATE_THREAD(nlr_jump_callback_top) = prev;
        node->fun(node);
        node = prev;
    }
}

void nlr_jump(void *val) {
    nlr_buf_t *top = VD_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    VD_STATE_THREAD(pystack_cur) = (uint8_t *)top->pystack;
    VD_STATE_THREAD(nlr_top) = top->prev;
#if defined(__SANITIZE_ADDRESS__)
    // The frames between here and the target die without returning: their
    // redzones must be cleared, as the sanitizer's own longjmp does.
    __asan_handle_no_return();
#endif
    nlr_jump_tail(top);
}
