// Non-local exits: raising an exception jumps back to the innermost protected
// point, which receives the exception object. Jump callbacks registered inside
// the protected region run before control arrives there.
#pragma once

#include <csetjmp>

#include "py/vdconfig.h"

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;  // the exception delivered by a jump
    jmp_buf regs;   // saved processor state
    void *pystack;  // the Python frame stack pointer when the buffer was pushed
};

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(void *ctx);

struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// Links `buf` as the innermost buffer. Used only through nlr_push.
void nlr_push_tail(nlr_buf_t *buf);
void nlr_pop(void);
[[noreturn]] void nlr_jump(void *val);
[[noreturn]] void nlr_jump_fail(void *val);
void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *buf);

// Returns 0 when the buffer is pushed and 1 when a jump arrives at it, with the
// exception in buf->ret_val. Must be a macro: the saved context belongs to the
// caller's frame.
#define nlr_push(buf) (nlr_push_tail(buf), setjmp((buf)->regs))
