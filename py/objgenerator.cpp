// Generator and coroutine instances. The frame of the function lives inline in
// the instance and is resumed in place; pend_exc tells idle (None), running
// (null) and an exception waiting for the next resume apart.

#include "py/objgenerator.h"

#include "py/gc.h"
#include "py/map.h"
#include "py/print.h"
#include "py/vdstate.h"

// Calling a generator or coroutine function only binds its arguments into a new instance; no
// bytecode runs yet. Iteration, send, throw and close then all go through vd_obj_gen_resume, which
// runs the frame up to its next yield, return or escaping exception and reports which one came as
// a return kind. Its callers turn that kind into a value, a raised exception or the end of
// iteration. A null `ip` marks a finished instance for good, while pend_throw merely stores an
// exception for a later resume.
vd_obj_t vd_obj_gen_wrap_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_fun_bc_t *self = VD_OBJ_TO_PTR(self_in);
    const uint8_t *ip = self->bytecode;
    vd_bc_signature_t sig;
    vd_bc_decode_signature(&ip, &sig);
    const vd_obj_type_t *type = self->base.type == &vd_type_coro_wrap ? &vd_type_coro_instance : &vd_type_gen_instance;
    // The frame is the tail of the instance, so the size depends on the function's state slots and
    // exception stack depth.
    vd_obj_gen_instance_t *o = (vd_obj_gen_instance_t *)vd_obj_malloc_helper(
        offsetof(vd_obj_gen_instance_t, code_state) + vd_code_state_size(sig.n_state, sig.n_exc_stack), type);
    o->pend_exc = vd_const_none;
    // Both `fun_bc` and `n_state` must be set before vd_setup_code_state, which reads the bytecode
    // through the first and finds the locals from the second.
    o->code_state.fun_bc = self;
    o->code_state.n_state = (uint16_t)sig.n_state;
    o->code_state.old_globals = nullptr;
    // Wrong arguments raise here, at the call, and not at the first resume. The setup also leaves
    // `sp` one below state[0], which the resume takes as the sign of a frame that has not started.
    vd_setup_code_state(&o->code_state, n_args, n_kw, args);
    return VD_OBJ_FROM_PTR(o);
}

// --- resuming ----------------------------------------------------------------------

// More than the frames of vd_cstack_check and what it calls take below the
// resume's frame, so the full check runs whenever it could fail.
constexpr size_t CSTACK_CHECK_MARGIN = 1024;

