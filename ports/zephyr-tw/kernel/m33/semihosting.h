// The semihosting calls of the Cortex-M33 image: the debugger (QEMU here) traps
// `bkpt 0xAB` and performs the operation in r0 on the parameter block in r1.
// Safe in interrupt context: the trap completes as one instruction.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    SH_SYS_OPEN = 0x01,
    SH_SYS_CLOSE = 0x02,
    SH_SYS_WRITE0 = 0x04,
    SH_SYS_WRITE = 0x05,
    SH_SYS_READ = 0x06,
    SH_SYS_READC = 0x07,
    SH_SYS_FLEN = 0x0C,
    SH_SYS_GET_CMDLINE = 0x15,
    SH_SYS_EXIT = 0x18,
    SH_SYS_EXIT_EXTENDED = 0x20,
};

// Open modes of SYS_OPEN (ISO C fopen modes in the order "r", "rb", "r+", ...).
enum : uint32_t {
    SH_OPEN_READ_BINARY = 1,
    SH_OPEN_WRITE = 4,
    SH_OPEN_APPEND = 8,  // ":tt" opened so is the host's standard error
};

inline uint32_t sh_call(uint32_t op, const void *arg) {
    register uint32_t r0 asm("r0") = op;
    register const void *r1 asm("r1") = arg;
    asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

// A handle, or -1.
int sh_open(const char *path, uint32_t mode);
void sh_close(int handle);
// Bytes actually read: 0 at end of file, -1 on error.
int sh_read(int handle, uint8_t *buf, size_t len);
void sh_write(int handle, const char *data, size_t len);
// Fills `buf` with the command line (NUL-terminated); false if there is none.
bool sh_get_cmdline(char *buf, size_t size);
[[noreturn]] void sh_exit(int status);
