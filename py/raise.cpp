// Raising: every helper builds the exception and jumps to the innermost
// protected point. None of them return, and none fails for lack of memory: the
// exception then arrives with a shorter message or none (objexcept.cpp).

#include "py/gc.h"
#include "py/print.h"
#include "py/runtime.h"
#include "ports/zephyr-tw/kernel/kernel.h"
#include "supervisor/safe_mode.h"

// Control continues at the innermost nlr_push, whose buffer then carries exc in ret_val. Code
// after a call to this is not reached, which is why the helpers below need no return and no else
// branch.
void nlr_raise(vd_obj_t exc) {
    nlr_jump(exc);
}

// The value is logged as a bare pointer, without being treated as an object, before the reset into
// safe mode.
void nlr_jump_fail(void *val) {
    k_log("FATAL: uncaught exception %p\n", val);
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

// Meant for broken internal state that an except clause should not get to handle, such as call
// arguments that moved on the frame stack (call_args_push). No exception is built.
void vd_fatal_error(const char *msg) {
    k_log("FATAL: %s\n", msg);
    reset_into_safe_mode(SAFE_MODE_MANUAL);
}

void vd_raise_msg_vlist(const vd_obj_type_t *exc_type, vd_rom_error_text_t fmt, va_list args) {
    nlr_raise(vd_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void vd_raise_msg_varg(const vd_obj_type_t *exc_type, vd_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vd_raise_msg_vlist(exc_type, fmt, ap);
}

void vd_raise_msg(const vd_obj_type_t *exc_type, vd_rom_error_text_t msg) {
    // A null message means no argument at all (vd_obj_new_exception_msg).
    nlr_raise(vd_obj_new_exception_msg(exc_type, msg));
}

// The text travels as the argument of a fixed "%s" format and not as the format itself, so a
// percent sign in it, as in "50% full", is printed as it stands.
void vd_raise_msg_str(const vd_obj_type_t *exc_type, const char *text) {
    // Without text the exception gets no arguments at all, and the formatted path below is not
    // reached.
    if (text == nullptr) {
        nlr_raise(vd_obj_new_exception(exc_type));
    }
    vd_raise_msg_varg(exc_type, VD_ERROR_TEXT("%s"), text);
}

void vd_raise_type_arg(const vd_obj_type_t *exc_type, vd_obj_t arg) {
    nlr_raise(vd_obj_new_exception_args(exc_type, 1, &arg));
}

void vd_raise_ValueError(vd_rom_error_text_t msg) {
    vd_raise_msg(&vd_type_ValueError, msg);
}

void vd_raise_TypeError(vd_rom_error_text_t msg) {
    vd_raise_msg(&vd_type_TypeError, msg);
}

void vd_raise_AttributeError(vd_rom_error_text_t msg) {
    vd_raise_msg(&vd_type_AttributeError, msg);
}

void vd_raise_RuntimeError(vd_rom_error_text_t msg) {
    vd_raise_msg(&vd_type_RuntimeError, msg);
}

void vd_raise_IndexError(vd_rom_error_text_t msg) {
    vd_raise_msg(&vd_type_IndexError, msg);
}

void vd_raise_NotImplementedError(vd_rom_error_text_t msg) {
    vd_raise_msg(&vd_type_NotImplementedError, msg);
}

// A variadic function cannot pass its "..." on to another one, so each generated helper opens its
// own va_list and hands that over.
#define RAISE_VARG(fun_name, exc_type)                      \
    void fun_name(vd_rom_error_text_t fmt, ...) {           \
        va_list ap;                                         \
        va_start(ap, fmt);                                  \
        vd_raise_msg_vlist(&exc_type, fmt, ap);             \
    }

RAISE_VARG(vd_raise_ValueError_varg, vd_type_ValueError)
RAISE_VARG(vd_raise_TypeError_varg, vd_type_TypeError)
RAISE_VARG(vd_raise_RuntimeError_varg, vd_type_RuntimeError)
RAISE_VARG(vd_raise_IndexError_varg, vd_type_IndexError)
RAISE_VARG(vd_raise_NotImplementedError_varg, vd_type_NotImplementedError)
RAISE_VARG(vd_raise_OverflowError_varg, vd_type_OverflowError)

void vd_raise_OSError(int errno_) {
    // The error number becomes the sole argument of the exception, as a small int.
    vd_raise_type_arg(&vd_type_OSError, VD_OBJ_NEW_SMALL_INT(errno_));
}

void vd_raise_OSError_msg(vd_rom_error_text_t msg) {
    vd_raise_msg(&vd_type_OSError, msg);
}

void vd_raise_OSError_errno_str(int errno_, vd_obj_t text) {
    vd_obj_t args[2] = {VD_OBJ_NEW_SMALL_INT(errno_), text};
    nlr_raise(vd_obj_new_exception_args(&vd_type_OSError, 2, args));
}

void vd_raise_ZeroDivisionError(void) {
    vd_raise_msg(&vd_type_ZeroDivisionError, VD_ERROR_TEXT("division by zero"));
}

void vd_raise_StopIteration(vd_obj_t arg) {
    // Null stands for an end without a value. Any other handle, None included, becomes the single
    // argument.
    if (arg == VD_OBJ_NULL) {
        nlr_raise(vd_obj_new_exception(&vd_type_StopIteration));
    }
    vd_raise_type_arg(&vd_type_StopIteration, arg);
}

void vd_raise_TypeError_int_conversion(vd_const_obj_t arg) {
    vd_raise_TypeError_varg(VD_ERROR_TEXT("can't convert %s to int"), vd_obj_get_type_str(arg));
}

void vd_raise_recursion_depth(void) {
    vd_raise_RuntimeError(VD_ERROR_TEXT("maximum recursion depth exceeded"));
}
