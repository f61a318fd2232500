// Expressions: operators, displays, calls and trailers, comprehensions and the
// assignment expression. Each handler leaves exactly one value on the stack.

#include "py/compile.h"

#include "py/runtime.h"

// --- tuples, operators, conditions ------------------------------------------------------

void compile_generic_tuple(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // The items are evaluated left to right and stay on the stack until the build replaces all n
    // of them with one tuple. The empty tuple does not come through here from compile_atom_paren,
    // which builds it itself.
    size_t n = vd_parse_node_struct_num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
    }
    vd_emit_bc_build(comp->emit, n, VD_EMIT_BUILD_TUPLE);
}

// Reached when a starred item is compiled as an ordinary value. A call's `*args` is a different
// node, which compile_trailer_paren_helper unwraps itself.
void compile_star_expr(compiler_t *comp, vd_parse_node_struct_t *pns) {
    compile_syntax_error(comp, (vd_parse_node_t)pns, VD_ERROR_TEXT("*x must be assignment target"));
}

void compile_or_and_test(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // `or` keeps the first true operand, `and` the first false one.
    bool cond = vd_parse_node_struct_kind(pns) == PN_or_test;
    // One end label serves every operand. In `a or b or c`, jumps follow a and b: a true value
    // jumps to the end and stays on the stack, a false one is popped before the next operand is
    // evaluated.
    size_t l_end = comp_next_label(comp);
    size_t n = vd_parse_node_struct_num_nodes(pns);
    for (size_t i = 0; i + 1 < n; i++) {
        compile_node(comp, pns->nodes[i]);
        vd_emit_bc_jump_if_or_pop(comp->emit, cond, l_end);
    }
    // The last operand has no test after it, since its value is the result whatever its truth.
    // Both ways into l_end therefore arrive with one value.
    compile_node(comp, pns->nodes[n - 1]);
    vd_emit_bc_label_assign(comp->emit, l_end);
}

void compile_not_test_2(compiler_t *comp, vd_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    vd_emit_bc_unary_op(comp->emit, VD_UNARY_OP_NOT);
}

// Maps an operator node to its binary operator. Single-token operators arrive as token leaves;
// `not in`, `is` and `is not` arrive as structs.
static vd_binary_op_t comparison_op(vd_parse_node_t pn_op) {
    if (vd_parse_node_is_token(pn_op)) {
        size_t tok = vd_parse_node_leaf_arg(pn_op);
        if (tok == VD_TOKEN_KW_IN) {
            return VD_BINARY_OP_IN;
        }
        // < > == <= >= != are the first six operators, in token order.
        return (vd_binary_op_t)(tok - VD_TOKEN_OP_LESS);
    }
    vd_parse_node_struct_t *pns = vd_parse_node_struct(pn_op);
    if (vd_parse_node_struct_kind(pns) == PN_comp_op_not_in) {
        return VD_BINARY_OP_NOT_IN;
    }
    // comp_op_is: `is`, with a child when `not` follows.
    return vd_parse_node_is_null(pns->nodes[0]) ? VD_BINARY_OP_IS : VD_BINARY_OP_IS_NOT;
}

// a < b < c: each middle operand is kept under its comparison's result for the
// next one; the first false result leaves with that operand dropped.
void compile_comparison(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // Operands sit at even indexes and operators at odd ones: `a < b` has n = 3, `a < b < c` has n
    // = 5.
    size_t n = vd_parse_node_struct_num_nodes(pns);
    bool chained = n > 3;
    // The label is taken just for a chain. With n = 3, `more` is false on the single round, so the
    // placeholder 0 is not used as a jump target.
    size_t l_fail = chained ? comp_next_label(comp) : 0;
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        bool more = i + 2 < n;
        if (more) {
            // For `a < b < c` the stack goes from a, b to a, b, b and then b, a, b. The comparison
            // consumes the upper two and leaves b under the result, ready to be the left operand
            // of `< c`.
            vd_emit_bc_dup_top(comp->emit);
            vd_emit_bc_rot_three(comp->emit);
        }
        vd_emit_bc_binary_op(comp->emit, comparison_op(pns->nodes[i]));
        if (more) {
            // A false result jumps with the spare operand still beneath it. A true one is popped,
            // which leaves that operand on top for the next round.
            vd_emit_bc_jump_if_or_pop(comp->emit, false, l_fail);
        }
    }
    if (chained) {
        size_t l_end = comp_next_label(comp);
        // The path that ran all comparisons holds just its result and must skip the cleanup. The
        // failing path holds operand and result, so it swaps them and pops the operand, and both
        // meet at l_end with one value.
        vd_emit_bc_jump(comp->emit, l_end);
        vd_emit_bc_label_assign(comp->emit, l_fail);
        vd_emit_bc_rot_two(comp->emit);
        vd_emit_bc_pop_top(comp->emit);
        vd_emit_bc_label_assign(comp->emit, l_end);
    }
}

void compile_binary_op(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // expr, xor_expr and and_expr are |, ^ and &, in rule order.
    static_assert(PN_expr - 13 == VD_BINARY_OP_OR && PN_and_expr - 13 == VD_BINARY_OP_AND);
    // The rule kinds and the operators run in the same order, so one subtraction maps between
    // them. The assertion above pins both ends of the range, and reordering either enum must keep
    // it true.
    vd_binary_op_t op = (vd_binary_op_t)(vd_parse_node_struct_kind(pns) - 13);
    size_t n = vd_parse_node_struct_num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // Folds to the left: `a | b | c` emits a, b, OR, c, OR, so no more than two operands of this
    // level are on the stack at once.
    for (size_t i = 1; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        vd_emit_bc_binary_op(comp->emit, op);
    }
}

