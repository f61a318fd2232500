// The bytecode emitter. The compiler drives it through four passes per scope:
// the scope pass (ignored here), the stack-size pass, the code-size pass and
// the emit pass, repeated while vd_emit_bc_end_pass asks for it. Each operation
// writes one instruction (or a fixed short sequence) and moves the simulated
// value stack by the effect listed in bc0.h.
//
// What the emitter works out by itself, so the compiler must not:
// - Depth at labels. A label assigned after an unconditional transfer (jump,
//   return, raise, unwind jump) is reached only by jumps; it takes the depth
//   recorded at the first jump to it: after the pop for POP_JUMP_IF_*, before
//   the pop for JUMP_IF_*_OR_POP, unchanged for JUMP and POP_EXCEPT_JUMP. A
//   label with no recorded jump keeps the current depth. Unwind jumps record
//   nothing (the handlers they run change the depth); a label reached by
//   fall-through keeps the fall-through depth.
// - FOR_ITER records the depth with the 4 iterator slots still counted; call
//   vd_emit_bc_for_iter_end right after assigning the loop's end label.
// - Handler labels carry their entry depth from vd_emit_bc_setup_block: an
//   except handler starts one above the depth at SETUP_EXCEPT (the exception),
//   a finally handler one above the depth at SETUP_FINALLY (the marker), a
//   with cleanup at the depth after SETUP_WITH (__exit__, the manager, the
//   marker). Finally and with-cleanup code may run one slot higher (a return
//   value or jump destination below the marker), which the maximum includes
//   until the block's END_FINALLY. Each setup block ends with one END_FINALLY,
//   which closes the innermost open block. vd_emit_bc_start_except_handler and
//   vd_emit_bc_end_except_handler do not move the stack.
// - Every unwind jump needs 2 slots above the current depth; every return
//   inside the protected part of a finally or with block needs 1.
// - The depth-0 break of a `for` writes its four POP_TOPs without changing the
//   count (the code after a break is dead, and the break label gets its depth
//   from the jump).
// - vd_emit_bc_with_cleanup emits the None before its label; the compiler emits
//   only the END_FINALLY after it.
// - vd_emit_bc_store_comp adds the 1 for dictionaries; pass 4 * d + 5 for loop
//   depth d (from 0).
// - The emitter owns emit_common->ct_cur_child and emit_common->children: it
//   resets the count every pass and allocates the array in the code-size pass.
#pragma once

#include "py/obj.h"
#include "py/bc.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/scope.h"
#include "supervisor/translate.h"

enum : uint8_t {
    VD_PASS_SCOPE = 1,       // identifiers only; the emitter ignores everything
    VD_PASS_STACK_SIZE = 2,  // jumps all long, label offsets and the maximum depth recorded
    VD_PASS_CODE_SIZE = 3,   // sizes counted, the code buffer allocated at the end
    VD_PASS_EMIT = 4,        // written; repeated while end_pass returns false
};

// Kinds of the operations below.
constexpr int VD_EMIT_IDOP_LOCAL_FAST = 0;
constexpr int VD_EMIT_IDOP_LOCAL_DEREF = 1;

constexpr int VD_EMIT_IDOP_GLOBAL_NAME = 0;    // locals, then globals, then built-ins
constexpr int VD_EMIT_IDOP_GLOBAL_GLOBAL = 1;  // globals, then built-ins

constexpr int VD_EMIT_SUBSCR_LOAD = 0;
constexpr int VD_EMIT_SUBSCR_STORE = 1;
constexpr int VD_EMIT_SUBSCR_DELETE = 2;

constexpr int VD_EMIT_ATTR_LOAD = 0;
constexpr int VD_EMIT_ATTR_STORE = 1;
constexpr int VD_EMIT_ATTR_DELETE = 2;

constexpr int VD_EMIT_SETUP_BLOCK_WITH = 0;
constexpr int VD_EMIT_SETUP_BLOCK_EXCEPT = 1;
constexpr int VD_EMIT_SETUP_BLOCK_FINALLY = 2;

