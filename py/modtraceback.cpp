// traceback.print_exception and traceback.format_exception: an exception printed
// as an uncaught one is reported, optionally with another traceback, a limit,
// without its chain, or into a stream. The exception is changed only while it is
// printed.

#include "py/modtraceback.h"

#include "py/objexcept.h"
#include "py/objlist.h"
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

// Each piece goes to the stream's write method as a str.
// TODO: write through vd_stream_write_adaptor once the stream functions exist.
static void traceback_stream_strn(void *data, const char *str, size_t len) {
    vd_obj_t dest[3];
    vd_load_method((vd_obj_t)data, VD_QSTR_write, dest);
    dest[2] = vd_obj_new_str_copy(&vd_type_str, (const uint8_t *)str, len);
    vd_call_method_n_kw(1, 0, dest);
}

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

static vd_obj_t traceback_exception_common(bool is_print, size_t n_args, const vd_obj_t *pos_args,
                                           vd_map_t *kw_args) {
    vd_arg_val_t vals[ARG_COUNT];
    vd_arg_parse_all(n_args, pos_args, kw_args, ARG_COUNT, traceback_allowed_args, vals);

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
            vd_raise_OSError_msg(VD_ERROR_TEXT("stream operation not supported"));
        }
        print = &stream_print;
    }

    vd_int_t limit = 0;
    bool limit_given = vals[ARG_limit].u_obj != vd_const_none;
    if (limit_given) {
        limit = vd_obj_get_int(vals[ARG_limit].u_obj);
    }

    // tb None, or any tb with a limit of 0, prints no traceback lines.
    vd_obj_exception_t *self = vd_obj_exception_get_native(exc);
    vd_obj_traceback_t *traceback = self->traceback;
    vd_obj_t tb = vals[ARG_tb].u_obj;
    if (tb != VD_OBJ_NULL) {
        if (tb == vd_const_none || (limit_given && limit == 0)) {
            traceback = (vd_obj_traceback_t *)&vd_const_empty_traceback_obj;
        } else {
            traceback = VD_OBJ_TO_PTR(vd_arg_validate_type(tb, &vd_type_traceback, VD_QSTR_tb));
        }
    }

    vstr_t vstr;
    vd_print_t vstr_print;
    if (!is_print) {
        vstr_init_print(&vstr, 64, &vstr_print);
        print = &vstr_print;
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
    vd_obj_t text = vd_obj_new_str_from_utf8_vstr(&vstr);
    return vd_obj_new_list(1, &text);
}

static vd_obj_t traceback_print_exception(size_t n_args, const vd_obj_t *pos_args, vd_map_t *kw_args) {
    return traceback_exception_common(true, n_args, pos_args, kw_args);
}
VD_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

static vd_obj_t traceback_format_exception(size_t n_args, const vd_obj_t *pos_args, vd_map_t *kw_args) {
    return traceback_exception_common(false, n_args, pos_args, kw_args);
}
VD_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);
