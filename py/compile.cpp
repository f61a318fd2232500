// The compiler proper: one handler per grammar rule, walked over each scope's
// tree once per pass. In the scope pass the handlers only record identifiers
// and create the scopes of nested definitions (kept in the blank slot of the
// defining node); in the later passes they drive the emitter, which lays out
// and writes the code. Statements and definitions are here, expressions in
// compile_expr.cpp, the scope tables in compile_scope.cpp.

#include "py/compile.h"

#include <cstring>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/vdstate.h"
#include "py/vstr.h"

// --- errors and labels ----------------------------------------------------------------

void compile_error_obj(compiler_t *comp, vd_parse_node_t pn, vd_obj_t exc) {
    // The first error wins. Handlers return nothing, so after a report several of them may run on
    // until the walk stops, and whatever they report then must not replace the cause.
    if (comp->compile_error != VD_OBJ_NULL) {
        return;
    }
    size_t line = vd_parse_node_is_struct(pn) ? vd_parse_node_struct(pn)->source_line : 0;
    comp->compile_error = exc;
    comp->compile_error_line = line != 0 ? line : comp->last_line;
}

// The test is repeated here, ahead of compile_error_obj, so that no exception object is allocated
// just to be dropped when an error is already held.
void compile_syntax_error(compiler_t *comp, vd_parse_node_t pn, vd_rom_error_text_t msg) {
    if (comp->compile_error == VD_OBJ_NULL) {
        compile_error_obj(comp, pn, vd_obj_new_exception_msg(&vd_type_SyntaxError, msg));
    }
}

// Reports a count that the code format keeps in 8 bits and that this pass
// exceeded: the emitter notes it, the node gives the line.
void compile_check_emit_limit(compiler_t *comp, vd_parse_node_t pn) {
    // The scope pass comes before the stack-size pass and lays out no code, so there is no count
    // to test yet.
    if (comp->pass < VD_PASS_STACK_SIZE) {
        return;
    }
    vd_emit_limit_t limit = vd_emit_bc_limit_exceeded(comp->emit);
    if (limit != VD_EMIT_LIMIT_NONE) {
        compile_syntax_error(comp, pn, vd_emit_bc_limit_message(limit));
    }
}

// Hands out label numbers in the order of the calls. compile_scope restarts them at 0 for each
// pass, so a handler must ask for the same labels in the same order in every pass: number 5 has to
// mean the same place throughout. compile_all also takes the highest count seen in the scope pass
// as the emitter's maximum, so a later pass must not ask for more.
size_t comp_next_label(compiler_t *comp) {
    // Bit 15 of a label marks a break out of a `for`, and 0xffff is no label.
    if (comp->next_label >= VD_EMIT_BREAK_FROM_FOR - 1 && comp->compile_error == VD_OBJ_NULL) {
        // With bit 15 as the mark, the highest usable label is 0x7ffe: 0x7fff with the mark set
        // would read as 0xffff, which is no label. The error is only recorded; a number still
        // comes back so that the caller can go on until the walk stops.
        compile_error_obj(comp, VD_PARSE_NODE_NULL,
                          vd_obj_new_exception_msg(&vd_type_RuntimeError, VD_ERROR_TEXT("bytecode overflow")));
    }
    return comp->next_label++;
}

// --- identifiers ------------------------------------------------------------------------

void compile_declare_binding(scope_t *scope, qstr qst) {
    // A binding decides a name that is undecided or has merely been read so far; a kind settled
    // earlier stays. In a function, `print(x)` and then `x = 1` first records x as an implicit
    // global and then turns it into a local, for the read as well, since the later passes see just
    // the final kind. After `global x` the same assignment leaves the name explicitly global.
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_UNDECIDED);
    if (id->kind == ID_INFO_KIND_UNDECIDED || id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        bool namespace_scope = scope->kind == SCOPE_MODULE || scope->kind == SCOPE_CLASS;
        id->kind = namespace_scope ? ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED : ID_INFO_KIND_LOCAL;
    }
}

void compile_load_id(compiler_t *comp, qstr qst) {
    // A read adds the name as an implicit global if the scope does not know it yet. That is
    // provisional: a later store in the same scope can make it a local, and compile_all looks for
    // it in the enclosing scopes once this scope's pass is over.
    if (comp->pass == VD_PASS_SCOPE) {
        scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    } else {
        vd_emit_common_id_op(comp->emit, &vd_emit_bc_method_table_load_id_ops, comp->scope_cur, qst);
    }
}

void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == VD_PASS_SCOPE) {
        compile_declare_binding(comp->scope_cur, qst);
    } else {
        vd_emit_common_id_op(comp->emit, &vd_emit_bc_method_table_store_id_ops, comp->scope_cur, qst);
    }
}

void compile_delete_id(compiler_t *comp, qstr qst) {
    // Deleting counts as binding, so `del x` in a function makes x a local of it just as an
    // assignment would.
    if (comp->pass == VD_PASS_SCOPE) {
        compile_declare_binding(comp->scope_cur, qst);
    } else {
        vd_emit_common_id_op(comp->emit, &vd_emit_bc_method_table_delete_id_ops, comp->scope_cur, qst);
    }
}

// Appends the new scope at the end of the list. compile_all walks that list while it grows, so a
// nested scope gets its scope pass after its parent's has finished. In `def f()` holding `def g():
// return x` and after it `x = 1`, x is therefore already known as a local of f when g is examined.
// Prepending would lose that order.
scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, vd_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope_t **link = &comp->scope_head;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = scope;
    return scope;
}

// --- the walk ----------------------------------------------------------------------------

void compile_node(compiler_t *comp, vd_parse_node_t pn) {
    // A null node stands for an optional part that is absent, such as a missing `else`. It
    // compiles to nothing, which lets handlers pass such parts on without testing them; where a
    // value must be on the stack, the handler has to push one itself.
    if (vd_parse_node_is_null(pn)) {
        return;
    }
    if (vd_parse_node_is_small_int(pn)) {
        vd_emit_bc_load_const_small_int(comp->emit, vd_parse_node_leaf_small_int(pn));
        return;
    }
    if (vd_parse_node_is_leaf(pn)) {
        uintptr_t arg = vd_parse_node_leaf_arg(pn);
        switch (vd_parse_node_leaf_kind(pn)) {
            case VD_PARSE_NODE_ID:
                compile_load_id(comp, arg);
                return;
            case VD_PARSE_NODE_STRING:
                vd_emit_bc_load_const_str(comp->emit, arg);
                return;
            case VD_PARSE_NODE_TOKEN:
                // A newline leaf is an empty statement and leaves nothing on the stack; another
                // token that gets here is loaded as a constant value.
                if (arg != VD_TOKEN_NEWLINE) {
                    vd_emit_bc_load_const_tok(comp->emit, (vd_token_kind_t)arg);
                }
                return;
            default:
                vd_fatal_error("compiler: unknown leaf");
        }
    }
    vd_parse_node_struct_t *pns = vd_parse_node_struct(pn);
    // Nodes without a line of their own leave `last_line` alone, so errors found in them are
    // reported at the nearest line seen before.
    if (pns->source_line != 0) {
        comp->last_line = pns->source_line;
    }
    vd_emit_bc_set_source_line(comp->emit, pns->source_line);
    size_t kind = vd_parse_node_struct_kind(pns);
    // The table ends at const_object. Rules numbered above it, such as the parts of a parameter
    // list, are taken apart by the handler of an enclosing node and must not be passed here, as
    // the index would run past the table.
    if (kind > PN_const_object) {
        vd_fatal_error("compiler: node without a handler");
    }
    compile_function_table[kind](comp, pns);
}

// Compiles the children in order and stops at the first error. Since handlers return void,
// `compile_error` is the signal that ends the walk, here at the level of statement lists.
void compile_generic_all_nodes(compiler_t *comp, vd_parse_node_struct_t *pns) {
    size_t n = vd_parse_node_struct_num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (comp->compile_error != VD_OBJ_NULL) {
            break;
        }
    }
}

// --- exception levels and loops ------------------------------------------------------------

