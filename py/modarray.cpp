// The `array` module: the array type of the typed-array room.

#include "py/objarray.h"
#include "py/objmodule.h"

static const vd_rom_map_elem_t array_globals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___name__), VD_ROM_QSTR(VD_QSTR_array)},
    {VD_ROM_QSTR(VD_QSTR_array), VD_ROM_PTR(&vd_type_array)},
};
static VD_DEFINE_CONST_DICT(array_globals, array_globals_table);
VD_DEFINE_CONST_MODULE(vd_module_array, array_globals);