void compile_term(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // Operands and operator tokens alternate; the tokens run in operator order.
    static_assert(VD_TOKEN_OP_PIPE - 36 == VD_BINARY_OP_OR && VD_TOKEN_OP_DBL_STAR - 36 == VD_BINARY_OP_POWER);
    size_t n = vd_parse_node_struct_num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // The operand after the operator is compiled first because the instruction needs both values
    // on the stack. `a - b + c` has n = 5 and takes i = 1 and i = 3, which gives (a - b) + c.
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        vd_emit_bc_binary_op(comp->emit, (vd_binary_op_t)(vd_parse_node_leaf_arg(pns->nodes[i]) - 36));
    }
}

void compile_factor_2(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // Node 0 is the operator token and node 1 its operand. The operand goes first, since the
    // instruction works on the value on top of the stack.
    compile_node(comp, pns->nodes[1]);
    vd_unary_op_t op;
    if (vd_parse_node_is_token_kind(pns->nodes[0], VD_TOKEN_OP_PLUS)) {
        op = VD_UNARY_OP_POSITIVE;
    } else if (vd_parse_node_is_token_kind(pns->nodes[0], VD_TOKEN_OP_MINUS)) {
        op = VD_UNARY_OP_NEGATIVE;
    } else {
        op = VD_UNARY_OP_INVERT;
    }
    vd_emit_bc_unary_op(comp->emit, op);
}

void compile_power(compiler_t *comp, vd_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    vd_emit_bc_binary_op(comp->emit, VD_BINARY_OP_POWER);
}

void compile_test_if_expr(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // Node 0 is the value for a true condition; node 1 holds the condition and the else value. The
    // condition is compiled first although it is written second.
    vd_parse_node_struct_t *pns_else = vd_parse_node_struct(pns->nodes[1]);
    size_t l_fail = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    // Jumps to l_fail when the condition is false, so just one of the two values is evaluated at
    // run time.
    c_if_cond(comp, pns_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    vd_emit_bc_jump(comp->emit, l_end);
    // The else value replaces the first one. With a constant true condition
    // nothing jumps to l_fail, so its label cannot restore the depth itself.
    vd_emit_bc_adjust_stack_size(comp->emit, -1);
    vd_emit_bc_label_assign(comp->emit, l_fail);
    compile_node(comp, pns_else->nodes[1]);
    vd_emit_bc_label_assign(comp->emit, l_end);
}

void compile_const_object(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_emit_bc_load_const_obj(comp->emit, vd_parse_node_const_object(pns));
}

// --- assignment expressions ------------------------------------------------------------------

// In a comprehension the target belongs to the nearest scope around it that is
// not a comprehension: the comprehension closes over it there, or stores it as
// a global when that scope is the module or declares it global. The binding
// itself was made when that scope compiled the comprehension.
static void compile_declare_comprehension_target(compiler_t *comp, vd_parse_node_t pn, qstr qst) {
    // Runs in the scope pass and settles what kind of name the target is in the comprehension and
    // in the scopes up to its owner. Later passes can then use a plain store.
    scope_t *comp_scope = comp->scope_cur;
    scope_t *target = comp_scope->parent;
    // In a function f, `[[y := x for x in a] for a in b]` climbs from the inner comprehension past
    // the outer one to f. The climb relies on some enclosing scope not being a comprehension.
    while (scope_is_comprehension(target)) {
        target = target->parent;
    }
    // Names of a class body are not visible to the functions nested in it, and a comprehension is
    // compiled as such a function, so there is no cell it could store through.
    if (target->kind == SCOPE_CLASS) {
        compile_syntax_error(
            comp, pn, VD_ERROR_TEXT("assignment expression within a comprehension cannot be used in a class body"));
        return;
    }
    id_info_t *target_id = scope_find(target, qst);
    // The kind of target_id is read below, so a target this scope does not know yet is declared
    // and then looked up again.
    if (target_id == nullptr) {
        compile_declare_binding(target, qst);
        target_id = scope_find(target, qst);
    }
    id_info_t *id = scope_find_or_add_id(comp_scope, qst, ID_INFO_KIND_UNDECIDED);
    // A name that is already local here is the comprehension's own loop variable, as in `[x := 1
    // for x in y]`. compile_scope_comp_iter stores a level's loop variable before it compiles that
    // level's conditions and element, so the name is known by then.
    if (id->kind == ID_INFO_KIND_LOCAL) {
        goto rebinds_iteration_variable;
    }
    // A global is reached by name from any depth, so the comprehensions in between need no entry
    // and no cell.
    if (target->kind == SCOPE_MODULE || target_id->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
        id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        return;
    }
    // The name has to be free in each scope between here and the target. With y assigned in B,
    // inside A, inside function f: B and A get y as free, and f's local y becomes a cell.
    id->kind = ID_INFO_KIND_FREE;
    for (scope_t *s = comp_scope->parent;; s = s->parent) {
        id_info_t *outer = scope_find(s, qst);
        if (s == target) {
            // Just a plain local has to change. If the name is already a cell, or is itself free
            // because the function declares it nonlocal, the comprehension can share it as it is.
            if (outer->kind == ID_INFO_KIND_LOCAL) {
                outer->kind = ID_INFO_KIND_CELL;
            }
            return;
        }
        // A comprehension in between: it only passes the cell on.
        if (outer == nullptr) {
            scope_find_or_add_id(s, qst, ID_INFO_KIND_FREE);
            continue;
        }
        // An enclosing comprehension owns the name as its loop variable, as in `[[y := x for x in
        // a] for y in b]`, so passing the cell through it would rebind that variable.
        if (outer->kind == ID_INFO_KIND_LOCAL || outer->kind == ID_INFO_KIND_CELL) {
            goto rebinds_iteration_variable;
        }
        // A name that is already free here is taken as linked up to its owner, so the rest of the
        // climb would repeat work.
        if (outer->kind == ID_INFO_KIND_FREE) {
            return;
        }
        // Any other kind, such as one left undecided by an earlier read, becomes free so that the
        // cell can pass through this scope.
        outer->kind = ID_INFO_KIND_FREE;
    }

rebinds_iteration_variable:
    // Shared by both rebinding checks above. The exception is built as an object because the
    // message has to include the name.
    compile_error_obj(
        comp, pn,
        vd_obj_new_exception_msg_varg(
            &vd_type_SyntaxError,
            VD_ERROR_TEXT("assignment expression cannot rebind comprehension iteration variable '%q'"), qst));
}

// Serves both spellings of `name := value`: the parenthesised expression and the bare form in a
// call's argument list. pn_err is the node an error is reported at.
static void compile_namedexpr_helper(compiler_t *comp, vd_parse_node_t pn_err, vd_parse_node_t pn_name,
                                     vd_parse_node_t pn_value) {
    if (!vd_parse_node_is_id(pn_name)) {
        compile_syntax_error(comp, pn_err, VD_ERROR_TEXT("can't assign to expression"));
        return;
    }
    qstr qst = vd_parse_node_leaf_arg(pn_name);
    compile_node(comp, pn_value);
    // The store consumes one copy and the other stays as the value of the whole expression.
    vd_emit_bc_dup_top(comp->emit);
    // In the scope pass an ordinary store would bind the name in the comprehension's own scope, so
    // the target is declared in the enclosing scope instead. In the later passes its kind is
    // settled and the plain store below follows it.
    if (comp->pass == VD_PASS_SCOPE && scope_is_comprehension(comp->scope_cur)) {
        compile_declare_comprehension_target(comp, pn_err, qst);
    } else {
        compile_store_id(comp, qst);
    }
}

void compile_namedexpr(compiler_t *comp, vd_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, (vd_parse_node_t)pns, pns->nodes[0], pns->nodes[1]);
}

