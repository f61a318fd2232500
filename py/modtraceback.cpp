// traceback.print_exception and traceback.format_exception: an exception printed
// as an uncaught one is reported, optionally with another traceback, a limit,
// without its chain, or into a stream. The exception is changed only while it is
// printed.

#include "py/modtraceback.h"

#include <cstring>

#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"

enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain, ARG_COUNT };

// The first is positional only (the empty name); value and tb default to null:
// not given.
static const vd_arg_t traceback_allowed_args[] = {
    {VD_QSTR_, VD_ARG_KIND_OBJ | VD_ARG_FLAG_REQUIRED, {.u_obj = VD_OBJ_NULL}},
    {VD_QSTR_value, VD_ARG_KIND_OBJ, {.u_obj = VD_OBJ_NULL}},
    {VD_QSTR_tb, VD_ARG_KIND_OBJ, {.u_obj = VD_OBJ_NULL}},
    {VD_QSTR_limit, VD_ARG_KIND_OBJ, {.u_obj = vd_const_none}},
    {VD_QSTR_file, VD_ARG_KIND_OBJ, {.u_obj = vd_const_none}},
    {VD_QSTR_chain, VD_ARG_KIND_BOOL, {.u_bool = true}},
};
static_assert(VD_ARRAY_SIZE(traceback_allowed_args) == ARG_COUNT);

