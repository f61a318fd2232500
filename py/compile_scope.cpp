// Scopes and their identifiers: the records the compiler fills in its scope
// pass, and the closing over of names that a scope uses but an enclosing
// function binds. The rules of which statement makes a name what are in
// compile.cpp; here are only the tables and the walk through enclosing scopes.

#include "py/compile.h"

#include "py/misc.h"
#include "py/runtime.h"

constexpr size_t ID_INFO_INIT = 4;
constexpr size_t ID_INFO_GROW = 6;

bool scope_is_comprehension(const scope_t *scope) {
    return scope->kind >= SCOPE_LIST_COMP && scope->kind <= SCOPE_GEN_EXPR;
}

bool scope_is_function_like(const scope_t *scope) {
    return scope->kind >= SCOPE_LAMBDA;
}

scope_t *scope_new(scope_kind_t kind, vd_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    scope->raw_code = vd_emit_glue_new_raw_code();
    switch (kind) {
        case SCOPE_MODULE:
            scope->simple_name = VD_QSTR__lt_module_gt_;
            break;
        case SCOPE_LAMBDA:
            scope->simple_name = VD_QSTR__lt_lambda_gt_;
            break;
        case SCOPE_LIST_COMP:
            scope->simple_name = VD_QSTR__lt_listcomp_gt_;
            break;
        case SCOPE_DICT_COMP:
            scope->simple_name = VD_QSTR__lt_dictcomp_gt_;
            break;
        case SCOPE_SET_COMP:
            scope->simple_name = VD_QSTR__lt_setcomp_gt_;
            break;
        case SCOPE_GEN_EXPR:
            scope->simple_name = VD_QSTR__lt_genexpr_gt_;
            break;
        default:
            // Functions and classes: the NAME that follows `def` or `class`.
            scope->simple_name = vd_parse_node_leaf_arg(vd_parse_node_struct(pn)->nodes[0]);
            break;
    }
    scope->emit_options = emit_options;
    scope->id_info_alloc = ID_INFO_INIT;
    scope->id_info = m_new(id_info_t, ID_INFO_INIT);
    return scope;
}

void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

static id_info_t *scope_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, uint8_t flags) {
    if (scope->id_info_len >= scope->id_info_alloc) {
        if (scope->id_info_alloc > 0xffff - ID_INFO_GROW) {
            vd_raise_msg(&vd_type_MemoryError, nullptr);
        }
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, scope->id_info_alloc + ID_INFO_GROW);
        scope->id_info_alloc += ID_INFO_GROW;
    }
    id_info_t *id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = flags;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->qst == qst && !(id->flags & ID_FLAG_IS_PASS_THROUGH)) {
            return id;
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind) {
    id_info_t *id = scope_find(scope, qst);
    return id != nullptr ? id : scope_add_id(scope, qst, kind, 0);
}

id_info_t *scope_find_closure_id(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->qst == qst && (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE)) {
            return id;
        }
    }
    return nullptr;
}

// Class bodies are invisible to the functions inside them, except that
// `__class__` is the class's own cell.
static bool scope_hides_name(const scope_t *scope, qstr qst) {
    return scope->kind == SCOPE_CLASS && qst != VD_QSTR___class__;
}

static bool id_is_bound_here(const id_info_t *id) {
    return id->kind == ID_INFO_KIND_LOCAL || id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE;
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    // The module scope (the one without a parent) is never closed over: its
    // names are globals.
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        if (scope_hides_name(s, id->qst)) {
            continue;
        }
        id_info_t *outer = scope_find(s, id->qst);
        if (outer == nullptr) {
            continue;
        }
        // The nearest scope that knows the name decides: bound there, it is
        // closed over; a global there, it stays global here too.
        if (id_is_bound_here(outer)) {
            id->kind = ID_INFO_KIND_FREE;
            scope_close_over_in_parents(scope, id->qst);
        }
        return;
    }
}

void scope_close_over_in_parents(scope_t *scope, qstr qst) {
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        id_info_t *id = scope_find(s, qst);
        if (scope_hides_name(s, qst)) {
            if (id == nullptr) {
                // The class does not use the name: an ordinary free entry.
                scope_add_id(s, qst, ID_INFO_KIND_FREE, 0);
                continue;
            }
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                return;  // the class body already uses the same outer variable
            }
            // The class's own name stays as it is; the cell travels in a slot beside it.
            if (scope_find_closure_id(s, qst) != nullptr) {
                return;
            }
            scope_add_id(s, qst, ID_INFO_KIND_FREE, ID_FLAG_IS_PASS_THROUGH);
            continue;
        }
        if (id == nullptr) {
            scope_add_id(s, qst, ID_INFO_KIND_FREE, 0);
            continue;
        }
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
            return;
        }
        if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
            return;
        }
        vd_fatal_error("closing over a name that an enclosing scope holds as global");
    }
    vd_fatal_error("closing over a name that no enclosing scope binds");
}
