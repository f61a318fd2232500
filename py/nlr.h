// Non-local exits: raising an exception jumps back to the innermost protected
// point, which receives the exception object. Jump callbacks registered inside
// the protected region run before control arrives there. The processor context
// is saved and restored by a few lines of assembly per machine (nlr_x86.cpp,
// nlr_thumb.cpp); everything else is here and in nlr.cpp.
#pragma once

#include <cstddef>

#include "py/vdconfig.h"

// Words of saved processor context. The largest set is the Cortex-M33's with its
// FPU: r4-r11, sp, lr and s16-s31 (d8-d15), all callee-saved. The i386 host uses
// six of them: return address, ebp, esp, ebx, edi, esi.
constexpr size_t NLR_REGS_WORDS = 26;

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;  // the exception delivered by a jump
    void *regs[NLR_REGS_WORDS];
    void *pystack;  // the Python frame stack pointer when the buffer was pushed
};
// The assembly addresses the fields by these offsets.
static_assert(offsetof(nlr_buf_t, ret_val) == 4 && offsetof(nlr_buf_t, regs) == 8);

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(void *ctx);

// Lives on the stack of the function that registers it; a record with more
// state puts the node first and receives its own address in `fun`.
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

extern "C" {
// Saves the caller's context in `buf`, links `buf` as the innermost buffer and
// returns 0. A later nlr_jump to `buf` returns here a second time, with 1 and the
// exception in buf->ret_val. Callee-saved registers hold their values from the
// push; locals the protected region changes must be volatile to be read after a
// jump, as with setjmp.
unsigned int nlr_push(nlr_buf_t *buf) __attribute__((returns_twice));
// The part of nlr_push after the context is saved; the assembly tail-calls it.
__attribute__((visibility("hidden"))) unsigned int nlr_push_tail(nlr_buf_t *buf);
// Loads the context saved in `buf` and resumes in its nlr_push with result 1.
[[noreturn]] __attribute__((visibility("hidden"))) void nlr_jump_tail(nlr_buf_t *buf);
}

// Unlinks the innermost buffer; the normal path calls it before leaving the
// protected region.
void nlr_pop(void);
// Delivers `val` to the innermost buffer: runs the jump callbacks registered
// after it (newest first), restores the frame-stack pointer, unlinks it and
// resumes in its nlr_push. With no buffer at all, nlr_jump_fail.
[[noreturn]] void nlr_jump(void *val);
// Resets into safe mode: an exception escaped every handler.
[[noreturn]] void nlr_jump_fail(void *val);
void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
// Unlinks the newest node and, when `run_callback`, calls its function.
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *buf);