static void bind_walrus_target(compiler_t *comp, vd_parse_node_t pn_err, vd_parse_node_t pn_target) {
    if (!vd_parse_node_is_id(pn_target)) {
        return;  // reported when the comprehension itself is compiled
    }
    // The check is made here as soon as the class body meets the comprehension, before the
    // comprehension has a scope of its own.
    if (comp->scope_cur->kind == SCOPE_CLASS) {
        compile_syntax_error(
            comp, pn_err, VD_ERROR_TEXT("assignment expression within a comprehension cannot be used in a class body"));
        return;
    }
    compile_declare_binding(comp->scope_cur, vd_parse_node_leaf_arg(pn_target));
}

// Binds the targets of the assignment expressions inside a comprehension in
// the current scope, as a store here would, so that this scope and the scopes
// compiled after it see them as its own names. Lambdas have their own.
static void bind_walrus_targets(compiler_t *comp, vd_parse_node_t pn) {
    // Leaves such as names and tokens cannot contain an assignment expression, so the recursion
    // ends at them.
    if (!vd_parse_node_is_struct(pn)) {
        return;
    }
    vd_parse_node_struct_t *pns = vd_parse_node_struct(pn);
    size_t n = vd_parse_node_struct_num_nodes(pns);
    switch (vd_parse_node_struct_kind(pns)) {
        case PN_const_object:  // holds an object, not nodes
        case PN_lambdef:
        case PN_lambdef_nocond:
            return;
        // After binding the target the walk goes on into the children, so `(a := (b := 1))` binds
        // b as well.
        case PN_namedexpr_test:
            bind_walrus_target(comp, pn, pns->nodes[0]);
            break;
        case PN_argument:
            // In a call, `f(y := 1)` is parsed as an argument node with the value in an
            // argument_3, so it needs its own case. The other argument forms have no target but
            // are still searched inside.
            if (vd_parse_node_is_struct_kind(pns->nodes[1], PN_argument_3)) {
                bind_walrus_target(comp, pn, pns->nodes[0]);
            }
            break;
        case PN_comp_for:
            // That last slot holds a scope pointer stored by compile_comprehension. Following it
            // as if it were a parse node would read unrelated memory.
            n--;  // the slot of the comprehension's scope
            break;
        default:
            break;
    }
    // Comprehensions nested in this one are walked too, which is why compile_comprehension starts
    // the search just from a scope that is not a comprehension.
    for (size_t i = 0; i < n; i++) {
        bind_walrus_targets(comp, pns->nodes[i]);
    }
}

// --- comprehensions ------------------------------------------------------------------------

// pns: the element (or key: value) and the comp_for; the outermost iterable is
// evaluated here and passed to the comprehension's function.
static void compile_comprehension(compiler_t *comp, vd_parse_node_struct_t *pns, scope_kind_t kind) {
    vd_parse_node_struct_t *pns_comp_for = vd_parse_node_struct(pns->nodes[1]);
    if (comp->pass == VD_PASS_SCOPE) {
        // Inside another comprehension the search has been done already: the walk from the
        // outermost one covered this one as well.
        if (!scope_is_comprehension(comp->scope_cur)) {
            // The element, the loop target and the following clauses are searched, but not node 1.
            // That outermost iterable is compiled in the current scope below, where its assignment
            // expressions bind in the ordinary way.
            bind_walrus_targets(comp, pns->nodes[0]);
            bind_walrus_targets(comp, pns_comp_for->nodes[0]);
            bind_walrus_targets(comp, pns_comp_for->nodes[2]);
        }
        scope_t *scope = scope_new_and_link(comp, kind, (vd_parse_node_t)pns, COMPILE_EMIT_BYTECODE);
        if (kind == SCOPE_GEN_EXPR) {
            scope->scope_flags |= VD_SCOPE_FLAG_GENERATOR;
        }
        // The scope is created once, in the scope pass, and kept in the comp_for's spare slot so
        // that the later passes find the same one.
        pns_comp_for->nodes[3] = (vd_parse_node_t)scope;
    }
    scope_t *scope = (scope_t *)pns_comp_for->nodes[3];
    // Pushes the comprehension's function, with any cells it closes over. The iterable must follow
    // it on the stack as the single argument of the call below.
    close_over_variables_etc(comp, scope, 0, 0, (vd_parse_node_t)pns);
    compile_node(comp, pns_comp_for->nodes[1]);
    // A generator's body does not start until its first value is asked for, so the iterator is
    // taken here. `(x for x in 5)` therefore fails where it is written and not at the first
    // next(). The other kinds take the iterator inside their function.
    if (kind == SCOPE_GEN_EXPR) {
        vd_emit_bc_get_iter(comp->emit, false);
    }
    vd_emit_bc_call_function(comp->emit, 1, 0, 0);
}

