// The dispatch loop over the instruction set of bc0.h, the in-frame handler
// stack (try/except/finally/with), the unwinding of returns and jumps through
// finally and with blocks, and the check point where background tasks run and a
// pending interrupt or reload enters the program.
//
// Everything the exception path reads lives in the frame record, never only in
// registers: the current instruction (stored at every dispatch), the handler
// count (stored at every push and pop) and, where the path needs it (FOR_ITER,
// YIELD_FROM), the stack pointer. The loop itself runs in frame_run, outside the
// function that holds the non-local-return point, so nothing it keeps in
// registers has to survive the jump.
//
// Markers on the value stack while finally or with-cleanup code runs: None
// (completion), an exception (propagation), -1 with the return value below it
// (a return in progress), or n >= 0 with the destination address below it (a
// jump in progress; n is the rest of the unwind count byte, bit 7 included).

#include "py/vm.h"

#include "py/map.h"
#include "py/objfun_bc.h"
#include "py/objgenerator.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/scheduler.h"
#include "py/vdstate.h"
#include "supervisor/background_callback.h"

[[noreturn]] static void local_unbound_error(void) {
    vd_raise_msg(&vd_type_NameError, VD_ERROR_TEXT("local variable referenced before assignment"));
}

[[noreturn]] static void handler_stack_broken(void) {
    vd_fatal_error("handler stack out of balance");
}

// --- exceptions and the handler stack --------------------------------------------

// The exception recorded by the nearest handler entry, or null.
static vd_obj_t frame_active_exception(vd_code_state_t *code_state) {
    vd_exc_stack_t *exc_stack = vd_code_state_exc_stack(code_state);
    for (size_t i = code_state->exc_sp_idx; i > 0; i--) {
        if (exc_stack[i - 1].prev_exc != VD_OBJ_NULL) {
            return exc_stack[i - 1].prev_exc;
        }
    }
    return VD_OBJ_NULL;
}

// Makes `context` the __context__ of `exc`. A chain that already leads back to
// `exc` is cut where it does, so no chain becomes a cycle.
static void exception_set_context(vd_obj_t exc, vd_obj_t context) {
    vd_obj_exception_t *prev = nullptr;
    for (vd_obj_t c = context; c != VD_OBJ_NULL; c = vd_obj_exception_get_native(c)->context) {
        if (c == exc) {
            if (prev != nullptr) {
                prev->context = VD_OBJ_NULL;
            }
            break;
        }
        prev = vd_obj_exception_get_native(c);
    }
    vd_obj_exception_get_native(exc)->context = context;
}

// An exception raised while the frame handles another gets that one as its
// context, unless an inner frame already gave it one.
static void frame_chain_exception(vd_code_state_t *code_state, vd_obj_t exc) {
    vd_obj_t active = frame_active_exception(code_state);
    if (active != VD_OBJ_NULL && active != exc && vd_obj_exception_get_native(exc)->context == VD_OBJ_NULL) {
        exception_set_context(exc, active);
    }
}

// The source line of the current instruction.
static void frame_add_traceback(const vd_code_state_t *code_state, vd_obj_t exc) {
    const vd_obj_fun_bc_t *fun = code_state->fun_bc;
    vd_bytecode_prelude_t prelude;
    vd_bytecode_prelude_decode(fun->bytecode, &prelude);
    size_t line = vd_bytecode_get_source_line(prelude.line_info, prelude.line_info_top,
                                              (size_t)(code_state->ip - prelude.opcodes));
    const vd_module_constants_t *cm = &fun->context->constants;
    vd_obj_exception_add_traceback(exc, vd_bc_qstr(cm, 0), line, vd_bc_qstr(cm, prelude.qstr_block_name_idx));
}

// Sets the frame up to continue in the handler that catches `exc`; false when
// no handler of this frame does.
static bool frame_handle_exception(vd_code_state_t *code_state, vd_obj_t exc) {
    const uint8_t *ip = code_state->ip;
    if (vd_obj_exception_match(exc, &vd_type_StopIteration)) {
        if (*ip == VD_BC_FOR_ITER) {
            // The end of the loop: its iterator goes, the loop's exit follows.
            const uint8_t *p = ip + 1;
            size_t ulab = vd_decode_jump_unsigned(&p);
            code_state->ip = p + ulab;
            code_state->sp -= 4;
            return true;
        }
        if (*ip == VD_BC_YIELD_FROM) {
            // The delegate finished: its value is the result of `yield from`.
            *code_state->sp = vd_obj_exception_get_value(exc);
            code_state->ip = ip + 1;
            return true;
        }
    }
    if (*ip != VD_BC_END_FINALLY && *ip != VD_BC_RAISE_LAST) {
        frame_add_traceback(code_state, exc);
    }
    frame_chain_exception(code_state, exc);

    // Handlers at or before the current instruction are the code now running:
    // an exception there leaves them.
    vd_exc_stack_t *exc_stack = vd_code_state_exc_stack(code_state);
    while (code_state->exc_sp_idx > 0 && exc_stack[code_state->exc_sp_idx - 1].handler <= ip) {
        code_state->exc_sp_idx--;
    }
    if (code_state->exc_sp_idx == 0) {
        return false;
    }
    vd_exc_stack_t *top = &exc_stack[code_state->exc_sp_idx - 1];
    top->prev_exc = exc;
    vd_obj_t *sp = vd_exc_stack_sp(top);
    *++sp = exc;
    code_state->sp = sp;
    code_state->ip = top->handler;
    return true;
}

// --- operator fast paths ----------------------------------------------------------