void compile_increase_except_level(compiler_t *comp, size_t label, int kind) {
    // Opens a handler block whose code starts at `label`. The scope keeps the deepest level
    // reached as the size of its exception stack: a `with` inside a `try` makes it at least 2. A
    // compile_decrease_except_level must follow on the path that completes the statement.
    vd_emit_bc_setup_block(comp->emit, label, kind);
    comp->cur_except_level++;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

// Closes the innermost block with END_FINALLY, which acts on what the handler leaves on the stack:
// None goes on, an exception is raised again. A level of 0 here means that a handler failed to
// pair its calls, which is a fault of the compiler and not of the program.
void compile_decrease_except_level(compiler_t *comp) {
    if (comp->cur_except_level == 0) {
        vd_fatal_error("compiler: handler level below 0");
    }
    comp->cur_except_level--;
    vd_emit_bc_end_finally(comp->emit);
}

namespace {
// The loop that break and continue refer to, saved while an inner one is compiled.
struct loop_state_t {
    // May carry the VD_EMIT_BREAK_FROM_FOR bit, which tells the emitter that a break has an
    // iterator to drop.
    uint16_t break_label;
    uint16_t continue_label;
    // The handler level on entry to the loop. The current level minus this one is the number of
    // handlers that a break or continue has to unwind.
    uint16_t except_level;
    // Stack values to pop before the jump. Above 0 in the `else` part of a range loop, whose
    // counter lies on top of whatever the outer loop's labels expect.
    uint16_t extra_slots;
};
}  // namespace

// Makes the new loop the target of break and continue, and returns the outer one for the caller to
// keep in a local variable, so nesting needs no stack of its own. The caller gives it back to
// compile_leave_loop before it compiles the loop's `else` part, where a break refers to the outer
// loop again.
static loop_state_t compile_enter_loop(compiler_t *comp, size_t break_label, size_t continue_label) {
    loop_state_t old = {comp->break_label, comp->continue_label, comp->break_continue_except_level,
                        comp->break_continue_extra_slots};
    comp->break_label = (uint16_t)break_label;
    comp->continue_label = (uint16_t)continue_label;
    comp->break_continue_except_level = comp->cur_except_level;
    comp->break_continue_extra_slots = 0;
    return old;
}

static void compile_leave_loop(compiler_t *comp, const loop_state_t *old) {
    comp->break_label = old->break_label;
    comp->continue_label = old->continue_label;
    comp->break_continue_except_level = old->except_level;
    comp->break_continue_extra_slots = old->extra_slots;
}

// --- conditions -----------------------------------------------------------------------------

void c_if_cond(compiler_t *comp, vd_parse_node_t pn, bool jump_if, size_t label) {
    // Emits code that goes to `label` when the truth of the condition equals `jump_if` and falls
    // through otherwise, leaving nothing on the stack. For a constant the outcome is known now, so
    // there is either a plain jump or no code.
    if (vd_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            vd_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (vd_parse_node_is_const_true(pn)) {
        if (jump_if) {
            vd_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (vd_parse_node_is_struct(pn)) {
        vd_parse_node_struct_t *pns = vd_parse_node_struct(pn);
        size_t kind = vd_parse_node_struct_kind(pns);
        size_t n = vd_parse_node_struct_num_nodes(pns);
        if (kind == PN_or_test || kind == PN_and_test) {
            // `a or b` is true as soon as one operand is; `a and b` false as
            // soon as one is.
            bool short_circuit_on = kind == PN_or_test;
            // When the deciding value is also the one that jumps, each operand can go straight to
            // `label`. `if a and b:` asks for a jump on false, and one false operand settles an
            // `and`, so a and b are both tested with a jump on false.
            if (jump_if == short_circuit_on) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // Here the deciding value means falling through. For `if a or b:`, which jumps to
                // `label` on false, a true a goes to `label_done`, just past the test, and b alone
                // is tested with the jump to `label`. With n operands the first n - 1 may leave
                // early and the last one decides.
                size_t label_done = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], short_circuit_on, label_done);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                vd_emit_bc_label_assign(comp->emit, label_done);
            }
            return;
        }
        // `not` inverts the sense of the jump, so no instruction computes the negated value.
        if (kind == PN_not_test_2) {
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    vd_emit_bc_pop_jump_if(comp->emit, jump_if, label);
}

// --- assignment targets ----------------------------------------------------------------------

static void c_assign_tuple(compiler_t *comp, vd_parse_node_t pn_err, size_t n, vd_parse_node_t *nodes) {
    // SIZE_MAX stands for no starred target. The search runs before anything is emitted, because
    // the choice of the unpack instruction depends on it.
    size_t star_index = SIZE_MAX;
    for (size_t i = 0; i < n; i++) {
        if (vd_parse_node_is_struct_kind(nodes[i], PN_star_expr)) {
            if (star_index != SIZE_MAX) {
                compile_syntax_error(comp, nodes[i], VD_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star_index = i;
        }
    }
    if (star_index == SIZE_MAX) {
        vd_emit_bc_unpack_sequence(comp->emit, n);
    } else {
        // The counts are the targets before and after the star. `a, *b, c, d` has n = 4 and the
        // star at index 1, so 1 value goes before it and 4 - 1 - 1 = 2 after it. The code format
        // bounds both counts, hence the check that follows.
        vd_emit_bc_unpack_ex(comp->emit, star_index, n - 1 - star_index);
        compile_check_emit_limit(comp, pn_err);
    }
    // Targets are stored from the left, each taking the value then on top, and a nested target
    // unpacks its own value in turn. The star node itself is no target, so its operand is passed
    // on.
    for (size_t i = 0; i < n; i++) {
        if (i == star_index) {
            c_assign(comp, vd_parse_node_struct(nodes[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes[i], ASSIGN_STORE);
        }
    }
}

// The items of a parenthesised or bracketed display as targets.
static void c_assign_testlist_comp(compiler_t *comp, vd_parse_node_struct_t *pns) {
    size_t n = vd_parse_node_struct_num_nodes(pns);
    // Two nodes with a `comp_for` as the second are a comprehension or generator expression, which
    // has the same outer node as a list of two items.
    if (n == 2 && vd_parse_node_is_struct_kind(pns->nodes[1], PN_comp_for)) {
        compile_syntax_error(comp, (vd_parse_node_t)pns, VD_ERROR_TEXT("can't assign to expression"));
        return;
    }
    c_assign_tuple(comp, (vd_parse_node_t)pns, n, pns->nodes);
}

// obj.attr or obj[index]: the object with every trailer but the last, then
// the store. An augmented store finds the object (and index) left on the stack
// by its load.
static void c_assign_atom_expr(compiler_t *comp, vd_parse_node_struct_t *pns, assign_kind_t kind) {
    vd_parse_node_t *trailers;
    size_t n = vd_parse_node_extract_list(&pns->nodes[1], PN_atom_expr_trailers, &trailers);
    vd_parse_node_t last = trailers[n - 1];
    if (vd_parse_node_is_struct_kind(last, PN_trailer_bracket)) {
        // The stack holds obj, index, result, with the top on the right, while the store wants the
        // value lowest. One ROT_THREE gives result, obj, index, the same layout that a plain
        // assignment builds, so both forms share one store instruction.
        if (kind == ASSIGN_AUG_STORE) {
            vd_emit_bc_rot_three(comp->emit);
            vd_emit_bc_subscr(comp->emit, VD_EMIT_SUBSCR_STORE);
            return;
        }
        compile_atom_and_trailers(comp, pns->nodes[0], trailers, n - 1);
        compile_node(comp, vd_parse_node_struct(last)->nodes[0]);
        // The object and index are duplicated so that the load consumes one pair and leaves the
        // other for the store: obj, index, obj, index becomes obj, index, value. Neither
        // expression is evaluated twice.
        if (kind == ASSIGN_AUG_LOAD) {
            vd_emit_bc_dup_top_two(comp->emit);
            vd_emit_bc_subscr(comp->emit, VD_EMIT_SUBSCR_LOAD);
        } else {
            vd_emit_bc_subscr(comp->emit, VD_EMIT_SUBSCR_STORE);
        }
        return;
    }
    if (vd_parse_node_is_struct_kind(last, PN_trailer_period)) {
        qstr attr = vd_parse_node_leaf_arg(vd_parse_node_struct(last)->nodes[0]);
        // As with the index form, but with one value less: obj, result becomes result, obj.
        if (kind == ASSIGN_AUG_STORE) {
            vd_emit_bc_rot_two(comp->emit);
            vd_emit_bc_attr(comp->emit, attr, VD_EMIT_ATTR_STORE);
            return;
        }
        compile_atom_and_trailers(comp, pns->nodes[0], trailers, n - 1);
        if (kind == ASSIGN_AUG_LOAD) {
            vd_emit_bc_dup_top(comp->emit);
            vd_emit_bc_attr(comp->emit, attr, VD_EMIT_ATTR_LOAD);
        } else {
            vd_emit_bc_attr(comp->emit, attr, VD_EMIT_ATTR_STORE);
        }
        return;
    }
    // What remains is a call as the last trailer, as in `f() = 1`.
    compile_syntax_error(comp, (vd_parse_node_t)pns, VD_ERROR_TEXT("can't assign to expression"));
}

// Compiles a target in one of three ways. ASSIGN_STORE takes the value on top of the stack and
// stores it. An augmented assignment calls this twice around its right-hand side: ASSIGN_AUG_LOAD
// pushes the current value and leaves what the store will need, and ASSIGN_AUG_STORE uses it up.
// Lists of targets accept the plain store alone, so `a, b += 1` ends at the error below.
void c_assign(compiler_t *comp, vd_parse_node_t pn, assign_kind_t kind) {
    if (vd_parse_node_is_id(pn)) {
        qstr qst = vd_parse_node_leaf_arg(pn);
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, qst);
        } else {
            compile_store_id(comp, qst);
        }
        return;
    }
    if (vd_parse_node_is_struct(pn)) {
        vd_parse_node_struct_t *pns = vd_parse_node_struct(pn);
        switch (vd_parse_node_struct_kind(pns)) {
            case PN_atom_expr_normal:
                c_assign_atom_expr(comp, pns, kind);
                return;
            case PN_testlist_star_expr:
            case PN_exprlist:
                if (kind != ASSIGN_STORE) {
                    break;
                }
                c_assign_tuple(comp, pn, vd_parse_node_struct_num_nodes(pns), pns->nodes);
                return;
            case PN_atom_paren:
                if (kind != ASSIGN_STORE) {
                    break;
                }
                // `() = v` is legal and unpacks into no targets, which still emits the unpack
                // instruction for a count of 0.
                if (vd_parse_node_is_null(pns->nodes[0])) {
                    c_assign_tuple(comp, pn, 0, nullptr);
                    return;
                }
                if (vd_parse_node_is_struct_kind(pns->nodes[0], PN_testlist_comp)) {
                    c_assign_testlist_comp(comp, vd_parse_node_struct(pns->nodes[0]));
                    return;
                }
                break;
            case PN_atom_bracket:
                if (kind != ASSIGN_STORE) {
                    break;
                }
                if (vd_parse_node_is_null(pns->nodes[0])) {
                    c_assign_tuple(comp, pn, 0, nullptr);
                } else if (vd_parse_node_is_struct_kind(pns->nodes[0], PN_testlist_comp)) {
                    c_assign_testlist_comp(comp, vd_parse_node_struct(pns->nodes[0]));
                } else {
                    // Brackets around one target make a list of one: `[a] = v` unpacks v as a
                    // sequence of one item and does not store v itself.
                    c_assign_tuple(comp, pn, 1, &pns->nodes[0]);
                }
                return;
            default:
                break;
        }
    }
    compile_syntax_error(comp, pn, VD_ERROR_TEXT("can't assign to expression"));
}

// Emits the deletion of one target and calls itself for the items of nested lists, so `del a, (b,
// c[0])` becomes three deletions from left to right. Shapes it does not recognise run on to the
// error at the end.
static void c_del_stmt(compiler_t *comp, vd_parse_node_t pn) {
    if (vd_parse_node_is_id(pn)) {
        compile_delete_id(comp, vd_parse_node_leaf_arg(pn));
        return;
    }
    if (vd_parse_node_is_struct(pn)) {
        vd_parse_node_struct_t *pns = vd_parse_node_struct(pn);
        size_t kind = vd_parse_node_struct_kind(pns);
        if (kind == PN_atom_expr_normal) {
            vd_parse_node_t *trailers;
            size_t n = vd_parse_node_extract_list(&pns->nodes[1], PN_atom_expr_trailers, &trailers);
            vd_parse_node_t last = trailers[n - 1];
            if (vd_parse_node_is_struct_kind(last, PN_trailer_bracket)) {
                // As for a store, the object is compiled with all trailers but the last, and that
                // last one is what gets deleted: `del a.b[0]` loads a.b and deletes the item 0
                // from it.
                compile_atom_and_trailers(comp, pns->nodes[0], trailers, n - 1);
                compile_node(comp, vd_parse_node_struct(last)->nodes[0]);
                vd_emit_bc_subscr(comp->emit, VD_EMIT_SUBSCR_DELETE);
                return;
            }
            if (vd_parse_node_is_struct_kind(last, PN_trailer_period)) {
                compile_atom_and_trailers(comp, pns->nodes[0], trailers, n - 1);
                vd_emit_bc_attr(comp->emit, vd_parse_node_leaf_arg(vd_parse_node_struct(last)->nodes[0]),
                                VD_EMIT_ATTR_DELETE);
                return;
            }
        } else if (kind == PN_atom_paren || kind == PN_atom_bracket) {
            vd_parse_node_t pn_items = pns->nodes[0];
            if (vd_parse_node_is_null(pn_items)) {
                return;  // `del ()` and `del []` delete nothing
            }
            if (!vd_parse_node_is_struct_kind(pn_items, PN_testlist_comp)) {
                if (kind == PN_atom_bracket) {
                    c_del_stmt(comp, pn_items);
                    return;
                }
            } else {
                vd_parse_node_struct_t *pns_items = vd_parse_node_struct(pn_items);
                size_t n = vd_parse_node_struct_num_nodes(pns_items);
                // A comprehension is not a list of targets; it skips the loop and reaches the
                // error.
                if (!(n == 2 && vd_parse_node_is_struct_kind(pns_items->nodes[1], PN_comp_for))) {
                    for (size_t i = 0; i < n; i++) {
                        c_del_stmt(comp, pns_items->nodes[i]);
                    }
                    return;
                }
            }
        } else if (kind == PN_exprlist) {
            for (size_t i = 0; i < vd_parse_node_struct_num_nodes(pns); i++) {
                c_del_stmt(comp, pns->nodes[i]);
            }
            return;
        }
    }
    compile_syntax_error(comp, pn, VD_ERROR_TEXT("can't delete expression"));
}

static void compile_del_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t *nodes;
    // The extraction gives a uniform view of a list node: n items for a node of the named rule,
    // one for a lone node, none for a null. Callers thus need no separate case for `del x`.
    size_t n = vd_parse_node_extract_list(&pns->nodes[0], PN_exprlist, &nodes);
    for (size_t i = 0; i < n; i++) {
        c_del_stmt(comp, nodes[i]);
    }
}

// --- functions, lambdas and classes --------------------------------------------------------

// Makes the function of `this_scope` from the current scope: closed over the
// cells it needs, with the defaults already on the stack.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults,
                              vd_parse_node_t pn_err) {
    // The flag and the count of defaults are noted in the new scope while its parent is being
    // compiled. The parent comes first in the scope list, so both are set before the new scope's
    // own passes run.
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= VD_SCOPE_FLAG_DEFKWARGS;
    }
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;
    size_t n_closed = 0;
    scope_t *scope = comp->scope_cur;
    // A module has no cells, since its names live in a dictionary, so a function made there is not
    // closed over anything.
    if (scope->kind != SCOPE_MODULE) {
        // In this scope's identifier order: the new scope numbers its free
        // variables in the same order.
        for (size_t i = 0; i < scope->id_info_len; i++) {
            const id_info_t *id = &scope->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            // With parent names a (cell), b (local), c (cell), and an inner function that uses c
            // and a, the cells are pushed as a, c. scope_compute_things walks the same list and
            // gives a number 0 and c number 1. Changing the order in one place without the other
            // would hand the function the wrong cells.
            const id_info_t *inner = scope_find_closure_id(this_scope, id->qst);
            if (inner != nullptr && inner->kind == ID_INFO_KIND_FREE) {
                // The cell itself, not its contents.
                vd_emit_bc_load_local(comp->emit, id->qst, id->local_num, VD_EMIT_IDOP_LOCAL_FAST);
                n_closed++;
            }
        }
    }
    if (n_closed == 0) {
        vd_emit_bc_make_function(comp->emit, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        // The number of cells is a count that the code format limits, unlike in the plain form
        // above, so it is checked right after being emitted.
        vd_emit_bc_make_closure(comp->emit, this_scope, n_closed, n_pos_defaults, n_kw_defaults);
        compile_check_emit_limit(comp, pn_err);
    }
}

namespace {
// The counters of one parameter list: whether a `*` has been passed, how many keyword-only
// parameters have defaults, and how many positional ones do.
struct param_state_t {
    bool have_star;
    uint16_t num_dict_params;
    uint16_t num_default_params;
};
}  // namespace

// A parameter as the defining scope sees it: its default, if any, is evaluated
// here, positional defaults pushed one by one, keyword-only ones stored into a
// dictionary made at the first of them.
static void compile_funcdef_lambdef_param(compiler_t *comp, vd_parse_node_t pn) {
    // A `*` entry, bare or named, has no default. It changes how the entries after it are treated.
    if (vd_parse_node_is_struct_kind(pn, PN_typedargslist_star) ||
        vd_parse_node_is_struct_kind(pn, PN_varargslist_star)) {
        comp->have_star = true;
        return;
    }
    if (vd_parse_node_is_struct_kind(pn, PN_typedargslist_dbl_star) ||
        vd_parse_node_is_struct_kind(pn, PN_varargslist_dbl_star)) {
        return;
    }
    vd_parse_node_t pn_id = pn;
    vd_parse_node_t pn_equal = VD_PARSE_NODE_NULL;
    // The two grammars differ in where the default lies: node 2 in a `def` parameter, node 1 in a
    // `lambda` one. Node 0 is the name in both.
    if (vd_parse_node_is_struct_kind(pn, PN_typedargslist_name)) {
        pn_id = vd_parse_node_struct(pn)->nodes[0];
        pn_equal = vd_parse_node_struct(pn)->nodes[2];
    } else if (vd_parse_node_is_struct_kind(pn, PN_varargslist_name)) {
        pn_id = vd_parse_node_struct(pn)->nodes[0];
        pn_equal = vd_parse_node_struct(pn)->nodes[1];
    }
    if (vd_parse_node_is_null(pn_equal)) {
        // The rule holds for positional parameters alone: `def f(a=1, b)` is refused, while `def
        // f(*, a=1, b)` is fine, since keyword-only parameters are not filled by position.
        if (!comp->have_star && comp->num_default_params > 0) {
            compile_syntax_error(comp, pn, VD_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (!comp->have_star) {
        comp->num_default_params++;
        compile_node(comp, pn_equal);
        return;
    }
    // The first keyword-only default closes the positional ones into a tuple, or a null when there
    // are none, before the dictionary goes on top. `def f(a=1, *, b=2)` pushes 1, builds (1,),
    // starts an empty map, and then stores 2 under 'b', ending with (1,), {'b': 2}.
    if (comp->num_dict_params == 0) {
        if (comp->num_default_params == 0) {
            vd_emit_bc_load_null(comp->emit);
        } else {
            vd_emit_bc_build(comp->emit, comp->num_default_params, VD_EMIT_BUILD_TUPLE);
        }
        vd_emit_bc_build(comp->emit, 0, VD_EMIT_BUILD_MAP);
    }
    comp->num_dict_params++;
    compile_node(comp, pn_equal);
    vd_emit_bc_load_const_str(comp->emit, vd_parse_node_leaf_arg(pn_id));
    vd_emit_bc_store_map(comp->emit);
}

// Leaves the defaults on the stack as the make-function instructions want
// them. A default may itself define a lambda with defaults, so the counters of
// the list being processed are saved around it.
static bool compile_defaults(compiler_t *comp, vd_parse_node_t pn_params, size_t list_kind, size_t *n_pos_defaults,
                             size_t *n_kw_defaults) {
    param_state_t saved = {comp->have_star != 0, comp->num_dict_params, comp->num_default_params};
    // These fields belong to the compiler and not to the call, so they start from 0 for this list;
    // a value left from an enclosing list would be counted as a default of this one.
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    vd_parse_node_t *params;
    size_t n = vd_parse_node_extract_list(&pn_params, list_kind, &params);
    for (size_t i = 0; i < n && comp->compile_error == VD_OBJ_NULL; i++) {
        compile_funcdef_lambdef_param(comp, params[i]);
    }
    *n_pos_defaults = comp->num_default_params;
    *n_kw_defaults = comp->num_dict_params;
    // No keyword-only default has closed the tuple, so it is built here with a null in place of
    // the dictionary: `def f(a=1, b=2)` ends with (1, 2), null. With neither kind of default
    // nothing is pushed, and the two zero counts say so.
    if (*n_pos_defaults > 0 && *n_kw_defaults == 0) {
        vd_emit_bc_build(comp->emit, *n_pos_defaults, VD_EMIT_BUILD_TUPLE);
        vd_emit_bc_load_null(comp->emit);
    }
    comp->have_star = saved.have_star;
    comp->num_dict_params = saved.num_dict_params;
    comp->num_default_params = saved.num_default_params;
    return comp->compile_error == VD_OBJ_NULL;
}

// Makes the function of a `def` (not yet stored) and returns its name.
static qstr compile_funcdef_helper(compiler_t *comp, vd_parse_node_struct_t *pns, uint16_t emit_options,
                                   bool is_async) {
    // The defaults come first because they are evaluated in the enclosing scope when the `def`
    // runs. If one of them is in error, no scope is created for the function.
    qstr name = vd_parse_node_leaf_arg(pns->nodes[0]);
    size_t n_pos_defaults, n_kw_defaults;
    if (!compile_defaults(comp, pns->nodes[1], PN_typedargslist, &n_pos_defaults, &n_kw_defaults)) {
        return name;
    }
    // The scope is created once, in the scope pass, and its pointer kept in the definition's spare
    // node. Later passes read it back from there; creating it again would put a second copy on the
    // list.
    if (comp->pass == VD_PASS_SCOPE) {
        scope_t *scope = scope_new_and_link(comp, SCOPE_FUNCTION, (vd_parse_node_t)pns, emit_options);
        // The flags must be set now, before the body's own scope pass: compile_async_stmt looks at
        // the generator flag to accept `async for` and `async with`.
        if (is_async) {
            scope->scope_flags |= VD_SCOPE_FLAG_GENERATOR | VD_SCOPE_FLAG_ASYNC;
        }
        pns->nodes[4] = (vd_parse_node_t)scope;
    }
    scope_t *scope = (scope_t *)pns->nodes[4];
    if (scope != nullptr) {
        close_over_variables_etc(comp, scope, n_pos_defaults, n_kw_defaults, (vd_parse_node_t)pns);
    }
    return name;
}

static void compile_funcdef(compiler_t *comp, vd_parse_node_struct_t *pns) {
    qstr name = compile_funcdef_helper(comp, pns, COMPILE_EMIT_BYTECODE, false);
    compile_store_id(comp, name);
}

// Works like compile_funcdef_helper, with the spare slot at node 2. A lambda is an expression, so
// the function stays on the stack as its value and nothing is stored.
void compile_lambdef(compiler_t *comp, vd_parse_node_struct_t *pns) {
    size_t n_pos_defaults, n_kw_defaults;
    if (!compile_defaults(comp, pns->nodes[0], PN_varargslist, &n_pos_defaults, &n_kw_defaults)) {
        return;
    }
    if (comp->pass == VD_PASS_SCOPE) {
        pns->nodes[2] =
            (vd_parse_node_t)scope_new_and_link(comp, SCOPE_LAMBDA, (vd_parse_node_t)pns, COMPILE_EMIT_BYTECODE);
    }
    scope_t *scope = (scope_t *)pns->nodes[2];
    if (scope != nullptr) {
        close_over_variables_etc(comp, scope, n_pos_defaults, n_kw_defaults, (vd_parse_node_t)pns);
    }
}

// Makes the class (not yet stored) and returns its name.
static qstr compile_classdef_helper(compiler_t *comp, vd_parse_node_struct_t *pns, uint16_t emit_options) {
    if (comp->pass == VD_PASS_SCOPE) {
        pns->nodes[3] = (vd_parse_node_t)scope_new_and_link(comp, SCOPE_CLASS, (vd_parse_node_t)pns, emit_options);
    }
    scope_t *scope = (scope_t *)pns->nodes[3];
    // Builds the call that makes the class: the class builder, the body as a function, the name as
    // a string, then whatever stands in the parentheses. `class C(B):` thus calls with three
    // positional arguments: body, 'C' and B.
    vd_emit_bc_load_build_class(comp->emit);
    close_over_variables_etc(comp, scope, 0, 0, (vd_parse_node_t)pns);
    vd_emit_bc_load_const_str(comp->emit, scope->simple_name);
    // `class C():` keeps its empty parentheses as a node of their own.
    vd_parse_node_t pn_args = pns->nodes[1];
    if (vd_parse_node_is_struct_kind(pn_args, PN_classdef_2)) {
        pn_args = vd_parse_node_struct(pn_args)->nodes[0];
    }
    // The body function and the name come first.
    compile_trailer_paren_helper(comp, pn_args, false, 2, (vd_parse_node_t)pns);
    return scope->simple_name;
}

static void compile_classdef(compiler_t *comp, vd_parse_node_struct_t *pns) {
    compile_store_id(comp, compile_classdef_helper(comp, pns, COMPILE_EMIT_BYTECODE));
}

// Evaluates the decorators from the top down, makes the function or class, applies the decorators
// to it and stores the result under the definition's name. The name is not bound to the
// undecorated object in between.
static void compile_decorated(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t *decorators;
    size_t n = vd_parse_node_extract_list(&pns->nodes[0], PN_decorators, &decorators);
    uint16_t emit_options = COMPILE_EMIT_BYTECODE;
    size_t n_built_in = 0;
    for (size_t i = 0; i < n; i++) {
        vd_parse_node_struct_t *pns_dec = vd_parse_node_struct(decorators[i]);
        vd_parse_node_t *names;
        size_t n_names = vd_parse_node_extract_list(&pns_dec->nodes[0], PN_dotted_name, &names);
        // This name is handled by the compiler: it leaves nothing on the stack and is counted in
        // `n_built_in`, so that no call is emitted for it at the end.
        if (vd_parse_node_leaf_arg(names[0]) == VD_QSTR_vandric) {
            // Chooses how the code is made; the only choice is bytecode.
            n_built_in++;
            if (n_names != 2 || !vd_parse_node_is_null(pns_dec->nodes[1]) ||
                vd_parse_node_leaf_arg(names[1]) != VD_QSTR_bytecode) {
                compile_syntax_error(comp, decorators[i], VD_ERROR_TEXT("invalid vandric decorator"));
                return;
            }
            emit_options = COMPILE_EMIT_BYTECODE;
            continue;
        }
        compile_node(comp, names[0]);
        for (size_t j = 1; j < n_names; j++) {
            vd_emit_bc_attr(comp->emit, vd_parse_node_leaf_arg(names[j]), VD_EMIT_ATTR_LOAD);
        }
        // The arguments of the decorator, if it has any. `@a` has a null node here and stays the
        // plain value a, while `@a(1)` is called now and its result is the decorator.
        compile_node(comp, pns_dec->nodes[1]);
    }

    vd_parse_node_struct_t *pns_body = vd_parse_node_struct(pns->nodes[1]);
    qstr name;
    switch (vd_parse_node_struct_kind(pns_body)) {
        case PN_classdef:
            name = compile_classdef_helper(comp, pns_body, emit_options);
            break;
        case PN_funcdef:
            name = compile_funcdef_helper(comp, pns_body, emit_options, false);
            break;
        // The function lies one level deeper here, inside the async node, and is made with the
        // async flag set.
        default:  // async_funcdef
            name = compile_funcdef_helper(comp, vd_parse_node_struct(pns_body->nodes[0]), emit_options, true);
            break;
    }
    // One call with one argument per decorator, innermost first. For `@a` above `@b` the stack is
    // a, b, f; the first call leaves a, b(f) and the second a(b(f)).
    for (size_t i = 0; i < n - n_built_in; i++) {
        vd_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    compile_store_id(comp, name);
}

// --- simple statements -------------------------------------------------------------------------

static void compile_expr_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t pn_lhs = pns->nodes[0];
    vd_parse_node_t pn_rhs = pns->nodes[1];
    if (vd_parse_node_is_null(pn_rhs)) {
        // At the prompt, an expression statement at module level hands its value to
        // `__repl_print__`. Inside functions and classes the value is dropped as usual.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            vd_emit_bc_load_global(comp->emit, VD_QSTR___repl_print__, VD_EMIT_IDOP_GLOBAL_GLOBAL);
            compile_node(comp, pn_lhs);
            vd_emit_bc_call_function(comp->emit, 1, 0, 0);
            vd_emit_bc_pop_top(comp->emit);
        } else if (!vd_parse_node_is_const(pn_lhs)) {
            // A constant on its own, such as a docstring, has no effect and gets no code. Other
            // expressions are evaluated for what they do, and the result is popped to keep the
            // stack level between statements.
            compile_node(comp, pn_lhs);
            vd_emit_bc_pop_top(comp->emit);
        }
        return;
    }

    if (vd_parse_node_is_struct_kind(pn_rhs, PN_annassign)) {
        vd_parse_node_struct_t *pns_ann = vd_parse_node_struct(pn_rhs);
        if (vd_parse_node_is_null(pns_ann->nodes[1])) {
            // `x: T` alone makes x a local of a function and does nothing else.
            if (comp->pass == VD_PASS_SCOPE && comp->scope_cur->kind == SCOPE_FUNCTION && vd_parse_node_is_id(pn_lhs)) {
                compile_declare_binding(comp->scope_cur, vd_parse_node_leaf_arg(pn_lhs));
            }
            return;
        }
        // With a value, `x: T = v` compiles as `x = v`; the annotation itself is not evaluated.
        compile_node(comp, pns_ann->nodes[1]);
        c_assign(comp, pn_lhs, ASSIGN_STORE);
        return;
    }

    if (vd_parse_node_is_struct_kind(pn_rhs, PN_expr_stmt_augassign)) {
        vd_parse_node_struct_t *pns_aug = vd_parse_node_struct(pn_rhs);
        // The target is compiled before and after the operand. For `o[i] += v` the load leaves o,
        // i, value, the operand and the operator turn that into o, i, result, and the store takes
        // all three.
        c_assign(comp, pn_lhs, ASSIGN_AUG_LOAD);
        compile_node(comp, pns_aug->nodes[1]);
        // `|=` .. `**=` are the in-place operators, in token order.
        size_t tok = vd_parse_node_leaf_arg(pns_aug->nodes[0]);
        // The subtraction shifts the token number by the fixed distance between the two
        // enumerations, so the token k places after `|=` gives the operator k places after
        // INPLACE_OR. Both lists must keep the same order; a new entry in just one of them breaks
        // the mapping.
        vd_emit_bc_binary_op(
            comp->emit, (vd_binary_op_t)(tok - ((size_t)VD_TOKEN_DEL_PIPE_EQUAL - (size_t)VD_BINARY_OP_INPLACE_OR)));
        c_assign(comp, pn_lhs, ASSIGN_AUG_STORE);
        return;
    }

    if (vd_parse_node_is_struct_kind(pn_rhs, PN_expr_stmt_assign_list)) {
        // a = b = v: the value once, a copy per further target, targets from the left.
        vd_parse_node_struct_t *pns_list = vd_parse_node_struct(pn_rhs);
        // For `a = b = c = v` the left side is a and the list holds b, c, v, so n = 3: v is
        // evaluated once and duplicated twice, and the three stores use up the three values.
        size_t n = vd_parse_node_struct_num_nodes(pns_list);
        compile_node(comp, pns_list->nodes[n - 1]);
        for (size_t i = 0; i + 1 < n; i++) {
            vd_emit_bc_dup_top(comp->emit);
        }
        c_assign(comp, pn_lhs, ASSIGN_STORE);
        for (size_t i = 0; i + 1 < n; i++) {
            c_assign(comp, pns_list->nodes[i], ASSIGN_STORE);
        }
        return;
    }

    // a, b = c, d swaps on the stack without building a tuple.
    if (vd_parse_node_is_struct_kind(pn_lhs, PN_testlist_star_expr) &&
        vd_parse_node_is_struct_kind(pn_rhs, PN_testlist_star_expr)) {
        vd_parse_node_struct_t *pns_lhs = vd_parse_node_struct(pn_lhs);
        vd_parse_node_struct_t *pns_rhs = vd_parse_node_struct(pn_rhs);
        // Exactly two plain items on both sides; a star or another count goes the general way,
        // through a tuple and an unpack.
        if (vd_parse_node_struct_num_nodes(pns_lhs) == 2 && vd_parse_node_struct_num_nodes(pns_rhs) == 2 &&
            !vd_parse_node_is_struct_kind(pns_lhs->nodes[0], PN_star_expr) &&
            !vd_parse_node_is_struct_kind(pns_lhs->nodes[1], PN_star_expr) &&
            !vd_parse_node_is_struct_kind(pns_rhs->nodes[0], PN_star_expr) &&
            !vd_parse_node_is_struct_kind(pns_rhs->nodes[1], PN_star_expr)) {
            // Both values are on the stack before the first store. For `a, b = b, a` they are
            // pushed as b, a and rotated to a, b, so that the old b is on top and goes into a, and
            // the old a into b.
            compile_node(comp, pns_rhs->nodes[0]);
            compile_node(comp, pns_rhs->nodes[1]);
            vd_emit_bc_rot_two(comp->emit);
            c_assign(comp, pns_lhs->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns_lhs->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, pn_rhs);
    c_assign(comp, pn_lhs, ASSIGN_STORE);
}

static void compile_break_cont_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    bool is_break = vd_parse_node_struct_kind(pns) == PN_break_stmt;
    uint16_t label = is_break ? comp->break_label : comp->continue_label;
    // compile_scope starts each scope without a loop, so a `break` in a function defined inside a
    // loop body is an error and does not reach for the loop around the definition.
    if (label == COMPILE_NO_LABEL) {
        compile_syntax_error(
            comp, (vd_parse_node_t)pns,
            is_break ? VD_ERROR_TEXT("'break' outside loop") : VD_ERROR_TEXT("'continue' outside loop"));
        return;
    }
    // These values lie above what the target label expects, so they go first. Elsewhere than in
    // the `else` part of a range loop the count is 0.
    for (size_t i = 0; i < comp->break_continue_extra_slots; i++) {
        vd_emit_bc_pop_top(comp->emit);
    }
    // The difference is the number of handlers to leave on the way. A `break` inside a `try` in
    // the loop body has a current level one above the loop's and unwinds 1, which lets a `finally`
    // run before the jump. The code format limits the count.
    vd_emit_bc_unwind_jump(comp->emit, label, comp->cur_except_level - comp->break_continue_except_level);
    compile_check_emit_limit(comp, (vd_parse_node_t)pns);
}

static void compile_return_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // The kind is compared with the function scope alone, so a `return` directly in a class body
    // is refused like one in a module.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, (vd_parse_node_t)pns, VD_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (vd_parse_node_is_null(pns->nodes[0])) {
        vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    vd_emit_bc_return_value(comp->emit);
}

static void compile_yield_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // The yield expression leaves the value sent in; as a statement nobody uses it, so it is
    // popped.
    compile_node(comp, pns->nodes[0]);
    vd_emit_bc_pop_top(comp->emit);
}

static void compile_raise_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t pn = pns->nodes[0];
    // The argument count tells the three forms apart: 0 raises the current exception again, 1
    // raises the given one, and 2 is `raise A from B`, with the exception pushed before its cause.
    if (vd_parse_node_is_null(pn)) {
        vd_emit_bc_raise_varargs(comp->emit, 0);
    } else if (vd_parse_node_is_struct_kind(pn, PN_raise_stmt_arg)) {
        vd_parse_node_struct_t *pns_arg = vd_parse_node_struct(pn);
        compile_node(comp, pns_arg->nodes[0]);
        compile_node(comp, pns_arg->nodes[1]);
        vd_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, pn);
        vd_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// IMPORT_NAME of a module name (an identifier, a dotted name, or nothing for
// `from . import x`); returns its first component.
static qstr compile_import_module_name(compiler_t *comp, vd_parse_node_t pn) {
    // The caller has already pushed the level and the from-list, which the import instruction
    // takes; the module is left in their place. A caller that omits one of them upsets the stack.
    if (vd_parse_node_is_null(pn)) {
        vd_emit_bc_import(comp->emit, VD_QSTR_, VD_EMIT_IMPORT_NAME);
        return VD_QSTR_;
    }
    if (vd_parse_node_is_id(pn)) {
        qstr qst = vd_parse_node_leaf_arg(pn);
        vd_emit_bc_import(comp->emit, qst, VD_EMIT_IMPORT_NAME);
        return qst;
    }
    vd_parse_node_struct_t *pns = vd_parse_node_struct(pn);
    size_t n = vd_parse_node_struct_num_nodes(pns);
    // For `a.b.c` the instruction needs the text joined as one interned name. The scope pass emits
    // no code, so the text is not built there; the name returned, a, is the same in all passes, as
    // the callers bind it.
    if (comp->pass != VD_PASS_SCOPE) {
        vstr_t vstr;
        vstr_init(&vstr, 16);
        for (size_t i = 0; i < n; i++) {
            if (i > 0) {
                vstr_add_byte(&vstr, '.');
            }
            size_t len;
            const uint8_t *data = qstr_data(vd_parse_node_leaf_arg(pns->nodes[i]), &len);
            vstr_add_strn(&vstr, (const char *)data, len);
        }
        qstr full = qstr_from_strn(vstr.buf, vstr.len);
        vstr_clear(&vstr);
        vd_emit_bc_import(comp->emit, full, VD_EMIT_IMPORT_NAME);
    }
    return vd_parse_node_leaf_arg(pns->nodes[0]);
}

static void compile_dotted_as_name(compiler_t *comp, vd_parse_node_t pn) {
    // Level 0, no from-list: the result is the top package.
    vd_emit_bc_load_const_small_int(comp->emit, 0);
    vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
    if (!vd_parse_node_is_struct_kind(pn, PN_dotted_as_name)) {
        // `import a.b` binds a: the import with no from-list leaves the top package, and the
        // returned first component is the name to store it under.
        compile_store_id(comp, compile_import_module_name(comp, pn));
        return;
    }
    vd_parse_node_struct_t *pns = vd_parse_node_struct(pn);
    // With `as`, the name stands for the last component. `import a.b.c as d` gets the module a
    // from the import, then loads b and c as attributes, and stores the result as d. The loop
    // starts at 1 because a itself is already on the stack.
    compile_import_module_name(comp, pns->nodes[0]);
    if (vd_parse_node_is_struct_kind(pns->nodes[0], PN_dotted_name)) {
        vd_parse_node_struct_t *pns_name = vd_parse_node_struct(pns->nodes[0]);
        for (size_t i = 1; i < vd_parse_node_struct_num_nodes(pns_name); i++) {
            vd_emit_bc_attr(comp->emit, vd_parse_node_leaf_arg(pns_name->nodes[i]), VD_EMIT_ATTR_LOAD);
        }
    }
    compile_store_id(comp, vd_parse_node_leaf_arg(pns->nodes[1]));
}

static void compile_import_name(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t *names;
    size_t n = vd_parse_node_extract_list(&pns->nodes[0], PN_dotted_as_names, &names);
    for (size_t i = 0; i < n; i++) {
        compile_dotted_as_name(comp, names[i]);
    }
}

// The level of a relative import: a dot counts 1, an ellipsis 3.
static size_t import_level(vd_parse_node_t pn) {
    vd_parse_node_t *dots;
    size_t n = vd_parse_node_extract_list(&pn, PN_one_or_more_period_or_ellipsis, &dots);
    // The lexer joins three dots into one token, so `from ....x import y` arrives as an ellipsis
    // and a dot and counts 3 + 1 = 4.
    size_t level = 0;
    for (size_t i = 0; i < n; i++) {
        level += vd_parse_node_is_token_kind(dots[i], VD_TOKEN_ELLIPSIS) ? 3 : 1;
    }
    return level;
}

static void compile_import_from(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t pn_source = pns->nodes[0];
    size_t level = 0;
    // The source comes in three shapes: dots alone (`from . import x`), dots and a name (`from .m
    // import x`), or just a name. Afterwards `pn_source` holds the name or null, and `level` the
    // number of dots, 0 for an absolute import.
    if (vd_parse_node_is_token(pn_source) ||
        vd_parse_node_is_struct_kind(pn_source, PN_one_or_more_period_or_ellipsis)) {
        level = import_level(pn_source);
        pn_source = VD_PARSE_NODE_NULL;
    } else if (vd_parse_node_is_struct_kind(pn_source, PN_import_from_2b)) {
        vd_parse_node_struct_t *pns_rel = vd_parse_node_struct(pn_source);
        level = import_level(pns_rel->nodes[0]);
        pn_source = pns_rel->nodes[1];
    }

    vd_parse_node_t pn_names = pns->nodes[1];
    if (vd_parse_node_is_token_kind(pn_names, VD_TOKEN_OP_STAR)) {
        // The names a star import binds are unknown until it runs, while a function's locals are
        // numbered by the compiler beforehand, so the form is limited to module scope.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (vd_parse_node_t)pns, VD_ERROR_TEXT("import * not at module level"));
            return;
        }
        vd_emit_bc_load_const_small_int(comp->emit, (vd_int_t)level);
        // The from-list is a one-item tuple holding the star. No pop follows the IMPORT_STAR,
        // unlike in the named form below: the instruction takes the module with it.
        vd_emit_bc_load_const_str(comp->emit, VD_QSTR__star_);
        vd_emit_bc_build(comp->emit, 1, VD_EMIT_BUILD_TUPLE);
        compile_import_module_name(comp, pn_source);
        vd_emit_bc_import(comp->emit, VD_QSTR_NULL, VD_EMIT_IMPORT_STAR);
        return;
    }

    vd_emit_bc_load_const_small_int(comp->emit, (vd_int_t)level);
    vd_parse_node_t *names;
    size_t n = vd_parse_node_extract_list(&pn_names, PN_import_as_names, &names);
    // The from-list carries the names as they are in the module, not their aliases. `from m import
    // a as b, c` pushes the level and ('a', 'c').
    for (size_t i = 0; i < n; i++) {
        vd_emit_bc_load_const_str(comp->emit, vd_parse_node_leaf_arg(vd_parse_node_struct(names[i])->nodes[0]));
    }
    vd_emit_bc_build(comp->emit, n, VD_EMIT_BUILD_TUPLE);
    compile_import_module_name(comp, pn_source);
    for (size_t i = 0; i < n; i++) {
        vd_parse_node_struct_t *pns_name = vd_parse_node_struct(names[i]);
        qstr name = vd_parse_node_leaf_arg(pns_name->nodes[0]);
        // IMPORT_FROM keeps the module below the value it pushes, so that it can serve the next
        // name; the pop after the loop removes it.
        vd_emit_bc_import(comp->emit, name, VD_EMIT_IMPORT_FROM);
        compile_store_id(comp,
                         vd_parse_node_is_null(pns_name->nodes[1]) ? name : vd_parse_node_leaf_arg(pns_name->nodes[1]));
    }
    vd_emit_bc_pop_top(comp->emit);
}

static void compile_declare_global(compiler_t *comp, vd_parse_node_t pn, qstr qst) {
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_UNDECIDED);
    // The name must be new to this scope or already declared global. `x = 1` or even a read of x
    // before `global x` has given it another kind and is an error; repeating the declaration is
    // not.
    if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, VD_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // The first scope in the list is the module's. The name is made explicitly global there too,
    // whatever kind it had, and is added if the module does not mention it.
    scope_find_or_add_id(comp->scope_head, qst, ID_INFO_KIND_GLOBAL_EXPLICIT)->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
}

static void compile_declare_nonlocal(compiler_t *comp, vd_parse_node_t pn, qstr qst) {
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_UNDECIDED);
    // Already resolved by an earlier `nonlocal` for the same name; repeating it is allowed.
    if (id->kind == ID_INFO_KIND_FREE) {
        return;
    }
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        compile_syntax_error(comp, pn, VD_ERROR_TEXT("identifier redefined as nonlocal"));
        return;
    }
    // Looks for a binding in the enclosing scopes and marks the name free when it finds one. Those
    // scopes have completed their scope pass by now, so a binding that follows the nested `def` in
    // the source counts too. A name still not free afterwards has no enclosing binding.
    scope_check_to_close_over(comp->scope_cur, id);
    if (id->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, VD_ERROR_TEXT("no binding for nonlocal found"));
    }
}

