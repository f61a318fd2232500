// The serial console as the supervisor uses it.
#pragma once

#include <cstddef>

#include "supervisor/translate.h"

void serial_early_init(void);
void serial_init(void);
bool serial_connected(void);
bool serial_bytes_available(void);
char serial_read(void);
// True once the console's input has ended for good (the simulator's input closed).
bool serial_hung_up(void);
void serial_write(const char *text);
void serial_write_substring(const char *text, size_t length);
void serial_write_compressed(vd_rom_error_text_t message);