// Small ints and floats are immutable: `x += y` is `x = x + y` for them.
static inline vd_binary_op_t plain_form(vd_binary_op_t op) {
    if (op >= VD_BINARY_OP_INPLACE_OR && op <= VD_BINARY_OP_INPLACE_POWER) {
        return (vd_binary_op_t)(op + (VD_BINARY_OP_OR - VD_BINARY_OP_INPLACE_OR));
    }
    return op;
}

// Arithmetic and comparisons of two small ints, or of floats mixed with small
// ints, answered without the runtime; null where the runtime must decide (other
// types, a result beyond the small range, a division by zero, the rarer
// operators). The answers are the runtime's own.
// One of the six comparisons of two values of one kind (small ints, floats).
template <typename T>
static inline __attribute__((always_inline)) vd_obj_t fast_compare(vd_binary_op_t op, T l, T r) {
    switch (op) {
        case VD_BINARY_OP_LESS:
            return vd_obj_new_bool(l < r);
        case VD_BINARY_OP_MORE:
            return vd_obj_new_bool(l > r);
        case VD_BINARY_OP_EQUAL:
            return vd_obj_new_bool(l == r);
        case VD_BINARY_OP_LESS_EQUAL:
            return vd_obj_new_bool(l <= r);
        case VD_BINARY_OP_MORE_EQUAL:
            return vd_obj_new_bool(l >= r);
        default:
            return vd_obj_new_bool(l != r);
    }
}

static inline __attribute__((always_inline)) vd_obj_t fast_binary_op(vd_binary_op_t op, vd_obj_t lhs,
                                                                       vd_obj_t rhs) {
    op = plain_form(op);
    if (vd_obj_is_small_int(lhs) && vd_obj_is_small_int(rhs)) {
        vd_int_t l = VD_OBJ_SMALL_INT_VALUE(lhs);
        vd_int_t r = VD_OBJ_SMALL_INT_VALUE(rhs);
        int64_t v;
        switch (op) {
            case VD_BINARY_OP_LESS:
            case VD_BINARY_OP_MORE:
            case VD_BINARY_OP_EQUAL:
            case VD_BINARY_OP_LESS_EQUAL:
            case VD_BINARY_OP_MORE_EQUAL:
            case VD_BINARY_OP_NOT_EQUAL:
                return fast_compare(op, l, r);
            case VD_BINARY_OP_OR:
                return VD_OBJ_NEW_SMALL_INT(l | r);
            case VD_BINARY_OP_XOR:
                return VD_OBJ_NEW_SMALL_INT(l ^ r);
            case VD_BINARY_OP_AND:
                return VD_OBJ_NEW_SMALL_INT(l & r);
            case VD_BINARY_OP_ADD:
                v = (int64_t)l + r;
                break;
            case VD_BINARY_OP_SUBTRACT:
                v = (int64_t)l - r;
                break;
            case VD_BINARY_OP_MULTIPLY:
                v = (int64_t)l * r;
                break;
            case VD_BINARY_OP_FLOOR_DIVIDE:
                if (r == 0) {
                    return VD_OBJ_NULL;
                }
                v = l / r;
                if (l % r != 0 && (l < 0) != (r < 0)) {
                    v--;
                }
                break;
            case VD_BINARY_OP_MODULO: {
                if (r == 0) {
                    return VD_OBJ_NULL;
                }
                vd_int_t m = l % r;
                if (m != 0 && (m < 0) != (r < 0)) {
                    m += r;
                }
                return VD_OBJ_NEW_SMALL_INT(m);
            }
            case VD_BINARY_OP_RSHIFT:
                if (r < 0) {
                    return VD_OBJ_NULL;
                }
                return VD_OBJ_NEW_SMALL_INT(l >> (r > 31 ? 31 : r));
            default:
                return VD_OBJ_NULL;
        }
        return vd_small_int_fits(v) ? VD_OBJ_NEW_SMALL_INT((vd_int_t)v) : VD_OBJ_NULL;
    }
    vd_float_t l, r;
    if (vd_obj_is_float(lhs)) {
        l = vd_obj_float_get(lhs);
    } else if (vd_obj_is_small_int(lhs)) {
        l = (vd_float_t)VD_OBJ_SMALL_INT_VALUE(lhs);
    } else {
        return VD_OBJ_NULL;
    }
    if (vd_obj_is_float(rhs)) {
        r = vd_obj_float_get(rhs);
    } else if (vd_obj_is_small_int(rhs)) {
        r = (vd_float_t)VD_OBJ_SMALL_INT_VALUE(rhs);
    } else {
        return VD_OBJ_NULL;
    }
    switch (op) {
        case VD_BINARY_OP_LESS:
        case VD_BINARY_OP_MORE:
        case VD_BINARY_OP_EQUAL:
        case VD_BINARY_OP_LESS_EQUAL:
        case VD_BINARY_OP_MORE_EQUAL:
        case VD_BINARY_OP_NOT_EQUAL:
            return fast_compare(op, l, r);
        case VD_BINARY_OP_ADD:
            return vd_obj_new_float(l + r);
        case VD_BINARY_OP_SUBTRACT:
            return vd_obj_new_float(l - r);
        case VD_BINARY_OP_MULTIPLY:
            return vd_obj_new_float(l * r);
        case VD_BINARY_OP_TRUE_DIVIDE:
            if (r == 0) {
                return VD_OBJ_NULL;
            }
            return vd_obj_new_float(l / r);
        default:
            return VD_OBJ_NULL;
    }
}

