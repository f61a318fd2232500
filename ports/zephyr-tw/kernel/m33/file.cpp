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
