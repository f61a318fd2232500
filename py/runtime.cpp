// Runtime operations: argument checks, calls, attribute lookup, iteration and the
// operator entry points, and the start and end of a run.

#include "py/runtime.h"

#include "py/gc.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/print.h"
#include "py/vdstate.h"
#include "ports/zephyr-tw/kernel/kernel.h"
#include "supervisor/safe_mode.h"

void vd_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    if (n_kw > 0 && !takes_kw) {
        vd_raise_TypeError(VD_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            vd_raise_TypeError_varg(VD_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_args_max,
                                (int)n_args);
    }
}

// --- attribute lookup in native locals dictionaries --------------------------------

vd_obj_t vd_type_lookup_local(const vd_obj_type_t *type, qstr attr) {
    while (type != nullptr) {
        if (VD_TYPE_HAS_SLOT(type, locals_dict)) {
            vd_map_t *map = (vd_map_t *)&VD_TYPE_GET_SLOT(type, locals_dict)->map;
            vd_map_elem_t *elem = vd_map_lookup(map, VD_OBJ_NEW_QSTR(attr), VD_MAP_LOOKUP);
            if (elem != nullptr) {
                return elem->value;
            }
        }
        if (!VD_TYPE_HAS_SLOT(type, parent)) {
            return VD_OBJ_NULL;
        }
        const void *parent = VD_TYPE_GET_SLOT(type, parent);
        if (((const vd_obj_base_t *)parent)->type != &vd_type_type) {
            // Several bases: user classes, looked up by the class machinery.
            return VD_OBJ_NULL;
        }
        type = (const vd_obj_type_t *)parent;
    }
    return VD_OBJ_NULL;
}

// --- finalisers ------------------------------------------------------------------

void vd_gc_call_finaliser(vd_obj_t obj) {
    vd_obj_t del = vd_type_lookup_local(vd_obj_get_type(obj), VD_QSTR___del__);
    if (del == VD_OBJ_NULL) {
        return;
    }
    const vd_obj_type_t *del_type = vd_obj_get_type(del);
    if (!VD_TYPE_HAS_SLOT(del_type, call)) {
        return;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        VD_TYPE_GET_SLOT(del_type, call)(del, 1, 0, &obj);
        nlr_pop();
    } else {
        // An exception in __del__ is reported and dropped; the collection goes on.
        vd_printf(&vd_plat_print, "Unhandled exception in finaliser\n");
        vd_obj_print_helper(&vd_plat_print, (vd_obj_t)nlr.ret_val, PRINT_EXC);
        vd_print_str(&vd_plat_print, "\n");
    }
}

// --- operators -----------------------------------------------------------------------

vd_obj_t vd_unary_op(vd_unary_op_t op, vd_obj_t arg) {
    if (vd_obj_is_small_int(arg)) {
        vd_int_t v = VD_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case VD_UNARY_OP_BOOL:
                return vd_obj_new_bool(v != 0);
            case VD_UNARY_OP_HASH:
            case VD_UNARY_OP_POSITIVE:
            case VD_UNARY_OP_INT_MAYBE:
                return arg;
            case VD_UNARY_OP_NEGATIVE:
                return vd_obj_new_int(-v);
            case VD_UNARY_OP_INVERT:
                return VD_OBJ_NEW_SMALL_INT(~v);
            case VD_UNARY_OP_ABS:
                return v >= 0 ? arg : vd_obj_new_int(-v);
            case VD_UNARY_OP_NOT:
                return vd_obj_new_bool(v == 0);
            default:
                break;
        }
    }
    const vd_obj_type_t *type = vd_obj_get_type(arg);
    if (VD_TYPE_HAS_SLOT(type, unary_op)) {
        vd_obj_t result = VD_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != VD_OBJ_NULL) {
            return result;
        }
    }
    vd_raise_TypeError_varg(VD_ERROR_TEXT("unsupported type for %q: '%s'"), (qstr)VD_QSTR_operator,
                            vd_obj_get_type_str(arg));
}

