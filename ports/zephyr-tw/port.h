// The port's supervisor hooks: start-up, stack bounds, reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/safe_mode.h"

// Thin hooks over the kernel layer; several are empty, and the saved word reads back as 0 whatever
// was stored.
safe_mode_t port_init(void);
[[noreturn]] void reset_cpu(void);
void reset_port(void);
void reset_board(void);
void board_init(void);
void reset_all_pins(void);
void port_boot_info(void);
uint32_t *port_stack_get_top(void);
// A size in bytes, not an address.
size_t port_stack_get_limit(void);
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t value);
