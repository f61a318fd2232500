// Argument checks for native functions: counts against a signature, keyword
// parsing against a descriptor table, and the validators every binding uses to
// raise its argument errors with the shared message forms.

#include "py/runtime.h"

#include "py/map.h"

// Checks what a caller passed to a native function, by count, by descriptor or by value. The count
// check looks at numbers alone, while the parser fills one output slot per descriptor: from the
// positionals first, then from the keyword map, then from the default. The validators hand back
// the value they accept, so a binding can check and use it in one expression. A failed check
// leaves through a raise that must not return, since the code after it relies on the condition. No
// state is kept between calls.
void vd_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    if (n_kw > 0 && !takes_kw) {
        vd_raise_TypeError(VD_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // Keywords do not count towards n_args, so a required positional passed by name is still
    // reported as missing here.
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            vd_raise_TypeError_varg(VD_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        // With a minimum of 2, a maximum of 4 and 1 argument given, the message says 1 is missing.
        vd_raise_TypeError_varg(VD_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_args_max,
                                (int)n_args);
    }
}

// Same check for a function whose limits and keyword flag are packed into one signature word.
void vd_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    vd_arg_check_num(n_args, n_kw, vd_fun_sig_min(sig), vd_fun_sig_max(sig), vd_fun_sig_takes_kw(sig));
}

// --- keyword parsing -------------------------------------------------------------

[[noreturn]] static void arg_error_extra_positional(void) {
    vd_raise_TypeError(VD_ERROR_TEXT("extra positional arguments given"));
}

// A descriptor without a name (0 or the empty name) is positional only: no
// keyword can match it.
static bool arg_has_name(const vd_arg_t *arg) {
    return arg->qst != VD_QSTR_NULL && arg->qst != VD_QSTR_;
}

// Looks only at descriptors from index `from` on, so the caller can leave out those already filled
// by position.
static bool arg_name_declared(vd_obj_t key, size_t from, size_t n_allowed, const vd_arg_t *allowed) {
    for (size_t i = from; i < n_allowed; i++) {
        if (arg_has_name(&allowed[i]) && vd_obj_equal(key, VD_OBJ_NEW_QSTR(allowed[i].qst))) {
            return true;
        }
    }
    return false;
}

