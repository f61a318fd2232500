// The `errno` module: the error numbers the firmware reports and `errorcode`,
// number to name. The texts shown when an OSError prints are with the
// exception printing (vd_errno_to_str).

#include "py/objmodule.h"

#define ERRNO_CODES(X)   \
    X(EPERM, 1)          \
    X(ENOENT, 2)         \
    X(EIO, 5)            \
    X(EBADF, 9)          \
    X(EAGAIN, 11)        \
    X(ENOMEM, 12)        \
    X(EACCES, 13)        \
    X(EEXIST, 17)        \
    X(ENODEV, 19)        \
    X(EISDIR, 21)        \
    X(EINVAL, 22)        \
    X(ENOSPC, 28)        \
    X(EROFS, 30)         \
    X(EOPNOTSUPP, 95)    \
    X(EADDRINUSE, 112)   \
    X(ECONNABORTED, 113) \
    X(ECONNRESET, 104)   \
    X(ENOBUFS, 105)      \
    X(ENOTCONN, 128)     \
    X(ETIMEDOUT, 116)    \
    X(ECONNREFUSED, 111) \
    X(EHOSTUNREACH, 118) \
    X(EALREADY, 120)     \
    X(EINPROGRESS, 119)

#define ERRNO_CONSTANT_ROW(name, number) {VD_ROM_QSTR(VD_QSTR_##name), VD_ROM_INT(number)},
#define ERRNO_CODE_ROW(name, number) {VD_ROM_INT(number), VD_ROM_QSTR(VD_QSTR_##name)},

// Keys are small ints here, so the table is not an all-qstr map.
static const vd_rom_map_elem_t errorcode_table[] = {ERRNO_CODES(ERRNO_CODE_ROW)};
static const vd_obj_dict_t errorcode_dict = {
    .base = {&vd_type_dict},
    .map = {
        .all_keys_are_qstrs = 0,
        .is_fixed = 1,
        .is_ordered = 1,
        .used = VD_ARRAY_SIZE(errorcode_table),
        .alloc = VD_ARRAY_SIZE(errorcode_table),
        .table = (vd_map_elem_t *)(vd_rom_map_elem_t *)errorcode_table,
    },
};

static const vd_rom_map_elem_t errno_globals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___name__), VD_ROM_QSTR(VD_QSTR_errno)},
    {VD_ROM_QSTR(VD_QSTR_errorcode), VD_ROM_PTR(&errorcode_dict)},
    ERRNO_CODES(ERRNO_CONSTANT_ROW)
};
static VD_DEFINE_CONST_DICT(errno_globals, errno_globals_table);
VD_DEFINE_CONST_MODULE(vd_module_errno, errno_globals);
