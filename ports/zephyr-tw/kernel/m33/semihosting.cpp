// Parameter blocks of the semihosting operations the image uses.

#include "ports/zephyr-tw/kernel/m33/semihosting.h"

#include <cstring>

int sh_open(const char *path, uint32_t mode) {
    const uint32_t args[3] = {(uint32_t)(uintptr_t)path, mode, (uint32_t)strlen(path)};
    return (int)sh_call(SH_SYS_OPEN, args);
}

void sh_close(int handle) {
    const uint32_t args[1] = {(uint32_t)handle};
    sh_call(SH_SYS_CLOSE, args);
}

int sh_read(int handle, uint8_t *buf, size_t len) {
    const uint32_t args[3] = {(uint32_t)handle, (uint32_t)(uintptr_t)buf, (uint32_t)len};
    // The call answers the number of bytes it did NOT read.
    uint32_t left = sh_call(SH_SYS_READ, args);
    if (left > len) {
        return -1;
    }
    return (int)(len - left);
}

void sh_write(int handle, const char *data, size_t len) {
    const uint32_t args[3] = {(uint32_t)handle, (uint32_t)(uintptr_t)data, (uint32_t)len};
    sh_call(SH_SYS_WRITE, args);
}

bool sh_get_cmdline(char *buf, size_t size) {
    uint32_t args[2] = {(uint32_t)(uintptr_t)buf, (uint32_t)size};
    if (size == 0) {
        return false;
    }
    buf[0] = '\0';
    if (sh_call(SH_SYS_GET_CMDLINE, args) != 0) {
        buf[0] = '\0';
        return false;
    }
    buf[size - 1] = '\0';
    return true;
}

void sh_exit(int status) {
    // ADP_Stopped_ApplicationExit with the status: the extended form carries it
    // on 32-bit cores, where plain SYS_EXIT cannot.
    const uint32_t args[2] = {0x20026, (uint32_t)status};
    sh_call(SH_SYS_EXIT_EXTENDED, args);
    // A host without the extended call: plain exit, status lost unless 0.
    sh_call(SH_SYS_EXIT, (const void *)(uintptr_t)(status == 0 ? 0x20026 : 0x20024));
    for (;;) {
    }
}