// One `for` level of a comprehension, its `if`s, and the levels inside it; the
// innermost yields the element or adds it to the collection, which lies below
// the 4 iterator slots of every level.
static void compile_scope_comp_iter(compiler_t *comp, vd_parse_node_struct_t *pns_comp_for,
                                    vd_parse_node_t pn_inner_expr, size_t for_depth) {
    // On entry this level's iterator already fills the top four slots. The caller lays it out,
    // both for the first level and for nested ones.
    size_t l_top = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    vd_emit_bc_label_assign(comp->emit, l_top);
    // When the iterator is exhausted control goes to l_end, which is the loop's normal way out.
    vd_emit_bc_for_iter(comp->emit, l_end);
    // The loop variable is stored before the conditions and the element are compiled, since both
    // may read it.
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    // What follows a `for` is a chain: null at its end, an `if`, or another `for`. Ifs are handled
    // in this loop and a nested `for` by recursion.
    vd_parse_node_t pn_iter = pns_comp_for->nodes[2];
    for (;;) {
        if (vd_parse_node_is_null(pn_iter)) {
            compile_node(comp, pn_inner_expr);
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                vd_emit_bc_yield(comp->emit, VD_EMIT_YIELD_VALUE);
                // A yield expression leaves the value sent in by the caller on the stack. A
                // generator expression has no use for it, and leaving it would make the stack grow
                // with each item.
                vd_emit_bc_pop_top(comp->emit);
            } else {
                // The offset counts down from the top to the collection: 4 slots per level plus
                // the element. At depth 0 it is 5; in `[x for a in b for x in a]` the element is
                // at depth 1 and it is 9.
                vd_emit_bc_store_comp(comp->emit, comp->scope_cur->kind, 4 * for_depth + 5);
            }
            break;
        }
        vd_parse_node_struct_t *pns_iter = vd_parse_node_struct(pn_iter);
        if (vd_parse_node_struct_kind(pns_iter) == PN_comp_if) {
            // A failed condition goes on with the next item of this level, not of an outer one,
            // because l_top belongs to this call.
            c_if_cond(comp, pns_iter->nodes[0], false, l_top);
            pn_iter = pns_iter->nodes[1];
            continue;
        }
        compile_node(comp, pns_iter->nodes[1]);
        // The inner iterable is evaluated anew for each item of this level, and its iterator is
        // laid out on the stack above this level's four slots.
        vd_emit_bc_get_iter(comp->emit, true);
        compile_scope_comp_iter(comp, pns_iter, pn_inner_expr, for_depth + 1);
        break;
    }
    // Reached after the element was handled or after the nested loop ran out; either way this
    // level moves to its next item.
    vd_emit_bc_jump(comp->emit, l_top);
    vd_emit_bc_label_assign(comp->emit, l_end);
    vd_emit_bc_for_iter_end(comp->emit);
}

void compile_scope_comprehension(compiler_t *comp, scope_t *scope) {
    // Compiles the body of the function that compile_comprehension creates and calls. The same
    // parse node serves both: the caller used the outermost iterable, and this function uses the
    // remaining parts.
    vd_parse_node_struct_t *pns = vd_parse_node_struct(scope->pn);
    vd_parse_node_struct_t *pns_comp_for = vd_parse_node_struct(pns->nodes[1]);
    if (comp->pass == VD_PASS_SCOPE) {
        // The one parameter has a name no program can write.
        id_info_t *id = scope_find_or_add_id(scope, VD_QSTR_, ID_INFO_KIND_LOCAL);
        id->flags = ID_FLAG_IS_PARAM;
        scope->num_pos_args = 1;
    }
    // The collection is made before the iterator so that it lies beneath all the iterator slots,
    // where the offset in compile_scope_comp_iter expects it. A generator collects nothing and
    // builds none.
    switch (scope->kind) {
        case SCOPE_LIST_COMP:
            vd_emit_bc_build(comp->emit, 0, VD_EMIT_BUILD_LIST);
            break;
        case SCOPE_DICT_COMP:
            vd_emit_bc_build(comp->emit, 0, VD_EMIT_BUILD_MAP);
            break;
        case SCOPE_SET_COMP:
            vd_emit_bc_build(comp->emit, 0, VD_EMIT_BUILD_SET);
            break;
        default:
            break;
    }
    if (scope->kind == SCOPE_GEN_EXPR) {
        // The argument is already an iterator: lay it out as GET_ITER_STACK would.
        vd_emit_bc_load_null(comp->emit);
        // With one null before it and two after it, the iterator takes up the same four slots as
        // at any other level, so the loop code needs no special case.
        compile_load_id(comp, VD_QSTR_);
        vd_emit_bc_load_null(comp->emit);
        vd_emit_bc_load_null(comp->emit);
    } else {
        // Here the argument is still the iterable itself, so the iterator is made on the stack at
        // this point.
        compile_load_id(comp, VD_QSTR_);
        vd_emit_bc_get_iter(comp->emit, true);
    }
    compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
    // With the loop finished, a list, dictionary or set is what remains on the stack and is
    // returned. A generator has nothing there, so it needs an explicit None.
    if (scope->kind == SCOPE_GEN_EXPR) {
        vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
    }
    vd_emit_bc_return_value(comp->emit);
}

