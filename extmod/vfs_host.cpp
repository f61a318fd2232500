// Until the virtual filesystem exists, imports see the files of the machine
// that runs us: the host's files on the simulator and the unit tests, the
// debugger's files (semihosting) on the image. Every path is taken relative to
// the current directory (a leading "/" names that directory too).

#include "extmod/vfs.h"
#include "ports/zephyr-tw/kernel/kernel.h"
#include "py/misc.h"

static const char *host_path(const char *path) {
    while (*path == '/') {
        path++;
    }
    return *path == '\0' ? "." : path;
}

vd_import_stat_t vd_vfs_import_stat(const char *path) {
    switch (k_file_kind(host_path(path))) {
        case K_FILE_DIRECTORY:
            return VD_IMPORT_STAT_DIR;
        case K_FILE_REGULAR:
            return VD_IMPORT_STAT_FILE;
        default:
            return VD_IMPORT_STAT_NO_EXIST;
    }
}

char *vd_vfs_read_file_maybe(const char *path, size_t *len) {
    const char *file = host_path(path);
    long size = k_file_size(file);
    if (size < 0) {
        return nullptr;
    }
    char *buf = (char *)m_malloc_maybe_without_collect((size_t)size + 1);
    if (buf == nullptr) {
        return nullptr;
    }
    if (k_file_read_all(file, (uint8_t *)buf, (size_t)size) != size) {
        m_free(buf);
        return nullptr;
    }
    buf[size] = '\0';
    *len = (size_t)size;
    return buf;
}