// The item slot that x[i] names when x is exactly a list (or, for loading, a
// tuple) and i a small int within its bounds; null for everything else, which
// the type's subscript slot answers (errors included).
static inline __attribute__((always_inline)) vd_obj_t *fast_item(vd_obj_t obj, vd_obj_t index, bool load) {
    if (!vd_obj_is_small_int(index) || !vd_obj_is_obj(obj)) {
        return nullptr;
    }
    const vd_obj_type_t *type = ((const vd_obj_base_t *)obj)->type;
    size_t len;
    vd_obj_t *items;
    if (type == &vd_type_list) {
        vd_obj_list_t *list = (vd_obj_list_t *)obj;
        len = list->len;
        items = list->items;
    } else if (load && type == &vd_type_tuple) {
        vd_obj_tuple_t *tuple = (vd_obj_tuple_t *)obj;
        len = tuple->len;
        items = tuple->items;
    } else {
        return nullptr;
    }
    vd_int_t i = VD_OBJ_SMALL_INT_VALUE(index);
    if (i < 0) {
        i += (vd_int_t)len;
    }
    return (size_t)i < len ? &items[i] : nullptr;
}

// The truth of the values conditions mostly test, without the call.
static inline bool fast_is_true(vd_obj_t o) {
    if (o == vd_const_true) {
        return true;
    }
    if (o == vd_const_false || o == vd_const_none) {
        return false;
    }
    if (vd_obj_is_small_int(o)) {
        return o != VD_OBJ_NEW_SMALL_INT(0);
    }
    return vd_obj_is_true(o);
}

// The next item of a `for` loop's iterator. A native iterator whose type is its
// own next step (every iterator built in the loop's stack slots, generators) is
// asked directly; the rest go through the runtime.
static inline vd_obj_t fast_iternext(vd_obj_t iter) {
    if (vd_obj_is_obj(iter)) {
        const vd_obj_type_t *type = ((const vd_obj_base_t *)iter)->type;
        if (type == &vd_type_gen_instance) {
            // Resumed here, without the iteration wrapper: a return ends the
            // loop without a StopIteration object.
            VD_STATE_THREAD(stop_iteration_arg) = VD_OBJ_NULL;
            vd_obj_t value;
            vd_vm_return_kind_t kind = vd_obj_gen_resume(iter, vd_const_none, VD_OBJ_NULL, &value);
            if (kind == VD_VM_RETURN_YIELD) {
                return value;
            }
            if (kind == VD_VM_RETURN_NORMAL) {
                VD_STATE_THREAD(stop_iteration_arg) = value == vd_const_none ? VD_OBJ_NULL : value;
                return VD_OBJ_STOP_ITERATION;
            }
            nlr_raise(value);
        }
        if ((type->flags & VD_TYPE_FLAG_ITER_STREAM) == VD_TYPE_FLAG_ITER_NEXT && VD_TYPE_HAS_SLOT(type, iter)) {
            VD_STATE_THREAD(stop_iteration_arg) = VD_OBJ_NULL;
            return VD_TYPE_SLOT(type, iter).iternext(iter);
        }
    }
    return vd_iternext_allow_raise(iter);
}

// vd_call_function_n_kw with the common case, an object with a call slot,
// taken without the extra call; the runtime raises for the rest.
static inline __attribute__((always_inline)) vd_obj_t call_function(vd_obj_t fun, size_t n_args, size_t n_kw,
                                                                      const vd_obj_t *args) {
    if (vd_obj_is_obj(fun)) {
        const vd_obj_type_t *type = ((const vd_obj_base_t *)fun)->type;
        if (VD_TYPE_HAS_SLOT(type, call)) {
            return VD_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
        }
    }
    return vd_call_function_n_kw(fun, n_args, n_kw, args);
}

// --- the loop ----------------------------------------------------------------------

// Filled from the opcode list on first use: one label per opcode byte.
static const void *dispatch_table[256];

