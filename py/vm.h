// The virtual machine: frames of bytecode functions, the handler stack that
// try/except/finally/with blocks push inside a frame, argument binding from the
// prelude (objfun_bc.cpp) and the dispatch loop (vm.cpp). The function, closure
// and generator objects that allocate frames and run them are in objfun_bc.h
// and objgenerator.h.
#pragma once

#include "py/obj.h"
#include "py/bc.h"
#include "py/runtime.h"

struct vd_obj_fun_bc_t;

// One entry of a frame's handler stack.
struct vd_exc_stack_t {
    const uint8_t *handler;  // the handler code
    // The value-stack pointer at setup (for `with`: above __exit__ and the
    // manager), with the flag bits below.
    uintptr_t val_sp;
    // The exception this handler is handling, or null; set when the machine
    // enters the handler because of an exception.
    vd_obj_t prev_exc;
};

// Low bits of vd_exc_stack_t::val_sp.
constexpr uintptr_t VD_EXC_STACK_FINALLY = 0x2;  // SETUP_FINALLY or SETUP_WITH
constexpr uintptr_t VD_EXC_STACK_FLAG_MASK = 0x3;

inline vd_obj_t *vd_exc_stack_sp(const vd_exc_stack_t *e) {
    return (vd_obj_t *)(e->val_sp & ~VD_EXC_STACK_FLAG_MASK);
}
inline bool vd_exc_stack_is_finally(const vd_exc_stack_t *e) {
    return (e->val_sp & VD_EXC_STACK_FINALLY) != 0;
}

// A frame: one activation of one bytecode function. Plain calls allocate it on
// the Python frame stack, generators inside their own heap object. The value
// stack grows up from state[0]; local i is state[n_state - 1 - i]; the handler
// stack (n_exc_stack entries, from the signature) follows state.
struct vd_code_state_t {
    const vd_obj_fun_bc_t *fun_bc;
    // The next instruction. While an instruction runs, the instruction itself:
    // the exception path reads it from here. A finished generator has null.
    const uint8_t *ip;
    vd_obj_t *sp;  // top of the value stack; &state[0] - 1 when empty
    uint16_t n_state;
    uint16_t exc_sp_idx;  // entries in use, always current in memory
    vd_obj_dict_t *old_globals;  // the caller's globals while this frame runs
    vd_obj_t state[];
};

// Bytes of a frame record with n_state slots and n_exc_stack handler entries.
constexpr size_t vd_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(vd_code_state_t) + n_state * sizeof(vd_obj_t) + n_exc_stack * sizeof(vd_exc_stack_t);
}

inline vd_exc_stack_t *vd_code_state_exc_stack(vd_code_state_t *code_state) {
    return (vd_exc_stack_t *)(code_state->state + code_state->n_state);
}

// Binds a call's arguments to the frame's locals. fun_bc and n_state must be
// set; args holds n_args positional values, then n_kw (name, value) pairs with
// interned names. Leaves ip at the first instruction and both stacks empty.
void vd_setup_code_state(vd_code_state_t *code_state, size_t n_args, size_t n_kw, const vd_obj_t *args);

// Runs the frame until it returns, raises or yields. inject_exc is null or an
// exception (instance or class) to raise at the current position, or to throw
// into the delegate when the frame is suspended in `yield from`.
// NORMAL: *code_state->sp is the return value. YIELD: *code_state->sp is the
// yielded value and the frame can be resumed. EXCEPTION: code_state->state[0]
// is the exception; the frame is finished.
vd_vm_return_kind_t vd_execute_bytecode(vd_code_state_t *code_state, vd_obj_t inject_exc);
