// The console over the kernel's console channel.

#include "supervisor/serial.h"

#include <cstring>

#include "py/print.h"
#include "ports/zephyr-tw/kernel/kernel.h"

void serial_early_init(void) {
}

void serial_init(void) {
}

bool serial_connected(void) {
    return k_console_connected();
}

bool serial_bytes_available(void) {
    return k_console_bytes_available();
}

char serial_read(void) {
    int c;
    // A negative result means that no byte was ready. A wake need not come from the console, as
    // queuing a background callback posts one too, so the read is tried again after each.
    while ((c = k_console_read_byte()) < 0) {
        k_wake_wait(-1);
    }
    return (char)c;
}

bool serial_hung_up(void) {
    return k_console_hung_up();
}

void serial_write_substring(const char *text, size_t length) {
    k_console_write(text, length);
}

void serial_write(const char *text) {
    serial_write_substring(text, std::strlen(text));
}

// %S takes the compressed record itself, not a char pointer.
void serial_write_compressed(vd_rom_error_text_t message) {
    vd_printf(&vd_sys_stdout_print, "%S", message);
}
