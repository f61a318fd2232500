// The `gc` module: a full collection on demand, the automatic-collection switch
// and the heap's byte counts.

#include "py/gc.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/vdstate.h"

// Gives programs manual control of the garbage collector. The switch functions share one flag in
// the interpreter state, which collect() does not consult, so an explicit collection is still
// requested while the automatic ones are off. The byte counts are taken afresh from gc_info() on
// each call.
static vd_obj_t gc_collect_fun(void) {
    gc_collect();
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fun);

// Stores a plain 0 and keeps no nesting count, so a single enable() undoes several disable()
// calls.
static vd_obj_t gc_disable(void) {
    VD_STATE_MEM(gc_auto_collect_enabled) = 0;
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable);

static vd_obj_t gc_enable(void) {
    VD_STATE_MEM(gc_auto_collect_enabled) = 1;
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable);

static vd_obj_t gc_isenabled(void) {
    return vd_obj_new_bool(VD_STATE_MEM(gc_auto_collect_enabled));
}
static VD_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled);

// Free bytes of every area plus the largest region the outer heap could still add.
static vd_obj_t gc_mem_free(void) {
    // Filled by gc_info() before any field is read.
    gc_info_t info;
    gc_info(&info);
    // With 1000 bytes free and a possible new region of 4000, the result is 5000, so it can exceed
    // what the present areas hold.
    return vd_obj_new_int_from_uint((vd_uint_t)(info.free + gc_get_max_new_split()));
}
static VD_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free);

// Leaves out the region that mem_free() adds, so the two results need not sum to the present heap
// size.
static vd_obj_t gc_mem_alloc(void) {
    gc_info_t info;
    gc_info(&info);
    return vd_obj_new_int_from_uint((vd_uint_t)info.used);
}
static VD_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc);

static const vd_rom_map_elem_t gc_globals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___name__), VD_ROM_QSTR(VD_QSTR_gc)},
    {VD_ROM_QSTR(VD_QSTR_collect), VD_ROM_PTR(&gc_collect_obj)},
    {VD_ROM_QSTR(VD_QSTR_disable), VD_ROM_PTR(&gc_disable_obj)},
    {VD_ROM_QSTR(VD_QSTR_enable), VD_ROM_PTR(&gc_enable_obj)},
    {VD_ROM_QSTR(VD_QSTR_isenabled), VD_ROM_PTR(&gc_isenabled_obj)},
    {VD_ROM_QSTR(VD_QSTR_mem_free), VD_ROM_PTR(&gc_mem_free_obj)},
    {VD_ROM_QSTR(VD_QSTR_mem_alloc), VD_ROM_PTR(&gc_mem_alloc_obj)},
};
static VD_DEFINE_CONST_DICT(gc_globals, gc_globals_table);
VD_DEFINE_CONST_MODULE(vd_module_gc, gc_globals);