// --- displays ----------------------------------------------------------------------------

static bool is_comprehension(vd_parse_node_struct_t *pns_testlist_comp) {
    // The count is tested first so that node 1 is known to exist. `(a, b)` also has two nodes and
    // is told apart by the kind of the second.
    return vd_parse_node_struct_num_nodes(pns_testlist_comp) == 2 &&
           vd_parse_node_is_struct_kind(pns_testlist_comp->nodes[1], PN_comp_for);
}

void compile_atom_paren(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t pn = pns->nodes[0];
    if (vd_parse_node_is_null(pn)) {
        vd_emit_bc_build(comp->emit, 0, VD_EMIT_BUILD_TUPLE);
        return;
    }
    // Plain parentheses, as in `(a)`, just group: the value is compiled as it is and no tuple is
    // made.
    if (!vd_parse_node_is_struct_kind(pn, PN_testlist_comp)) {
        compile_node(comp, pn);
        return;
    }
    vd_parse_node_struct_t *pns_items = vd_parse_node_struct(pn);
    if (is_comprehension(pns_items)) {
        compile_comprehension(comp, pns_items, SCOPE_GEN_EXPR);
    } else {
        compile_generic_tuple(comp, pns_items);
    }
}

void compile_atom_bracket(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t pn = pns->nodes[0];
    if (vd_parse_node_is_null(pn)) {
        vd_emit_bc_build(comp->emit, 0, VD_EMIT_BUILD_LIST);
        return;
    }
    // Unlike parentheses, brackets around a single item still make a list, so `[a]` needs a build
    // of one.
    if (!vd_parse_node_is_struct_kind(pn, PN_testlist_comp)) {
        compile_node(comp, pn);
        vd_emit_bc_build(comp->emit, 1, VD_EMIT_BUILD_LIST);
        return;
    }
    vd_parse_node_struct_t *pns_items = vd_parse_node_struct(pn);
    if (is_comprehension(pns_items)) {
        compile_comprehension(comp, pns_items, SCOPE_LIST_COMP);
        return;
    }
    size_t n = vd_parse_node_struct_num_nodes(pns_items);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns_items->nodes[i]);
    }
    vd_emit_bc_build(comp->emit, n, VD_EMIT_BUILD_LIST);
}

namespace {
// The items of `{...}` that is not a comprehension: `first` (null for `{}`)
// and the `n_rest` after it.
struct brace_items_t {
    // `{a, b, c}` gives a as `first` and n_rest = 2, so a display has 1 + n_rest items. `{}` also
    // has n_rest = 0, so users must test `first` for null before adding that one.
    vd_parse_node_t first;
    vd_parse_node_t *rest;
    size_t n_rest;
};
}  // namespace

// Splits a brace display into its items. Returns false for a comprehension, and then `first` is
// the whole node and not an item.
static bool brace_items(vd_parse_node_struct_t *pns_brace, brace_items_t *items) {
    vd_parse_node_t pn = pns_brace->nodes[0];
    // Right as it stands for `{}` and for a single item such as `{a}`, which arrives without a
    // dictorsetmaker around it.
    items->first = pn;
    items->rest = nullptr;
    items->n_rest = 0;
    if (vd_parse_node_is_struct_kind(pn, PN_dictorsetmaker)) {
        vd_parse_node_struct_t *pns = vd_parse_node_struct(pn);
        if (vd_parse_node_is_struct_kind(pns->nodes[1], PN_comp_for)) {
            return false;
        }
        items->first = pns->nodes[0];
        // dictorsetmaker_list: the comma and what follows it.
        vd_parse_node_struct_t *pns_list = vd_parse_node_struct(pns->nodes[1]);
        items->n_rest = vd_parse_node_extract_list(&pns_list->nodes[0], PN_dictorsetmaker_list2, &items->rest);
    }
    return true;
}

// Hides the split between `first` and `rest`: item 0 is `first` and item 2 is rest[1]. i must be
// below 1 + n_rest.
static vd_parse_node_t brace_item(const brace_items_t *items, size_t i) {
    return i == 0 ? items->first : items->rest[i - 1];
}

