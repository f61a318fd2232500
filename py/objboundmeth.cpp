// Bound methods and checked functions. A method call through the runtime never
// makes a bound method (the caller keeps function and self in two words); one is
// made only when a method is loaded as a value.

#include "py/objboundmeth.h"

#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"

vd_obj_t vd_call_method_self_n_kw(vd_obj_t meth, vd_obj_t self, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    size_t n = n_args + 2 * n_kw;
    vd_obj_t *joined = (vd_obj_t *)vd_pystack_alloc(sizeof(vd_obj_t) * (1 + n));
    joined[0] = self;
    if (n > 0) {
        std::memcpy(joined + 1, args, sizeof(vd_obj_t) * n);
    }
    vd_obj_t result = vd_call_function_n_kw(meth, n_args + 1, n_kw, joined);
    // An exception releases the array with the frame stack of its handler.
    vd_pystack_free(joined);
    return result;
}

// --- bound method ----------------------------------------------------------------

vd_obj_t vd_obj_new_bound_meth(vd_obj_t meth, vd_obj_t self) {
    vd_obj_bound_meth_t *o = vd_obj_malloc(vd_obj_bound_meth_t, &vd_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return VD_OBJ_FROM_PTR(o);
}

static vd_obj_t bound_meth_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_bound_meth_t *self = VD_OBJ_TO_PTR(self_in);
    return vd_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static vd_obj_t bound_meth_unary_op(vd_unary_op_t op, vd_obj_t o) {
    const vd_obj_bound_meth_t *self = VD_OBJ_TO_PTR(o);
    if (op == VD_UNARY_OP_HASH) {
        return VD_OBJ_NEW_SMALL_INT((vd_int_t)(vd_obj_word(self->meth) ^ vd_obj_word(self->self)));
    }
    return VD_OBJ_NULL;
}

// Two bound methods are equal when they bind the same function to the same
// object; fetching a method twice gives two distinct but equal objects.
static vd_obj_t bound_meth_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    if (op != VD_BINARY_OP_EQUAL || vd_obj_get_type(rhs) != &vd_type_bound_meth) {
        return VD_OBJ_NULL;
    }
    const vd_obj_bound_meth_t *a = VD_OBJ_TO_PTR(lhs);
    const vd_obj_bound_meth_t *b = VD_OBJ_TO_PTR(rhs);
    return vd_obj_new_bool(a->meth == b->meth && a->self == b->self);
}

// The attributes are those of the function, for loading only.
static void bound_meth_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    if (dest[0] != VD_OBJ_NULL) {
        return;
    }
    const vd_obj_bound_meth_t *self = VD_OBJ_TO_PTR(self_in);
    vd_load_method_maybe(self->meth, attr, dest);
}

constexpr vd_obj_type_t vd_type_bound_meth = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_bound_method,
    .slot_index_call = 1,
    .slot_index_unary_op = 2,
    .slot_index_binary_op = 3,
    .slot_index_attr = 4,
    .slots = {{.call = bound_meth_call}, {.unary_op = bound_meth_unary_op}, {.binary_op = bound_meth_binary_op},
              {.attr = bound_meth_attr}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_bound_meth));

// --- checked function ------------------------------------------------------------

vd_obj_t vd_obj_new_checked_fun(const vd_obj_type_t *type, vd_obj_t fun) {
    vd_obj_checked_fun_t *o = vd_obj_malloc(vd_obj_checked_fun_t, &vd_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return VD_OBJ_FROM_PTR(o);
}

static vd_obj_t checked_fun_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_checked_fun_t *self = VD_OBJ_TO_PTR(self_in);
    if (n_args > 0 && vd_obj_get_type(args[0]) != self->type) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)VD_QSTR_self,
                                (qstr)self->type->name, vd_obj_get_type_qstr(args[0]));
    }
    // With no argument at all the function's own count check reports it.
    return vd_call_function_n_kw(self->fun, n_args, n_kw, args);
}

// Binds like any function when it ends up in a class dictionary.
constexpr vd_obj_type_t vd_type_checked_fun = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_BINDS_SELF,
    .name = VD_QSTR_function,
    .slot_index_call = 1,
    .slots = {{.call = checked_fun_call}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_checked_fun));