static void compile_global_nonlocal_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // These statements change how names are recorded and produce no code, so the later passes have
    // nothing to do.
    if (comp->pass != VD_PASS_SCOPE) {
        return;
    }
    bool is_global = vd_parse_node_struct_kind(pns) == PN_global_stmt;
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, (vd_parse_node_t)pns, VD_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    vd_parse_node_t *names;
    size_t n = vd_parse_node_extract_list(&pns->nodes[0], PN_name_list, &names);
    for (size_t i = 0; i < n; i++) {
        if (is_global) {
            compile_declare_global(comp, (vd_parse_node_t)pns, vd_parse_node_leaf_arg(names[i]));
        } else {
            compile_declare_nonlocal(comp, (vd_parse_node_t)pns, vd_parse_node_leaf_arg(names[i]));
        }
    }
}

static void compile_assert_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // With optimisation on, the statement vanishes in every pass: neither the condition nor the
    // message is evaluated, and no label is taken.
    if (VD_STATE_VM(vd_optimise_value) != 0) {
        return;
    }
    size_t l_end = comp_next_label(comp);
    // A true condition jumps past the raise. For `assert c, m` the message m is evaluated after
    // the test has failed, as the argument of the AssertionError call; without a message the class
    // itself is raised.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    vd_emit_bc_load_global(comp->emit, VD_QSTR_AssertionError, VD_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!vd_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        vd_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    vd_emit_bc_raise_varargs(comp->emit, 1);
    vd_emit_bc_label_assign(comp->emit, l_end);
}