void compile_atom_brace(compiler_t *comp, vd_parse_node_struct_t *pns) {
    brace_items_t items;
    if (!brace_items(pns, &items)) {
        vd_parse_node_struct_t *pns_comp = vd_parse_node_struct(pns->nodes[0]);
        // `{k: v for ...}` has a pair as its element, `{v for ...}` a plain value.
        bool is_dict = vd_parse_node_is_struct_kind(pns_comp->nodes[0], PN_dictorsetmaker_item);
        compile_comprehension(comp, pns_comp, is_dict ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    // Empty braces mean a dictionary; Python has no display for an empty set.
    if (vd_parse_node_is_null(items.first)) {
        vd_emit_bc_build(comp->emit, 0, VD_EMIT_BUILD_MAP);
        return;
    }
    // The first item decides between dictionary and set.
    bool is_dict = vd_parse_node_is_struct_kind(items.first, PN_dictorsetmaker_item);
    size_t n = 1 + items.n_rest;
    if (is_dict) {
        // The dictionary is made before its items, because each pair is stored into it as soon as
        // it is compiled. A set's values stay on the stack instead and are gathered by one build
        // after the loop.
        vd_emit_bc_build(comp->emit, n, VD_EMIT_BUILD_MAP);
    }
    for (size_t i = 0; i < n; i++) {
        vd_parse_node_t pn_item = brace_item(&items, i);
        bool item_is_pair = vd_parse_node_is_struct_kind(pn_item, PN_dictorsetmaker_item);
        // Catches mixtures such as `{1: 2, 3}` and `{1, 2: 3}`. The two forms leave different
        // numbers of values on the stack, so they cannot share one display.
        if (is_dict != item_is_pair) {
            compile_syntax_error(comp, (vd_parse_node_t)pns,
                                 is_dict ? VD_ERROR_TEXT("expecting key:value for dict")
                                         : VD_ERROR_TEXT("expecting just a value for set"));
            return;
        }
        compile_node(comp, pn_item);
        if (is_dict) {
            vd_emit_bc_store_map(comp->emit);
        }
    }
    if (!is_dict) {
        vd_emit_bc_build(comp->emit, n, VD_EMIT_BUILD_SET);
    }
}

void compile_dictorsetmaker_item(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // Leaves two values, the value below and the key on top, for the store that follows, both in
    // displays and in dictionary comprehensions. The value expression therefore runs before the
    // key expression.
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

// --- calls and trailers ----------------------------------------------------------------------

void compile_trailer_paren_helper(compiler_t *comp, vd_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra, vd_parse_node_t pn_err) {
    vd_parse_node_t *args;
    size_t n_args = vd_parse_node_extract_list(&pn_arglist, PN_arglist, &args);
    // The count starts with the arguments the caller has already pushed, so the bitmap positions
    // below include them.
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    vd_uint_t star_bitmap = 0;  // bit i: positional argument i is unpacked
    bool have_dbl_star = false;
    for (size_t i = 0; i < n_args; i++) {
        vd_parse_node_t pn = args[i];
        if (vd_parse_node_is_struct_kind(pn, PN_arglist_dbl_star)) {
            have_dbl_star = true;
            vd_emit_bc_load_null(comp->emit);  // a null key marks a mapping to unpack
            compile_node(comp, vd_parse_node_struct(pn)->nodes[0]);
            // The null key and the mapping take the same two stack places as a name and its value,
            // so they count as one keyword pair.
            n_keyword++;
            continue;
        }
        // An argument node has three uses: `name=value`, a bare generator expression as in `f(x
        // for x in y)`, and `f(y := 1)`. Just the first is a keyword; the other two are
        // positional.
        bool is_keyword = vd_parse_node_is_struct_kind(pn, PN_argument) &&
                          !vd_parse_node_is_struct_kind(vd_parse_node_struct(pn)->nodes[1], PN_comp_for) &&
                          !vd_parse_node_is_struct_kind(vd_parse_node_struct(pn)->nodes[1], PN_argument_3);
        if (is_keyword) {
            vd_parse_node_struct_t *pns_arg = vd_parse_node_struct(pn);
            // Rejects a left side that is not a plain name, as in `f(a.b=1)`, since the name is
            // pushed as a string constant.
            if (!vd_parse_node_is_id(pns_arg->nodes[0])) {
                compile_syntax_error(comp, pn, VD_ERROR_TEXT("LHS of keyword arg must be an id"));
                return;
            }
            vd_emit_bc_load_const_str(comp->emit, vd_parse_node_leaf_arg(pns_arg->nodes[0]));
            compile_node(comp, pns_arg->nodes[1]);
            n_keyword++;
            continue;
        }

        // Everything else is positional and goes below the keyword pairs.
        bool is_star = vd_parse_node_is_struct_kind(pn, PN_arglist_star);
        // Values are pushed in the order written, so a positional argument after a keyword pair
        // would land above it and break the layout the call instruction counts on.
        if (n_keyword > 0) {
            vd_rom_error_text_t msg;
            if (have_dbl_star) {
                msg = is_star ? VD_ERROR_TEXT("* arg after **") : VD_ERROR_TEXT("positional arg after **");
            } else {
                msg = VD_ERROR_TEXT("positional arg after keyword arg");
            }
            compile_syntax_error(comp, pn, msg);
            return;
        }
        if (is_star) {
            // The last position accepted is 29, which keeps the bitmap below 2 to the power 30.
            // Plain arguments may go beyond it, as they set no bit.
            if (n_positional > 29) {  // the bitmap travels as a small integer
                compile_syntax_error(comp, pn, VD_ERROR_TEXT("too many args"));
                return;
            }
            // In `f(a, *b, c)` b is at position 1, so the bitmap becomes 2. The iterable is pushed
            // as one value, counted as one argument and unpacked by the call.
            star_bitmap |= (vd_uint_t)1 << n_positional;
            compile_node(comp, vd_parse_node_struct(pn)->nodes[0]);
        } else if (vd_parse_node_is_struct_kind(pn, PN_argument)) {
            vd_parse_node_struct_t *pns_arg = vd_parse_node_struct(pn);
            if (vd_parse_node_is_struct_kind(pns_arg->nodes[1], PN_comp_for)) {
                compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
            } else {
                compile_namedexpr_helper(comp, pn, pns_arg->nodes[0],
                                         vd_parse_node_struct(pns_arg->nodes[1])->nodes[0]);
            }
        } else {
            compile_node(comp, pn);
        }
        n_positional++;
    }

    // Bit 0: some positional argument is unpacked; bit 1: some mapping is.
    size_t star_flags = (star_bitmap != 0 ? 1 : 0) | (have_dbl_star ? 2 : 0);
    if (star_flags != 0) {
        // The bitmap goes on top of all the arguments whenever either flag is set. With `**` alone
        // it is 0 but is still pushed, because the flags tell the call to expect it.
        vd_emit_bc_load_const_small_int(comp->emit, (vd_int_t)star_bitmap);
    }
    if (is_method_call) {
        vd_emit_bc_call_method(comp->emit, n_positional, n_keyword, star_flags);
    } else {
        vd_emit_bc_call_function(comp->emit, n_positional, n_keyword, star_flags);
    }
    compile_check_emit_limit(comp, pn_err);
}

void compile_trailer_paren(compiler_t *comp, vd_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0, (vd_parse_node_t)pns);
}

void compile_trailer_bracket(compiler_t *comp, vd_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    vd_emit_bc_subscr(comp->emit, VD_EMIT_SUBSCR_LOAD);
}

void compile_trailer_period(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_emit_bc_attr(comp->emit, vd_parse_node_leaf_arg(pns->nodes[0]), VD_EMIT_ATTR_LOAD);
}

// Tells `super()` from `super(A, self)`, which needs no implicit arguments and is compiled as an
// ordinary call.
static bool is_empty_call(vd_parse_node_t pn_trailer) {
    return vd_parse_node_is_struct_kind(pn_trailer, PN_trailer_paren) &&
           vd_parse_node_is_null(vd_parse_node_struct(pn_trailer)->nodes[0]);
}

// `super()` in a method: `super`, the class (through the __class__ cell) and
// the first parameter. Followed by `.name(...)` it is a super method call.
// Returns how many trailers it took.
static size_t compile_super_call(compiler_t *comp, vd_parse_node_t pn_atom, vd_parse_node_t *trailers, size_t n) {
    compile_node(comp, pn_atom);
    compile_load_id(comp, VD_QSTR___class__);
    scope_t *scope = comp->scope_cur;
    const id_info_t *self = nullptr;
    // Takes the first parameter in the scope's name table that is not `*args` or `**kwargs`,
    // whatever it is called; `self` is just the usual name.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        const id_info_t *id = &scope->id_info[i];
        if ((id->flags & ID_FLAG_IS_PARAM) && !(id->flags & (ID_FLAG_IS_STAR_PARAM | ID_FLAG_IS_DBL_STAR_PARAM))) {
            self = id;
            break;
        }
    }
    // In the scope pass the count is still that of the named positional parameters.
    if (self == nullptr || (comp->pass == VD_PASS_SCOPE && scope->num_pos_args == 0)) {
        compile_syntax_error(comp, trailers[0], VD_ERROR_TEXT("super() can't find self"));
        // Counts the `()` as taken, so that the caller goes on with the trailer after it.
        return 1;
    }
    compile_load_id(comp, self->qst);
    // n is tested first so that trailers 1 and 2 exist. `super().f(x)` takes three trailers and
    // creates no super object; `super().x` takes one, and the caller compiles the attribute load.
    if (n >= 3 && vd_parse_node_is_struct_kind(trailers[1], PN_trailer_period) &&
        vd_parse_node_is_struct_kind(trailers[2], PN_trailer_paren)) {
        vd_emit_bc_load_method(comp->emit, vd_parse_node_leaf_arg(vd_parse_node_struct(trailers[1])->nodes[0]), true);
        compile_trailer_paren_helper(comp, vd_parse_node_struct(trailers[2])->nodes[0], true, 0, trailers[2]);
        return 3;
    }
    // The two arguments are the class and the first parameter, as if `super(__class__, self)` had
    // been written.
    vd_emit_bc_call_function(comp->emit, 2, 0, 0);
    return 1;
}

// `OrderedDict({k: v, ...})` with a dictionary display: the items go into the
// new OrderedDict in the order written, not through an unordered dictionary.
static bool compile_ordered_dict_literal(compiler_t *comp, vd_parse_node_t pn_atom, vd_parse_node_t pn_trailer) {
    // All tests come before the first instruction is emitted, so after a false result the caller
    // can compile the same nodes in the ordinary way.
    if (!vd_parse_node_is_struct_kind(pn_trailer, PN_trailer_paren)) {
        return false;
    }
    vd_parse_node_t pn_arg = vd_parse_node_struct(pn_trailer)->nodes[0];
    if (!vd_parse_node_is_struct_kind(pn_arg, PN_atom_brace)) {
        return false;
    }
    brace_items_t items;
    if (!brace_items(vd_parse_node_struct(pn_arg), &items)) {
        return false;
    }
    // `OrderedDict({})` is accepted too: n is 0, and the result is just the call without
    // arguments.
    size_t n = vd_parse_node_is_null(items.first) ? 0 : 1 + items.n_rest;
    for (size_t i = 0; i < n; i++) {
        // One item that is not a pair sends the whole display down the ordinary path, where
        // compile_atom_brace builds a set or reports the mixture.
        if (!vd_parse_node_is_struct_kind(brace_item(&items, i), PN_dictorsetmaker_item)) {
            return false;
        }
    }
    compile_node(comp, pn_atom);
    // The call without arguments leaves the new object on the stack, and the stores below fill it
    // in place, leaving it there as the result.
    vd_emit_bc_call_function(comp->emit, 0, 0, 0);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, brace_item(&items, i));
        vd_emit_bc_store_map(comp->emit);
    }
    return true;
}

