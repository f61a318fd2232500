// The `sys` module: the run's argument list, search path and loaded modules
// (all held in the state), the version and platform records, exit() and the
// standard streams.

#include "py/mpz.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vdstate.h"

// --- constant records in flash -------------------------------------------------------

#define SYS_CONST_STR(obj_name, text) \
    static const vd_obj_str_t obj_name = {{&vd_type_str}, 0, sizeof(text) - 1, (const uint8_t *)(text)}

SYS_CONST_STR(sys_version_obj, "3.4.0; " VD_FIRMWARE_NAME " " VD_FIRMWARE_VERSION " on " __DATE__);
SYS_CONST_STR(sys_platform_obj, "Zephyr");
SYS_CONST_STR(sys_machine_obj, "RA6M5 Evaluation Kit with r7fa6m5bh3cfc");

template <size_t N>
struct sys_const_tuple_t {
    vd_obj_base_t base;
    size_t len;
    vd_rom_obj_t items[N];
};

static const sys_const_tuple_t<3> sys_version_info_obj = {
    {&vd_type_tuple}, 3, {VD_ROM_INT(3), VD_ROM_INT(4), VD_ROM_INT(0)}};
static const sys_const_tuple_t<3> sys_impl_version_obj = {
    {&vd_type_tuple},
    3,
    {VD_ROM_INT(VD_FIRMWARE_VERSION_MAJOR), VD_ROM_INT(VD_FIRMWARE_VERSION_MINOR),
     VD_ROM_INT(VD_FIRMWARE_VERSION_MICRO)}};

// The compiled-file format this firmware loads.
constexpr int SYS_VDC_FORMAT = 774;

// An attribute tuple: its items are followed by the pointer to its field names.
static const qstr sys_impl_fields[] = {VD_QSTR_name, VD_QSTR_version, VD_QSTR__machine, VD_QSTR__vdc};
static const struct {
    vd_obj_base_t base;
    size_t len;
    vd_rom_obj_t items[4];
    const qstr *fields;
} sys_implementation_obj = {
    {&vd_type_attrtuple},
    4,
    {VD_ROM_QSTR(VD_QSTR_tarnwick), VD_ROM_PTR(&sys_impl_version_obj), VD_ROM_PTR(&sys_machine_obj),
     VD_ROM_INT(SYS_VDC_FORMAT)},
    sys_impl_fields,
};

// 2147483647 does not fit a small int: an int object over constant digits.
static const mpz_dig_t sys_maxsize_dig[] = {0xffff, 0x7fff};
static const vd_obj_int_t sys_maxsize_obj = {
    {&vd_type_int}, {.neg = 0, .fixed_dig = 1, .alloc = 2, .len = 2, .dig = (mpz_dig_t *)sys_maxsize_dig}};

// --- functions -----------------------------------------------------------------------

static vd_obj_t sys_exit(size_t n_args, const vd_obj_t *args) {
    nlr_raise(vd_obj_new_exception_args(&vd_type_SystemExit, n_args, args));
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// --- the standard streams ------------------------------------------------------------

// TODO: the console's stream objects replace these once the console room has
// them; until then output goes to the console sink and stdin reads nothing.
struct sys_stdio_obj_t {
    vd_obj_base_t base;
};

static vd_obj_t sys_stdio_write(vd_obj_t self_in, vd_obj_t text) {
    (void)self_in;
    size_t len;
    const char *data = (const char *)vd_obj_str_get_data(text, &len);
    vd_print_strn(&vd_sys_stdout_print, data, len);
    return vd_obj_new_int_from_uint((vd_uint_t)len);
}
static VD_DEFINE_CONST_FUN_OBJ_2(sys_stdio_write_obj, sys_stdio_write);

static vd_obj_t sys_stdio_flush(vd_obj_t self_in) {
    (void)self_in;
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_1(sys_stdio_flush_obj, sys_stdio_flush);

static const vd_rom_map_elem_t sys_stdio_locals_table[] = {
    {VD_ROM_QSTR(VD_QSTR_write), VD_ROM_PTR(&sys_stdio_write_obj)},
    {VD_ROM_QSTR(VD_QSTR_flush), VD_ROM_PTR(&sys_stdio_flush_obj)},
};
static VD_DEFINE_CONST_DICT(sys_stdio_locals_dict, sys_stdio_locals_table);

static constexpr vd_obj_type_t sys_type_stdio = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_FileIO,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &sys_stdio_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(sys_type_stdio));

static const sys_stdio_obj_t sys_stdin_obj = {{&sys_type_stdio}};
static const sys_stdio_obj_t sys_stdout_obj = {{&sys_type_stdio}};
static const sys_stdio_obj_t sys_stderr_obj = {{&sys_type_stdio}};

// --- the module ----------------------------------------------------------------------

static const vd_rom_map_elem_t sys_globals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___name__), VD_ROM_QSTR(VD_QSTR_sys)},
    {VD_ROM_QSTR(VD_QSTR_argv), VD_ROM_PTR(&vd_state_ctx.vm.vd_sys_argv_obj)},
    {VD_ROM_QSTR(VD_QSTR_version), VD_ROM_PTR(&sys_version_obj)},
    {VD_ROM_QSTR(VD_QSTR_version_info), VD_ROM_PTR(&sys_version_info_obj)},
    {VD_ROM_QSTR(VD_QSTR_implementation), VD_ROM_PTR(&sys_implementation_obj)},
    {VD_ROM_QSTR(VD_QSTR_platform), VD_ROM_PTR(&sys_platform_obj)},
    {VD_ROM_QSTR(VD_QSTR_byteorder), VD_ROM_QSTR(VD_QSTR_little)},
    {VD_ROM_QSTR(VD_QSTR_maxsize), VD_ROM_PTR(&sys_maxsize_obj)},
    {VD_ROM_QSTR(VD_QSTR_exit), VD_ROM_PTR(&sys_exit_obj)},
    {VD_ROM_QSTR(VD_QSTR_stdin), VD_ROM_PTR(&sys_stdin_obj)},
    {VD_ROM_QSTR(VD_QSTR_stdout), VD_ROM_PTR(&sys_stdout_obj)},
    {VD_ROM_QSTR(VD_QSTR_stderr), VD_ROM_PTR(&sys_stderr_obj)},
    {VD_ROM_QSTR(VD_QSTR_modules), VD_ROM_PTR(&vd_state_ctx.vm.vd_loaded_modules_dict)},
};
static VD_DEFINE_CONST_DICT(sys_globals, sys_globals_table);
VD_DEFINE_CONST_MODULE(vd_module_sys, sys_globals);

// The attributes a program may replace; their values live in the state.
static const uint16_t sys_mutable_keys[] = {VD_QSTR_path, VD_QSTR_NULL};

void vd_module_sys_attr(qstr attr, vd_obj_t *dest) {
    vd_module_generic_attr(attr, dest, sys_mutable_keys, &VD_STATE_VM(sys_mutable));
}
