/* Memory map of the Cortex-M33 image on QEMU's mps2-an505: code and constants
   in SSRAM from the reset vector table at 0x10000000 (2 MB, the board's code
   flash), RAM in 512 KB of the SRAM at 0x38000000 (the board's SRAM).

   RAM, from the bottom: initialised data, zeroed data, the system allocator's
   small heap, the main stack (MSPLIM guards its bottom), and the RAM region the
   port heap manages, which runs to the end of RAM. The region is 466376 bytes,
   as on the board, unless the image's own RAM use leaves less. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x10000000, LENGTH = 2M
    RAM   (rwx) : ORIGIN = 0x38000000, LENGTH = 512K
}

TW_RAM_REGION_SIZE = 466376;
TW_SYS_HEAP_SIZE = 8K;
TW_MIN_STACK_SIZE = 16K;

ENTRY(Reset_Handler)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text .text.* .gnu.linkonce.t.*)
        KEEP(*(.init))
        KEEP(*(.fini))
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    .preinit_array :
    {
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array))
        PROVIDE_HIDDEN(__preinit_array_end = .);
    } > FLASH
    .init_array :
    {
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        PROVIDE_HIDDEN(__init_array_end = .);
    } > FLASH
    .fini_array :
    {
        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array))
        PROVIDE_HIDDEN(__fini_array_end = .);
    } > FLASH

    .data :
    {
        . = ALIGN(8);
        __data_start = .;
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(8);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(8);
        __bss_start = .;
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > RAM

    .sys_heap (NOLOAD) :
    {
        __sys_heap_start = .;
        end = .;
        . += TW_SYS_HEAP_SIZE;
        __sys_heap_end = .;
    } > RAM

    __ram_region_start = MAX(ALIGN(__sys_heap_end + TW_MIN_STACK_SIZE, 8),
                             ORIGIN(RAM) + LENGTH(RAM) - TW_RAM_REGION_SIZE);
    __ram_region_end = ORIGIN(RAM) + LENGTH(RAM);

    __stack_limit = __sys_heap_end;
    __stack_top = __ram_region_start;

    ASSERT(__ram_region_end - __ram_region_start >= 65536, "the image leaves the port heap less than 64 KB of RAM")

    /DISCARD/ : { *(.note.GNU-stack) }
}
