// The compiler: a parse tree in, raw code (bytecode per scope) or the module's
// function object out. It finds the scopes of the program, decides for every
// identifier whether it is global, local, cell or free, numbers the locals, and
// drives the bytecode emitter through its passes. Program errors become one
// SyntaxError with the line and scope where they were found.
#pragma once

#include <array>

#include "py/obj.h"
#include "py/bc.h"
#include "py/emitbc.h"
#include "py/emitglue.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/scope.h"

// Compiles the module in `parse_tree` and returns its function object (no
// parameters), with the current globals as the module's globals. The tree is
// freed in every outcome.
vd_obj_t vd_compile(vd_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// Compiles into raw code: the module scope's, with the code of every other
// scope among its descendants. The constant tables go to `context`, whose
// module part the caller fills. The tree is freed in every outcome.
vd_raw_code_t *vd_compile_to_raw_code(vd_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      vd_module_context_t *context);

// Looks on while compiling: called once per scope with VD_PASS_SCOPE when every
// identifier of every scope has its final kind and number, and after each later
// pass of a scope. For tools and tests (scope dumps, heap use); the compiler
// itself never needs one.
typedef void (*vd_compile_observer_t)(void *ctx, const scope_t *scope, int pass);
vd_raw_code_t *vd_compile_to_raw_code_observed(vd_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                               vd_module_context_t *context, vd_compile_observer_t observer,
                                               void *observer_ctx);

// --- shared by the compiler's files ----------------------------------------------------

// A class scope holds a name of its own and, under the same name, a free slot
// that only carries an enclosing function's cell on to its methods (class
// bodies are not visible to the functions defined in them). The slot comes
// after the class's own entry, so every lookup by name finds the class's.
constexpr uint8_t ID_FLAG_IS_PASS_THROUGH = 0x08;

// Label value of "not in a loop"; labels are numbered below VD_EMIT_BREAK_FROM_FOR.
constexpr uint16_t COMPILE_NO_LABEL = 0xffff;

// Kinds of c_assign.
enum assign_kind_t {
    ASSIGN_STORE = 0,
    ASSIGN_AUG_LOAD = 1,   // load the target of an augmented assignment, keeping what its store needs
    ASSIGN_AUG_STORE = 2,  // store the result of an augmented assignment
};

// One compilation, on the machine stack of vd_compile_to_raw_code.
struct compiler_t {
    uint8_t is_repl;
    uint8_t pass;       // VD_PASS_*
    uint8_t have_star;  // a bare or named `*` has been seen in the parameter list being processed

    vd_obj_t compile_error;  // the first error (a SyntaxError), or null
    size_t compile_error_line;
    size_t last_line;  // of the structure node dispatched last, for errors found at leaves

    size_t next_label;  // of the current scope
    uint16_t num_dict_params;
    uint16_t num_default_params;

    // The innermost loop; COMPILE_NO_LABEL outside loops. VD_EMIT_BREAK_FROM_FOR
    // in break_label: a `for` whose iterator occupies 4 stack slots.
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t cur_except_level;             // handler blocks open now
    uint16_t break_continue_except_level;  // ... when the innermost loop began
    // Stack slots a break or continue must drop before it leaves: the counter
    // (and end value) of `for ... in range(...)` loops whose `else` part is being
    // compiled, since the innermost loop began.
    uint16_t break_continue_extra_slots;

    scope_t *scope_head;  // every scope, in discovery order
    scope_t *scope_cur;
    emit_t *emit;
    vd_emit_common_t emit_common;

    vd_compile_observer_t observer;
    void *observer_ctx;
};

bool scope_is_comprehension(const scope_t *scope);
bool scope_is_function_like(const scope_t *scope);

// A new scope of `kind` defined by `pn`, with its raw code reserved.
scope_t *scope_new(scope_kind_t kind, vd_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);
// The scope's own entry for qst, or a new one of `kind` (check the kind to tell).
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind);
// The scope's own entry for qst (never a pass-through slot), or null.
id_info_t *scope_find(scope_t *scope, qstr qst);
// The entry through which qst is a cell or free variable of the scope, or null.
id_info_t *scope_find_closure_id(scope_t *scope, qstr qst);
// After a scope's pass: a name it uses without binding becomes free when an
// enclosing function binds it, and every scope in between passes it on.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
// Gives scope's parents what they need for scope to hold qst as free, up to the
// first one that binds it or already has it as cell or free.
void scope_close_over_in_parents(scope_t *scope, qstr qst);

// --- the compiler's own interface between compile.cpp and compile_expr.cpp ----------

// Scopes record how their code is made; bytecode is the only way.
constexpr uint16_t COMPILE_EMIT_BYTECODE = 1;

typedef void (*compile_function_t)(compiler_t *comp, vd_parse_node_struct_t *pns);
// One handler per rule id up to PN_const_object.
extern const std::array<compile_function_t, PN_const_object + 1> compile_function_table;

// Keeps the first error only, with the line of pn (or of the last structure
// node dispatched, for a leaf).
void compile_error_obj(compiler_t *comp, vd_parse_node_t pn, vd_obj_t exc);
void compile_syntax_error(compiler_t *comp, vd_parse_node_t pn, vd_rom_error_text_t msg);
void compile_check_emit_limit(compiler_t *comp, vd_parse_node_t pn);
size_t comp_next_label(compiler_t *comp);
scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, vd_parse_node_t pn, uint16_t emit_options);

// In the scope pass these record the identifier, later they emit by its kind.
void compile_load_id(compiler_t *comp, qstr qst);
void compile_store_id(compiler_t *comp, qstr qst);
void compile_delete_id(compiler_t *comp, qstr qst);
// What a store of qst in `scope` makes of the name there.
void compile_declare_binding(scope_t *scope, qstr qst);

void compile_node(compiler_t *comp, vd_parse_node_t pn);
void c_assign(compiler_t *comp, vd_parse_node_t pn, assign_kind_t kind);
void c_if_cond(compiler_t *comp, vd_parse_node_t pn, bool jump_if, size_t label);
void compile_increase_except_level(compiler_t *comp, size_t label, int kind);
void compile_decrease_except_level(compiler_t *comp);
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults,
                              vd_parse_node_t pn_err);
void compile_await(compiler_t *comp);

// Expressions (compile_expr.cpp).
void compile_atom_and_trailers(compiler_t *comp, vd_parse_node_t pn_atom, vd_parse_node_t *trailers, size_t n);
void compile_trailer_paren_helper(compiler_t *comp, vd_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra, vd_parse_node_t pn_err);
void compile_scope_comprehension(compiler_t *comp, scope_t *scope);
void compile_generic_all_nodes(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_generic_tuple(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_namedexpr(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_test_if_expr(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_lambdef(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_or_and_test(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_not_test_2(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_comparison(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_star_expr(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_binary_op(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_term(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_factor_2(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_power(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_atom_expr_await(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_atom_expr_normal(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_atom_paren(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_atom_bracket(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_atom_brace(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_trailer_paren(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_trailer_bracket(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_trailer_period(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_subscript(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_dictorsetmaker_item(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_yield_expr(compiler_t *comp, vd_parse_node_struct_t *pns);
void compile_const_object(compiler_t *comp, vd_parse_node_struct_t *pns);