// --- compound statements --------------------------------------------------------------------------

static void compile_if_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // Every finished branch ends up at `l_end`. A branch whose condition fails goes to its own
    // `l_fail`, placed just before the next test, so the tests run from the top until one holds.
    size_t l_end = comp_next_label(comp);
    vd_parse_node_t *elifs;
    size_t n_elif = vd_parse_node_extract_list(&pns->nodes[2], PN_if_stmt_elif_list, &elifs);
    vd_parse_node_t pn_else = pns->nodes[3];

    // Branch i has its condition and body at conds[i], bodies[i]: 0 is the if.
    for (size_t i = 0; i <= n_elif; i++) {
        vd_parse_node_t pn_cond, pn_body;
        if (i == 0) {
            pn_cond = pns->nodes[0];
            pn_body = pns->nodes[1];
        } else {
            vd_parse_node_struct_t *pns_elif = vd_parse_node_struct(elifs[i - 1]);
            pn_cond = pns_elif->nodes[0];
            pn_body = pns_elif->nodes[1];
        }
        // The body is passed over in the scope pass as well as in the later ones, so it creates no
        // scopes and takes no labels in any of them; doing this in some passes alone would upset
        // the label numbers.
        if (vd_parse_node_is_const_false(pn_cond)) {
            continue;  // never taken
        }
        bool always = vd_parse_node_is_const_true(pn_cond);
        size_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pn_cond, false, l_fail);
        compile_node(comp, pn_body);
        // A constant true condition emits no test, so nothing refers to `l_fail` and it is left
        // unplaced. The `else` part is skipped along with the later branches.
        if (always) {
            // Later branches can never run.
            vd_emit_bc_label_assign(comp->emit, l_end);
            return;
        }
        // The last branch needs no jump when there is no `else`: `l_end` follows directly.
        if (i < n_elif || !vd_parse_node_is_null(pn_else)) {
            vd_emit_bc_jump(comp->emit, l_end);
        }
        vd_emit_bc_label_assign(comp->emit, l_fail);
    }
    compile_node(comp, pn_else);
    vd_emit_bc_label_assign(comp->emit, l_end);
}