// Runs the frame once and hands the outcome back through `ret_val`, including an exception that
// escapes the body. Misuse is different: resuming a running instance, or sending a value to a
// fresh one, raises directly from here and leaves the frame untouched. A null `throw_value` means
// nothing is thrown.
vd_vm_return_kind_t vd_obj_gen_resume(vd_obj_t self_in, vd_obj_t send_value, vd_obj_t throw_value, vd_obj_t *ret_val) {
    size_t stack_used = (size_t)(VD_STATE_THREAD(stack_top) - (char *)__builtin_frame_address(0));
    size_t stack_limit = VD_STATE_THREAD(stack_limit);
    // The first test keeps the unsigned subtraction from wrapping. With a limit of 8000 and 7000
    // used, 1000 bytes remain, which is within the margin, so the full check runs.
    if (stack_used >= stack_limit || stack_limit - stack_used <= CSTACK_CHECK_MARGIN) {
        vd_cstack_check();
    }
    vd_obj_gen_instance_t *self = VD_OBJ_TO_PTR(self_in);
    vd_code_state_t *code_state = &self->code_state;
    if (code_state->ip == nullptr) {
        // Finished: nothing more comes out, and what is thrown in comes back.
        if (throw_value != VD_OBJ_NULL) {
            *ret_val = vd_make_raise_obj(throw_value);
            return VD_VM_RETURN_EXCEPTION;
        }
        *ret_val = vd_const_none;
        return VD_VM_RETURN_NORMAL;
    }
    // The null is stored just before the bytecode runs, so a body that resumes its own instance
    // ends up here instead of re-entering a live frame.
    if (self->pend_exc == VD_OBJ_NULL) {
        vd_raise_ValueError(VD_ERROR_TEXT("generator already executing"));
    }
    // An empty value stack means the body has not reached a yield, so there is no expression to
    // receive a value. Once suspended, `sp` points at the slot of the yielded value, which the
    // sent value replaces.
    if (code_state->sp == &code_state->state[0] - 1) {
        if (send_value != VD_OBJ_NULL && send_value != vd_const_none) {
            vd_raise_TypeError(VD_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        // The value of the suspended yield expression.
        *code_state->sp = send_value != VD_OBJ_NULL ? send_value : vd_const_none;
    }
    // An exception stored by pend_throw takes precedence over `throw_value`. With neither present,
    // `inject` is null and the body simply continues.
    vd_obj_t inject = self->pend_exc != vd_const_none ? self->pend_exc : throw_value;

    self->pend_exc = VD_OBJ_NULL;
    code_state->old_globals = VD_STATE_THREAD(dict_globals);
    // The body looks up globals in the module that defined it, not in the resumer's. The
    // interpreter reports exceptions as a return kind, so the restore below runs for that outcome
    // too.
    VD_STATE_THREAD(dict_globals) = code_state->fun_bc->context->module.globals;
    vd_vm_return_kind_t kind = vd_execute_bytecode(code_state, inject);
    VD_STATE_THREAD(dict_globals) = code_state->old_globals;
    code_state->old_globals = nullptr;
    // Back to idle; this also drops a stored exception, so it is delivered only once.
    self->pend_exc = vd_const_none;

    switch (kind) {
        // The frame stays resumable. Putting None in the slot stops the instance from holding on
        // to the yielded value, and the slot itself must stay because the next resume writes the
        // sent value there.
        case VD_VM_RETURN_YIELD:
            *ret_val = *code_state->sp;
            *code_state->sp = vd_const_none;
            break;
        case VD_VM_RETURN_NORMAL:
            *ret_val = *code_state->sp;
            code_state->ip = nullptr;
            break;
        case VD_VM_RETURN_EXCEPTION: {
            code_state->ip = nullptr;
            // The interpreter leaves an escaping exception in state[0], not at `sp`.
            vd_obj_t exc = code_state->state[0];
            // A StopIteration let out of the body would look to the consumer like an ordinary end
            // of the generator, so it is replaced by a RuntimeError that keeps the original as its
            // cause.
            if (vd_obj_exception_match(exc, &vd_type_StopIteration)) {
                vd_obj_t err =
                    vd_obj_new_exception_msg(&vd_type_RuntimeError, VD_ERROR_TEXT("generator raised StopIteration"));
                // The native fields are written only once the new object is known to be exactly a
                // RuntimeError.
                if (vd_obj_get_type(err) == &vd_type_RuntimeError) {
                    vd_obj_exception_t *rec = vd_obj_exception_get_native(err);
                    rec->cause = exc;
                    rec->suppress_context = true;
                }
                exc = err;
            }
            *ret_val = exc;
            break;
        }
    }
    return kind;
}

// A yield gives its value; an exception is raised; a return with value v (None
// meaning none) raises StopIteration(v), or for iteration leaves v in the
// thread state and signals the end without raising.
static vd_obj_t gen_resume_and_raise(vd_obj_t self_in, vd_obj_t send_value, vd_obj_t throw_value,
                                     bool raise_stop_iteration) {
    vd_obj_t ret;
    switch (vd_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case VD_VM_RETURN_NORMAL: {
            // `return 7` reached through send raises StopIteration(7), whereas `return None` and
            // falling off the end both raise it without a value.
            vd_obj_t value = ret == vd_const_none ? VD_OBJ_NULL : ret;
            if (raise_stop_iteration) {
                vd_raise_StopIteration(value);
            }
            VD_STATE_THREAD(stop_iteration_arg) = value;
            return VD_OBJ_STOP_ITERATION;
        }
        case VD_VM_RETURN_YIELD:
            return ret;
        default:
            // Raising waits until the resume has returned, when the globals and `pend_exc` are
            // already restored.
            nlr_raise(ret);
    }
}

static vd_obj_t gen_instance_iternext(vd_obj_t self_in) {
    // None is the one value a fresh generator accepts, so the same call serves the first step and
    // later ones.
    return gen_resume_and_raise(self_in, vd_const_none, VD_OBJ_NULL, false);
}

// --- methods -----------------------------------------------------------------------

static vd_obj_t gen_instance_send(vd_obj_t self_in, vd_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, VD_OBJ_NULL, true);
}
static VD_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(type[, value[, traceback]]): the value when given and not None, else
// the type. A value that is not an exception becomes the type's argument.
static vd_obj_t gen_instance_throw(size_t n_args, const vd_obj_t *args) {
    vd_obj_t thrown = args[1];
    if (n_args > 2 && args[2] != vd_const_none) {
        thrown = args[2];
        // throw(ValueError, "x") calls ValueError("x") to build the exception, while
        // throw(ValueError, ValueError("x")) uses the given instance as it is.
        if (vd_obj_is_exception_type(args[1]) && !vd_obj_is_exception_instance(thrown)) {
            thrown = vd_call_function_1(args[1], thrown);
        }
    }
    return gen_resume_and_raise(args[0], vd_const_none, thrown, true);
}
// The bounds include the generator itself in args[0], so 2 to 4 means one to three arguments in
// Python. A traceback in args[3] is accepted but not read.
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

// A fresh GeneratorExit every time: the frames it passes add their traceback
// entries to it.
static vd_obj_t gen_instance_close(vd_obj_t self_in) {
    vd_obj_t ret;
    vd_obj_t exc = vd_obj_new_exception(&vd_type_GeneratorExit);
    switch (vd_obj_gen_resume(self_in, vd_const_none, exc, &ret)) {
        case VD_VM_RETURN_YIELD:
            vd_raise_RuntimeError(VD_ERROR_TEXT("generator ignored GeneratorExit"));
        case VD_VM_RETURN_NORMAL:
            return vd_const_none;
        default:
            // The GeneratorExit coming back out is the expected result. A finished generator also
            // returns it from the resume, so closing twice gives None both times. Other exceptions
            // pass on to the caller.
            if (vd_obj_exception_match(ret, &vd_type_GeneratorExit)) {
                return vd_const_none;
            }
            nlr_raise(ret);
    }
}
static VD_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

// Swaps the stored exception without running the body and returns the previous one. On an idle
// instance pend_throw(e) returns None; pend_throw(None) after that returns e and cancels it. A
// running instance is refused, since null in this field is its running mark.
static vd_obj_t gen_instance_pend_throw(vd_obj_t self_in, vd_obj_t exc) {
    vd_obj_gen_instance_t *self = VD_OBJ_TO_PTR(self_in);
    if (self->pend_exc == VD_OBJ_NULL) {
        vd_raise_ValueError(VD_ERROR_TEXT("generator already executing"));
    }
    vd_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
static VD_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static vd_obj_t coro_instance_await(vd_obj_t self_in) {
    // A coroutine is its own iterator: awaiting it steps this same instance through its iternext
    // slot.
    return self_in;
}
static VD_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

static void gen_instance_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    const vd_obj_gen_instance_t *self = VD_OBJ_TO_PTR(o);
    const char *fmt = self->base.type == &vd_type_coro_instance ? "<coroutine object '%q' at %p>"
                                                                 : "<generator object '%q' at %p>";
    // The name comes from the function's prelude, so it is available even after the instance has
    // finished.
    vd_printf(print, fmt, vd_obj_fun_get_name(VD_OBJ_FROM_PTR(self->code_state.fun_bc)), VD_OBJ_TO_PTR(o).ptr);
}

static const vd_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_close), VD_ROM_PTR(&gen_instance_close_obj)},
    {VD_ROM_QSTR(VD_QSTR_send), VD_ROM_PTR(&gen_instance_send_obj)},
    {VD_ROM_QSTR(VD_QSTR_throw), VD_ROM_PTR(&gen_instance_throw_obj)},
    {VD_ROM_QSTR(VD_QSTR_pend_throw), VD_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static VD_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

// Same methods as the generator table plus `__await__`, which plain generators do not offer; a
// method meant for both must be added to both tables.
static const vd_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_close), VD_ROM_PTR(&gen_instance_close_obj)},
    {VD_ROM_QSTR(VD_QSTR_send), VD_ROM_PTR(&gen_instance_send_obj)},
    {VD_ROM_QSTR(VD_QSTR_throw), VD_ROM_PTR(&gen_instance_throw_obj)},
    {VD_ROM_QSTR(VD_QSTR_pend_throw), VD_ROM_PTR(&gen_instance_pend_throw_obj)},
    {VD_ROM_QSTR(VD_QSTR___await__), VD_ROM_PTR(&coro_instance_await_obj)},
};
static VD_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

// The iter slot holds the iternext function itself, as the ITER_NEXT flag states. Print, iter and
// locals_dict must keep the order of their indices in `slots`.
constexpr vd_obj_type_t vd_type_gen_instance = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = VD_QSTR_generator,
    .slot_index_print = 1,
    .slot_index_iter = 2,
    .slot_index_locals_dict = 3,
    .slots = {{.print = gen_instance_print}, {.iternext = gen_instance_iternext},
              {.locals_dict = &gen_instance_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_gen_instance));

constexpr vd_obj_type_t vd_type_coro_instance = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = VD_QSTR_coroutine,
    .slot_index_print = 1,
    .slot_index_iter = 2,
    .slot_index_locals_dict = 3,
    .slots = {{.print = gen_instance_print}, {.iternext = gen_instance_iternext},
              {.locals_dict = &coro_instance_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_coro_instance));
