// Exception objects. Every built-in exception type shares one constructor and one
// print function; they differ in name and parent only.

#include "py/objexcept.h"

#include <cstring>

#include "py/gc.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vdstate.h"

const vd_obj_traceback_t vd_const_empty_traceback_obj = {{&vd_type_traceback}, 0, 0, nullptr};

static void traceback_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    vd_printf(print, "<%q object at %p>", (qstr)VD_QSTR_traceback, VD_OBJ_TO_PTR(o).ptr);
}

constexpr vd_obj_type_t vd_type_traceback = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_traceback,
    .slot_index_print = 1,
    .slots = {{.print = traceback_print}},
};

vd_obj_exception_t *vd_obj_exception_get_native(vd_obj_t self_in) {
    return VD_OBJ_TO_PTR(self_in);
}

static void exception_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    vd_obj_exception_t *self = vd_obj_exception_get_native(o);
    bool subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    vd_print_kind_t k = (vd_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    if (k == PRINT_REPR && !subclass) {
        vd_print_str(print, qstr_str(self->base.type->name));
    }
    if (k == PRINT_EXC) {
        if (!subclass) {
            vd_print_str(print, qstr_str(self->base.type->name));
        }
        if (self->args->len > 0) {
            vd_print_str(print, ": ");
        }
        k = PRINT_STR;
    }
    if (k == PRINT_STR) {
        if (self->args->len == 0) {
            return;
        }
        if (self->args->len == 1) {
            vd_obj_print_helper(print, self->args->items[0], PRINT_STR);
            return;
        }
    }
    vd_obj_print_helper(print, VD_OBJ_FROM_PTR(self->args), PRINT_REPR);
}

vd_obj_t vd_obj_exception_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    vd_arg_check_num(n_args, n_kw, 0, (size_t)-1, false);
    vd_obj_exception_t *exc = (vd_obj_exception_t *)m_malloc_maybe(sizeof(vd_obj_exception_t));
    if (exc == nullptr) {
        exc = VD_OBJ_TO_PTR(VD_STATE_VM(vd_emergency_exception_obj));
    }
    vd_obj_exception_initialize0(exc, type);
    if (n_args > 0) {
        vd_obj_tuple_t *tuple =
            (vd_obj_tuple_t *)m_malloc_maybe(sizeof(vd_obj_tuple_t) + n_args * sizeof(vd_obj_t));
        if (tuple != nullptr) {
            tuple->base.type = &vd_type_tuple;
            tuple->len = n_args;
            std::memcpy(tuple->items, args, n_args * sizeof(vd_obj_t));
            exc->args = tuple;
        }
    }
    return VD_OBJ_FROM_PTR(exc);
}

#define EXC_TYPE(type_name, qstr_id, parent_name)                            \
    constexpr vd_obj_type_t vd_type_##type_name = {                \
        .base = {&vd_type_type},                                   \
        .flags = 0,                                                \
        .name = qstr_id,                                           \
        .slot_index_make_new = 1,                                  \
        .slot_index_print = 2,                                     \
        .slot_index_parent = 3,                                    \
        .slots = {{.make_new = vd_obj_exception_make_new}, {.print = exception_print}, {.parent = &vd_type_##parent_name}}, \
    };

constexpr vd_obj_type_t vd_type_BaseException = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_BaseException,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slots = {{.make_new = vd_obj_exception_make_new}, {.print = exception_print}},
};
EXC_TYPE(Exception, VD_QSTR_Exception, BaseException)
EXC_TYPE(GeneratorExit, VD_QSTR_GeneratorExit, BaseException)
EXC_TYPE(KeyboardInterrupt, VD_QSTR_KeyboardInterrupt, BaseException)
EXC_TYPE(SystemExit, VD_QSTR_SystemExit, BaseException)
EXC_TYPE(ReloadException, VD_QSTR_ReloadException, BaseException)
EXC_TYPE(ArithmeticError, VD_QSTR_ArithmeticError, Exception)
EXC_TYPE(OverflowError, VD_QSTR_OverflowError, ArithmeticError)
EXC_TYPE(ZeroDivisionError, VD_QSTR_ZeroDivisionError, ArithmeticError)
EXC_TYPE(AssertionError, VD_QSTR_AssertionError, Exception)
EXC_TYPE(AttributeError, VD_QSTR_AttributeError, Exception)
EXC_TYPE(EOFError, VD_QSTR_EOFError, Exception)
EXC_TYPE(ImportError, VD_QSTR_ImportError, Exception)
EXC_TYPE(LookupError, VD_QSTR_LookupError, Exception)
EXC_TYPE(IndexError, VD_QSTR_IndexError, LookupError)
EXC_TYPE(KeyError, VD_QSTR_KeyError, LookupError)
EXC_TYPE(MemoryError, VD_QSTR_MemoryError, Exception)
EXC_TYPE(NameError, VD_QSTR_NameError, Exception)
EXC_TYPE(OSError, VD_QSTR_OSError, Exception)
EXC_TYPE(ConnectionError, VD_QSTR_ConnectionError, OSError)
EXC_TYPE(BrokenPipeError, VD_QSTR_BrokenPipeError, ConnectionError)
EXC_TYPE(TimeoutError, VD_QSTR_TimeoutError, OSError)
EXC_TYPE(RuntimeError, VD_QSTR_RuntimeError, Exception)
EXC_TYPE(NotImplementedError, VD_QSTR_NotImplementedError, RuntimeError)
EXC_TYPE(StopAsyncIteration, VD_QSTR_StopAsyncIteration, Exception)
EXC_TYPE(StopIteration, VD_QSTR_StopIteration, Exception)
EXC_TYPE(SyntaxError, VD_QSTR_SyntaxError, Exception)
EXC_TYPE(IndentationError, VD_QSTR_IndentationError, SyntaxError)
EXC_TYPE(TypeError, VD_QSTR_TypeError, Exception)
EXC_TYPE(ValueError, VD_QSTR_ValueError, Exception)
EXC_TYPE(UnicodeError, VD_QSTR_UnicodeError, ValueError)
EXC_TYPE(Warning, VD_QSTR_Warning, Exception)
EXC_TYPE(FutureWarning, VD_QSTR_FutureWarning, Warning)
static_assert(vd_type_slot_indices_are_dense(vd_type_BaseException));

