// Port start-up and the board hooks, all over the kernel layer.

#include "ports/zephyr-tw/port.h"

#include "ports/zephyr-tw/kernel/kernel.h"
#include "supervisor/tick.h"

safe_mode_t port_init(void) {
    k_thread_set_priority_current(K_MAIN_THREAD_PRIORITY);
    k_tick_start(supervisor_tick);
    return SAFE_MODE_NONE;
}

void reset_cpu(void) {
    k_reboot(0);
}

void reset_port(void) {
}

void reset_board(void) {
}

void board_init(void) {
}

void reset_all_pins(void) {
}

void port_boot_info(void) {
}

uint32_t *port_stack_get_top(void) {
    return (uint32_t *)k_thread_stack_top();
}

size_t port_stack_get_limit(void) {
    return k_thread_stack_size();
}

// This board keeps no word across a reset.
uint32_t port_get_saved_word(void) {
    return 0;
}

void port_set_saved_word(uint32_t value) {
    (void)value;
}