// Puts the condition below the body, so that a round costs one conditional jump: jump to the test,
// top, body, test, back to the top if true. The test sits at `l_continue`, which is why `continue`
// evaluates the condition again.
static void compile_while_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    size_t l_break = comp_next_label(comp);
    size_t l_continue = comp_next_label(comp);
    loop_state_t old = compile_enter_loop(comp, l_break, l_continue);
    vd_parse_node_t pn_cond = pns->nodes[0];
    // For `while True` the jump to the test is left out and the test becomes a plain jump to the
    // top. For a constant false condition no loop is emitted, and just the `else` part remains.
    if (!vd_parse_node_is_const_false(pn_cond)) {
        size_t l_top = comp_next_label(comp);
        if (!vd_parse_node_is_const_true(pn_cond)) {
            vd_emit_bc_jump(comp->emit, l_continue);
        }
        vd_emit_bc_label_assign(comp->emit, l_top);
        compile_node(comp, pns->nodes[1]);
        vd_emit_bc_label_assign(comp->emit, l_continue);
        c_if_cond(comp, pn_cond, true, l_top);
    }
    // The outer loop is restored before the `else` part is compiled, so a `break` there leaves the
    // outer loop. `l_break` comes after it, so a break out of this loop skips the `else`.
    compile_leave_loop(comp, &old);
    compile_node(comp, pns->nodes[2]);
    vd_emit_bc_label_assign(comp->emit, l_break);
}

// `for x in range(...)` with 1 to 3 plain arguments and, if given, a step that
// is a non-zero integer literal. Whatever `range` is bound to, this is the loop
// over the integers.
static bool for_range_args(vd_parse_node_t pn_iter, vd_parse_node_t *pn_start, vd_parse_node_t *pn_end,
                           vd_parse_node_t *pn_step) {
    if (!vd_parse_node_is_struct_kind(pn_iter, PN_atom_expr_normal)) {
        return false;
    }
    vd_parse_node_struct_t *pns = vd_parse_node_struct(pn_iter);
    // Exactly one trailer is accepted: with more, as in `range(3).x`, node 1 is a list of trailers
    // and not the call itself.
    if (!vd_parse_node_is_id(pns->nodes[0]) || vd_parse_node_leaf_arg(pns->nodes[0]) != VD_QSTR_range ||
        !vd_parse_node_is_struct_kind(pns->nodes[1], PN_trailer_paren)) {
        return false;
    }
    vd_parse_node_t pn_args = vd_parse_node_struct(pns->nodes[1])->nodes[0];
    vd_parse_node_t *args;
    size_t n = vd_parse_node_extract_list(&pn_args, PN_arglist, &args);
    if (n < 1 || n > 3) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        // Starred and keyword arguments leave the number or meaning of the bounds open until the
        // call runs, so such loops take the general way through an iterator.
        if (vd_parse_node_is_struct_kind(args[i], PN_arglist_star) ||
            vd_parse_node_is_struct_kind(args[i], PN_arglist_dbl_star) ||
            vd_parse_node_is_struct_kind(args[i], PN_argument)) {
            return false;
        }
    }
    // Missing bounds are filled in: `range(5)` becomes 0, 5, 1 and `range(2, 5)` becomes 2, 5, 1.
    if (n == 1) {
        *pn_start = vd_parse_node_new_small_int(0);
        *pn_end = args[0];
    } else {
        *pn_start = args[0];
        *pn_end = args[1];
    }
    *pn_step = n == 3 ? args[2] : vd_parse_node_new_small_int(1);
    // The sign of the step decides the comparison that ends the loop, so it has to be known now. A
    // step of 0 is left to the real `range` call.
    return vd_parse_node_is_small_int(*pn_step) && vd_parse_node_leaf_small_int(*pn_step) != 0;
}

// The counter (and the end, unless it is a literal) stay on the stack, counter
// on top. The break label lies after the `else` part, before the counter is
// dropped, so a break leaves the counter to the same pops as the normal exit.
static void compile_for_stmt_range(compiler_t *comp, vd_parse_node_struct_t *pns, vd_parse_node_t pn_start,
                                   vd_parse_node_t pn_end, vd_parse_node_t pn_step) {
    size_t l_break = comp_next_label(comp);
    size_t l_continue = comp_next_label(comp);
    size_t l_top = comp_next_label(comp);
    size_t l_entry = comp_next_label(comp);
    bool end_on_stack = !vd_parse_node_is_small_int(pn_end);
    vd_int_t step = vd_parse_node_leaf_small_int(pn_step);

    // The bounds are evaluated left to right.
    if (!end_on_stack) {
        compile_node(comp, pn_start);
    } else if (vd_parse_node_is_const(pn_start)) {
        // Evaluating a constant has no effect that could be noticed, so the end may go first; this
        // gives the order end, counter without a rotation.
        compile_node(comp, pn_end);
        compile_node(comp, pn_start);
    } else {
        // Both bounds may have effects, so the start is evaluated first as written, and the
        // rotation then brings it on top as the counter.
        compile_node(comp, pn_start);
        compile_node(comp, pn_end);
        vd_emit_bc_rot_two(comp->emit);
    }

    loop_state_t old = compile_enter_loop(comp, l_break, l_continue);
    // The test comes before the first round, so an empty range such as `range(0)` does not run the
    // body or touch the loop variable.
    vd_emit_bc_jump(comp->emit, l_entry);
    vd_emit_bc_label_assign(comp->emit, l_top);
    // The loop variable gets a copy. Assigning to it in the body does not change the counter, and
    // after the loop it still holds the last value used and not the end.
    vd_emit_bc_dup_top(comp->emit);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    vd_emit_bc_label_assign(comp->emit, l_continue);
    compile_node(comp, pn_step);
    vd_emit_bc_binary_op(comp->emit, VD_BINARY_OP_INPLACE_ADD);
    vd_emit_bc_label_assign(comp->emit, l_entry);
    if (end_on_stack) {
        // From end, counter the duplication gives end, counter, end, counter, and the rotation
        // swaps the top two, so the comparison sees counter on the left and end on the right. The
        // original pair stays below for the next round.
        vd_emit_bc_dup_top_two(comp->emit);
        vd_emit_bc_rot_two(comp->emit);
    } else {
        vd_emit_bc_dup_top(comp->emit);
        compile_node(comp, pn_end);
    }
    // Counting up goes on while counter < end, counting down while counter > end. `range(0, 3)`
    // runs for 0, 1, 2 and stops at 3; with start 3, end 0 and step -1 it runs for 3, 2, 1 and
    // stops at 0.
    vd_emit_bc_binary_op(comp->emit, step > 0 ? VD_BINARY_OP_LESS : VD_BINARY_OP_MORE);
    vd_emit_bc_pop_jump_if(comp->emit, true, l_top);
    compile_leave_loop(comp, &old);

    // A break or continue of an outer loop in the `else` part drops the counter first.
    uint16_t n_slots = end_on_stack ? 2 : 1;
    // Added to the count and not assigned, because the outer loop may have slots of its own: a
    // range loop with its end on the stack, inside the `else` part of another such loop, makes 2 +
    // 2 = 4 pops for a break in its own `else` part.
    comp->break_continue_extra_slots += n_slots;
    compile_node(comp, pns->nodes[3]);
    comp->break_continue_extra_slots -= n_slots;
    // The normal exit and a break meet here with the same stack, so one set of pops serves both.
    vd_emit_bc_label_assign(comp->emit, l_break);
    for (uint16_t i = 0; i < n_slots; i++) {
        vd_emit_bc_pop_top(comp->emit);
    }
}

static void compile_for_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t pn_start, pn_end, pn_step;
    if (for_range_args(pns->nodes[1], &pn_start, &pn_end, &pn_step)) {
        compile_for_stmt_range(comp, pns, pn_start, pn_end, pn_step);
        return;
    }
    // The general loop keeps an iterator on the stack. `l_continue` is at the FOR_ITER, which
    // pushes the next item or goes to `l_end` when there is none.
    size_t l_break = comp_next_label(comp);
    size_t l_continue = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);
    vd_emit_bc_get_iter(comp->emit, true);
    // The mark on the break label makes the jump drop the iterator. On the normal way out FOR_ITER
    // has dealt with it, so the `else` part runs without it, and both ways reach `l_break` with
    // the same stack.
    loop_state_t old = compile_enter_loop(comp, l_break | VD_EMIT_BREAK_FROM_FOR, l_continue);
    vd_emit_bc_label_assign(comp->emit, l_continue);
    vd_emit_bc_for_iter(comp->emit, l_end);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    vd_emit_bc_jump(comp->emit, l_continue);
    vd_emit_bc_label_assign(comp->emit, l_end);
    vd_emit_bc_for_iter_end(comp->emit);
    compile_leave_loop(comp, &old);
    compile_node(comp, pns->nodes[3]);
    vd_emit_bc_label_assign(comp->emit, l_break);
}