bool vd_obj_is_subclass_fast(const vd_obj_type_t *type, const vd_obj_type_t *base) {
    while (type != nullptr) {
        if (type == base) {
            return true;
        }
        if (!VD_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const void *parent = VD_TYPE_GET_SLOT(type, parent);
        if (((const vd_obj_base_t *)parent)->type == &vd_type_tuple) {
            const vd_obj_tuple_t *bases = (const vd_obj_tuple_t *)parent;
            for (size_t i = 0; i < bases->len; i++) {
                if (vd_obj_is_subclass_fast((const vd_obj_type_t *)VD_OBJ_TO_PTR(bases->items[i]).ptr, base)) {
                    return true;
                }
            }
            return false;
        }
        type = (const vd_obj_type_t *)parent;
    }
    return false;
}

bool vd_obj_is_exception_type(vd_const_obj_t o) {
    if (!vd_obj_is_obj(o) || ((const vd_obj_base_t *)o)->type != &vd_type_type) {
        return false;
    }
    const vd_obj_type_t *type = (const vd_obj_type_t *)o;
    return VD_TYPE_GET_SLOT_OR_NULL(type, make_new) == vd_obj_exception_make_new ||
           vd_obj_is_subclass_fast(type, &vd_type_BaseException);
}

bool vd_obj_is_exception_instance(vd_const_obj_t o) {
    return vd_obj_is_exception_type(vd_obj_get_type(o));
}

bool vd_obj_exception_match(vd_obj_t exc, const vd_obj_type_t *exc_type) {
    const vd_obj_type_t *type =
        vd_obj_is_exception_instance(exc) ? vd_obj_get_type(exc) : (const vd_obj_type_t *)VD_OBJ_TO_PTR(exc).ptr;
    return vd_obj_is_subclass_fast(type, exc_type);
}

void vd_obj_exception_initialize0(vd_obj_exception_t *exc, const vd_obj_type_t *type) {
    exc->base.type = type;
    exc->args = (vd_obj_tuple_t *)&vd_const_empty_tuple_obj;
    exc->traceback = (vd_obj_traceback_t *)&vd_const_empty_traceback_obj;
    exc->cause = VD_OBJ_NULL;
    exc->context = VD_OBJ_NULL;
    exc->suppress_context = false;
    exc->marked = false;
}

void vd_obj_exception_clear_traceback(vd_obj_t self_in) {
    vd_obj_exception_t *self = vd_obj_exception_get_native(self_in);
    self->traceback = (vd_obj_traceback_t *)&vd_const_empty_traceback_obj;
    self->cause = VD_OBJ_NULL;
    self->context = VD_OBJ_NULL;
    self->suppress_context = false;
    self->marked = false;
}

vd_obj_t vd_obj_new_exception(const vd_obj_type_t *exc_type) {
    return vd_obj_exception_make_new(exc_type, 0, 0, nullptr);
}

vd_obj_t vd_obj_new_exception_args(const vd_obj_type_t *exc_type, size_t n_args, const vd_obj_t *args) {
    return vd_obj_exception_make_new(exc_type, n_args, 0, args);
}

// A sink that appends to a growing heap buffer; when the buffer cannot grow the
// rest of the text is cut, always keeping room for the terminating NUL.
struct exc_msg_buf_t {
    char *buf;
    size_t len;
    size_t alloc;
    bool can_grow;
};

static void exc_msg_strn(void *data, const char *str, size_t len) {
    exc_msg_buf_t *m = (exc_msg_buf_t *)data;
    if (m->len + len + 1 > m->alloc && m->can_grow) {
        size_t want = m->len + len + 16;
        char *grown = (char *)m_realloc_maybe(m->buf, want, true);
        if (grown != nullptr) {
            m->buf = grown;
            m->alloc = want;
        } else {
            m->can_grow = false;
        }
    }
    size_t room = m->alloc - m->len - 1;
    if (len > room) {
        len = room;
    }
    std::memcpy(m->buf + m->len, str, len);
    m->len += len;
}

vd_obj_t vd_obj_new_exception_msg_vlist(const vd_obj_type_t *exc_type, const char *fmt, va_list args) {
    if (!gc_alloc_possible()) {
        return vd_obj_new_exception(exc_type);
    }
    vd_obj_str_t *str = (vd_obj_str_t *)m_malloc_maybe(sizeof(vd_obj_str_t));
    if (str == nullptr) {
        return vd_obj_new_exception(exc_type);
    }
    size_t n = std::strlen(fmt) + 1;
    exc_msg_buf_t m = {(char *)m_malloc_maybe_without_collect(n), 0, n, true};
    if (m.buf == nullptr) {
        m.buf = (char *)"";
        m.alloc = 1;
        m.can_grow = false;
    } else {
        vd_print_t sink = {&m, exc_msg_strn};
        vd_vprintf(&sink, fmt, args);
        m.buf[m.len] = '\0';
    }
    str->base.type = &vd_type_str;
    str->len = m.len;
    str->data = (const uint8_t *)m.buf;
    str->hash = qstr_compute_hash(str->data, str->len);
    vd_obj_t arg = VD_OBJ_FROM_PTR(str);
    return vd_obj_exception_make_new(exc_type, 1, 0, &arg);
}

static vd_obj_t new_exception_fmt(const vd_obj_type_t *exc_type, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vd_obj_t exc = vd_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return exc;
}

vd_obj_t vd_obj_new_exception_msg(const vd_obj_type_t *exc_type, const char *msg) {
    if (msg == nullptr) {
        return vd_obj_new_exception(exc_type);
    }
    return new_exception_fmt(exc_type, "%s", msg);
}

// Out of memory loses traceback entries, never the exception.
void vd_obj_exception_add_traceback(vd_obj_t self_in, qstr file, size_t line, qstr block) {
    vd_obj_exception_t *self = vd_obj_exception_get_native(self_in);
    if (self->traceback == nullptr || self->traceback == &vd_const_empty_traceback_obj) {
        vd_obj_traceback_t *tb = (vd_obj_traceback_t *)m_malloc_maybe(sizeof(vd_obj_traceback_t));
        if (tb == nullptr) {
            tb = VD_OBJ_TO_PTR(VD_STATE_VM(vd_emergency_traceback_obj));
        }
        tb->base.type = &vd_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    vd_obj_traceback_t *tb = self->traceback;
    if (tb->data == nullptr) {
        tb->data = (size_t *)m_malloc_maybe(3 * sizeof(size_t));
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if (tb->len + 2 >= tb->alloc) {
        size_t *grown = (size_t *)m_realloc_maybe(tb->data, (tb->alloc + 3) * sizeof(size_t), true);
        if (grown == nullptr) {
            return;
        }
        tb->data = grown;
        tb->alloc += 3;
    }
    size_t *entry = tb->data + tb->len;
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len += 3;
}

void vd_obj_exception_get_traceback(vd_obj_t self_in, size_t *n, size_t **values) {
    vd_obj_exception_t *self = vd_obj_exception_get_native(self_in);
    if (self->traceback == nullptr || self->traceback->data == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = self->traceback->len;
    *values = self->traceback->data;
}

vd_obj_t vd_obj_exception_get_value(vd_obj_t self_in) {
    vd_obj_exception_t *self = vd_obj_exception_get_native(self_in);
    return self->args->len == 0 ? vd_const_none : self->args->items[0];
}