// Runs from the frame's ip until the frame returns or yields; raises for an
// exception, which vd_execute_bytecode takes to the handlers. *inject is
// consumed (set to null) when it is raised or thrown into a delegate.
__attribute__((noinline)) static vd_vm_return_kind_t frame_run(vd_code_state_t *code_state, volatile vd_obj_t *inject) {
    static const void *const row_labels[] = {
#define VD_VM_ROW_LABEL(name, first, count, operand, rule, stack) &&op_##name,
        VD_BC_OPCODES(VD_VM_ROW_LABEL)
#undef VD_VM_ROW_LABEL
    };
    static_assert(VD_ARRAY_SIZE(row_labels) == vd_bc_opcode_table_len);
    if (dispatch_table[0] == nullptr) {
        for (size_t b = 0; b < 256; b++) {
            uint8_t row = vd_bc_opcode_index[b];
            dispatch_table[b] = row == 0 ? &&op_invalid : row_labels[row - 1];
        }
    }

    const vd_obj_fun_bc_t *fun = code_state->fun_bc;
    const vd_module_constants_t *cm = &fun->context->constants;
    vd_obj_t *const fastn = &code_state->state[code_state->n_state - 1];  // local i is fastn[-i]
    vd_exc_stack_t *const exc_stack = vd_code_state_exc_stack(code_state);
    vd_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;  // the top entry
    const uint8_t *ip = code_state->ip;
    vd_obj_t *sp = code_state->sp;
    uint8_t op;

    // Shared by the unwinding paths.
    vd_obj_t ret_value;
    const uint8_t *jump_dest;
    vd_uint_t unwind_count;

#define DISPATCH()                    \
    do {                              \
        code_state->ip = ip;          \
        op = *ip++;                   \
        goto *dispatch_table[op];     \
    } while (0)
#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define DECODE_UINT() vd_decode_uint(&ip)
#define DECODE_QSTR() ((qstr)cm->qstr_table[vd_decode_uint(&ip)])
#define DECODE_OBJ() (cm->obj_table[vd_decode_uint(&ip)])
#define DECODE_ULABEL() ((size_t)vd_decode_jump_unsigned(&ip))
#define DECODE_SLABEL() (vd_decode_jump_signed(&ip))
#define PUSH_EXC_BLOCK(handler_, flags_)                       \
    do {                                                       \
        ++exc_sp;                                              \
        exc_sp->handler = (handler_);                          \
        exc_sp->val_sp = (uintptr_t)sp | (flags_);             \
        exc_sp->prev_exc = VD_OBJ_NULL;                        \
        code_state->exc_sp_idx++;                              \
    } while (0)
#define POP_EXC_BLOCK()                  \
    do {                                 \
        if (exc_sp < exc_stack) {        \
            handler_stack_broken();      \
        }                                \
        exc_sp--;                        \
        code_state->exc_sp_idx--;        \
    } while (0)
// The check point of every loop: background tasks, then a pending exception
// (interrupt, reload) raised at the current instruction.
#define PENDING_CHECK()                                                                \
    do {                                                                               \
        background_callback_run_all();                                                 \
        if (VD_STATE_THREAD(vd_pending_exception) != VD_OBJ_NULL) {                    \
            vd_handle_pending_internal(VD_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);    \
        }                                                                              \
    } while (0)

    if (*inject != VD_OBJ_NULL && *ip != VD_BC_YIELD_FROM) {
        vd_obj_t exc = *inject;
        *inject = VD_OBJ_NULL;
        nlr_raise(vd_make_raise_obj(exc));
    }
    DISPATCH();

    // --- names and attributes -------------------------------------------------------

op_LOAD_CONST_STRING: {
    PUSH(VD_OBJ_NEW_QSTR(DECODE_QSTR()));
    DISPATCH();
}
op_LOAD_NAME: {
    qstr qst = DECODE_QSTR();
    PUSH(vd_load_name(qst));
    DISPATCH();
}
op_LOAD_GLOBAL: {
    qstr qst = DECODE_QSTR();
    PUSH(vd_load_global(qst));
    DISPATCH();
}
op_LOAD_ATTR: {
    qstr qst = DECODE_QSTR();
    SET_TOP(vd_load_attr(TOP(), qst));
    DISPATCH();
}
op_LOAD_METHOD: {
    qstr qst = DECODE_QSTR();
    vd_load_method(TOP(), qst, sp);
    sp++;
    DISPATCH();
}
op_LOAD_SUPER_METHOD: {
    // (super, class, self): the lookup turns (class, self) into (method, self),
    // which then moves down over the super object.
    qstr qst = DECODE_QSTR();
    vd_load_super_method(qst, sp - 1);
    sp[-2] = sp[-1];
    sp[-1] = sp[0];
    sp--;
    DISPATCH();
}
op_STORE_NAME: {
    qstr qst = DECODE_QSTR();
    vd_store_name(qst, POP());
    DISPATCH();
}
op_STORE_GLOBAL: {
    qstr qst = DECODE_QSTR();
    vd_store_global(qst, POP());
    DISPATCH();
}
op_STORE_ATTR: {
    qstr qst = DECODE_QSTR();
    vd_store_attr(sp[0], qst, sp[-1]);
    sp -= 2;
    DISPATCH();
}
op_DELETE_NAME: {
    vd_delete_name(DECODE_QSTR());
    DISPATCH();
}
op_DELETE_GLOBAL: {
    vd_delete_global(DECODE_QSTR());
    DISPATCH();
}
op_IMPORT_NAME: {
    qstr qst = DECODE_QSTR();
    vd_obj_t fromlist = POP();
    SET_TOP(vd_import_name(qst, fromlist, TOP()));
    DISPATCH();
}
op_IMPORT_FROM: {
    qstr qst = DECODE_QSTR();
    vd_obj_t obj = vd_import_from(TOP(), qst);
    PUSH(obj);
    DISPATCH();
}
op_IMPORT_STAR: {
    vd_import_all(POP());
    DISPATCH();
}

    // --- functions and closures -----------------------------------------------------

op_MAKE_CLOSURE: {
    size_t child = DECODE_UINT();
    size_t n_closed = *ip++;
    sp -= (ptrdiff_t)n_closed - 1;
    SET_TOP(vd_make_closure_from_proto_fun(fun->child_table[child], fun->context, n_closed, sp));
    DISPATCH();
}
op_MAKE_CLOSURE_DEFARGS: {
    // The defaults tuple and dictionary lie below the cells.
    size_t child = DECODE_UINT();
    size_t n_closed = *ip++;
    sp -= (ptrdiff_t)n_closed + 1;
    SET_TOP(vd_make_closure_from_proto_fun(fun->child_table[child], fun->context, 0x100 | n_closed, sp));
    DISPATCH();
}
op_MAKE_FUNCTION: {
    size_t child = DECODE_UINT();
    PUSH(vd_make_function_from_proto_fun(fun->child_table[child], fun->context, nullptr));
    DISPATCH();
}
op_MAKE_FUNCTION_DEFARGS: {
    size_t child = DECODE_UINT();
    sp--;
    SET_TOP(vd_make_function_from_proto_fun(fun->child_table[child], fun->context, sp));
    DISPATCH();
}

    // --- constants and locals -------------------------------------------------------

op_LOAD_CONST_SMALL_INT: {
    PUSH(VD_OBJ_NEW_SMALL_INT(vd_decode_int(&ip)));
    DISPATCH();
}
op_LOAD_CONST_OBJ: {
    PUSH(DECODE_OBJ());
    DISPATCH();
}
op_LOAD_FAST_N: {
    vd_obj_t obj = fastn[-(ptrdiff_t)DECODE_UINT()];
    if (obj == VD_OBJ_NULL) {
        local_unbound_error();
    }
    PUSH(obj);
    DISPATCH();
}
op_LOAD_DEREF: {
    vd_obj_t obj = vd_obj_cell_get(fastn[-(ptrdiff_t)DECODE_UINT()]);
    if (obj == VD_OBJ_NULL) {
        local_unbound_error();
    }
    PUSH(obj);
    DISPATCH();
}
op_STORE_FAST_N: {
    fastn[-(ptrdiff_t)DECODE_UINT()] = POP();
    DISPATCH();
}
op_STORE_DEREF: {
    vd_obj_cell_set(fastn[-(ptrdiff_t)DECODE_UINT()], POP());
    DISPATCH();
}
op_DELETE_FAST: {
    vd_obj_t *local = &fastn[-(ptrdiff_t)DECODE_UINT()];
    if (*local == VD_OBJ_NULL) {
        local_unbound_error();
    }
    *local = VD_OBJ_NULL;
    DISPATCH();
}
op_DELETE_DEREF: {
    vd_obj_t cell = fastn[-(ptrdiff_t)DECODE_UINT()];
    if (vd_obj_cell_get(cell) == VD_OBJ_NULL) {
        local_unbound_error();
    }
    vd_obj_cell_set(cell, VD_OBJ_NULL);
    DISPATCH();
}
op_LOAD_CONST_FALSE:
    PUSH(vd_const_false);
    DISPATCH();
op_LOAD_CONST_NONE:
    PUSH(vd_const_none);
    DISPATCH();
op_LOAD_CONST_TRUE:
    PUSH(vd_const_true);
    DISPATCH();
op_LOAD_NULL:
    PUSH(VD_OBJ_NULL);
    DISPATCH();
op_LOAD_BUILD_CLASS: {
    vd_obj_t obj = vd_load_build_class();
    PUSH(obj);
    DISPATCH();
}
op_LOAD_CONST_SMALL_INT_MULTI:
    PUSH(VD_OBJ_NEW_SMALL_INT((vd_int_t)op - VD_BC_SMALL_INT_MULTI_BIAS));
    DISPATCH();
op_LOAD_FAST_MULTI: {
    vd_obj_t obj = fastn[-(ptrdiff_t)(op - VD_BC_LOAD_FAST_MULTI)];
    if (obj == VD_OBJ_NULL) {
        local_unbound_error();
    }
    PUSH(obj);
    DISPATCH();
}
op_STORE_FAST_MULTI:
    fastn[-(ptrdiff_t)(op - VD_BC_STORE_FAST_MULTI)] = POP();
    DISPATCH();

    // --- building and unpacking -----------------------------------------------------

op_BUILD_TUPLE: {
    size_t n = DECODE_UINT();
    if (*ip == VD_BC_UNPACK_SEQUENCE) {
        // `a, b, c = x, y, z`: the tuple would be taken apart at once, so the
        // items are put into unpacked order where they are.
        const uint8_t *next = ip + 1;
        if (vd_decode_uint(&next) == n) {
            for (vd_obj_t *lo = sp - (n - 1), *hi = sp; lo < hi; lo++, hi--) {
                vd_obj_t tmp = *lo;
                *lo = *hi;
                *hi = tmp;
            }
            ip = next;
            DISPATCH();
        }
    }
    sp -= (ptrdiff_t)n - 1;
    SET_TOP(vd_obj_new_tuple(n, sp));
    DISPATCH();
}
op_BUILD_LIST: {
    size_t n = DECODE_UINT();
    sp -= (ptrdiff_t)n - 1;
    SET_TOP(vd_obj_new_list(n, sp));
    DISPATCH();
}
op_BUILD_MAP: {
    size_t n = DECODE_UINT();
    PUSH(vd_obj_new_dict(n));
    DISPATCH();
}
op_BUILD_SET: {
    size_t n = DECODE_UINT();
    sp -= (ptrdiff_t)n - 1;
    SET_TOP(vd_obj_new_set(n, sp));
    DISPATCH();
}
op_BUILD_SLICE: {
    size_t n = DECODE_UINT();
    vd_obj_t step = n == 3 ? POP() : vd_const_none;
    vd_obj_t stop = POP();
    vd_obj_t start = TOP();
    uint8_t next = *ip;
    if (next == VD_BC_LOAD_SUBSCR || next == VD_BC_STORE_SUBSCR) {
        // The object lies below the slice for both: (obj, slice) and
        // (value, obj, slice). A type that never keeps the slice gets one on
        // the machine stack and the subscript runs now.
        vd_obj_t obj = sp[-1];
        if (vd_obj_get_type(obj)->flags & VD_TYPE_FLAG_SUBSCR_STACK_SLICE) {
            vd_obj_slice_t slice = {{&vd_type_slice}, start, stop, step};
            code_state->ip = ip++;
            if (next == VD_BC_LOAD_SUBSCR) {
                sp--;
                SET_TOP(vd_obj_subscr(obj, VD_OBJ_FROM_PTR(&slice), VD_OBJ_SENTINEL));
            } else {
                vd_obj_subscr(obj, VD_OBJ_FROM_PTR(&slice), sp[-2]);
                sp -= 3;
            }
            DISPATCH();
        }
    }
    SET_TOP(vd_obj_new_slice(start, stop, step));
    DISPATCH();
}
op_STORE_COMP: {
    size_t n = DECODE_UINT();
    vd_obj_t collection = sp[-(ptrdiff_t)(n >> 2)];
    switch (n & 3) {
        case 0:
            vd_obj_list_append(collection, sp[0]);
            sp--;
            break;
        case 1:
            vd_obj_dict_store(collection, sp[0], sp[-1]);
            sp -= 2;
            break;
        default:
            vd_obj_set_store(collection, sp[0]);
            sp--;
            break;
    }
    DISPATCH();
}
op_UNPACK_SEQUENCE: {
    size_t n = DECODE_UINT();
    vd_obj_t seq = TOP();
    vd_unpack_sequence(seq, n, sp);
    sp += (ptrdiff_t)n - 1;
    DISPATCH();
}
op_UNPACK_EX: {
    size_t n = DECODE_UINT();
    vd_obj_t seq = TOP();
    vd_unpack_ex(seq, n, sp);
    sp += (n & 0xff) + ((n >> 8) & 0xff);
    DISPATCH();
}
op_STORE_MAP: {
    sp -= 2;
    vd_obj_dict_store(sp[0], sp[2], sp[1]);
    DISPATCH();
}

    // --- calls ------------------------------------------------------------------------

op_CALL_FUNCTION: {
    size_t n = DECODE_UINT();
    sp -= (n & 0xff) + 2 * (n >> 8);
    SET_TOP(call_function(TOP(), n & 0xff, n >> 8, sp + 1));
    PENDING_CHECK();
    DISPATCH();
}
op_CALL_FUNCTION_VAR_KW: {
    size_t n = DECODE_UINT();
    sp -= (n & 0xff) + 2 * (n >> 8) + 1;
    SET_TOP(vd_call_method_n_kw_var(false, n, sp));
    PENDING_CHECK();
    DISPATCH();
}
op_CALL_METHOD: {
    size_t n = DECODE_UINT();
    sp -= (n & 0xff) + 2 * (n >> 8) + 1;
    // (method, self, args...) or (function, null, args...).
    size_t have_self = sp[1] != VD_OBJ_NULL;
    SET_TOP(call_function(sp[0], (n & 0xff) + have_self, n >> 8, sp + 2 - have_self));
    PENDING_CHECK();
    DISPATCH();
}
op_CALL_METHOD_VAR_KW: {
    size_t n = DECODE_UINT();
    sp -= (n & 0xff) + 2 * (n >> 8) + 2;
    SET_TOP(vd_call_method_n_kw_var(true, n, sp));
    PENDING_CHECK();
    DISPATCH();
}

    // --- jumps --------------------------------------------------------------------

op_JUMP: {
    vd_int_t slab = DECODE_SLABEL();
    ip += slab;
    PENDING_CHECK();
    DISPATCH();
}
op_POP_JUMP_IF_TRUE: {
    vd_int_t slab = DECODE_SLABEL();
    if (fast_is_true(POP())) {
        ip += slab;
    }
    PENDING_CHECK();
    DISPATCH();
}
op_POP_JUMP_IF_FALSE: {
    vd_int_t slab = DECODE_SLABEL();
    if (!fast_is_true(POP())) {
        ip += slab;
    }
    PENDING_CHECK();
    DISPATCH();
}
op_JUMP_IF_TRUE_OR_POP: {
    size_t ulab = DECODE_ULABEL();
    if (fast_is_true(TOP())) {
        ip += ulab;
    } else {
        sp--;
    }
    PENDING_CHECK();
    DISPATCH();
}
op_JUMP_IF_FALSE_OR_POP: {
    size_t ulab = DECODE_ULABEL();
    if (!fast_is_true(TOP())) {
        ip += ulab;
    } else {
        sp--;
    }
    PENDING_CHECK();
    DISPATCH();
}

    // --- blocks -------------------------------------------------------------------

op_SETUP_WITH: {
    size_t ulab = DECODE_ULABEL();
    vd_obj_t manager = TOP();
    // (manager) becomes (__exit__, self) and then the __enter__ result on top;
    // the entry keeps the level above __exit__ and self.
    vd_load_method(manager, VD_QSTR___exit__, sp);
    sp++;
    vd_obj_t enter[2];
    vd_load_method(manager, VD_QSTR___enter__, enter);
    vd_obj_t result = vd_call_method_n_kw(0, 0, enter);
    PUSH_EXC_BLOCK(ip + ulab, VD_EXC_STACK_FINALLY);
    PUSH(result);
    DISPATCH();
}
op_SETUP_EXCEPT: {
    size_t ulab = DECODE_ULABEL();
    PUSH_EXC_BLOCK(ip + ulab, 0);
    DISPATCH();
}
op_SETUP_FINALLY: {
    size_t ulab = DECODE_ULABEL();
    PUSH_EXC_BLOCK(ip + ulab, VD_EXC_STACK_FINALLY);
    DISPATCH();
}
op_POP_EXCEPT_JUMP: {
    size_t ulab = DECODE_ULABEL();
    POP_EXC_BLOCK();
    ip += ulab;
    PENDING_CHECK();
    DISPATCH();
}
op_WITH_CLEANUP: {
    // (__exit__, self[, data], marker) becomes ([data,] marker) in every case;
    // a true answer to an exception makes the marker None (swallowed).
    vd_obj_t marker = TOP();
    vd_obj_t args[5] = {VD_OBJ_NULL, VD_OBJ_NULL, vd_const_none, vd_const_none, vd_const_none};
    if (vd_obj_is_small_int(marker)) {
        args[0] = sp[-3];
        args[1] = sp[-2];
        vd_call_method_n_kw(3, 0, args);
        sp[-3] = sp[-1];
        sp[-2] = marker;
        sp -= 2;
    } else if (marker == vd_const_none) {
        args[0] = sp[-2];
        args[1] = sp[-1];
        vd_call_method_n_kw(3, 0, args);
        sp -= 2;
        SET_TOP(vd_const_none);
    } else {
        args[0] = sp[-2];
        args[1] = sp[-1];
        args[2] = VD_OBJ_FROM_PTR(vd_obj_get_type(marker));
        args[3] = marker;
        bool swallow = vd_obj_is_true(vd_call_method_n_kw(3, 0, args));
        sp -= 2;
        SET_TOP(swallow ? vd_const_none : marker);
    }
    DISPATCH();
}
op_END_FINALLY: {
    // The entry of this finally or with block was kept while its code ran.
    POP_EXC_BLOCK();
    vd_obj_t marker = POP();
    if (marker == vd_const_none) {
        DISPATCH();
    }
    if (vd_obj_is_small_int(marker)) {
        vd_int_t n = VD_OBJ_SMALL_INT_VALUE(marker);
        if (n == -1) {
            ret_value = POP();
            goto unwind_return;
        }
        jump_dest = (const uint8_t *)POP();
        unwind_count = (vd_uint_t)n;
        goto unwind_jump;
    }
    if (!vd_obj_is_exception_instance(marker)) {
        vd_fatal_error("finally marker out of place");
    }
    nlr_raise(marker);
}
op_UNWIND_JUMP: {
    vd_int_t slab = DECODE_SLABEL();
    jump_dest = ip + slab;
    unwind_count = *ip++;
    goto unwind_jump;
}

unwind_jump:
    // Leaves the handlers one by one. A finally or with block whose handler
    // lies strictly after the current instruction has not run yet: it runs
    // now with (destination, marker) on the stack, and its END_FINALLY takes
    // the jump up again. One that is running (the jump comes from its own
    // code) is cancelled, marker and all.
    while (unwind_count & 0x7f) {
        unwind_count--;
        if (exc_sp < exc_stack) {
            handler_stack_broken();
        }
        if (vd_exc_stack_is_finally(exc_sp) && exc_sp->handler > code_state->ip) {
            sp = vd_exc_stack_sp(exc_sp);
            PUSH((vd_obj_t)(uintptr_t)jump_dest);
            PUSH(VD_OBJ_NEW_SMALL_INT((vd_int_t)unwind_count));
            ip = exc_sp->handler;
            DISPATCH();
        }
        sp = vd_exc_stack_sp(exc_sp);
        POP_EXC_BLOCK();
    }
    if (unwind_count & 0x80) {
        sp -= 4;  // the iterator of the `for` being left
    }
    ip = jump_dest;
    PENDING_CHECK();
    DISPATCH();

    // --- iteration ------------------------------------------------------------------

op_GET_ITER: {
    SET_TOP(vd_getiter(TOP(), nullptr));
    DISPATCH();
}
op_GET_ITER_STACK: {
    // Four slots: an iterator built in them as its buffer, or null and the
    // iterator in the second.
    vd_obj_t obj = TOP();
    vd_obj_iter_buf_t *buf = (vd_obj_iter_buf_t *)sp;
    vd_obj_t iter = vd_getiter(obj, buf);
    if (iter != VD_OBJ_FROM_PTR(buf)) {
        sp[0] = VD_OBJ_NULL;
        sp[1] = iter;
    }
    sp += 3;
    DISPATCH();
}
op_FOR_ITER: {
    size_t ulab = DECODE_ULABEL();
    vd_obj_t iter = sp[-3] == VD_OBJ_NULL ? sp[-2] : VD_OBJ_FROM_PTR(&sp[-3]);
    code_state->sp = sp;
    vd_obj_t value = fast_iternext(iter);
    if (value == VD_OBJ_STOP_ITERATION) {
        sp -= 4;
        ip += ulab;
    } else {
        PUSH(value);
    }
    DISPATCH();
}

    // --- stack and operators ------------------------------------------------------

op_LOAD_SUBSCR: {
    vd_obj_t index = POP();
    vd_obj_t obj = TOP();
    vd_obj_t *item = fast_item(obj, index, true);
    SET_TOP(item != nullptr ? *item : vd_obj_subscr(obj, index, VD_OBJ_SENTINEL));
    DISPATCH();
}
op_STORE_SUBSCR: {
    // A null value deletes the item: the slot does that.
    vd_obj_t *item = sp[-2] != VD_OBJ_NULL ? fast_item(sp[-1], sp[0], false) : nullptr;
    if (item != nullptr) {
        *item = sp[-2];
    } else {
        vd_obj_subscr(sp[-1], sp[0], sp[-2]);
    }
    sp -= 3;
    DISPATCH();
}
op_DUP_TOP:
    sp[1] = sp[0];
    sp++;
    DISPATCH();
op_DUP_TOP_TWO:
    sp[1] = sp[-1];
    sp[2] = sp[0];
    sp += 2;
    DISPATCH();
op_POP_TOP:
    sp--;
    DISPATCH();
op_ROT_TWO: {
    vd_obj_t top = sp[0];
    sp[0] = sp[-1];
    sp[-1] = top;
    DISPATCH();
}
op_ROT_THREE: {
    vd_obj_t top = sp[0];
    sp[0] = sp[-1];
    sp[-1] = sp[-2];
    sp[-2] = top;
    DISPATCH();
}
op_UNARY_OP_MULTI:
    SET_TOP(vd_unary_op((vd_unary_op_t)(op - VD_BC_UNARY_OP_MULTI), TOP()));
    DISPATCH();
op_BINARY_OP_MULTI: {
    vd_binary_op_t bop = (vd_binary_op_t)(op - VD_BC_BINARY_OP_MULTI);
    vd_obj_t rhs = POP();
    vd_obj_t lhs = TOP();
    vd_obj_t result = fast_binary_op(bop, lhs, rhs);
    if (result == VD_OBJ_NULL) {
        result = vd_binary_op(bop, lhs, rhs);
    }
    SET_TOP(result);
    DISPATCH();
}

    // --- leaving the frame ----------------------------------------------------------

op_RETURN_VALUE:
    ret_value = POP();
    goto unwind_return;

unwind_return:
    // Finally and with blocks that have not run yet run now, with the value
    // and -1 above their saved level; their END_FINALLY comes back here.
    // Running ones are left, so a return from finally code replaces the
    // return in progress.
    while (exc_sp >= exc_stack) {
        if (vd_exc_stack_is_finally(exc_sp) && exc_sp->handler > code_state->ip) {
            sp = vd_exc_stack_sp(exc_sp);
            PUSH(ret_value);
            PUSH(VD_OBJ_NEW_SMALL_INT(-1));
            ip = exc_sp->handler;
            DISPATCH();
        }
        POP_EXC_BLOCK();
    }
    sp = &code_state->state[0];
    *sp = ret_value;
    code_state->sp = sp;
    background_callback_run_all();
    return VD_VM_RETURN_NORMAL;

op_RAISE_LAST: {
    vd_obj_t exc = frame_active_exception(code_state);
    if (exc == VD_OBJ_NULL) {
        // Not a re-raise: the error gets its traceback entry here, as the
        // exception path adds none at this instruction.
        exc = vd_obj_new_exception_msg(&vd_type_RuntimeError, VD_ERROR_TEXT("no active exception to reraise"));
        frame_add_traceback(code_state, exc);
    }
    nlr_raise(exc);
}
op_RAISE_OBJ: {
    vd_obj_t exc = vd_make_raise_obj(POP());
    vd_obj_t active = frame_active_exception(code_state);
    if (active != VD_OBJ_NULL && active != exc) {
        exception_set_context(exc, active);
    }
    nlr_raise(exc);
}
op_RAISE_FROM: {
    vd_obj_t cause = POP();
    vd_obj_t exc = vd_make_raise_obj(POP());
    vd_obj_t active = frame_active_exception(code_state);
    if (active != VD_OBJ_NULL && active != exc) {
        exception_set_context(exc, active);
    }
    if (vd_obj_is_exception_type(cause)) {
        cause = vd_make_raise_obj(cause);
    }
    // None clears the cause; both set __suppress_context__.
    vd_store_attr(exc, VD_QSTR___cause__, cause);
    nlr_raise(exc);
}
op_YIELD_VALUE:
    code_state->ip = ip;
    code_state->sp = sp;
    return VD_VM_RETURN_YIELD;
op_YIELD_FROM: {
    vd_obj_t send_value = POP();
    vd_obj_t throw_value = *inject;
    *inject = VD_OBJ_NULL;
    if (throw_value != VD_OBJ_NULL) {
        send_value = VD_OBJ_NULL;
    }
    code_state->sp = sp;
    vd_obj_t ret;
    vd_vm_return_kind_t kind = vd_resume(TOP(), send_value, throw_value, &ret);
    if (kind == VD_VM_RETURN_YIELD) {
        // Suspended here: the next resume writes the sent value over the
        // yielded one and runs this instruction again.
        PUSH(ret);
        code_state->ip = ip - 1;
        code_state->sp = sp;
        return VD_VM_RETURN_YIELD;
    }
    if (kind == VD_VM_RETURN_EXCEPTION) {
        nlr_raise(ret);
    }
    SET_TOP(ret);
    if (throw_value != VD_OBJ_NULL && vd_obj_exception_match(throw_value, &vd_type_GeneratorExit)) {
        // Closing goes on outwards even though the delegate finished.
        nlr_raise(vd_make_raise_obj(throw_value));
    }
    DISPATCH();
}

op_invalid:
    code_state->state[0] = vd_obj_new_exception_msg(&vd_type_NotImplementedError, VD_ERROR_TEXT("opcode"));
    return VD_VM_RETURN_EXCEPTION;

#undef DISPATCH
#undef PUSH
#undef POP
#undef TOP
#undef SET_TOP
#undef DECODE_UINT
#undef DECODE_QSTR
#undef DECODE_OBJ
#undef DECODE_ULABEL
#undef DECODE_SLABEL
#undef PUSH_EXC_BLOCK
#undef POP_EXC_BLOCK
#undef PENDING_CHECK
}

vd_vm_return_kind_t vd_execute_bytecode(vd_code_state_t *code_state, vd_obj_t inject_exc) {
    volatile vd_obj_t inject = inject_exc;
    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            vd_vm_return_kind_t kind = frame_run(code_state, &inject);
            // nlr_pop without the call: this buffer is the innermost one.
            VD_STATE_THREAD(nlr_top) = nlr.prev;
            return kind;
        }
        vd_obj_t exc = (vd_obj_t)nlr.ret_val;
        if (!frame_handle_exception(code_state, exc)) {
            code_state->state[0] = exc;
            return VD_VM_RETURN_EXCEPTION;
        }
    }
}