// `out_vals` needs room for n_allowed entries, in descriptor order. A raise part way through
// leaves the earlier entries written.
void vd_arg_parse_all(size_t n_pos, const vd_obj_t *pos, vd_map_t *kws, size_t n_allowed, const vd_arg_t *allowed,
                      vd_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        vd_obj_t given;
        if (i < n_pos) {
            // A keyword-only descriptor at an index below n_pos means the caller passed more
            // positionals than the function accepts.
            if (allowed[i].flags & VD_ARG_FLAG_KW_ONLY) {
                arg_error_extra_positional();
            }
            pos_found++;
            given = pos[i];
        } else {
            vd_map_elem_t *kw = nullptr;
            if (kws != nullptr && arg_has_name(&allowed[i])) {
                kw = vd_map_lookup(kws, VD_OBJ_NEW_QSTR(allowed[i].qst), VD_MAP_LOOKUP);
            }
            if (kw == nullptr) {
                if (allowed[i].flags & VD_ARG_FLAG_REQUIRED) {
                    vd_raise_TypeError_varg(VD_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default is copied as it is, without the conversion below, so the table must
                // hold it in the form its kind calls for.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        // The low 8 bits of the flags select the kind; any kind other than bool and int passes the
        // object through unconverted.
        switch (allowed[i].flags & 0xff) {
            case VD_ARG_KIND_BOOL:
                out_vals[i].u_bool = vd_obj_is_true(given);
                break;
            case VD_ARG_KIND_INT:
                out_vals[i].u_int = vd_obj_get_int(given);
                break;
            default:
                out_vals[i].u_obj = given;
                break;
        }
    }
    // The loop stops at n_allowed: with 3 positionals and 2 descriptors pos_found ends at 2, and
    // the third is caught here.
    if (pos_found < n_pos) {
        arg_error_extra_positional();
    }
    // Each keyword that fills a slot is counted, so a shortfall against the map's total means at
    // least one was not consumed.
    if (kws != nullptr && kws_found < kws->used) {
        // Name the first keyword that no descriptor past the positionals declares.
        for (size_t j = 0; j < kws->alloc; j++) {
            vd_obj_t key = kws->table[j].key;
            // Empty and deleted slots of the table hold no keyword.
            if (key == VD_OBJ_NULL || key == VD_OBJ_SENTINEL) {
                continue;
            }
            // Starting at n_pos makes a keyword that repeats a positional argument count as
            // unexpected: f(1, a=2) with `a` first is reported as 'a'.
            if (!arg_name_declared(key, n_pos, n_allowed, allowed)) {
                vd_raise_TypeError_varg(VD_ERROR_TEXT("unexpected keyword argument '%q'"),
                                        vd_obj_is_qstr(key) ? VD_OBJ_QSTR_VALUE(key) : (qstr)VD_QSTR_);
            }
        }
        // Reached when each key is declared and yet not all were consumed, as when the table holds
        // the same keyword twice.
        vd_raise_TypeError(VD_ERROR_TEXT("extra keyword arguments given"));
    }
}

void vd_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const vd_obj_t *args, size_t n_allowed,
                               const vd_arg_t *allowed, vd_arg_val_t *out_vals) {
    vd_map_t kw_args;
    // The keywords follow the positionals in the same array, so with n_pos 2 their table starts at
    // args[2].
    vd_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    vd_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

void vd_arg_error_unimpl_kw(void) {
    vd_raise_NotImplementedError(VD_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

void vd_arg_error_invalid(qstr arg_name) {
    vd_raise_ValueError_varg(VD_ERROR_TEXT("Invalid %q"), arg_name);
}

// --- validators ------------------------------------------------------------------

vd_int_t vd_arg_validate_int_min(vd_int_t i, vd_int_t min, qstr arg_name) {
    if (i < min) {
        vd_raise_ValueError_varg(VD_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

// Both bounds are inclusive.
vd_int_t vd_arg_validate_int_range(vd_int_t i, vd_int_t min, vd_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        vd_raise_ValueError_varg(VD_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

// The maximum is the last valid index, not the length: for 4 items pass 0 and 3, and index 4
// raises. Unlike the integer range check this raises IndexError.
vd_int_t vd_arg_validate_index_range(vd_int_t i, vd_int_t min, vd_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        vd_raise_IndexError_varg(VD_ERROR_TEXT("%q out of range"), arg_name);
    }
    return i;
}

size_t vd_arg_validate_length(size_t len, size_t required_len, qstr arg_name) {
    if (len != required_len) {
        vd_raise_ValueError_varg(VD_ERROR_TEXT("%q length must be %d"), arg_name, (int)required_len);
    }
    return len;
}

size_t vd_arg_validate_length_min(size_t len, size_t min, qstr arg_name) {
    if (len < min) {
        vd_raise_ValueError_varg(VD_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return len;
}

vd_obj_t vd_arg_validate_type(vd_obj_t obj, const vd_obj_type_t *type, qstr arg_name) {
    // Types are compared by identity, with no look at base types.
    if (vd_obj_get_type(obj) != type) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
                                vd_obj_get_type_qstr(obj));
    }
    return obj;
}

vd_obj_t vd_arg_validate_type_or_none(vd_obj_t obj, const vd_obj_type_t *type, qstr arg_name) {
    // None is let through and returned as it is, so the caller must still test for it.
    if (obj != vd_const_none && vd_obj_get_type(obj) != type) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, (qstr)type->name,
                                (qstr)VD_QSTR_None, vd_obj_get_type_qstr(obj));
    }
    return obj;
}

vd_int_t vd_arg_validate_type_int(vd_obj_t obj, qstr arg_name) {
    vd_int_t value;
    // The non-raising conversion is used so that the error can name the argument; `value` is set
    // only when it succeeds.
    if (!vd_obj_get_int_maybe(obj, &value)) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)VD_QSTR_int,
                                vd_obj_get_type_qstr(obj));
    }
    return value;
}

vd_float_t vd_arg_validate_type_float(vd_obj_t obj, qstr arg_name) {
    vd_float_t value;
    if (!vd_obj_get_float_maybe(obj, &value)) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)VD_QSTR_float,
                                vd_obj_get_type_qstr(obj));
    }
    return value;
}

vd_float_t vd_arg_validate_obj_float_non_negative(vd_obj_t obj, vd_float_t default_for_null, qstr arg_name) {
    // A null object stands for an argument not given. The default goes through the sign check too,
    // so a negative one raises; zero is accepted.
    vd_float_t value = obj == VD_OBJ_NULL ? default_for_null : vd_arg_validate_type_float(obj, arg_name);
    if (value < 0) {
        vd_raise_ValueError_varg(VD_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return value;
}
