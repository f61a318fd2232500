// Start of the Cortex-M33 image: the vector table, the reset handler that
// prepares RAM and the C++ runtime before `main`, the fault report, and the
// hooks newlib expects from a bare start file (_init, _fini, _sbrk).

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ports/zephyr-tw/kernel/kernel.h"
#include "ports/zephyr-tw/kernel/m33/m33.h"
#include "ports/zephyr-tw/kernel/m33/semihosting.h"

extern "C" {
// From the linker script.
extern uint32_t __data_start[], __data_end[], __data_load[];
extern uint32_t __bss_start[], __bss_end[];
extern uint8_t __sys_heap_start[], __sys_heap_end[];
extern uint8_t __stack_top[];

void __libc_init_array(void);
void initialise_monitor_handles(void);
int main(void);

void Reset_Handler(void);
void HardFault_Handler(void);
void SysTick_Handler(void);
}

typedef void (*vector_t)(void);

// Only the system exceptions: the image enables no external interrupt. Every
// unexpected exception reports like a fault.
__attribute__((section(".vectors"), used)) static const vector_t vectors[16] = {
    (vector_t)__stack_top,  // initial MSP
    Reset_Handler,
    HardFault_Handler,    // NMI
    HardFault_Handler,  // faults not enabled separately escalate here
    HardFault_Handler,    // MemManage
    HardFault_Handler,    // BusFault
    HardFault_Handler,    // UsageFault
    HardFault_Handler,    // SecureFault
    nullptr,
    nullptr,
    nullptr,
    HardFault_Handler,  // SVCall
    HardFault_Handler,  // DebugMonitor
    nullptr,
    HardFault_Handler,  // PendSV
    SysTick_Handler,
};

// Runs after the FPU is on and the stack limit set: no float instruction may
// come before this point, which is why the first steps are written by hand.
extern "C" __attribute__((noreturn, used)) void reset_continue(void) {
    size_t data_words = (size_t)(__data_end - __data_start);
    for (size_t i = 0; i < data_words; i++) {
        __data_start[i] = __data_load[i];
    }
    for (uint32_t *p = __bss_start; p < __bss_end; p++) {
        *p = 0;
    }
    __libc_init_array();
    initialise_monitor_handles();
    k_m33_init();
    exit(main());
}

// CPACR bits 20-23: full access to the coprocessors 10 and 11 (the FPU).
extern "C" __attribute__((naked, noreturn)) void Reset_Handler(void) {
    asm volatile(
        "ldr r0, =0xE000ED88\n"
        "ldr r1, [r0]\n"
        "orr r1, r1, #(0xF << 20)\n"
        "str r1, [r0]\n"
        "dsb\n"
        "isb\n"
        "ldr r0, =__stack_limit\n"
        "msr msplim, r0\n"
        "b reset_continue\n");
}

// The stacked frame of the faulting context: r0-r3, r12, lr, pc, xpsr.
extern "C" __attribute__((noreturn, used)) void fault_report(const uint32_t *frame, uint32_t exc_return) {
    volatile const uint32_t *scb = (volatile const uint32_t *)0xE000ED00;
    uint32_t cfsr = scb[0x28 / 4];
    char line[192];
    // CFSR bit 20 (STKOF): the main stack ran into MSPLIM; the frame was not
    // stacked then, so pc and lr mean nothing.
    int len = snprintf(line, sizeof(line),
        "\r\nfatal: exception %lu%s at pc=%08lx lr=%08lx cfsr=%08lx hfsr=%08lx exc_return=%08lx\r\n",
        (unsigned long)(scb[1] & 0x1ff),  // ICSR.VECTACTIVE
        (cfsr & (1u << 20)) != 0 ? " (stack overflow)" : "", (unsigned long)frame[6], (unsigned long)frame[5],
        (unsigned long)cfsr, (unsigned long)scb[0x2c / 4], (unsigned long)exc_return);
    k_console_write(line, (size_t)len);
    sh_exit(3);
}

// A stack overflow faults at MSPLIM, so the limit is lifted before the report
// runs on what is left below it (the system heap, never used again).
extern "C" __attribute__((naked, noreturn)) void HardFault_Handler(void) {
    asm volatile(
        "movs r0, #0\n"
        "msr msplim, r0\n"
        "tst lr, #4\n"
        "ite eq\n"
        "mrseq r0, msp\n"
        "mrsne r0, psp\n"
        "mov r1, lr\n"
        "b fault_report\n");
}

// With -nostartfiles nothing else provides these; the init and fini arrays do
// the real work.
extern "C" void _init(void) {
}

extern "C" void _fini(void) {
}

// newlib's allocator grows into the small system heap and nowhere else.
extern "C" void *_sbrk(ptrdiff_t incr) {
    static uint8_t *brk = __sys_heap_start;
    if (incr > __sys_heap_end - brk || incr < __sys_heap_start - brk) {
        errno = ENOMEM;
        return (void *)-1;
    }
    uint8_t *prev = brk;
    brk += incr;
    return prev;
}