static void compile_try_except(compiler_t *comp, vd_parse_node_t pn_body, size_t n_except, vd_parse_node_t *excepts,
                               vd_parse_node_t pn_else) {
    // Lays out the body, then the clauses, then the `else` part. A body that completes jumps to
    // `l_success`, where the `else` starts; a clause that completes jumps to `l_end`, past it; an
    // exception in the body enters at `l_handler`.
    size_t l_handler = comp_next_label(comp);
    size_t l_success = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    compile_increase_except_level(comp, l_handler, VD_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    vd_emit_bc_pop_except_jump(comp->emit, l_success);

    // The exception is on top while the clauses test it.
    vd_emit_bc_label_assign(comp->emit, l_handler);
    vd_emit_bc_start_except_handler(comp->emit);
    bool last_is_bare = false;
    for (size_t i = 0; i < n_except; i++) {
        vd_parse_node_struct_t *pns_except = vd_parse_node_struct(excepts[i]);
        vd_parse_node_t pn_match = pns_except->nodes[0];
        qstr name = VD_QSTR_NULL;
        size_t l_next = SIZE_MAX;
        if (vd_parse_node_is_null(pn_match)) {
            // The early return leaves a handler level open. That is tolerated since compile_scope
            // returns on an error before it tests that the levels are balanced.
            if (i + 1 < n_except) {
                compile_syntax_error(comp, excepts[i], VD_ERROR_TEXT("default 'except' must be last"));
                return;
            }
            last_is_bare = true;
        } else {
            if (vd_parse_node_is_struct_kind(pn_match, PN_try_stmt_as_name)) {
                vd_parse_node_struct_t *pns_as = vd_parse_node_struct(pn_match);
                pn_match = pns_as->nodes[0];
                name = vd_parse_node_leaf_arg(pns_as->nodes[1]);
            }
            // Each clause with an expression tests a copy of the exception, so that the exception
            // itself is still on the stack at `l_next` for the following clause, or for being
            // raised again after the last. A bare clause makes no test and has no `l_next`.
            l_next = comp_next_label(comp);
            vd_emit_bc_dup_top(comp->emit);
            compile_node(comp, pn_match);
            vd_emit_bc_binary_op(comp->emit, VD_BINARY_OP_EXCEPTION_MATCH);
            vd_emit_bc_pop_jump_if(comp->emit, false, l_next);
        }

        // Without a name the matched exception is dropped before the clause body runs; with one,
        // the store below takes it off the stack instead.
        if (name == VD_QSTR_NULL) {
            vd_emit_bc_pop_top(comp->emit);
            compile_node(comp, pns_except->nodes[1]);
        } else {
            // The name is unbound again however the clause ends.
            size_t l_cleanup = comp_next_label(comp);
            compile_store_id(comp, name);
            compile_increase_except_level(comp, l_cleanup, VD_EMIT_SETUP_BLOCK_FINALLY);
            compile_node(comp, pns_except->nodes[1]);
            // The None tells END_FINALLY that the block was reached without an exception. An
            // exception raised in the clause enters at `l_cleanup` and has its own value in that
            // place.
            vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
            vd_emit_bc_label_assign(comp->emit, l_cleanup);
            vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
            // The name is set to None before it is deleted so that the deletion succeeds even if
            // the clause has already deleted the name itself.
            compile_store_id(comp, name);
            compile_delete_id(comp, name);
            compile_decrease_except_level(comp);
        }
        vd_emit_bc_pop_except_jump(comp->emit, l_end);
        if (l_next != SIZE_MAX) {
            vd_emit_bc_label_assign(comp->emit, l_next);
        }
    }
    if (last_is_bare) {
        // Nothing reaches the re-raise after a bare except; the stack count
        // still wants the exception there.
        vd_emit_bc_adjust_stack_size(comp->emit, 1);
    }
    // No clause matched: raise it on.
    compile_decrease_except_level(comp);
    vd_emit_bc_end_except_handler(comp->emit);
    // By now the handler is closed, so an exception raised in the `else` part is not caught by the
    // clauses of this `try`.
    vd_emit_bc_label_assign(comp->emit, l_success);
    compile_node(comp, pn_else);
    vd_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_try_finally(compiler_t *comp, vd_parse_node_t pn_body, size_t n_except, vd_parse_node_t *excepts,
                                vd_parse_node_t pn_else, vd_parse_node_t pn_finally) {
    // The finally block is opened around the complete try/except/else, so it runs also when a
    // clause or the `else` part raises.
    size_t l_finally = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally, VD_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        compile_node(comp, pn_body);
    } else {
        compile_try_except(comp, pn_body, n_except, excepts, pn_else);
    }
    // The body of `finally` is emitted once and entered in two ways: from above with this None on
    // the stack, or at `l_finally` with an exception or the marker of a return or jump.
    // END_FINALLY reads that value to decide how to go on.
    vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
    vd_emit_bc_label_assign(comp->emit, l_finally);
    compile_node(comp, vd_parse_node_struct(pn_finally)->nodes[0]);
    compile_decrease_except_level(comp);
}

static void compile_try_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t pn_body = pns->nodes[0];
    vd_parse_node_t pn_rest = pns->nodes[1];
    // A `try` has three shapes in the tree: just a `finally`, clauses together with an `else` or
    // `finally`, or clauses alone. Where both clauses and a `finally` are present,
    // compile_try_finally wraps compile_try_except.
    if (vd_parse_node_is_struct_kind(pn_rest, PN_try_stmt_finally)) {
        compile_try_finally(comp, pn_body, 0, nullptr, VD_PARSE_NODE_NULL, pn_rest);
        return;
    }
    vd_parse_node_t *excepts;
    if (vd_parse_node_is_struct_kind(pn_rest, PN_try_stmt_except_and_more)) {
        vd_parse_node_struct_t *pns_more = vd_parse_node_struct(pn_rest);
        size_t n = vd_parse_node_extract_list(&pns_more->nodes[0], PN_try_stmt_except_list, &excepts);
        if (vd_parse_node_is_null(pns_more->nodes[2])) {
            compile_try_except(comp, pn_body, n, excepts, pns_more->nodes[1]);
        } else {
            compile_try_finally(comp, pn_body, n, excepts, pns_more->nodes[1], pns_more->nodes[2]);
        }
        return;
    }
    size_t n = vd_parse_node_extract_list(&pns->nodes[1], PN_try_stmt_except_list, &excepts);
    compile_try_except(comp, pn_body, n, excepts, VD_PARSE_NODE_NULL);
}

static void compile_with_stmt_helper(compiler_t *comp, size_t n, vd_parse_node_t *items, vd_parse_node_t pn_body) {
    // Each call handles the first item and calls itself for the rest, so `with a, b:` is compiled
    // as `with a:` around `with b:`. The body comes at the deepest level, and the managers are
    // left in reverse order.
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    size_t l_end = comp_next_label(comp);
    if (vd_parse_node_is_struct_kind(items[0], PN_with_item)) {
        vd_parse_node_struct_t *pns_item = vd_parse_node_struct(items[0]);
        compile_node(comp, pns_item->nodes[0]);
        // The block opens after the manager expression, so an error in that expression does not
        // involve the manager. The target is assigned inside the block, and a failing assignment
        // is therefore seen by the manager's exit.
        compile_increase_except_level(comp, l_end, VD_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns_item->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, items[0]);
        compile_increase_except_level(comp, l_end, VD_EMIT_SETUP_BLOCK_WITH);
        vd_emit_bc_pop_top(comp->emit);
    }
    compile_with_stmt_helper(comp, n - 1, items + 1, pn_body);
    // Cleanup comes while the block is still open, and END_FINALLY then acts on the outcome. The
    // order of these two calls mirrors the setup above.
    vd_emit_bc_with_cleanup(comp->emit, l_end);
    compile_decrease_except_level(comp);
}

static void compile_with_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t *items;
    size_t n = vd_parse_node_extract_list(&pns->nodes[0], PN_with_stmt_list, &items);
    compile_with_stmt_helper(comp, n, items, pns->nodes[1]);
}

// --- async statements --------------------------------------------------------------------------

// Awaits the value on top: its __await__ iterator is delegated to.
void compile_await(compiler_t *comp) {
    // The value on top is replaced by the result of the await. None goes on the stack above the
    // iterator as the first value to send, which is what YIELD_FROM expects.
    vd_emit_bc_load_method(comp->emit, VD_QSTR___await__, false);
    vd_emit_bc_call_method(comp->emit, 0, 0, 0);
    vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
    vd_emit_bc_yield(comp->emit, VD_EMIT_YIELD_FROM);
}

// The async iterator sits on top of three empty slots, where a `for` loop keeps
// its iterator, so that break drops it as it drops any loop's iterator.
static void compile_async_for_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    size_t l_break = comp_next_label(comp);
    size_t l_continue = comp_next_label(comp);
    size_t l_except = comp_next_label(comp);
    size_t l_reraise = comp_next_label(comp);
    size_t l_item = comp_next_label(comp);
    size_t l_stop = comp_next_label(comp);
    // Three empty slots and the iterator make four in all, the number the stop path pops again
    // further down.
    for (int i = 0; i < 3; i++) {
        vd_emit_bc_load_null(comp->emit);
    }
    compile_node(comp, pns->nodes[1]);
    vd_emit_bc_load_method(comp->emit, VD_QSTR___aiter__, false);
    vd_emit_bc_call_method(comp->emit, 0, 0, 0);

    // The loop is entered before the handler is opened, so its level is the one outside the
    // handler. In the loop body that handler is closed again, and a plain `break` there has 0
    // handlers to unwind.
    loop_state_t old = compile_enter_loop(comp, l_break | VD_EMIT_BREAK_FROM_FOR, l_continue);
    vd_emit_bc_label_assign(comp->emit, l_continue);
    // The handler covers just the call and await of `__anext__`. A StopAsyncIteration raised by
    // the loop body is therefore not mistaken for the end of the iteration.
    compile_increase_except_level(comp, l_except, VD_EMIT_SETUP_BLOCK_EXCEPT);
    // A copy is used for the method call, so the iterator itself remains for the next round.
    vd_emit_bc_dup_top(comp->emit);
    vd_emit_bc_load_method(comp->emit, VD_QSTR___anext__, false);
    vd_emit_bc_call_method(comp->emit, 0, 0, 0);
    compile_await(comp);
    vd_emit_bc_pop_except_jump(comp->emit, l_item);

    // StopAsyncIteration ends the loop; anything else goes on up.
    vd_emit_bc_label_assign(comp->emit, l_except);
    vd_emit_bc_dup_top(comp->emit);
    vd_emit_bc_load_global(comp->emit, VD_QSTR_StopAsyncIteration, VD_EMIT_IDOP_GLOBAL_GLOBAL);
    vd_emit_bc_binary_op(comp->emit, VD_BINARY_OP_EXCEPTION_MATCH);
    vd_emit_bc_pop_jump_if(comp->emit, false, l_reraise);
    // The exception that ended the loop is dropped before the jump, leaving the iterator and its
    // three empty slots.
    vd_emit_bc_pop_top(comp->emit);
    vd_emit_bc_pop_except_jump(comp->emit, l_stop);
    vd_emit_bc_label_assign(comp->emit, l_reraise);
    compile_decrease_except_level(comp);
    // That END_FINALLY always raises: only the jump reaches the item, with it
    // on the stack.
    vd_emit_bc_adjust_stack_size(comp->emit, 1);

    vd_emit_bc_label_assign(comp->emit, l_item);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    vd_emit_bc_jump(comp->emit, l_continue);

    vd_emit_bc_label_assign(comp->emit, l_stop);
    // Drops the iterator and the three slots below it. A break does not come this way: the mark on
    // its label makes the jump drop them, and it lands after the `else` part.
    for (int i = 0; i < 4; i++) {
        vd_emit_bc_pop_top(comp->emit);
    }
    compile_leave_loop(comp, &old);
    compile_node(comp, pns->nodes[3]);
    vd_emit_bc_label_assign(comp->emit, l_break);
}

// The bound __aexit__ stays on the stack under the finally block. Its handler
// sees an exception, or the marker of a return or jump with its data below:
// the exit code is awaited with the exception's type, the exception and None
// (a true result swallows the exception), or with three Nones.
static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, vd_parse_node_t *items,
                                           vd_parse_node_t pn_body) {
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    size_t l_finally = comp_next_label(comp);
    size_t l_aexit_no_exc = comp_next_label(comp);
    size_t l_ret_unwind = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);

    // A null target means there is no `as` part; the value returned by entering is then popped.
    vd_parse_node_t pn_target = VD_PARSE_NODE_NULL;
    if (vd_parse_node_is_struct_kind(items[0], PN_with_item)) {
        vd_parse_node_struct_t *pns_item = vd_parse_node_struct(items[0]);
        compile_node(comp, pns_item->nodes[0]);
        pn_target = pns_item->nodes[1];
    } else {
        compile_node(comp, items[0]);
    }
    // From the manager m the stack goes m, m, then m, aexit, then aexit, m, and after the awaited
    // call aexit, result. Looking up `__aexit__` first means that a manager without it fails
    // before it is entered.
    vd_emit_bc_dup_top(comp->emit);
    vd_emit_bc_attr(comp->emit, VD_QSTR___aexit__, VD_EMIT_ATTR_LOAD);
    vd_emit_bc_rot_two(comp->emit);
    vd_emit_bc_load_method(comp->emit, VD_QSTR___aenter__, false);
    vd_emit_bc_call_method(comp->emit, 0, 0, 0);
    compile_await(comp);
    if (vd_parse_node_is_null(pn_target)) {
        vd_emit_bc_pop_top(comp->emit);
    } else {
        c_assign(comp, pn_target, ASSIGN_STORE);
    }

    // From here on the bound `__aexit__` is the value just below the block, where each of the ways
    // into the handler finds it.
    compile_increase_except_level(comp, l_finally, VD_EMIT_SETUP_BLOCK_FINALLY);
    compile_async_with_stmt_helper(comp, n - 1, items + 1, pn_body);
    vd_emit_bc_async_with_setup_finally(comp->emit, l_aexit_no_exc, l_finally, l_ret_unwind);

    // An exception: aexit, exc -> exc, aexit(type, exc, None).
    vd_emit_bc_dup_top(comp->emit);
    vd_emit_bc_rot_three(comp->emit);
    // Building the arguments, top on the right: exc, aexit, exc is duplicated to exc, aexit, exc,
    // exc; the attribute load makes the last one the type; the rotation gives exc, aexit, type,
    // exc; and None completes the three. The lowest exc stays for END_FINALLY.
    vd_emit_bc_dup_top(comp->emit);
    vd_emit_bc_attr(comp->emit, VD_QSTR___class__, VD_EMIT_ATTR_LOAD);
    vd_emit_bc_rot_two(comp->emit);
    vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
    vd_emit_bc_call_function(comp->emit, 3, 0, 0);
    compile_await(comp);
    vd_emit_bc_pop_jump_if(comp->emit, false, l_end);  // re-raised by the END_FINALLY
    // The exit code returned a true value: the exception is replaced by None, so END_FINALLY goes
    // on after the statement.
    vd_emit_bc_pop_top(comp->emit);
    vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
    vd_emit_bc_jump(comp->emit, l_end);

    // A return or jump: aexit, data, marker -> data, marker, aexit.
    vd_emit_bc_label_assign(comp->emit, l_ret_unwind);
    // Two rotations bring the lowest of the three to the top: aexit, data, marker becomes marker,
    // aexit, data and then data, marker, aexit.
    vd_emit_bc_rot_three(comp->emit);
    vd_emit_bc_rot_three(comp->emit);

    // marker, aexit: call it with three Nones and drop the result.
    vd_emit_bc_label_assign(comp->emit, l_aexit_no_exc);
    for (int i = 0; i < 3; i++) {
        vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
    }
    vd_emit_bc_call_function(comp->emit, 3, 0, 0);
    compile_await(comp);
    // With the result gone, the marker is on top again, and END_FINALLY carries on the return or
    // jump that was interrupted, or just goes on for a None.
    vd_emit_bc_pop_top(comp->emit);

    vd_emit_bc_label_assign(comp->emit, l_end);
    compile_decrease_except_level(comp);
}

