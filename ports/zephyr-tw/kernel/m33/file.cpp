// Files of the debugger's machine, through semihosting. Each call opens and
// closes its own handle; the machine stands still while the debugger reads.

#include "ports/zephyr-tw/kernel/kernel.h"
#include "ports/zephyr-tw/kernel/m33/semihosting.h"

long k_file_size(const char *path) {
    int handle = sh_open(path, SH_OPEN_READ_BINARY);
    if (handle < 0) {
        return -1;
    }
    const uint32_t args[1] = {(uint32_t)handle};
    long size = (long)(int32_t)sh_call(SH_SYS_FLEN, args);
    sh_close(handle);
    return size < 0 ? -1 : size;
}

long k_file_read_all(const char *path, uint8_t *buf, size_t len) {
    int handle = sh_open(path, SH_OPEN_READ_BINARY);
    if (handle < 0) {
        return -1;
    }
    size_t done = 0;
    while (done < len) {
        int n = sh_read(handle, buf + done, len - done);
        if (n < 0) {
            sh_close(handle);
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += (size_t)n;
    }
    sh_close(handle);
    return (long)done;
}

// Semihosting has no stat. The debugger opens a directory like a file, with a
// non-zero length, but reading it yields nothing: that is how one is told apart
// from a file (an empty file has length 0).
k_file_kind_t k_file_kind(const char *path) {
    int handle = sh_open(path, SH_OPEN_READ_BINARY);
    if (handle < 0) {
        return K_FILE_NONE;
    }
    const uint32_t args[1] = {(uint32_t)handle};
    long size = (long)(int32_t)sh_call(SH_SYS_FLEN, args);
    uint8_t byte;
    int n = size > 0 ? sh_read(handle, &byte, 1) : 0;
    sh_close(handle);
    if (size < 0) {
        return K_FILE_NONE;
    }
    return size > 0 && n <= 0 ? K_FILE_DIRECTORY : K_FILE_REGULAR;
}