void compile_atom_and_trailers(compiler_t *comp, vd_parse_node_t pn_atom, vd_parse_node_t *trailers, size_t n) {
    size_t i = 0;
    // An atom that is not a plain name gets the null name, which matches neither of the special
    // cases below.
    qstr atom_name = vd_parse_node_is_id(pn_atom) ? vd_parse_node_leaf_arg(pn_atom) : (qstr)VD_QSTR_NULL;
    // i becomes the number of trailers already dealt with. compile_ordered_dict_literal emits code
    // as part of the condition, so when it returns true the atom and the first trailer must not be
    // compiled again.
    if (n > 0 && atom_name == VD_QSTR_super && comp->scope_cur->kind == SCOPE_FUNCTION && is_empty_call(trailers[0])) {
        i = compile_super_call(comp, pn_atom, trailers, n);
    } else if (n > 0 && atom_name == VD_QSTR_OrderedDict && compile_ordered_dict_literal(comp, pn_atom, trailers[0])) {
        i = 1;
    } else {
        compile_node(comp, pn_atom);
    }
    for (; i < n; i++) {
        // In `a.b.c(1)[0]`, `.b` is followed by another attribute and is loaded alone, `.c` and
        // `(1)` are taken together as a method call, and `[0]` then works on the result.
        if (i + 1 < n && vd_parse_node_is_struct_kind(trailers[i], PN_trailer_period) &&
            vd_parse_node_is_struct_kind(trailers[i + 1], PN_trailer_paren)) {
            // obj.name(args) calls the method without making a bound method.
            vd_emit_bc_load_method(comp->emit, vd_parse_node_leaf_arg(vd_parse_node_struct(trailers[i])->nodes[0]),
                                   false);
            compile_trailer_paren_helper(comp, vd_parse_node_struct(trailers[i + 1])->nodes[0], true, 0,
                                         trailers[i + 1]);
            // Skips the parentheses as well, which were compiled together with the name.
            i++;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

void compile_atom_expr_normal(compiler_t *comp, vd_parse_node_struct_t *pns) {
    vd_parse_node_t *trailers;
    size_t n = vd_parse_node_extract_list(&pns->nodes[1], PN_atom_expr_trailers, &trailers);
    compile_atom_and_trailers(comp, pns->nodes[0], trailers, n);
}

void compile_atom_expr_await(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // Comprehension scopes are of neither kind, so an await in the part compiled inside one is
    // rejected as well.
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (vd_parse_node_t)pns, VD_ERROR_TEXT("'await' outside function"));
        return;
    }
    // Awaiting suspends the function and resumes it later, which needs the same resumable frame as
    // a generator.
    comp->scope_cur->scope_flags |= VD_SCOPE_FLAG_GENERATOR;
    vd_parse_node_t *trailers;
    size_t n = vd_parse_node_extract_list(&pns->nodes[1], PN_atom_expr_trailers, &trailers);
    compile_atom_and_trailers(comp, pns->nodes[0], trailers, n);
    // The await applies to the result of the whole chain: `await a.b()` calls b first and then
    // awaits what it returned.
    compile_await(comp);
}

// a[x:y] and a[x:y:z]: a slice object, missing parts None.
void compile_subscript(compiler_t *comp, vd_parse_node_struct_t *pns) {
    // `a[x:y]` arrives as a subscript_2 holding the start and the rest; `a[:y]` arrives as the
    // rest alone. Replacing pns by the rest lets both forms share the code below.
    if (vd_parse_node_struct_kind(pns) == PN_subscript_2) {
        compile_node(comp, pns->nodes[0]);  // start
        pns = vd_parse_node_struct(pns->nodes[1]);
    } else {
        vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
    }
    // pns: subscript_3, the first `:` and what follows it.
    vd_parse_node_t pn = pns->nodes[0];
    // Nothing follows the colon, as in `a[x:]`: the stop is None and two parts are enough.
    if (vd_parse_node_is_null(pn)) {
        vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
        vd_emit_bc_build(comp->emit, 2, VD_EMIT_BUILD_SLICE);
        return;
    }
    vd_parse_node_t pn_step = VD_PARSE_NODE_NULL;
    bool has_step_colon = false;
    if (vd_parse_node_is_struct_kind(pn, PN_subscript_3c)) {
        // `::step`, no stop
        vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
        pn_step = vd_parse_node_struct(pn)->nodes[0];
        has_step_colon = true;
    } else if (vd_parse_node_is_struct_kind(pn, PN_subscript_3d)) {
        vd_parse_node_struct_t *pns_stop = vd_parse_node_struct(pn);
        compile_node(comp, pns_stop->nodes[0]);
        // `a[1:5:]` has a second colon but no step, so pn_step is null here and the slice is built
        // from two parts, like `a[1:5]`.
        pn_step = vd_parse_node_struct(pns_stop->nodes[1])->nodes[0];  // sliceop
        has_step_colon = true;
    } else {
        compile_node(comp, pn);
    }
    // A step makes a slice of three parts: `a[::2]` pushes None, None and 2. Start and stop are on
    // the stack by now in each form, so the build count is right.
    if (has_step_colon && !vd_parse_node_is_null(pn_step)) {
        compile_node(comp, pn_step);
        vd_emit_bc_build(comp->emit, 3, VD_EMIT_BUILD_SLICE);
    } else {
        vd_emit_bc_build(comp->emit, 2, VD_EMIT_BUILD_SLICE);
    }
}

void compile_yield_expr(compiler_t *comp, vd_parse_node_struct_t *pns) {
    scope_t *scope = comp->scope_cur;
    if (scope->kind != SCOPE_FUNCTION && scope->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (vd_parse_node_t)pns, VD_ERROR_TEXT("'yield' outside function"));
        return;
    }
    // One yield anywhere in the body makes the whole function a generator, so the flag belongs to
    // the scope and not to this expression.
    scope->scope_flags |= VD_SCOPE_FLAG_GENERATOR;
    vd_parse_node_t pn = pns->nodes[0];
    if (vd_parse_node_is_null(pn)) {
        // A bare `yield` hands out None. In both plain forms the yielded value is replaced by
        // whatever the caller sends back, which becomes the value of the expression.
        vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
        vd_emit_bc_yield(comp->emit, VD_EMIT_YIELD_VALUE);
    } else if (vd_parse_node_is_struct_kind(pn, PN_yield_arg_from)) {
        if (scope->scope_flags & VD_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, (vd_parse_node_t)pns, VD_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, vd_parse_node_struct(pn)->nodes[0]);
        vd_emit_bc_get_iter(comp->emit, false);
        // The delegate must be an iterator, and it is first resumed with None, since a generator
        // that has not started accepts no other value. The value of the expression is what the
        // delegate returns at its end.
        vd_emit_bc_load_const_tok(comp->emit, VD_TOKEN_KW_NONE);
        vd_emit_bc_yield(comp->emit, VD_EMIT_YIELD_FROM);
    } else {
        compile_node(comp, pn);
        vd_emit_bc_yield(comp->emit, VD_EMIT_YIELD_VALUE);
    }
}
