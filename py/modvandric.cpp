// The `vandric` module: `const`, which the compiler folds; at run time it is
// the identity.

#include "py/objmodule.h"

static VD_DEFINE_CONST_FUN_OBJ_1(vandric_const_obj, vd_identity);

static const vd_rom_map_elem_t vandric_globals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___name__), VD_ROM_QSTR(VD_QSTR_vandric)},
    {VD_ROM_QSTR(VD_QSTR_const), VD_ROM_PTR(&vandric_const_obj)},
};
static VD_DEFINE_CONST_DICT(vandric_globals, vandric_globals_table);
VD_DEFINE_CONST_MODULE(vd_module_vandric, vandric_globals);
