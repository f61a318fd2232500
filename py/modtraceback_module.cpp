// The `traceback` module's globals; its functions are in modtraceback.cpp.

#include "py/modtraceback.h"
#include "py/objmodule.h"

// Makes the exception printing and formatting functions importable by name: this constant table
// pairs names with function objects, a constant dict wraps it, and the module object exposes that
// dict.
static const vd_rom_map_elem_t traceback_globals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___name__), VD_ROM_QSTR(VD_QSTR_traceback)},
    {VD_ROM_QSTR(VD_QSTR_format_exception), VD_ROM_PTR(&traceback_format_exception_obj)},
    {VD_ROM_QSTR(VD_QSTR_print_exception), VD_ROM_PTR(&traceback_print_exception_obj)},
};
static VD_DEFINE_CONST_DICT(traceback_globals, traceback_globals_table);
VD_DEFINE_CONST_MODULE(vd_module_traceback, traceback_globals);
