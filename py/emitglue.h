// Raw code: the compiled form of one scope before it becomes a function, and the
// glue that makes function and closure objects from it. The compiler reserves a
// raw code per scope and the emitter assigns its bytecode; the compiled-module
// loader builds the same records from a file.
#pragma once

#include "py/obj.h"
#include "py/bc.h"

enum : uint8_t {
    VD_CODE_RESERVED = 1,  // allocated, no code assigned yet
    VD_CODE_BYTECODE = 2,
};

struct vd_raw_code_t {
    uint16_t proto_fun_indicator;  // zero for raw code records
    uint8_t kind;
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;  // prelude then bytecode
    vd_raw_code_t **children;  // the scopes defined inside, in the order their definitions are emitted
    // Known to whoever assigns the code; the disassembler walks by them.
    uint32_t fun_data_len;
    uint16_t n_children;
};

// A zeroed raw code of the reserved kind.
vd_raw_code_t *vd_emit_glue_new_raw_code(void);
// Makes rc bytecode: the code data (len bytes) and the child array (n_children
// entries); generator and async come from bits 0 and 4 of scope_flags.
void vd_emit_glue_assign_bytecode(vd_raw_code_t *rc, const uint8_t *code, size_t len, vd_raw_code_t **children,
                                  size_t n_children, uint16_t scope_flags);

// A function object over rc's code, the module context and the children.
// def_args is null or two slots: a tuple of positional defaults or null, then a
// dictionary of keyword-only defaults or null.
vd_obj_t vd_make_function_from_proto_fun(const vd_raw_code_t *rc, const vd_module_context_t *context,
                                         const vd_obj_t *def_args);
// Bit 8 of n_closed_over says that args starts with the two default slots; the
// n_closed_over & 0xff cells follow.
vd_obj_t vd_make_closure_from_proto_fun(const vd_raw_code_t *rc, const vd_module_context_t *context,
                                        size_t n_closed_over, const vd_obj_t *args);
