// The part of the virtual filesystem that the import machinery calls.
#pragma once

#include "py/obj.h"

enum vd_import_stat_t {
    VD_IMPORT_STAT_NO_EXIST = 0,
    VD_IMPORT_STAT_DIR = 1,
    VD_IMPORT_STAT_FILE = 2,
};

// A fast existence test of `path` (NUL-terminated), without building a stat tuple.
vd_import_stat_t vd_vfs_import_stat(const char *path);

// The whole contents of the file at `path` in a new data-only heap block of
// *len bytes plus a terminating NUL, for the lexer; null when the file cannot
// be read. Free it with m_del / m_free.
char *vd_vfs_read_file_maybe(const char *path, size_t *len);
