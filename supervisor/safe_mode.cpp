// Safe-mode bookkeeping. This board keeps no word across a reset, so a reset into
// safe mode ends in a normal boot.

#include "supervisor/safe_mode.h"

#include "ports/zephyr-tw/kernel/kernel.h"
#include "ports/zephyr-tw/port.h"

static safe_mode_t current_safe_mode = SAFE_MODE_NONE;

safe_mode_t get_safe_mode(void) {
    return current_safe_mode;
}

void set_safe_mode(safe_mode_t safe_mode) {
    current_safe_mode = safe_mode;
}

safe_mode_t wait_for_safe_mode_reset(void) {
    // No boot button and no saved word on this board: nothing selects safe mode.
    current_safe_mode = SAFE_MODE_NONE;
    return SAFE_MODE_NONE;
}

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(reason);
}

void reset_into_safe_mode(safe_mode_t reason) {
    if (current_safe_mode <= SAFE_MODE_BROWNOUT || reason <= SAFE_MODE_BROWNOUT) {
        k_log("Resetting into safe mode, reason %d\n", (int)reason);
        safe_mode_on_next_reset(reason);
        // On the simulator the exit status of the reset carries the reason.
        k_reboot(0x80 | reason);
    }
    k_log("Already in safe mode\n");
    k_log("Reason: %d\n", (int)reason);
    k_log("Current safe mode: %d\n", (int)current_safe_mode);
    for (;;) {
        k_sleep_ms(1000);
    }
}

void print_safe_mode_message(safe_mode_t reason) {
    (void)reason;
}
