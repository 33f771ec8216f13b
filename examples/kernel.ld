/* Links a kernel for the reference SPU memory map (README, "Running a
   kernel"): code at the instruction buffer's base with the entry function
   first (compile with -ffunction-sections), constants at the constant
   pool's, data at local memory's. After .data come the map sections and
   then .bss and .heap, at the offsets where the import and the footprint
   place them in the local image: .data and .qova.map.data each padded to 8
   bytes, .bss at align4 of the image, .heap at align16 after .bss. */
ENTRY(kernel_entry)
PHDRS
{
  code PT_LOAD;
  constants PT_LOAD;
  local PT_LOAD;
}
SECTIONS
{
  .text 0x00000000 : { KEEP(*(.text.kernel_entry)) *(.text .text.*) } :code
  /* Set through the location counter, so that an empty .rodata or .data,
     which GNU ld drops with its address, still leaves the next section at
     its buffer's base. */
  . = 0x10000000;
  .rodata : { *(.rodata .rodata.* .srodata .srodata.*) } :constants
  . = 0x20000000;
  .data : { *(.data .data.* .sdata .sdata.*) . = ALIGN(8); } :local
  .qova.map.data : { KEEP(*(.qova.map.data)) . = ALIGN(8); } :local
  .qova.map.rodata : { KEEP(*(.qova.map.rodata)) } :local
  .bss ALIGN(4) : { *(.bss .bss.* .sbss .sbss.* COMMON) } :local
  .heap ALIGN(16) (NOLOAD) : { KEEP(*(.heap)) } :local
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
