// The compiler's record of a scope (module, class, function, lambda,
// comprehension) and of the identifiers it uses. The compiler fills them in
// its scope pass; the emitter reads the counts, the identifiers and the raw
// code, and keeps the maximum stack depth in stack_size.
#pragma once

#include "py/obj.h"
#include "py/emitglue.h"
#include "py/parse.h"

enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};

enum id_info_kind_t : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,
    ID_INFO_KIND_FREE = 6,
};

enum : uint8_t {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

struct id_info_t {
    uint8_t kind;  // id_info_kind_t
    uint8_t flags;
    uint16_t local_num;
    qstr qst;
};

struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next;             // every scope of the compilation, in discovery order
    vd_parse_node_t pn;        // the node that defines it
    vd_raw_code_t *raw_code;   // reserved with the scope, bytecode once emitted
    qstr simple_name;
    uint16_t scope_flags;      // VD_SCOPE_FLAG_* (bc.h)
    uint16_t emit_options;
    uint16_t num_pos_args;     // closed-over cells passed in count here
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;       // maximum value-stack depth
    uint16_t exc_stack_size;   // maximum handler-stack depth
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};