constexpr int VD_EMIT_BUILD_TUPLE = 0;
constexpr int VD_EMIT_BUILD_LIST = 1;
constexpr int VD_EMIT_BUILD_MAP = 2;
constexpr int VD_EMIT_BUILD_SET = 3;
constexpr int VD_EMIT_BUILD_SLICE = 4;

constexpr int VD_EMIT_YIELD_VALUE = 0;
constexpr int VD_EMIT_YIELD_FROM = 1;

constexpr int VD_EMIT_IMPORT_NAME = 0;
constexpr int VD_EMIT_IMPORT_FROM = 1;
constexpr int VD_EMIT_IMPORT_STAR = 2;

// Bit 15 of a label given to vd_emit_bc_unwind_jump: the jump leaves a `for`
// loop whose iterator occupies 4 stack slots. Labels are numbered from 0.
constexpr size_t VD_EMIT_BREAK_FROM_FOR = 0x8000;

// Counts that the format packs into 8 bits (7 for the handlers of an unwind
// jump). An operation given a larger count still writes an instruction of the
// right size and stack effect, with the count cut, and records the limit; the
// code is then unusable and the compiler raises SyntaxError with
// vd_emit_bc_limit_message at the node it was compiling. The emit pass itself
// refuses to finish with a recorded limit.
enum vd_emit_limit_t : uint8_t {
    VD_EMIT_LIMIT_NONE = 0,
    VD_EMIT_LIMIT_CALL_ARGS,   // more than 255 positional or 255 keyword arguments in one call
    VD_EMIT_LIMIT_UNPACK,      // more than 255 targets before or after the starred one
    VD_EMIT_LIMIT_CLOSED,      // a closure over more than 255 cells
    VD_EMIT_LIMIT_CELL_LOCAL,  // a local above 255 that must become a cell
    VD_EMIT_LIMIT_UNWIND,      // more than 127 handlers between a loop and its break or continue
};
constexpr size_t VD_EMIT_MAX_CALL_ARGS = 255;
constexpr size_t VD_EMIT_MAX_UNPACK_SIDE = 255;
constexpr size_t VD_EMIT_MAX_CLOSED = 255;
constexpr size_t VD_EMIT_MAX_CELL_LOCAL = 255;
constexpr size_t VD_EMIT_MAX_UNWIND = 127;

// State shared by the emitter across the scopes of one compilation.
struct vd_emit_common_t {
    uint8_t pass;
    uint16_t ct_cur_child;       // next child index of the scope being emitted
    vd_raw_code_t **children;    // that scope's child array (emit passes)
    vd_map_t qstr_map;           // qstr -> index in the module's qstr table
    vd_obj_list_t const_obj_list;  // the module's constant objects
};

// Enters the source file name as qstr index 0 and starts an empty constant list.
void vd_emit_common_init(vd_emit_common_t *emit_common, qstr source_file);
// The qstr's index in the module's table, assigned on first use.
size_t vd_emit_common_use_qstr(vd_emit_common_t *emit_common, qstr qst);
// The index of a strictly equal constant (same type; tuples item by item;
// floats and complex numbers by their bits, so 0.0 and -0.0 differ and a NaN
// matches itself), appended when there is none.
size_t vd_emit_common_use_const_obj(vd_emit_common_t *emit_common, vd_obj_t obj);
// Fills the context's qstr table (16-bit entries, in index order) and object
// table from what the compilation used.
void vd_emit_common_populate_module_context(vd_emit_common_t *emit_common, vd_module_context_t *context);

struct emit_t;

emit_t *vd_emit_bc_new(vd_emit_common_t *emit_common);
// The most labels any scope uses; before the stack-size pass of the first scope.
void vd_emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void vd_emit_bc_free(emit_t *emit);

void vd_emit_bc_start_pass(emit_t *emit, int pass, scope_t *scope);
// Only after a pass that compiled without error; the code of a failed pass is
// simply dropped. Returns false after an emit pass whose sizes changed: run the
// emit pass again. At the end of the final emit pass it raises RuntimeError
// "bytecode overflow" for a jump that does not fit, or SyntaxError for a
// recorded limit, and otherwise assigns the code to the scope's raw code.
bool vd_emit_bc_end_pass(emit_t *emit);
// The first limit an operation of this pass ran into, or VD_EMIT_LIMIT_NONE.
vd_emit_limit_t vd_emit_bc_limit_exceeded(const emit_t *emit);
vd_rom_error_text_t vd_emit_bc_limit_message(vd_emit_limit_t limit);

