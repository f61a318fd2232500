// Bytecode functions: made from code data and a module context, called by
// binding the arguments into a frame on the Python frame stack and running it.
// Generator and coroutine functions share the record and the attributes; their
// call (objgenerator.cpp) keeps the frame in the object it returns.

#include "py/objfun_bc.h"

#include <cstring>

#include "py/gc.h"
#include "py/map.h"
#include "py/objgenerator.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/vdstate.h"

// --- making and naming -------------------------------------------------------------

vd_obj_t vd_obj_new_fun_bc(const vd_obj_t *def_args, const uint8_t *code, const vd_module_context_t *context,
                           vd_raw_code_t *const *child_table) {
    const uint8_t *ip = code;
    vd_bc_signature_t sig;
    vd_bc_decode_signature(&ip, &sig);
    size_t n_def = sig.n_def_pos_args;
    bool has_kw_defaults = (sig.scope_flags & VD_SCOPE_FLAG_DEFKWARGS) != 0;
    const vd_obj_type_t *type = &vd_type_fun_bc;
    if (sig.scope_flags & VD_SCOPE_FLAG_ASYNC) {
        type = &vd_type_coro_wrap;
    } else if (sig.scope_flags & VD_SCOPE_FLAG_GENERATOR) {
        type = &vd_type_gen_wrap;
    }
    size_t n_extra = n_def + (has_kw_defaults ? 1 : 0);
    vd_obj_fun_bc_t *o = (vd_obj_fun_bc_t *)vd_obj_malloc_helper(
        offsetof(vd_obj_fun_bc_t, extra_args) + n_extra * sizeof(vd_obj_t), type);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    for (size_t i = 0; i < n_extra; i++) {
        o->extra_args[i] = VD_OBJ_NULL;
    }
    // An absent default slot is null (or None).
    if (def_args != nullptr) {
        if (def_args[0] != VD_OBJ_NULL && def_args[0] != vd_const_none) {
            size_t len;
            vd_obj_t *items;
            vd_obj_tuple_get(def_args[0], &len, &items);
            std::memcpy(o->extra_args, items, (len < n_def ? len : n_def) * sizeof(vd_obj_t));
        }
        if (has_kw_defaults && def_args[1] != vd_const_none) {
            o->extra_args[n_def] = def_args[1];
        }
    }
    return VD_OBJ_FROM_PTR(o);
}

// The source info starts with the simple name.
static const uint8_t *fun_bc_source_info(const vd_obj_fun_bc_t *self, size_t *n_info, size_t *n_cell) {
    const uint8_t *ip = self->bytecode;
    while (*ip++ & 0x80) {
    }
    VD_BC_PRELUDE_SIZE_DECODE_INTO(ip, *n_info, *n_cell);
    return ip;
}

qstr vd_obj_fun_get_name(vd_const_obj_t fun) {
    const vd_obj_fun_bc_t *self = VD_OBJ_TO_PTR(fun);
    size_t n_info, n_cell;
    const uint8_t *source_info = fun_bc_source_info(self, &n_info, &n_cell);
    return vd_bc_qstr(&self->context->constants, vd_decode_uint_value(source_info));
}

bool vd_obj_is_fun_bc(vd_const_obj_t o) {
    if (!vd_obj_is_obj(o)) {
        return false;
    }
    const vd_obj_type_t *type = ((const vd_obj_base_t *)o)->type;
    return type == &vd_type_fun_bc || type == &vd_type_gen_wrap || type == &vd_type_coro_wrap;
}

// --- argument binding --------------------------------------------------------------

// The next parameter name (positional ones first, then keyword-only ones).
static qstr arg_name(const vd_module_constants_t *cm, const uint8_t **names) {
    return vd_bc_qstr(cm, vd_decode_uint(names));
}

// A closure passes its cells as the leading positional parameters, named `*`.
// Messages count only what the caller passed.
static size_t closed_slots(const vd_module_constants_t *cm, const uint8_t *names, size_t n_pos) {
    size_t n = 0;
    while (n < n_pos && arg_name(cm, &names) == VD_QSTR__star_) {
        n++;
    }
    return n;
}

