// Closures: a function and the cells of the enclosing scopes' variables it
// uses. Calling one passes the cells as the first positional arguments; to the
// user it is the function (same attributes, same print form).

#include "py/objfun_bc.h"

#include <cstring>

#include "py/print.h"

vd_obj_t vd_obj_new_closure(vd_obj_t fun, size_t n_closed, const vd_obj_t *closed) {
    vd_obj_closure_t *o = vd_obj_malloc_var(vd_obj_closure_t, closed, vd_obj_t, n_closed, &vd_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    if (n_closed > 0) {
        std::memcpy(o->closed, closed, n_closed * sizeof(vd_obj_t));
    }
    return VD_OBJ_FROM_PTR(o);
}

// Small calls join cells and arguments on the machine stack.
constexpr size_t CLOSURE_STACK_ARGS = 5;

// A handful of words: plain copies cost less than the library call.
static inline void closure_join(vd_obj_t *joined, const vd_obj_closure_t *self, size_t n_passed,
                                const vd_obj_t *args) {
    size_t n_closed = self->n_closed;
    for (size_t i = 0; i < n_closed; i++) {
        joined[i] = self->closed[i];
    }
    for (size_t i = 0; i < n_passed; i++) {
        joined[n_closed + i] = args[i];
    }
}

// The function's call slot directly (it is always a bytecode function); the
// runtime for anything else.
static inline vd_obj_t closure_call_fun(vd_obj_t fun, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    if (vd_obj_is_obj(fun)) {
        const vd_obj_type_t *type = ((const vd_obj_base_t *)fun)->type;
        if (VD_TYPE_HAS_SLOT(type, call)) {
            return VD_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
        }
    }
    return vd_call_function_n_kw(fun, n_args, n_kw, args);
}

static vd_obj_t closure_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_closure_t *self = VD_OBJ_TO_PTR(self_in);
    size_t n_passed = n_args + 2 * n_kw;
    size_t n_total = self->n_closed + n_passed;
    if (n_total <= CLOSURE_STACK_ARGS) {
        vd_obj_t joined[CLOSURE_STACK_ARGS];
        closure_join(joined, self, n_passed, args);
        return closure_call_fun(self->fun, self->n_closed + n_args, n_kw, joined);
    }
    // An exception leaves the block to the collector.
    vd_obj_t *joined = m_new(vd_obj_t, n_total);
    closure_join(joined, self, n_passed, args);
    vd_obj_t result = vd_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, joined);
    m_del(vd_obj_t, joined, n_total);
    return result;
}

static void closure_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    const vd_obj_closure_t *self = VD_OBJ_TO_PTR(o);
    vd_obj_print_helper(print, self->fun, kind);
}

// The function's attributes, for loading only.
static void closure_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    if (dest[0] != VD_OBJ_NULL) {
        return;
    }
    const vd_obj_closure_t *self = VD_OBJ_TO_PTR(self_in);
    vd_load_method_maybe(self->fun, attr, dest);
}

constexpr vd_obj_type_t vd_type_closure = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_BINDS_SELF,
    .name = VD_QSTR_closure,
    .slot_index_print = 1,
    .slot_index_call = 2,
    .slot_index_attr = 3,
    .slots = {{.print = closure_print}, {.call = closure_call}, {.attr = closure_attr}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_closure));
