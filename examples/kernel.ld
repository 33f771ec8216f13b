/* Gathers what compilers spread over many sections into the four that the
   kernel import reads: code into .text, constants into .rodata, data into
   .data and zero-filled data into .bss. */
ENTRY(kernel_entry)
SECTIONS
{
  . = 0;
  .text   : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .srodata .srodata.*) }
  .data   : { *(.data .data.* .sdata .sdata.*) }
  .bss    : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
