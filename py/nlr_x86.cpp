// The non-local exit's context switch on the i386 host: the callee-saved
// registers ebx, esi, edi, ebp, the stack pointer and the return address.
// nlr.h fixes the buffer layout: regs at byte 8.

#include "py/nlr.h"

#if defined(__i386__)

// regs[0] return address, [1] ebp, [2] esp as the caller sees it after the
// return, [3] ebx, [4] edi, [5] esi. The stack still holds our return address
// and `buf` for nlr_push_tail, which returns 0 for us.
__attribute__((naked)) unsigned int nlr_push(nlr_buf_t *) {
    __asm__ volatile(
        "movl 4(%esp), %edx\n"
        "movl (%esp), %eax\n"
        "movl %eax, 8(%edx)\n"
        "movl %ebp, 12(%edx)\n"
        "leal 4(%esp), %eax\n"
        "movl %eax, 16(%edx)\n"
        "movl %ebx, 20(%edx)\n"
        "movl %edi, 24(%edx)\n"
        "movl %esi, 28(%edx)\n"
        "jmp nlr_push_tail\n");
}

// Never returns through its own frame: the stack pointer becomes the saved one
// and control continues after the call to nlr_push with 1 in eax.
__attribute__((naked)) void nlr_jump_tail(nlr_buf_t *) {
    __asm__ volatile(
        "movl 4(%esp), %edx\n"
        "movl 28(%edx), %esi\n"
        "movl 24(%edx), %edi\n"
        "movl 20(%edx), %ebx\n"
        "movl 12(%edx), %ebp\n"
        "movl 16(%edx), %esp\n"
        "movl $1, %eax\n"
        "jmp *8(%edx)\n");
}

#endif