[[noreturn]] static void positional_count_error(const vd_module_constants_t *cm, const uint8_t *names,
                                                size_t n_pos, size_t takes, size_t given) {
    size_t n_closed = closed_slots(cm, names, n_pos);
    vd_raise_TypeError_varg(VD_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                            (int)(takes - n_closed), (int)(given - n_closed));
}

static void bind_arguments(vd_code_state_t *code_state, const vd_bc_signature_t &sig, const uint8_t *source_info,
                           size_t n_args, size_t n_kw, const vd_obj_t *args);

// vd_bc_decode_signature, with the signatures of one and two bytes (every
// function of up to 64 state slots and 7 positional parameters) decoded
// without the general loop.
static inline void decode_signature(const uint8_t **ip, vd_bc_signature_t *sig) {
    const uint8_t *p = *ip;
    uint8_t z0 = p[0];
    if (z0 & 0x80) {
        uint8_t z1 = p[1];
        if (z1 & 0x80) {
            vd_bc_decode_signature(ip, sig);
            return;
        }
        sig->n_state = (((z0 >> 3) & 0xf) | (((size_t)(z1 >> 4) & 3) << 4)) + 1;
        sig->n_exc_stack = ((z0 >> 2) & 1) | (((size_t)(z1 >> 1) & 1) << 1);
        sig->scope_flags = (z1 >> 6) & 1;
        sig->n_pos_args = (z0 & 3) | (((size_t)(z1 >> 2) & 1) << 2);
        sig->n_kwonly_args = (z1 >> 3) & 1;
        sig->n_def_pos_args = z1 & 1;
        *ip = p + 2;
        return;
    }
    sig->n_state = ((z0 >> 3) & 0xf) + 1;
    sig->n_exc_stack = (z0 >> 2) & 1;
    sig->scope_flags = 0;
    sig->n_pos_args = z0 & 3;
    sig->n_kwonly_args = 0;
    sig->n_def_pos_args = 0;
    *ip = p + 1;
}

// Scope flags that keep a call off the plain binding below.
constexpr size_t SIMPLE_CALL_EXCLUDED_FLAGS =
    VD_SCOPE_FLAG_VARARGS | VD_SCOPE_FLAG_VARKEYWORDS | VD_SCOPE_FLAG_DEFKWARGS;

// Frames hold a handful of slots: plain stores cost less than a call.
static inline void clear_slots(vd_obj_t *p, size_t n) {
    for (; n >= 2; n -= 2, p += 2) {
        p[0] = VD_OBJ_NULL;
        p[1] = VD_OBJ_NULL;
    }
    if (n != 0) {
        p[0] = VD_OBJ_NULL;
    }
}

// vd_setup_code_state with the signature decoded; ip is just after it.
static inline __attribute__((always_inline)) void setup_code_state_sig(vd_code_state_t *code_state,
                                                                       const vd_bc_signature_t &sig, const uint8_t *ip,
                                                                       size_t n_args, size_t n_kw,
                                                                       const vd_obj_t *args) {
    const vd_obj_fun_bc_t *self = code_state->fun_bc;
    size_t n_info, n_cell;
    if ((*ip & 0x80) == 0) {
        n_info = (*ip >> 1) & 0x3f;
        n_cell = *ip & 1;
        ip++;
    } else {
        VD_BC_PRELUDE_SIZE_DECODE_INTO(ip, n_info, n_cell);
    }
    const uint8_t *source_info = ip;
    size_t n_state = code_state->n_state;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    vd_obj_t *fastn = &code_state->state[n_state - 1];  // local i is fastn[-i]

    size_t A = sig.n_pos_args;
    if (n_kw == 0 && sig.n_kwonly_args == 0 && (sig.scope_flags & SIMPLE_CALL_EXCLUDED_FLAGS) == 0 &&
        n_args <= A && n_args + sig.n_def_pos_args >= A) {
        // Positional arguments only, each parameter filled by one of them or
        // by its default: the common call.
        clear_slots(code_state->state, n_state - n_args);
        vd_obj_t *local = fastn;
        for (const vd_obj_t *arg = args, *end = args + n_args; arg != end; arg++, local--) {
            *local = *arg;
        }
        // The defaults cover the last D positional parameters.
        size_t first_default = A - sig.n_def_pos_args;
        for (size_t i = n_args; i < A; i++) {
            fastn[-(ptrdiff_t)i] = self->extra_args[i - first_default];
        }
    } else {
        std::memset(code_state->state, 0, n_state * sizeof(vd_obj_t));
        bind_arguments(code_state, sig, source_info, n_args, n_kw, args);
    }

    // A closed-over local lives in a cell from the start, holding its argument.
    const uint8_t *cell_info = source_info + n_info;
    for (size_t i = 0; i < n_cell; i++) {
        size_t local = cell_info[i];
        fastn[-(ptrdiff_t)local] = vd_obj_new_cell(fastn[-(ptrdiff_t)local]);
    }
    code_state->ip = cell_info + n_cell;
}

