// Exception objects, their tracebacks and the built-in exception types.
#pragma once

#include <cstdarg>

#include "py/obj.h"

struct vd_obj_traceback_t {
    vd_obj_base_t base;
    uint16_t alloc;  // in words
    uint16_t len;    // in words: triples of (file qstr, line, block qstr)
    size_t *data;
};

struct vd_obj_exception_t {
    vd_obj_base_t base;
    vd_obj_tuple_t *args;
    vd_obj_traceback_t *traceback;
    vd_obj_t cause;
    vd_obj_t context;
    bool suppress_context;
    bool marked;  // being printed as part of a chain
};

extern const vd_obj_type_t vd_type_traceback;
extern const vd_obj_traceback_t vd_const_empty_traceback_obj;

#define VD_EXCEPTION_TYPES(X)                       \
    X(BaseException)                                \
    X(Exception)                                    \
    X(GeneratorExit)                                \
    X(KeyboardInterrupt)                            \
    X(SystemExit)                                   \
    X(ReloadException)                              \
    X(ArithmeticError)                              \
    X(OverflowError)                                \
    X(ZeroDivisionError)                            \
    X(AssertionError)                               \
    X(AttributeError)                               \
    X(EOFError)                                     \
    X(ImportError)                                  \
    X(LookupError)                                  \
    X(IndexError)                                   \
    X(KeyError)                                     \
    X(MemoryError)                                  \
    X(NameError)                                    \
    X(OSError)                                      \
    X(ConnectionError)                              \
    X(BrokenPipeError)                              \
    X(TimeoutError)                                 \
    X(RuntimeError)                                 \
    X(NotImplementedError)                          \
    X(StopAsyncIteration)                           \
    X(StopIteration)                                \
    X(SyntaxError)                                  \
    X(IndentationError)                             \
    X(TypeError)                                    \
    X(ValueError)                                   \
    X(UnicodeError)                                 \
    X(Warning)                                      \
    X(FutureWarning)

#define VD_DECLARE_EXCEPTION_TYPE(name) extern const vd_obj_type_t vd_type_##name;
VD_EXCEPTION_TYPES(VD_DECLARE_EXCEPTION_TYPE)
#undef VD_DECLARE_EXCEPTION_TYPE

vd_obj_t vd_obj_exception_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args);
vd_obj_t vd_obj_new_exception(const vd_obj_type_t *exc_type);
vd_obj_t vd_obj_new_exception_args(const vd_obj_type_t *exc_type, size_t n_args, const vd_obj_t *args);
vd_obj_t vd_obj_new_exception_msg(const vd_obj_type_t *exc_type, const char *msg);
vd_obj_t vd_obj_new_exception_msg_vlist(const vd_obj_type_t *exc_type, const char *fmt, va_list args);
void vd_obj_exception_initialize0(vd_obj_exception_t *exc, const vd_obj_type_t *type);
void vd_obj_exception_clear_traceback(vd_obj_t self_in);
void vd_obj_exception_add_traceback(vd_obj_t self_in, qstr file, size_t line, qstr block);
void vd_obj_exception_get_traceback(vd_obj_t self_in, size_t *n, size_t **values);
vd_obj_t vd_obj_exception_get_value(vd_obj_t self_in);
bool vd_obj_is_exception_type(vd_const_obj_t o);
bool vd_obj_is_exception_instance(vd_const_obj_t o);
bool vd_obj_exception_match(vd_obj_t exc, const vd_obj_type_t *exc_type);
vd_obj_exception_t *vd_obj_exception_get_native(vd_obj_t self_in);
// Is `type` the same as or derived from `base` (native parents only for now).
bool vd_obj_is_subclass_fast(const vd_obj_type_t *type, const vd_obj_type_t *base);
