// Until the virtual filesystem exists, imports see the host's files on the
// simulator and the unit tests: every path is taken relative to the current
// directory (a leading "/" names that directory too). On the board nothing
// exists yet.

#include "extmod/vfs.h"
#include "py/misc.h"

#if defined(__linux__)

#include <sys/stat.h>

#include <cstdio>

static const char *host_path(const char *path) {
    while (*path == '/') {
        path++;
    }
    return *path == '\0' ? "." : path;
}

vd_import_stat_t vd_vfs_import_stat(const char *path) {
    struct stat st;
    if (stat(host_path(path), &st) != 0) {
        return VD_IMPORT_STAT_NO_EXIST;
    }
    if (S_ISDIR(st.st_mode)) {
        return VD_IMPORT_STAT_DIR;
    }
    return S_ISREG(st.st_mode) ? VD_IMPORT_STAT_FILE : VD_IMPORT_STAT_NO_EXIST;
}

char *vd_vfs_read_file_maybe(const char *path, size_t *len) {
    FILE *f = std::fopen(host_path(path), "rb");
    if (f == nullptr) {
        return nullptr;
    }
    char *buf = nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        size = std::ftell(f);
    }
    if (size >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
        buf = (char *)m_malloc_maybe_without_collect((size_t)size + 1);
        if (buf != nullptr && std::fread(buf, 1, (size_t)size, f) != (size_t)size) {
            m_free(buf);
            buf = nullptr;
        }
    }
    std::fclose(f);
    if (buf != nullptr) {
        buf[size] = '\0';
        *len = (size_t)size;
    }
    return buf;
}

#else

vd_import_stat_t vd_vfs_import_stat(const char *path) {
    (void)path;
    return VD_IMPORT_STAT_NO_EXIST;
}

char *vd_vfs_read_file_maybe(const char *path, size_t *len) {
    (void)path;
    (void)len;
    return nullptr;
}

#endif