void vd_setup_code_state(vd_code_state_t *code_state, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const uint8_t *ip = code_state->fun_bc->bytecode;
    vd_bc_signature_t sig;
    decode_signature(&ip, &sig);
    setup_code_state_sig(code_state, sig, ip, n_args, n_kw, args);
}

// The general binding into cleared locals: surplus positional arguments,
// keywords, defaults of every kind and the errors.
static void bind_arguments(vd_code_state_t *code_state, const vd_bc_signature_t &sig, const uint8_t *source_info,
                           size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_fun_bc_t *self = code_state->fun_bc;
    const vd_module_constants_t *cm = &self->context->constants;
    const uint8_t *arg_names = vd_decode_uint_skip(source_info);
    vd_obj_t *fastn = &code_state->state[code_state->n_state - 1];  // local i is fastn[-i]

    size_t A = sig.n_pos_args;
    size_t K = sig.n_kwonly_args;
    size_t D = sig.n_def_pos_args;
    bool takes_varargs = (sig.scope_flags & VD_SCOPE_FLAG_VARARGS) != 0;
    bool takes_kwargs = (sig.scope_flags & VD_SCOPE_FLAG_VARKEYWORDS) != 0;
    bool has_kw_defaults = (sig.scope_flags & VD_SCOPE_FLAG_DEFKWARGS) != 0;
    const vd_obj_t *defaults = self->extra_args;  // for parameters A - D .. A - 1
    // The *args local follows the named parameters, the **kwargs local follows it.
    size_t varargs_local = A + K;
    size_t kwargs_local = A + K + (takes_varargs ? 1 : 0);

    size_t n_pos = n_args;
    if (n_args > A) {
        if (!takes_varargs) {
            positional_count_error(cm, arg_names, A, A, n_args);
        }
        fastn[-(ptrdiff_t)varargs_local] = vd_obj_new_tuple(n_args - A, args + A);
        n_pos = A;
    } else if (takes_varargs) {
        fastn[-(ptrdiff_t)varargs_local] = vd_const_empty_tuple;
    }

    if (n_kw == 0 && !has_kw_defaults) {
        if (n_args < A - D) {
            positional_count_error(cm, arg_names, A, A - D, n_args);
        }
        for (size_t i = n_args; i < A; i++) {
            fastn[-(ptrdiff_t)i] = defaults[i - (A - D)];
        }
    }

    for (size_t i = 0; i < n_pos; i++) {
        fastn[-(ptrdiff_t)i] = args[i];
    }

    if (n_kw > 0 || has_kw_defaults) {
        vd_obj_t kwargs = VD_OBJ_NULL;
        if (takes_kwargs) {
            kwargs = vd_obj_new_dict(n_kw);
            fastn[-(ptrdiff_t)kwargs_local] = kwargs;
        }
        const vd_obj_t *kw = args + n_args;
        for (size_t i = 0; i < n_kw; i++) {
            vd_obj_t name = kw[2 * i];
            vd_obj_t value = kw[2 * i + 1];
            const uint8_t *names = arg_names;
            bool matched = false;
            for (size_t j = 0; j < A + K; j++) {
                if (VD_OBJ_NEW_QSTR(arg_name(cm, &names)) == name) {
                    if (fastn[-(ptrdiff_t)j] != VD_OBJ_NULL) {
                        vd_raise_TypeError_varg(VD_ERROR_TEXT("function got multiple values for argument '%q'"),
                                                VD_OBJ_QSTR_VALUE(name));
                    }
                    fastn[-(ptrdiff_t)j] = value;
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                if (kwargs == VD_OBJ_NULL) {
                    vd_raise_TypeError_varg(VD_ERROR_TEXT("unexpected keyword argument '%q'"),
                                            VD_OBJ_QSTR_VALUE(name));
                }
                vd_obj_dict_store(kwargs, name, value);
            }
        }
        for (size_t i = A - D; i < A; i++) {
            if (fastn[-(ptrdiff_t)i] == VD_OBJ_NULL) {
                fastn[-(ptrdiff_t)i] = defaults[i - (A - D)];
            }
        }
        for (size_t i = 0; i < A; i++) {
            if (fastn[-(ptrdiff_t)i] == VD_OBJ_NULL) {
                vd_raise_TypeError_varg(VD_ERROR_TEXT("function missing required positional argument #%d"),
                                        (int)(i - closed_slots(cm, arg_names, A)));
            }
        }
        vd_obj_t kw_defaults = has_kw_defaults ? defaults[D] : VD_OBJ_NULL;
        const uint8_t *names = arg_names;
        for (size_t j = 0; j < A; j++) {
            names = vd_decode_uint_skip(names);
        }
        for (size_t j = A; j < A + K; j++) {
            qstr name = arg_name(cm, &names);
            if (fastn[-(ptrdiff_t)j] != VD_OBJ_NULL) {
                continue;
            }
            vd_map_elem_t *elem = nullptr;
            if (kw_defaults != VD_OBJ_NULL) {
                vd_obj_dict_t *dict = VD_OBJ_TO_PTR(kw_defaults);
                elem = vd_map_lookup(&dict->map, VD_OBJ_NEW_QSTR(name), VD_MAP_LOOKUP);
            }
            if (elem == nullptr) {
                vd_raise_TypeError_varg(VD_ERROR_TEXT("function missing required keyword argument '%q'"), name);
            }
            fastn[-(ptrdiff_t)j] = elem->value;
        }
    } else {
        if (K > 0) {
            vd_raise_TypeError(VD_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (takes_kwargs) {
            // Always a new dictionary: the function may change it.
            fastn[-(ptrdiff_t)kwargs_local] = vd_obj_new_dict(0);
        }
    }
}

// --- calling ---------------------------------------------------------------------

// More than the frames of vd_cstack_check and what it calls take below this
// function's frame, so the full check runs whenever it could fail.
constexpr size_t CSTACK_CHECK_MARGIN = 1024;

// The frame stack's allocation and release, taken here without the calls for
// the common case; vd_pystack_alloc and vd_pystack_free (whose rounding the
// allocation matches) raise or stop for the rest.
static inline vd_code_state_t *frame_alloc(size_t n_bytes) {
    n_bytes = (n_bytes + 7) & ~(size_t)7;
    uint8_t *cur = VD_STATE_THREAD(pystack_cur);
    if (n_bytes > (size_t)(VD_STATE_THREAD(pystack_end) - cur)) {
        return (vd_code_state_t *)vd_pystack_alloc(n_bytes);
    }
    VD_STATE_THREAD(pystack_cur) = cur + n_bytes;
    return (vd_code_state_t *)cur;
}

static inline void frame_free(vd_code_state_t *code_state) {
    uint8_t *p = (uint8_t *)code_state;
    if (p > VD_STATE_THREAD(pystack_cur)) {
        vd_pystack_free(p);
    }
    VD_STATE_THREAD(pystack_cur) = p;
}

static vd_obj_t fun_bc_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    size_t stack_used = (size_t)(VD_STATE_THREAD(stack_top) - (char *)__builtin_frame_address(0));
    size_t stack_limit = VD_STATE_THREAD(stack_limit);
    if (stack_used >= stack_limit || stack_limit - stack_used <= CSTACK_CHECK_MARGIN) {
        vd_cstack_check();
    }
    const vd_obj_fun_bc_t *self = VD_OBJ_TO_PTR(self_in);
    const uint8_t *bc = self->bytecode;

    // An exception before the frame is released takes the frame stack back to
    // its handler's level, so only the normal path frees.
    vd_code_state_t *code_state;
    uint8_t z0 = bc[0];
    uint8_t z1 = bc[1];  // with a one-byte signature, the one-byte prelude size
    if (((z0 | z1) & 0x80) == 0 && (z1 & 1) == 0 && n_kw == 0 && n_args == (size_t)(z0 & 3)) {
        // A one-byte signature (positional parameters only, no defaults), no
        // cells, and every parameter given: the call of most small functions
        // and lambdas, bound without the decoded signature.
        size_t n_state = ((z0 >> 3) & 0xf) + 1;
        code_state = frame_alloc(vd_code_state_size(n_state, (z0 >> 2) & 1));
        code_state->fun_bc = self;
        code_state->n_state = (uint16_t)n_state;
        code_state->sp = &code_state->state[0] - 1;
        code_state->exc_sp_idx = 0;
        clear_slots(code_state->state, n_state - n_args);
        vd_obj_t *fastn = &code_state->state[n_state - 1];  // local i is fastn[-i]
        for (size_t i = 0; i < n_args; i++) {
            fastn[-(ptrdiff_t)i] = args[i];
        }
        code_state->ip = bc + 2 + (z1 >> 1);
    } else {
        const uint8_t *ip = bc;
        vd_bc_signature_t sig;
        decode_signature(&ip, &sig);
        code_state = frame_alloc(vd_code_state_size(sig.n_state, sig.n_exc_stack));
        code_state->fun_bc = self;
        code_state->n_state = (uint16_t)sig.n_state;
        setup_code_state_sig(code_state, sig, ip, n_args, n_kw, args);
    }

    code_state->old_globals = VD_STATE_THREAD(dict_globals);
    VD_STATE_THREAD(dict_globals) = self->context->module.globals;
    vd_vm_return_kind_t kind = vd_execute_bytecode(code_state, VD_OBJ_NULL);
    VD_STATE_THREAD(dict_globals) = code_state->old_globals;

    vd_obj_t result;
    if (kind == VD_VM_RETURN_NORMAL) {
        result = *code_state->sp;
    } else if (kind == VD_VM_RETURN_EXCEPTION) {
        result = code_state->state[0];
    } else {
        vd_fatal_error("plain function yielded");
    }
    frame_free(code_state);
    if (kind == VD_VM_RETURN_EXCEPTION) {
        nlr_raise(result);
    }
    return result;
}

static void fun_bc_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    vd_printf(print, "<function %q at %p>", vd_obj_fun_get_name(o), VD_OBJ_TO_PTR(o).ptr);
}

// __name__ and __globals__, for loading only.
static void fun_bc_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    if (dest[0] != VD_OBJ_NULL) {
        return;
    }
    const vd_obj_fun_bc_t *self = VD_OBJ_TO_PTR(self_in);
    if (attr == VD_QSTR___name__) {
        dest[0] = VD_OBJ_NEW_QSTR(vd_obj_fun_get_name(self_in));
    } else if (attr == VD_QSTR___globals__) {
        dest[0] = VD_OBJ_FROM_PTR(self->context->module.globals);
    }
}

constexpr vd_obj_type_t vd_type_fun_bc = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_BINDS_SELF,
    .name = VD_QSTR_function,
    .slot_index_print = 1,
    .slot_index_call = 2,
    .slot_index_attr = 3,
    .slots = {{.print = fun_bc_print}, {.call = fun_bc_call}, {.attr = fun_bc_attr}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_fun_bc));

constexpr vd_obj_type_t vd_type_gen_wrap = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_BINDS_SELF,
    .name = VD_QSTR_generator,
    .slot_index_print = 1,
    .slot_index_call = 2,
    .slot_index_attr = 3,
    .slots = {{.print = fun_bc_print}, {.call = vd_obj_gen_wrap_call}, {.attr = fun_bc_attr}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_gen_wrap));

constexpr vd_obj_type_t vd_type_coro_wrap = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_BINDS_SELF,
    .name = VD_QSTR_coroutine,
    .slot_index_print = 1,
    .slot_index_call = 2,
    .slot_index_attr = 3,
    .slots = {{.print = fun_bc_print}, {.call = vd_obj_gen_wrap_call}, {.attr = fun_bc_attr}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_coro_wrap));