static void compile_async_stmt(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_struct_t *pns_stmt = vd_parse_node_struct(pns->nodes[0]);
    size_t kind = vd_parse_node_struct_kind(pns_stmt);
    // `async def` is the one form that may stand anywhere; it makes a function with the async
    // flags and stores it like a plain `def`.
    if (kind == PN_funcdef) {
        compile_store_id(comp, compile_funcdef_helper(comp, pns_stmt, COMPILE_EMIT_BYTECODE, true));
        return;
    }
    if (!(comp->scope_cur->scope_flags & VD_SCOPE_FLAG_GENERATOR)) {
        compile_syntax_error(comp, (vd_parse_node_t)pns, VD_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    // Both remaining forms share their node layout with the plain statements, so the inner node is
    // passed on as it is.
    if (kind == PN_with_stmt) {
        vd_parse_node_t *items;
        size_t n = vd_parse_node_extract_list(&pns_stmt->nodes[0], PN_with_stmt_list, &items);
        compile_async_with_stmt_helper(comp, n, items, pns_stmt->nodes[1]);
    } else {
        compile_async_for_stmt(comp, pns_stmt);
    }
}

// --- the dispatch table ----------------------------------------------------------------------

namespace {
// One line of the table below. The rule number is kept in a byte, so rules with a handler must
// stay below 256.
struct handler_entry_t {
    uint8_t rule;
    compile_function_t fun;
};
}  // namespace

// The entries may stand in any order, as make_compile_function_table places each by its rule
// number. A new rule up to const_object needs an entry here, or the assertion below stops the
// build.
static constexpr handler_entry_t handler_entries[] = {
    {PN_file_input, compile_generic_all_nodes},
    {PN_file_input_2, compile_generic_all_nodes},
    {PN_decorated, compile_decorated},
    {PN_funcdef, compile_funcdef},
    {PN_simple_stmt_2, compile_generic_all_nodes},
    {PN_expr_stmt, compile_expr_stmt},
    {PN_testlist_star_expr, compile_generic_tuple},
    {PN_del_stmt, compile_del_stmt},
    {PN_pass_stmt, compile_generic_all_nodes},
    {PN_break_stmt, compile_break_cont_stmt},
    {PN_continue_stmt, compile_break_cont_stmt},
    {PN_return_stmt, compile_return_stmt},
    {PN_yield_stmt, compile_yield_stmt},
    {PN_raise_stmt, compile_raise_stmt},
    {PN_import_name, compile_import_name},
    {PN_import_from, compile_import_from},
    {PN_global_stmt, compile_global_nonlocal_stmt},
    {PN_nonlocal_stmt, compile_global_nonlocal_stmt},
    {PN_assert_stmt, compile_assert_stmt},
    {PN_async_stmt, compile_async_stmt},
    {PN_if_stmt, compile_if_stmt},
    {PN_while_stmt, compile_while_stmt},
    {PN_for_stmt, compile_for_stmt},
    {PN_try_stmt, compile_try_stmt},
    {PN_with_stmt, compile_with_stmt},
    {PN_suite_block_stmts, compile_generic_all_nodes},
    {PN_namedexpr_test, compile_namedexpr},
    {PN_test_if_expr, compile_test_if_expr},
    {PN_lambdef, compile_lambdef},
    {PN_lambdef_nocond, compile_lambdef},
    {PN_or_test, compile_or_and_test},
    {PN_and_test, compile_or_and_test},
    {PN_not_test_2, compile_not_test_2},
    {PN_comparison, compile_comparison},
    {PN_star_expr, compile_star_expr},
    {PN_expr, compile_binary_op},
    {PN_xor_expr, compile_binary_op},
    {PN_and_expr, compile_binary_op},
    {PN_shift_expr, compile_term},
    {PN_arith_expr, compile_term},
    {PN_term, compile_term},
    {PN_factor_2, compile_factor_2},
    {PN_power, compile_power},
    {PN_atom_expr_await, compile_atom_expr_await},
    {PN_atom_expr_normal, compile_atom_expr_normal},
    {PN_atom_paren, compile_atom_paren},
    {PN_atom_bracket, compile_atom_bracket},
    {PN_atom_brace, compile_atom_brace},
    {PN_trailer_paren, compile_trailer_paren},
    {PN_trailer_bracket, compile_trailer_bracket},
    {PN_trailer_period, compile_trailer_period},
    {PN_subscriptlist, compile_generic_tuple},
    {PN_subscript_2, compile_subscript},
    {PN_subscript_3, compile_subscript},
    {PN_testlist, compile_generic_tuple},
    {PN_dictorsetmaker_item, compile_dictorsetmaker_item},
    {PN_classdef, compile_classdef},
    {PN_yield_expr, compile_yield_expr},
    {PN_const_object, compile_const_object},
};

// Every rule up to const_object has exactly one handler.
static consteval bool handler_entries_cover_rules() {
    // No rule occurs twice and none is above the last one; if the number of entries also equals
    // the number of rules, each rule must have exactly one. Without this check a forgotten rule
    // would leave a null pointer in the table.
    bool seen[PN_const_object + 1] = {};
    for (const handler_entry_t &e : handler_entries) {
        if (e.rule > PN_const_object || seen[e.rule]) {
            return false;
        }
        seen[e.rule] = true;
    }
    return VD_ARRAY_SIZE(handler_entries) == PN_const_object + 1;
}
static_assert(handler_entries_cover_rules());

// Turns the list into an array indexed by rule number at compile time, which lets compile_node
// find a handler with one lookup.
static consteval std::array<compile_function_t, PN_const_object + 1> make_compile_function_table() {
    std::array<compile_function_t, PN_const_object + 1> t{};
    for (const handler_entry_t &e : handler_entries) {
        t[e.rule] = e.fun;
    }
    return t;
}

const std::array<compile_function_t, PN_const_object + 1> compile_function_table = make_compile_function_table();

// --- scopes ------------------------------------------------------------------------------

// A parameter as its own scope sees it, in the scope pass: a local with the
// parameter flags, counted as positional or (after a `*`) keyword-only.
static void compile_scope_param(compiler_t *comp, vd_parse_node_t pn, size_t list_kind) {
    // A `def` and a `lambda` have parallel rules for their parameters; picking the right set here
    // lets one function handle both.
    bool typed = list_kind == PN_typedargslist;
    size_t kind_name = typed ? PN_typedargslist_name : PN_varargslist_name;
    size_t kind_star = typed ? PN_typedargslist_star : PN_varargslist_star;
    scope_t *scope = comp->scope_cur;
    if (scope->scope_flags & VD_SCOPE_FLAG_VARKEYWORDS) {
        compile_syntax_error(comp, pn, VD_ERROR_TEXT("invalid syntax"));  // nothing may follow **kwargs
        return;
    }
    qstr name;
    uint8_t flags = ID_FLAG_IS_PARAM;
    bool plain = false;
    if (vd_parse_node_is_id(pn)) {
        name = vd_parse_node_leaf_arg(pn);
        plain = true;
    } else {
        vd_parse_node_struct_t *pns = vd_parse_node_struct(pn);
        size_t kind = vd_parse_node_struct_kind(pns);
        if (kind == kind_name) {
            name = vd_parse_node_leaf_arg(pns->nodes[0]);
            plain = true;
        } else if (kind == kind_star) {
            if (comp->have_star) {
                compile_syntax_error(comp, pn, VD_ERROR_TEXT("invalid syntax"));
                return;
            }
            comp->have_star = true;
            vd_parse_node_t pn_arg = pns->nodes[0];
            // A bare `*` has no name to record and does not set the varargs flag, but `have_star`
            // stays on, so the names that follow are counted as keyword-only.
            if (vd_parse_node_is_null(pn_arg)) {
                return;  // a bare `*` only starts the keyword-only parameters
            }
            // An annotated `*args: T` has its name one level further down.
            if (vd_parse_node_is_struct_kind(pn_arg, PN_tfpdef)) {
                pn_arg = vd_parse_node_struct(pn_arg)->nodes[0];
            }
            name = vd_parse_node_leaf_arg(pn_arg);
            scope->scope_flags |= VD_SCOPE_FLAG_VARARGS;
            flags |= ID_FLAG_IS_STAR_PARAM;
        } else {
            // After the plain and the starred form, what remains is `**name`.
            name = vd_parse_node_leaf_arg(pns->nodes[0]);
            scope->scope_flags |= VD_SCOPE_FLAG_VARKEYWORDS;
            flags |= ID_FLAG_IS_DBL_STAR_PARAM;
        }
    }
    // The starred parameters are left out of the counts. `def f(a, b=1, *args, c, **k)` gives 2
    // positional and 1 keyword-only, with args and k expressed by the two flags.
    if (plain) {
        if (comp->have_star) {
            scope->num_kwonly_args++;
        } else {
            scope->num_pos_args++;
        }
    }
    // Parameters are recorded before the body is compiled, so a name that already has a kind can
    // only be an earlier parameter of the same list, as in `def f(a, a)`.
    id_info_t *id = scope_find_or_add_id(scope, name, ID_INFO_KIND_UNDECIDED);
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        compile_syntax_error(comp, pn, VD_ERROR_TEXT("argument name reused"));
        return;
    }
    id->kind = ID_INFO_KIND_LOCAL;
    id->flags = flags;
}

static void compile_scope_params(compiler_t *comp, vd_parse_node_t pn_params, size_t list_kind) {
    // The field is shared with compile_defaults, which uses it for the lists of nested
    // definitions, so it starts afresh here. The parameters are the first identifiers of their
    // scope, which is what later gives them the lowest local numbers.
    comp->have_star = false;
    vd_parse_node_t *params;
    size_t n = vd_parse_node_extract_list(&pn_params, list_kind, &params);
    for (size_t i = 0; i < n && comp->compile_error == VD_OBJ_NULL; i++) {
        compile_scope_param(comp, params[i], list_kind);
    }
}

// One pass over one scope. False after an emit pass whose layout changed: run
// it again. After an error the pass is abandoned and reports true.
static bool compile_scope(compiler_t *comp, scope_t *scope, int pass) {
    // State that belongs to one scope and pass is reset here. Labels start again at 0 so that the
    // passes agree on them, and the missing loop labels keep a break from reaching a loop of
    // another scope.
    comp->pass = (uint8_t)pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->break_label = COMPILE_NO_LABEL;
    comp->continue_label = COMPILE_NO_LABEL;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    comp->break_continue_extra_slots = 0;
    comp->last_line = vd_parse_node_is_struct(scope->pn) ? vd_parse_node_struct(scope->pn)->source_line : 0;
    vd_emit_bc_start_pass(comp->emit, pass, scope);
    // Code before the first statement (a comprehension's loop, a class's
    // prologue) belongs to the line of the definition.
    vd_emit_bc_set_source_line(comp->emit, comp->last_line);

    // The root of a module need not be a struct node; `pns` is null then, and the module case
    // passes the node itself to compile_node, which also takes leaves and null.
    vd_parse_node_struct_t *pns = vd_parse_node_is_struct(scope->pn) ? vd_parse_node_struct(scope->pn) : nullptr;
    switch (scope->kind) {
        case SCOPE_MODULE:
            // For an expression input the value of the expression is what the code returns; other
            // module code returns None.
            if (vd_parse_node_is_struct_kind(scope->pn, PN_eval_input)) {
                compile_node(comp, pns->nodes[0]);
            } else {
                compile_node(comp, scope->pn);
                vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
            }
            vd_emit_bc_return_value(comp->emit);
            break;
        case SCOPE_FUNCTION:
            if (pass == VD_PASS_SCOPE) {
                compile_scope_params(comp, pns->nodes[1], PN_typedargslist);
            }
            // The None and the return after the body serve a function that runs off its end. They
            // are emitted even if the body ends with a `return`.
            compile_node(comp, pns->nodes[3]);
            vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
            vd_emit_bc_return_value(comp->emit);
            break;
        case SCOPE_LAMBDA:
            if (pass == VD_PASS_SCOPE) {
                compile_scope_params(comp, pns->nodes[0], PN_varargslist);
            }
            compile_node(comp, pns->nodes[1]);
            // A lambda that contains a `yield` is a generator, so the value of its expression is
            // dropped and it returns None at the end.
            if (scope->scope_flags & VD_SCOPE_FLAG_GENERATOR) {
                vd_emit_bc_pop_top(comp->emit);
                vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
            }
            vd_emit_bc_return_value(comp->emit);
            break;
        case SCOPE_CLASS: {
            if (pass == VD_PASS_SCOPE) {
                // Recorded before the body, so that methods, whose scope passes come later, find
                // the name in the class scope when they refer to it.
                scope_find_or_add_id(scope, VD_QSTR___class__, ID_INFO_KIND_LOCAL);
            }
            // The body starts by setting two names: `__module__` from the `__name__` visible here,
            // and `__qualname__` from the simple name, so a class D inside C gets 'D' and not a
            // dotted name.
            compile_load_id(comp, VD_QSTR___name__);
            compile_store_id(comp, VD_QSTR___module__);
            vd_emit_bc_load_const_str(comp->emit, scope->simple_name);
            compile_store_id(comp, VD_QSTR___qualname__);
            compile_node(comp, pns->nodes[2]);
            // The cell lets the class be stored into it once it exists.
            const id_info_t *id = scope_find(scope, VD_QSTR___class__);
            // The kind is still local if no method refers to `__class__`, and the body then
            // returns None. Otherwise it returns the cell itself, loaded by its slot without
            // looking inside.
            if (id->kind == ID_INFO_KIND_LOCAL) {
                vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
            } else {
                vd_emit_bc_load_local(comp->emit, VD_QSTR___class__, id->local_num, VD_EMIT_IDOP_LOCAL_FAST);
            }
            vd_emit_bc_return_value(comp->emit);
            break;
        }
        default:
            compile_scope_comprehension(comp, scope);
            break;
    }

    // Catches counts that were exceeded at a point where no handler made its own check, and
    // reports them at the line of the scope.
    if (comp->compile_error == VD_OBJ_NULL) {
        compile_check_emit_limit(comp, scope->pn);
    }
    if (comp->compile_error != VD_OBJ_NULL) {
        return true;
    }
    if (comp->cur_except_level != 0) {
        vd_fatal_error("compiler: handler left open at the end of a scope");
    }
    bool done = vd_emit_bc_end_pass(comp->emit);
    // The observer sees the emit passes from here. For the scope pass it is called by compile_all
    // instead, once the kinds and numbers of the identifiers are final.
    if (pass != VD_PASS_SCOPE && comp->observer != nullptr) {
        comp->observer(comp->observer_ctx, scope, pass);
    }
    return done;
}

// Final kinds and numbers of a scope's identifiers, once every scope has had
// its scope pass.
static void scope_compute_things(compiler_t *comp, scope_t *scope) {
    id_info_t *ids = scope->id_info;
    size_t n_ids = scope->id_info_len;

    // The *args slot goes after the other parameters but before **kwargs: it
    // trades places with the last plain parameter after it.
    if (scope->scope_flags & VD_SCOPE_FLAG_VARARGS) {
        // In `def f(a, *args, b, c, **k)` the star is at index 1 and the last plain parameter
        // after it at index 3, so args and c change places: a, c, b, args, k. With no plain
        // parameter after the star nothing has to move.
        size_t star = SIZE_MAX;
        size_t last_plain = SIZE_MAX;
        for (size_t i = 0; i < n_ids; i++) {
            if (ids[i].flags & ID_FLAG_IS_STAR_PARAM) {
                star = i;
            } else if (star != SIZE_MAX && (ids[i].flags & ID_FLAG_IS_PARAM) &&
                       !(ids[i].flags & ID_FLAG_IS_DBL_STAR_PARAM)) {
                last_plain = i;
            }
        }
        if (last_plain != SIZE_MAX) {
            id_info_t tmp = ids[star];
            ids[star] = ids[last_plain];
            ids[last_plain] = tmp;
        }
    }

    // Names a function uses without binding are globals, not names of a namespace.
    if (scope_is_function_like(scope)) {
        for (size_t i = 0; i < n_ids; i++) {
            if (ids[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                ids[i].kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
            }
        }
    }

    // Parameters and locals in order, then the cells that are not parameters.
    // A class's __class__ needs a slot only as a cell.
    scope->num_locals = 0;
    // A parameter gets its number here even if it is a cell, because its argument arrives in that
    // slot. With a parameter a that is a cell, a local x and a cell y, the numbers are a 0, x 1
    // and, from the next loop, y 2.
    for (size_t i = 0; i < n_ids; i++) {
        if (scope->kind == SCOPE_CLASS && ids[i].qst == VD_QSTR___class__) {
            continue;
        }
        if (ids[i].kind == ID_INFO_KIND_LOCAL || (ids[i].flags & ID_FLAG_IS_PARAM)) {
            ids[i].local_num = scope->num_locals++;
        }
    }
    for (size_t i = 0; i < n_ids; i++) {
        if (ids[i].kind == ID_INFO_KIND_CELL && !(ids[i].flags & ID_FLAG_IS_PARAM)) {
            ids[i].local_num = scope->num_locals++;
        }
    }

    // The cells a closure carries arrive as its leading arguments, in the
    // order of the parent's identifiers.
    size_t n_free = 0;
    // Counted separately, to be compared below with the number found in the parent.
    size_t n_free_ids = 0;
    for (size_t i = 0; i < n_ids; i++) {
        n_free_ids += ids[i].kind == ID_INFO_KIND_FREE;
    }
    if (scope->parent != nullptr) {
        const scope_t *parent = scope->parent;
        // This walk must match the one in close_over_variables_etc, which pushes the cells in the
        // order of the parent's list.
        for (size_t i = 0; i < parent->id_info_len; i++) {
            const id_info_t *outer = &parent->id_info[i];
            if (outer->kind != ID_INFO_KIND_CELL && outer->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            id_info_t *id = scope_find_closure_id(scope, outer->qst);
            if (id != nullptr && id->kind == ID_INFO_KIND_FREE) {
                id->local_num = (uint16_t)n_free++;
            }
        }
        // The free variables take the lowest numbers, so everything numbered above moves up. With
        // 2 of them, a function with one parameter and one local has these at 2 and 3 in place of
        // 0 and 1, and takes 3 positional arguments, the cells being the first two.
        if (n_free > 0) {
            for (size_t i = 0; i < n_ids; i++) {
                if (ids[i].kind == ID_INFO_KIND_LOCAL || ids[i].kind == ID_INFO_KIND_CELL) {
                    ids[i].local_num += (uint16_t)n_free;
                }
            }
            scope->num_pos_args += (uint16_t)n_free;
            scope->num_locals += (uint16_t)n_free;
        }
    }
    // A difference means that a name was marked free although the parent has no cell to pass for
    // it; the numbers of the remaining variables would then be wrong.
    if (n_free != n_free_ids) {
        vd_fatal_error("compiler: free variable without an enclosing cell");
    }

    // The code lists the cells to make by local number in one byte each.
    for (size_t i = 0; i < n_ids; i++) {
        if (ids[i].kind == ID_INFO_KIND_CELL && ids[i].local_num > VD_EMIT_MAX_CELL_LOCAL) {
            // The scope passes are over and `scope_cur` still points to the last of them; the
            // traceback takes its name from there, so it is set to the scope at fault.
            comp->scope_cur = scope;
            compile_syntax_error(comp, scope->pn, vd_emit_bc_limit_message(VD_EMIT_LIMIT_CELL_LOCAL));
            return;
        }
    }
}

// Every pass over every scope. Errors of the program end up in compile_error.
__attribute__((noinline)) static void compile_all(compiler_t *comp, vd_parse_node_t root) {
    // The module scope is created first and stays the head of the list; compile_declare_global and
    // the code that picks up the result rely on that.
    scope_new_and_link(comp, SCOPE_MODULE, root, COMPILE_EMIT_BYTECODE);
    comp->emit = vd_emit_bc_new(&comp->emit_common);

    // Scopes found on the way are appended, so each gets its turn.
    size_t max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == VD_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, VD_PASS_SCOPE);
        // Names that were read here but not bound are now looked up in the enclosing scopes, which
        // have had their pass. A name found there becomes free and its owner keeps it in a cell;
        // the others stay global.
        for (size_t i = 0; i < s->id_info_len; i++) {
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        // The highest count over all scopes, taken from the scope pass, in which the handlers ask
        // for the same labels as later.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    // A loop of its own, since an inner scope can still turn a local of an outer one into a cell
    // during the loop above. Numbering an outer scope right after its pass would use kinds that
    // are not final.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == VD_OBJ_NULL; s = s->next) {
        scope_compute_things(comp, s);
    }
    if (comp->compile_error != VD_OBJ_NULL) {
        return;
    }
    if (comp->observer != nullptr) {
        for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
            comp->observer(comp->observer_ctx, s, VD_PASS_SCOPE);
        }
    }

    // Has to come before the first emit pass, since it tells the emitter how many labels a scope
    // can use.
    vd_emit_bc_set_max_num_labels(comp->emit, max_num_labels);
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == VD_OBJ_NULL; s = s->next) {
        // Each scope goes through its emit passes in turn: first the stack size, then the code
        // size, then the code itself. The size pass gives the later ones label positions to work
        // with.
        compile_scope(comp, s, VD_PASS_STACK_SIZE);
        if (comp->compile_error != VD_OBJ_NULL) {
            break;
        }
        compile_scope(comp, s, VD_PASS_CODE_SIZE);
        // Jumps can change size as label positions settle, which shifts the code after them, so
        // the emit pass is repeated until the layout stays the same. An error ends the loop too,
        // as compile_scope then reports true.
        while (comp->compile_error == VD_OBJ_NULL && !compile_scope(comp, s, VD_PASS_EMIT)) {
        }
    }
}

