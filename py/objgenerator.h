// Generator and coroutine instances: what a call of a generator or coroutine
// function returns. Each carries the frame of its function inline and resumes
// it on iteration, send, throw and close.
#pragma once

#include "py/objfun_bc.h"

struct vd_obj_gen_instance_t {
    vd_obj_base_t base;
    // None while idle, null while running, otherwise an exception to raise at
    // the next resume (pend_throw).
    vd_obj_t pend_exc;
    vd_code_state_t code_state;  // with its state and handler stack inline
};

extern const vd_obj_type_t vd_type_gen_instance;
extern const vd_obj_type_t vd_type_coro_instance;

// The call slot of generator and coroutine functions: a new instance with the
// arguments bound now, so their errors appear at the call.
vd_obj_t vd_obj_gen_wrap_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args);

// Resumes with send_value (None to start or to advance) or throws throw_value
// (an exception instance or class) in at the suspended yield. Raises only for
// misuse (a running generator, a value sent to a new one); everything the
// generator itself raises comes back as an exception return, a StopIteration
// turned into RuntimeError.
vd_vm_return_kind_t vd_obj_gen_resume(vd_obj_t self_in, vd_obj_t send_value, vd_obj_t throw_value, vd_obj_t *ret_val);
inline bool vd_obj_is_gen_instance(vd_const_obj_t o) {
    return vd_obj_is_obj(o) && (((const vd_obj_base_t *)o)->type == &vd_type_gen_instance ||
                                ((const vd_obj_base_t *)o)->type == &vd_type_coro_instance);
}