// The maximum simulated depth is kept in scope->stack_size.
void vd_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void vd_emit_bc_set_source_line(emit_t *emit, size_t line);

void vd_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void vd_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void vd_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void vd_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void vd_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void vd_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);

// Identifier operations by the identifier's kind in the scope: implicit globals
// through the NAME forms, explicit globals the GLOBAL forms, locals the fast
// forms, cells and free variables the DEREF forms.
struct vd_emit_method_table_id_ops_t {
    void (*local)(emit_t *emit, qstr qst, size_t local_num, int kind);
    void (*global)(emit_t *emit, qstr qst, int kind);
};
extern const vd_emit_method_table_id_ops_t vd_emit_bc_method_table_load_id_ops;
extern const vd_emit_method_table_id_ops_t vd_emit_bc_method_table_store_id_ops;
extern const vd_emit_method_table_id_ops_t vd_emit_bc_method_table_delete_id_ops;
void vd_emit_common_id_op(emit_t *emit, const vd_emit_method_table_id_ops_t *table, scope_t *scope, qstr qst);

void vd_emit_bc_label_assign(emit_t *emit, size_t label);
// False, None, True or `...`.
void vd_emit_bc_load_const_tok(emit_t *emit, vd_token_kind_t tok);
void vd_emit_bc_load_const_small_int(emit_t *emit, vd_int_t arg);
void vd_emit_bc_load_const_str(emit_t *emit, qstr qst);
void vd_emit_bc_load_const_obj(emit_t *emit, vd_obj_t obj);
void vd_emit_bc_load_null(emit_t *emit);
void vd_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void vd_emit_bc_load_build_class(emit_t *emit);
void vd_emit_bc_subscr(emit_t *emit, int kind);
void vd_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void vd_emit_bc_dup_top(emit_t *emit);
void vd_emit_bc_dup_top_two(emit_t *emit);
void vd_emit_bc_pop_top(emit_t *emit);
void vd_emit_bc_rot_two(emit_t *emit);
void vd_emit_bc_rot_three(emit_t *emit);
void vd_emit_bc_jump(emit_t *emit, size_t label);
void vd_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void vd_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
// except_depth: the handlers opened since the loop began.
void vd_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void vd_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
void vd_emit_bc_with_cleanup(emit_t *emit, size_t label);
void vd_emit_bc_end_finally(emit_t *emit);
void vd_emit_bc_get_iter(emit_t *emit, bool use_stack);
void vd_emit_bc_for_iter(emit_t *emit, size_t label);
void vd_emit_bc_for_iter_end(emit_t *emit);
void vd_emit_bc_pop_except_jump(emit_t *emit, size_t label);
void vd_emit_bc_unary_op(emit_t *emit, vd_unary_op_t op);
void vd_emit_bc_binary_op(emit_t *emit, vd_binary_op_t op);
void vd_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void vd_emit_bc_store_map(emit_t *emit);
// scope_kind: SCOPE_LIST_COMP, SCOPE_DICT_COMP or SCOPE_SET_COMP.
void vd_emit_bc_store_comp(emit_t *emit, int scope_kind, size_t collection_stack_index);
void vd_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void vd_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void vd_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void vd_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults);
void vd_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void vd_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void vd_emit_bc_return_value(emit_t *emit);
// n: 0 re-raise, 1 raise x, 2 raise x from y.
void vd_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void vd_emit_bc_yield(emit_t *emit, int kind);
void vd_emit_bc_import(emit_t *emit, qstr qst, int kind);
void vd_emit_bc_start_except_handler(emit_t *emit);
void vd_emit_bc_end_except_handler(emit_t *emit);
void vd_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block,
                                         size_t label_ret_unwind_jump);