static size_t scope_line(const scope_t *scope) {
    return vd_parse_node_is_struct(scope->pn) ? vd_parse_node_struct(scope->pn)->source_line : 0;
}

// Compiles a parse tree into raw code, with the constants and names going into `context`. It takes
// over the tree: the tree is cleared on success and on failure alike, so the caller must not use
// it again. Errors are collected or caught inside, the memory is released, and the exception is
// raised at the very end.
vd_raw_code_t *vd_compile_to_raw_code_observed(vd_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                               vd_module_context_t *context, vd_compile_observer_t observer,
                                               void *observer_ctx) {
    compiler_t comp;
    // Zeroing makes the cleanup below possible at any point: a null `emit`, `scope_cur` or
    // `scope_head` says that this part was not created yet.
    std::memset(&comp, 0, sizeof(comp));
    comp.is_repl = is_repl;
    comp.break_label = COMPILE_NO_LABEL;
    comp.continue_label = COMPILE_NO_LABEL;
    comp.observer = observer;
    comp.observer_ctx = observer_ctx;

    // Both variables are written after nlr_push and read after a possible jump back to it; without
    // volatile their values could be lost in a register.
    vd_raw_code_t *volatile rc = nullptr;
    volatile vd_obj_t exc = VD_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vd_emit_common_init(&comp.emit_common, source_file);
        compile_all(&comp, parse_tree->root);
        if (comp.compile_error == VD_OBJ_NULL) {
            vd_emit_common_populate_module_context(&comp.emit_common, context);
            // The code of the module scope is the entry point; the code of the nested functions is
            // reached from it.
            rc = comp.scope_head->raw_code;
        } else {
            exc = comp.compile_error;
            size_t line = comp.compile_error_line;
            // The fallback for errors without a line of their own, such as one raised for a leaf
            // before a line was seen.
            if (line == 0) {
                line = scope_line(comp.scope_cur);
            }
            vd_obj_exception_add_traceback(exc, source_file, line, comp.scope_cur->simple_name);
        }
        nlr_pop();
    } else {
        // Raised on the way: the emitter's limits (a jump too far), or lack of memory.
        exc = (vd_obj_t)nlr.ret_val;
        // Null when the exception came before the first scope pass began; there is no name or line
        // to add then.
        if (comp.scope_cur != nullptr) {
            vd_obj_exception_add_traceback(exc, source_file, scope_line(comp.scope_cur), comp.scope_cur->simple_name);
        }
    }

    if (comp.emit != nullptr) {
        vd_emit_bc_free(comp.emit);
    }
    vd_map_deinit(&comp.emit_common.qstr_map);
    m_del(vd_obj_t, comp.emit_common.const_obj_list.items, comp.emit_common.const_obj_list.alloc);
    vd_parse_tree_clear(parse_tree);
    for (scope_t *s = comp.scope_head; s != nullptr;) {
        // The link is read before the scope is freed, since it lies inside the memory that goes
        // away.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    // Raised after the cleanup and outside the nlr block: raising any earlier would leave the
    // scopes and the emitter's memory behind.
    if (exc != VD_OBJ_NULL) {
        nlr_raise(exc);
    }
    return rc;
}

vd_raw_code_t *vd_compile_to_raw_code(vd_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      vd_module_context_t *context) {
    return vd_compile_to_raw_code_observed(parse_tree, source_file, is_repl, context, nullptr, nullptr);
}

// Returns the module code as a function without running it. The globals current at this moment
// become the globals of that function, so a caller that wants others must switch them first, as
// vd_parse_compile_execute does. Errors leave as an exception, so there is no failure value to
// test for.
vd_obj_t vd_compile(vd_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    vd_module_context_t *context = m_new0(vd_module_context_t, 1);
    context->module.base.type = &vd_type_module;
    context->module.globals = VD_STATE_THREAD(dict_globals);
    vd_raw_code_t *rc = vd_compile_to_raw_code(parse_tree, source_file, is_repl, context);
    return vd_make_function_from_proto_fun(rc, context, nullptr);
}