// The argument parser's steps over an argument array whose keyword pairs follow
// the positional arguments.
// TODO: call vd_arg_parse_all_kw_array once the runtime provides it.
static void traceback_parse_args(size_t n_pos, size_t n_kw, const vd_obj_t *args, size_t n_allowed,
                                 const vd_arg_t *allowed, vd_arg_val_t *out_vals) {
    const vd_obj_t *kw = args + n_pos;
    size_t kws_used = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        vd_obj_t given = VD_OBJ_NULL;
        if (i < n_pos) {
            if (allowed[i].flags & VD_ARG_FLAG_KW_ONLY) {
                vd_raise_TypeError(VD_ERROR_TEXT("extra positional arguments given"));
            }
            given = args[i];
        } else {
            for (size_t j = 0; j < n_kw; j++) {
                if (kw[2 * j] == VD_OBJ_NEW_QSTR(allowed[i].qst)) {
                    given = kw[2 * j + 1];
                    kws_used++;
                    break;
                }
            }
            if (given == VD_OBJ_NULL) {
                if (allowed[i].flags & VD_ARG_FLAG_REQUIRED) {
                    vd_raise_TypeError_varg(VD_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                out_vals[i] = allowed[i].defval;
                continue;
            }
        }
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
    if (n_pos > n_allowed) {
        vd_raise_TypeError(VD_ERROR_TEXT("extra positional arguments given"));
    }
    if (kws_used < n_kw) {
        for (size_t j = 0; j < n_kw; j++) {
            bool known = false;
            for (size_t i = n_pos; i < n_allowed && !known; i++) {
                known = kw[2 * j] == VD_OBJ_NEW_QSTR(allowed[i].qst);
            }
            if (!known) {
                vd_raise_TypeError_varg(VD_ERROR_TEXT("unexpected keyword argument '%q'"),
                                        vd_obj_is_qstr(kw[2 * j]) ? VD_OBJ_QSTR_VALUE(kw[2 * j]) : (qstr)VD_QSTR_);
            }
        }
        vd_raise_TypeError(VD_ERROR_TEXT("extra keyword arguments given"));
    }
}

// --- output sinks ------------------------------------------------------------------

// A str object over `len` bytes of `data`, which must be followed by a NUL.
static vd_obj_t traceback_str_over(const char *data, size_t len) {
    vd_obj_str_t *str = vd_obj_malloc(vd_obj_str_t, &vd_type_str);
    str->data = (const uint8_t *)data;
    str->len = len;
    str->hash = qstr_compute_hash(str->data, len);
    return VD_OBJ_FROM_PTR(str);
}

// Each piece goes to the stream's write method as a str.
// TODO: write through vd_stream_write_adaptor once the stream functions exist.
static void traceback_stream_strn(void *data, const char *str, size_t len) {
    char *copy = (char *)m_malloc_without_collect(len + 1);
    std::memcpy(copy, str, len);
    copy[len] = '\0';
    vd_obj_t dest[3];
    vd_load_method((vd_obj_t)data, VD_QSTR_write, dest);
    dest[2] = traceback_str_over(copy, len);
    vd_call_method_n_kw(1, 0, dest);
}

// Collects the text in a growing heap buffer, always NUL-terminated.
struct traceback_text_t {
    char *buf;
    size_t len;
    size_t alloc;
};

static void traceback_text_strn(void *data, const char *str, size_t len) {
    traceback_text_t *t = (traceback_text_t *)data;
    if (t->len + len >= t->alloc) {
        size_t want = t->alloc * 2 > t->len + len + 1 ? t->alloc * 2 : t->len + len + 1;
        t->buf = (char *)m_realloc(t->buf, want);
        t->alloc = want;
    }
    std::memcpy(t->buf + t->len, str, len);
    t->len += len;
    t->buf[t->len] = '\0';
}

// --- the functions -----------------------------------------------------------------

// What the printing changes in the exception, put back also when it raises.
struct traceback_restore_t {
    nlr_jump_callback_node_t node;
    vd_obj_exception_t *exc;
    vd_obj_traceback_t *traceback;
    vd_obj_t cause;
    vd_obj_t context;
};

static void traceback_restore(void *ctx) {
    traceback_restore_t *r = (traceback_restore_t *)ctx;
    r->exc->traceback = r->traceback;
    r->exc->cause = r->cause;
    r->exc->context = r->context;
}

static vd_obj_t traceback_exception_common(bool is_print, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    vd_arg_val_t vals[ARG_COUNT];
    traceback_parse_args(n_args, n_kw, args, ARG_COUNT, traceback_allowed_args, vals);

    vd_obj_t exc = vals[ARG_value].u_obj != VD_OBJ_NULL ? vals[ARG_value].u_obj : vals[ARG_exc].u_obj;
    if (!vd_obj_is_exception_instance(exc)) {
        vd_raise_TypeError(VD_ERROR_TEXT("invalid exception"));
    }

    vd_obj_t file = vals[ARG_file].u_obj;
    const vd_print_t *print = &vd_sys_stdout_print;
    vd_print_t stream_print = {file, traceback_stream_strn};
    if (file != vd_const_none) {
        if (!is_print) {
            vd_raise_TypeError_varg(VD_ERROR_TEXT("unexpected keyword argument '%q'"), (qstr)VD_QSTR_file);
        }
        if (vd_proto_get(VD_QSTR_NULL, file) == nullptr) {
            vd_raise_msg(&vd_type_OSError, VD_ERROR_TEXT("stream operation not supported"));
        }
        print = &stream_print;
    }

    vd_int_t limit = 0;
    bool limit_given = vals[ARG_limit].u_obj != vd_const_none;
    if (limit_given) {
        limit = vd_obj_get_int(vals[ARG_limit].u_obj);
    }

    vd_obj_exception_t *self = vd_obj_exception_get_native(exc);
    vd_obj_traceback_t *traceback = self->traceback;
    vd_obj_t tb = vals[ARG_tb].u_obj;
    if (tb != VD_OBJ_NULL) {
        if (tb == vd_const_none || (limit_given && limit == 0)) {
            traceback = (vd_obj_traceback_t *)&vd_const_empty_traceback_obj;
        } else if (vd_obj_get_type(tb) == &vd_type_traceback) {
            traceback = VD_OBJ_TO_PTR(tb);
        } else {
            // TODO: vd_arg_validate_type once the runtime provides it.
            vd_raise_TypeError_varg(VD_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)VD_QSTR_tb,
                                    (qstr)VD_QSTR_traceback, vd_obj_get_type_qstr(tb));
        }
    }

    traceback_text_t text = {nullptr, 0, 0};
    vd_print_t text_print = {&text, traceback_text_strn};
    if (!is_print) {
        text.alloc = 64;
        text.buf = (char *)m_malloc_without_collect(text.alloc);
        text.buf[0] = '\0';
        print = &text_print;
    }

    traceback_restore_t restore = {{}, self, self->traceback, self->cause, self->context};
    nlr_push_jump_callback(&restore.node, traceback_restore);
    self->traceback = traceback;
    if (!vals[ARG_chain].u_bool) {
        self->cause = VD_OBJ_NULL;
        self->context = VD_OBJ_NULL;
    }
    vd_obj_print_exception_with_limit(print, exc, limit);
    nlr_pop_jump_callback(true);

    if (is_print) {
        return vd_const_none;
    }
    vd_obj_list_t *list = vd_obj_malloc(vd_obj_list_t, &vd_type_list);
    list->items = m_new(vd_obj_t, 1);
    list->alloc = 1;
    list->items[0] = traceback_str_over(text.buf, text.len);
    list->len = 1;
    return VD_OBJ_FROM_PTR(list);
}

static vd_obj_t traceback_fun_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const traceback_fun_t *self = VD_OBJ_TO_PTR(self_in);
    return traceback_exception_common(self->is_print, n_args, n_kw, args);
}

// TODO: plain keyword-taking native functions once objfun has that kind.
static constexpr vd_obj_type_t traceback_fun_type = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_BINDS_SELF | VD_TYPE_FLAG_BUILTIN_FUNCTION,
    .name = VD_QSTR_function,
    .slot_index_call = 1,
    .slots = {{.call = traceback_fun_call}},
};
static_assert(vd_type_slot_indices_are_dense(traceback_fun_type));

const traceback_fun_t traceback_print_exception_obj = {{&traceback_fun_type}, true};
const traceback_fun_t traceback_format_exception_obj = {{&traceback_fun_type}, false};
