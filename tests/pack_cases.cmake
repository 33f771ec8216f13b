# cmake -DPACK=kxc-pack -DINSPECT=kxc-inspect -DREADELF=readelf
#       -DREADELF_RISCV=riscv64-unknown-elf-readelf -DLLVM_READELF=llvm-readelf
#       -DDATA=dir -DWORK=dir -P pack_cases.cmake
# kxc-pack on real compiler output (tests/data/riscv, rebuilt by its
# build.sh): what packs imports with the asked values, the warnings for raw
# compiler output, the refusals (nothing written), and a linked executable
# whose program headers and loaded bytes stay as they were.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(common --stacks 1024,512,256 --signature f32p,f32p,u32,f32 --flags HAS_ASYNC_COPY,HAS_EDMA,HAS_HSE_WAKE
    --version-code 0x2001000)

function(run_pack name expected_status)
  execute_process(COMMAND ${PACK} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_status)
    message(FATAL_ERROR "${name}: kxc-pack exit status ${rc}, expected ${expected_status}\n${out}${err}")
  endif()
  set(pack_out "${out}" PARENT_SCOPE)
  set(pack_err "${err}" PARENT_SCOPE)
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/json_field.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/psabi_readback.cmake)
# The packed kernel as the library sees it, through kxc-inspect --json.
function(expect_imports name file flags version)
  execute_process(COMMAND ${INSPECT} --json ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE doc)
  json_field(verdict "${doc}" verdict)
  json_field(got_flags "${doc}" exe_info flags)
  json_field(got_version "${doc}" binary_version)
  json_field(code0 "${doc}" signature 0 code)
  json_field(code2 "${doc}" signature 2 code)
  json_field(spu "${doc}" linkout spu_stack_bytes)
  json_field(agree "${doc}" riscv_attributes readings_agree)
  if(NOT rc EQUAL 0 OR NOT verdict STREQUAL "ok" OR NOT got_flags STREQUAL "${flags}"
     OR NOT got_version EQUAL ${version} OR NOT code0 STREQUAL "0x0000000000000480"
     OR NOT code2 STREQUAL "0x0000000000000821" OR NOT spu EQUAL 5632 OR NOT agree)
    message(FATAL_ERROR "${name}: the packed kernel does not import as asked:\n${doc}")
  endif()
