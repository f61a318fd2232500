// The `__future__` module: the features the compiler always has.

#include "py/objmodule.h"

static const vd_rom_map_elem_t future_globals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___name__), VD_ROM_QSTR(VD_QSTR___future__)},
    {VD_ROM_QSTR(VD_QSTR_annotations), VD_ROM_PTR(vd_const_true)},
};
static VD_DEFINE_CONST_DICT(future_globals, future_globals_table);
VD_DEFINE_CONST_MODULE(vd_module___future__, future_globals);