vd_obj_t vd_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    if (vd_obj_is_small_int(lhs) && vd_obj_is_small_int(rhs)) {
        int64_t a = VD_OBJ_SMALL_INT_VALUE(lhs);
        int64_t b = VD_OBJ_SMALL_INT_VALUE(rhs);
        switch (op) {
            case VD_BINARY_OP_EQUAL:
                return vd_obj_new_bool(a == b);
            case VD_BINARY_OP_LESS:
                return vd_obj_new_bool(a < b);
            case VD_BINARY_OP_ADD:
            case VD_BINARY_OP_INPLACE_ADD:
                return vd_small_int_fits(a + b) ? VD_OBJ_NEW_SMALL_INT((vd_int_t)(a + b))
                                                : vd_obj_new_int_from_ll(a + b);
            case VD_BINARY_OP_SUBTRACT:
            case VD_BINARY_OP_INPLACE_SUBTRACT:
                return vd_small_int_fits(a - b) ? VD_OBJ_NEW_SMALL_INT((vd_int_t)(a - b))
                                                : vd_obj_new_int_from_ll(a - b);
            default:
                break;
        }
    }
    if (op == VD_BINARY_OP_EQUAL || op == VD_BINARY_OP_NOT_EQUAL) {
        return vd_obj_equal_not_equal(op, lhs, rhs);
    }
    const vd_obj_type_t *type = vd_obj_get_type(lhs);
    if (VD_TYPE_HAS_SLOT(type, binary_op)) {
        vd_obj_t result = VD_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
        if (result != VD_OBJ_NULL) {
            return result;
        }
    }
    vd_raise_TypeError_varg(VD_ERROR_TEXT("unsupported types for %q: '%s', '%s'"), (qstr)VD_QSTR_operator,
                            vd_obj_get_type_str(lhs), vd_obj_get_type_str(rhs));
}

// --- start and end of a run ------------------------------------------------------

// The preallocated exceptions need no heap, so they can be delivered when the
// heap is full. They live outside the collected heap and are rebuilt every run.
static vd_obj_exception_t kbd_exception;
static vd_obj_exception_t reload_exception;
static vd_obj_exception_t emergency_exception;
static vd_obj_traceback_t emergency_traceback;

void vd_init(void) {
    qstr_init();
    vd_obj_exception_initialize0(&kbd_exception, &vd_type_KeyboardInterrupt);
    vd_obj_exception_initialize0(&reload_exception, &vd_type_ReloadException);
    vd_obj_exception_initialize0(&emergency_exception, &vd_type_MemoryError);
    emergency_traceback = {{&vd_type_traceback}, 0, 0, nullptr};
    VD_STATE_VM(vd_kbd_exception) = VD_OBJ_FROM_PTR(&kbd_exception);
    VD_STATE_VM(vd_reload_exception) = VD_OBJ_FROM_PTR(&reload_exception);
    VD_STATE_VM(vd_emergency_exception_obj) = VD_OBJ_FROM_PTR(&emergency_exception);
    VD_STATE_VM(vd_emergency_traceback_obj) = VD_OBJ_FROM_PTR(&emergency_traceback);
    VD_STATE_THREAD(vd_pending_exception) = VD_OBJ_NULL;
    VD_STATE_THREAD(stop_iteration_arg) = VD_OBJ_NULL;
    VD_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    VD_STATE_VM(vd_optimise_value) = 0;
    vd_obj_dict_init(&VD_STATE_VM(vd_loaded_modules_dict), 3);
    vd_obj_dict_init(&VD_STATE_VM(dict_main), 1);
    VD_STATE_VM(vd_sys_argv_obj) = {{&vd_type_list}, 0, 0, nullptr};
    VD_STATE_THREAD(dict_locals) = VD_STATE_THREAD(dict_globals) = &VD_STATE_VM(dict_main);
}

void vd_deinit(void) {
    // Nothing that outlives the run may point into the heap.
    VD_STATE_THREAD(dict_locals) = VD_STATE_THREAD(dict_globals) = nullptr;
    VD_STATE_VM(vd_module_builtins_override_dict) = nullptr;
    VD_STATE_VM(vd_loaded_modules_dict).map = {};
    VD_STATE_VM(dict_main).map = {};
    VD_STATE_VM(vd_sys_argv_obj) = {};
    VD_STATE_VM(sys_mutable) = VD_OBJ_NULL;
    VD_STATE_VM(cwd_path) = VD_OBJ_NULL;
    VD_STATE_THREAD(vd_pending_exception) = VD_OBJ_NULL;
}

// --- calls -----------------------------------------------------------------------