endfunction()
function(expect_no_file name file)
  get_filename_component(folder ${file} DIRECTORY)
  file(GLOB temporaries ${folder}/.*kxc-pack-* ${folder}/*.kxc-pack-tmp)
  if(EXISTS ${file} OR temporaries)
    message(FATAL_ERROR "${name}: a refused pack left ${file} ${temporaries} behind")
  endif()
endfunction()

# Objects for three targets: each packs and imports with the asked values.
foreach(target rv32imac rv32gc rv64gc)
  run_pack(${target} 0 ${DATA}/vadd-${target}.o -o ${WORK}/${target}.kx.elf ${common})
  expect_imports(${target} ${WORK}/${target}.kx.elf 0x0000000000000026 2)
  expect_psabi_clean(${target} ${WORK}/${target}.kx.elf ${DATA}/vadd-${target}.o)
  if(NOT pack_err MATCHES "warning: section .text: has 7 relocations \\(.rela.text\\) that were never applied")
    message(FATAL_ERROR "${target}: no warning about unapplied relocations:\n${pack_err}")
  endif()
endforeach()

# The warnings of raw compiler output, as --check prints them.
run_pack(sections 0 ${DATA}/vadd-sections-rv32imac.o -o ${WORK}/sections.kx.elf ${common})
expect_psabi_clean(sections ${WORK}/sections.kx.elf ${DATA}/vadd-sections-rv32imac.o)
if(NOT pack_err MATCHES "warning: section .text: is empty while .text.kernel_entry \\([0-9]+ bytes\\) holds code: compiled with -ffunction-sections and not linked\\?")
  message(FATAL_ERROR "-ffunction-sections: no warning:\n${pack_err}")
endif()
execute_process(COMMAND ${INSPECT} --check ${WORK}/sections.kx.elf OUTPUT_VARIABLE check)
if(NOT check MATCHES "^ok\n.*warning: section .text: is empty while .text.kernel_entry")
  message(FATAL_ERROR "--check does not give kxc-pack's warnings:\n${check}")
endif()
run_pack(sdata 0 ${DATA}/vadd-sdata-rv32imac.o -o ${WORK}/sdata.kx.elf ${common})
expect_psabi_clean(sdata ${WORK}/sdata.kx.elf ${DATA}/vadd-sdata-rv32imac.o)
if(NOT pack_err MATCHES "warning: section .sdata: holds 16 bytes of small data, which the import leaves out of the local image and footprint")
  message(FATAL_ERROR "small data: no warning:\n${pack_err}")
endif()
execute_process(COMMAND ${INSPECT} --check ${DATA}/vadd-rv32imac.o OUTPUT_VARIABLE check)
if(NOT check MATCHES "warning: section .riscv.attributes: holds 43 bytes but no kernel tags \\(116 to 123\\), only Tag_RISCV_stack_align 16, Tag_RISCV_arch \"rv32i2p0_m2p0_a2p0_c2p0\"")
  message(FATAL_ERROR "--check on a compiler's object: no word on its attributes:\n${check}")
endif()

# Refusals: the library's explanation, exit status 1 (2 for usage), no file.
set(linked ${DATA}/vadd-rv32imac.elf)
foreach(case "bad stack|1|SPU stack size \"12a\" is not a decimal integer|--stacks|12a,512,256|--signature|u32"
             "stack above 2^31-1|1|VCU stack size \"2147483648\" is above the largest stack|--stacks|1,2147483648,1|--signature|u32"
             "signature width|1|the signature word \"u99999999999\" \\(argument 0, offset 0\\) is not a type word. the valid words are u8, u16, .*, h32 and h32p|--stacks|1,1,1|--signature|u99999999999"
             "double|1|the signature word \"f64\" \\(argument 1, offset 4\\): there is no word for a double. the valid words are|--stacks|1,1,1|--signature|u32,f64"
             "empty word|1|the signature has an empty word \\(argument 1, offset 4\\). the valid words are|--stacks|1,1,1|--signature|u32,,f32"
             "version code from 2^63|1|kernel version code \\(tag 121\\) 0x8000000000000000 cannot be written: an odd tag's number must end in a zero byte|--stacks|1,1,1|--signature|u32|--version-code|0x8000000000000000"
             "mixed case|1|the signature word \"F32\" \\(argument 0, offset 0\\) is not a type word|--stacks|1,1,1|--signature|F32"
             "unknown flag|2|unknown flag \"HAS_NOTHING\"|--stacks|1,1,1|--signature|u32|--flags|HAS_NOTHING"
             "heap beyond 32 bits|1|.heap size 4294967296 does not fit in 32 bits|--stacks|1,1,1|--signature|u32|--heap|4294967296"
             "no stacks|2|--stacks SPU,VCU,VPU is required|--signature|u32"
             "two stacks|2|--stacks takes three sizes|--stacks|1,2|--signature|u32")
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields name status message)
  run_pack("${name}" ${status} ${linked} -o ${WORK}/refused.kx.elf ${fields})
  if(NOT pack_err MATCHES "${message}")
    message(FATAL_ERROR "${name}: expected \"${message}\" in:\n${pack_err}")
  endif()
  expect_no_file("${name}" ${WORK}/refused.kx.elf)
endforeach()

# A linked executable: program headers and loaded bytes unchanged.
run_pack(linked 0 ${linked} -o ${WORK}/linked.kx.elf ${common} --heap 4096)
expect_imports(linked ${WORK}/linked.kx.elf 0x0000000000000026 2)
expect_psabi_clean(linked ${WORK}/linked.kx.elf ${linked})
execute_process(COMMAND ${READELF} -lW ${linked} OUTPUT_VARIABLE before)
execute_process(COMMAND ${READELF} -lW ${WORK}/linked.kx.elf OUTPUT_VARIABLE after)
if(NOT before STREQUAL after OR NOT before MATCHES "LOAD")
  message(FATAL_ERROR "the program headers changed:\nbefore:\n${before}\nafter:\n${after}")
endif()
string(REGEX MATCHALL "LOAD +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+" loads "${before}")
foreach(load IN LISTS loads)
  string(REGEX MATCHALL "0x[0-9a-f]+" f "${load}")
  list(GET f 0 offset)
  list(GET f 3 filesz)
  math(EXPR offset "${offset}")
  math(EXPR filesz "${filesz}")
  # The ELF header's section-table fields change; everything after it stays.
  if(offset LESS 52)
    math(EXPR filesz "${filesz} - (52 - ${offset})")
    set(offset 52)
  endif()
  if(filesz GREATER 0)
    file(READ ${linked} a OFFSET ${offset} LIMIT ${filesz} HEX)
    file(READ ${WORK}/linked.kx.elf b OFFSET ${offset} LIMIT ${filesz} HEX)
    if(NOT a STREQUAL b)
      message(FATAL_ERROR "the loaded bytes at ${offset} (${filesz} bytes) changed")
    endif()
  endif()
endforeach()

# Packing a packed kernel replaces its sections and kernel tags.
run_pack(repack 0 ${WORK}/linked.kx.elf -o ${WORK}/repacked.kx.elf --stacks 2048,640,256
         --signature f32p,f32p,u32,f32 --flags HAS_ASYNC_COPY --version-code 0x2000000)
expect_psabi_clean(repack ${WORK}/repacked.kx.elf ${linked})
execute_process(COMMAND ${INSPECT} --json ${WORK}/repacked.kx.elf OUTPUT_VARIABLE doc)
json_field(flags "${doc}" exe_info flags)
json_field(version "${doc}" binary_version)
json_field(spu "${doc}" linkout spu_stack_bytes)
string(JSON count LENGTH "${doc}" riscv_attributes attributes)
if(NOT flags STREQUAL "0x0000000000000002" OR NOT version EQUAL 1 OR NOT spu EQUAL 6912
   OR NOT count EQUAL 5)
  message(FATAL_ERROR "repacking did not replace the kernel's sections and tags:\n${doc}")
endif()
execute_process(COMMAND ${READELF} -SW ${WORK}/repacked.kx.elf OUTPUT_VARIABLE sections)
string(REGEX MATCHALL "\\.qova\\.stack\\.rv" stacks "${sections}")
list(LENGTH stacks stack_count)
if(NOT stack_count EQUAL 1)
  message(FATAL_ERROR "repacking left ${stack_count} .qova.stack.rv sections:\n${sections}")
endif()

# Singular and plural in the inspector's report.
run_pack(one-byte 0 ${linked} -o ${WORK}/u8.kx.elf --stacks 1,1,1 --signature u8)
set(psabi_without_kernel_tags ON)  # no --flags: the compiler's section as it was
expect_psabi_clean(one-byte ${WORK}/u8.kx.elf ${linked})
set(psabi_without_kernel_tags OFF)
execute_process(COMMAND ${INSPECT} ${WORK}/u8.kx.elf OUTPUT_VARIABLE report)
if(NOT report MATCHES "arg 0  0x0000000000000809  u8  1 byte\n" OR NOT report MATCHES "1 argument\n")
  message(FATAL_ERROR "singular forms:\n${report}")
endif()
# GCC (with and without -mno-strict-align) and the GNU assembler (with the
# privileged-architecture tags): pack, repack with other values, repack with the
# first values again, and once more: every result reads cleanly, keeps the
# compiler's attributes once, and the same values give the same section.
foreach(object gcc-rv32imac gcc-unaligned-rv32imac gcc-rv64gc gcc-unaligned-rv64gc as-rv32imac
               as-rv64gc)
  set(in ${DATA}/vadd-${object}.o)
  run_pack(${object} 0 ${in} -o ${WORK}/${object}.kx.elf ${common})
  expect_imports(${object} ${WORK}/${object}.kx.elf 0x0000000000000026 2)
  expect_psabi_clean(${object} ${WORK}/${object}.kx.elf ${in})
  run_pack(${object}-other 0 ${WORK}/${object}.kx.elf -o ${WORK}/${object}.other.kx.elf
           --stacks 2048,640,256 --signature f32p,f32p,u32,f32 --flags 0xFFFFFFFF00000002
           --version-code 0x2000000)
  expect_psabi_clean(${object}-other ${WORK}/${object}.other.kx.elf ${in})
  execute_process(COMMAND ${INSPECT} --json ${WORK}/${object}.other.kx.elf OUTPUT_VARIABLE doc)
  json_field(flags "${doc}" exe_info flags)
  json_field(version "${doc}" binary_version)
  if(NOT flags STREQUAL "0xffffffff00000002" OR NOT version EQUAL 1)
    message(FATAL_ERROR "${object}: repacking did not replace the kernel tags:\n${doc}")
  endif()
  run_pack(${object}-back 0 ${WORK}/${object}.other.kx.elf -o ${WORK}/${object}.back.kx.elf ${common})
  run_pack(${object}-again 0 ${WORK}/${object}.back.kx.elf -o ${WORK}/${object}.again.kx.elf ${common})
  expect_imports(${object}-again ${WORK}/${object}.again.kx.elf 0x0000000000000026 2)
  expect_psabi_clean(${object}-again ${WORK}/${object}.again.kx.elf ${in})
  attribute_bytes(first ${WORK}/${object}.kx.elf)
  attribute_bytes(back ${WORK}/${object}.back.kx.elf)
  attribute_bytes(again ${WORK}/${object}.again.kx.elf)
  if(NOT first STREQUAL back OR NOT back STREQUAL again)
    message(FATAL_ERROR "${object}: the same values gave other attribute sections:\n${first}\n${back}\n${again}")
  endif()
endforeach()

# Linked by GNU ld: packs, imports and reads cleanly.
set(gnu_linked ${DATA}/vadd-gcc-unaligned-rv32imac.elf)
run_pack(gnu-linked 0 ${gnu_linked} -o ${WORK}/gnu-linked.kx.elf ${common})
expect_imports(gnu-linked ${WORK}/gnu-linked.kx.elf 0x0000000000000026 2)
expect_psabi_clean(gnu-linked ${WORK}/gnu-linked.kx.elf ${gnu_linked})

# Attributes in two "riscv" file scopes come out once each; an arch string
# without its zero byte is refused with its offset, and nothing is written.
run_pack(two-scopes 0 ${DATA}/vadd-gcc-two-scopes-rv32imac.o -o ${WORK}/two-scopes.kx.elf ${common})
expect_imports(two-scopes ${WORK}/two-scopes.kx.elf 0x0000000000000026 2)
expect_psabi_clean(two-scopes ${WORK}/two-scopes.kx.elf ${DATA}/vadd-gcc-two-scopes-rv32imac.o)
run_pack(arch-unterminated 1 ${DATA}/vadd-gcc-arch-unterminated-rv32imac.o
         -o ${WORK}/unterminated.kx.elf ${common})
if(NOT pack_err MATCHES "kxc-pack: the existing .riscv.attributes does not follow the psABI format \\(offset 18: the string of Tag_RISCV_arch has no terminating zero byte\\); nothing was written")
  message(FATAL_ERROR "arch without its zero byte: not refused with the offset:\n${pack_err}")
endif()
expect_no_file(arch-unterminated ${WORK}/unterminated.kx.elf)

message(STATUS "kxc-pack: clang, GCC and GNU-assembler objects pack, repack and import; refusals write nothing")
