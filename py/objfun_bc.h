// Callables made from bytecode: functions (and the generator and coroutine
// functions that share their record) and closures with their cells. The frames
// they run are the virtual machine's (vm.h); the instances that generator and
// coroutine functions return are in objgenerator.h.
#pragma once

#include "py/obj.h"
#include "py/bc.h"
#include "py/emitglue.h"
#include "py/runtime.h"
#include "py/vm.h"

// --- bytecode functions ------------------------------------------------------------

struct vd_obj_fun_bc_t {
    vd_obj_base_t base;  // function, generator or coroutine wrapper
    const vd_module_context_t *context;  // globals, qstr and object tables
    vd_raw_code_t *const *child_table;   // raw codes of the definitions inside
    const uint8_t *bytecode;             // the code data: prelude, then bytecode
    // The D positional defaults of the signature, then, when the function has
    // keyword-only defaults, their dictionary (null slots for missing ones).
    vd_obj_t extra_args[];
};

extern const vd_obj_type_t vd_type_fun_bc;
extern const vd_obj_type_t vd_type_gen_wrap;
extern const vd_obj_type_t vd_type_coro_wrap;

// def_args is null, or two slots: a tuple of positional defaults or null, then
// a dictionary of keyword-only defaults or null. The type follows the scope
// flags of the signature: a generator or coroutine function for generator and
// async code.
vd_obj_t vd_obj_new_fun_bc(const vd_obj_t *def_args, const uint8_t *code, const vd_module_context_t *context,
                           vd_raw_code_t *const *child_table);
// The simple name from the prelude.
qstr vd_obj_fun_get_name(vd_const_obj_t fun);
// Function, generator function or coroutine function.
bool vd_obj_is_fun_bc(vd_const_obj_t o);

// --- cells and closures ----------------------------------------------------------

// The box that a local captured by an inner function lives in.
struct vd_obj_cell_t {
    vd_obj_base_t base;
    vd_obj_t obj;  // null while unbound
};

extern const vd_obj_type_t vd_type_cell;

vd_obj_t vd_obj_new_cell(vd_obj_t obj);
inline vd_obj_t vd_obj_cell_get(vd_obj_t self_in) {
    return ((vd_obj_cell_t *)VD_OBJ_TO_PTR(self_in))->obj;
}
inline void vd_obj_cell_set(vd_obj_t self_in, vd_obj_t obj) {
    ((vd_obj_cell_t *)VD_OBJ_TO_PTR(self_in))->obj = obj;
}

// A function with the cells it closes over; a call passes the cells ahead of
// the positional arguments.
struct vd_obj_closure_t {
    vd_obj_base_t base;
    vd_obj_t fun;
    size_t n_closed;
    vd_obj_t closed[];
};

extern const vd_obj_type_t vd_type_closure;

vd_obj_t vd_obj_new_closure(vd_obj_t fun, size_t n_closed, const vd_obj_t *closed);