vd_obj_t vd_call_function_n_kw(vd_obj_t fun, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_type_t *type = vd_obj_get_type(fun);
    if (!VD_TYPE_HAS_SLOT(type, call)) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
    }
    return VD_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
}

vd_obj_t vd_call_function_0(vd_obj_t fun) {
    return vd_call_function_n_kw(fun, 0, 0, nullptr);
}

vd_obj_t vd_call_function_1(vd_obj_t fun, vd_obj_t arg) {
    return vd_call_function_n_kw(fun, 1, 0, &arg);
}

vd_obj_t vd_call_function_2(vd_obj_t fun, vd_obj_t arg1, vd_obj_t arg2) {
    vd_obj_t args[2] = {arg1, arg2};
    return vd_call_function_n_kw(fun, 2, 0, args);
}

vd_obj_t vd_call_method_n_kw(size_t n_args, size_t n_kw, const vd_obj_t *args) {
    bool have_self = args[1] != VD_OBJ_NULL;
    return vd_call_function_n_kw(args[0], n_args + have_self, n_kw, args + 2 - have_self);
}

// --- attributes ------------------------------------------------------------------

void vd_convert_member_lookup(vd_obj_t self, const vd_obj_type_t *type, vd_obj_t member, vd_obj_t *dest) {
    (void)type;
    if (vd_obj_is_obj(member) && (vd_obj_get_type(member)->flags & VD_TYPE_FLAG_BINDS_SELF) && self != VD_OBJ_NULL) {
        dest[0] = member;
        dest[1] = self;
    } else {
        dest[0] = member;
    }
}

void vd_load_method_maybe(vd_obj_t base, qstr attr, vd_obj_t *dest) {
    dest[0] = VD_OBJ_NULL;
    dest[1] = VD_OBJ_NULL;
    const vd_obj_type_t *type = vd_obj_get_type(base);
    if (attr == VD_QSTR___class__) {
        dest[0] = VD_OBJ_FROM_PTR(type);
        return;
    }
    if (VD_TYPE_HAS_SLOT(type, attr)) {
        VD_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[1] != VD_OBJ_SENTINEL) {
            return;
        }
        dest[1] = VD_OBJ_NULL;
    }
    vd_obj_t member = vd_type_lookup_local(type, attr);
    if (member != VD_OBJ_NULL) {
        vd_convert_member_lookup(base, type, member, dest);
    }
}

void vd_load_method(vd_obj_t base, qstr attr, vd_obj_t *dest) {
    vd_load_method_maybe(base, attr, dest);
    if (dest[0] == VD_OBJ_NULL) {
        if (vd_obj_is_type(base)) {
            vd_raise_msg_varg(&vd_type_AttributeError, VD_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                              (qstr)((const vd_obj_type_t *)VD_OBJ_TO_PTR(base).ptr)->name, attr);
        }
        vd_raise_msg_varg(&vd_type_AttributeError, VD_ERROR_TEXT("'%s' object has no attribute '%q'"),
                          vd_obj_get_type_str(base), attr);
    }
}

// --- iteration -------------------------------------------------------------------

vd_obj_t vd_getiter(vd_obj_t o, vd_obj_iter_buf_t *iter_buf) {
    const vd_obj_type_t *type = vd_obj_get_type(o);
    if (type->flags & VD_TYPE_FLAG_ITER_NEXT) {
        return o;
    }
    if (VD_TYPE_HAS_SLOT(type, iter)) {
        if (iter_buf == nullptr) {
            iter_buf = m_new_obj(vd_obj_iter_buf_t);
        }
        vd_getiter_fun_t getiter = (type->flags & VD_TYPE_FLAG_ITER_CUSTOM) ? VD_TYPE_SLOT(type, iter).iter_custom->getiter
                                                                            : VD_TYPE_SLOT(type, iter).getiter;
        vd_obj_t it = getiter(o, iter_buf);
        if (it != VD_OBJ_NULL) {
            return it;
        }
    }
    vd_raise_TypeError_varg(VD_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

vd_obj_t vd_iternext(vd_obj_t o) {
    vd_cstack_check();
    const vd_obj_type_t *type = vd_obj_get_type(o);
    vd_iternext_fun_t iternext = vd_type_get_iternext(type);
    if (iternext == nullptr) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)type->name);
    }
    VD_STATE_THREAD(stop_iteration_arg) = VD_OBJ_NULL;
    return iternext(o);
}
