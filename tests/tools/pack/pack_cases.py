#!/usr/bin/env python3
"""kxc-pack on real compiler output (tests/data/riscv, rebuilt by its
build.sh): what packs imports with the asked values (kxc-inspect --json, read
back by Python's JSON parser), its .riscv.attributes as binutils and LLVM read
it, the warnings for raw compiler output, the refusals (nothing written), and
a linked executable whose program headers and loaded bytes stay as they were.

usage: pack_cases.py --list | --case NAME --work DIR PACK INSPECT READELF READELF_RISCV
                     LLVM_READELF DATA"""
import glob
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tool_cases  # noqa: E402
from tool_cases import case, expect, fail  # noqa: E402

PACK = INSPECT = READELF = READELF_RISCV = LLVM_READELF = DATA = WORK = ""
COMMON = ["--stacks", "1024,512,256", "--signature", "f32p,f32p,u32,f32", "--flags",
          "HAS_ASYNC_COPY,HAS_EDMA,HAS_HSE_WAKE", "--version-code", "0x2001000"]
OTHER = ["--stacks", "2048,640,256", "--signature", "f32p,f32p,u32,f32"]


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, errors="surrogateescape")


def data(name):
    return os.path.join(DATA, name)


def work(name):
    return os.path.join(WORK, name)


def pack(status, *args):
    p = run(PACK, *args)
    expect(p.returncode == status, f"kxc-pack {' '.join(args)}: exit status {p.returncode}, "
           f"expected {status}", p.stdout, p.stderr)
    return p


def inspect_json(path):
    p = run(INSPECT, "--json", path)
    return p, json.loads(p.stdout)


def expect_imports(path, flags="0x0000000000000026", version=2):
    """The packed kernel as the library sees it, through kxc-inspect --json."""
    p, doc = inspect_json(path)
    expect(p.returncode == 0 and doc["verdict"] == "ok" and doc["exe_info"]["flags"] == flags
           and doc["binary_version"] == version
           and doc["signature"][0]["code"] == "0x0000000000000480"
           and doc["signature"][2]["code"] == "0x0000000000000821"
           and doc["linkout"]["spu_stack_bytes"] == 5632
           and doc["riscv_attributes"]["readings_agree"],
           f"{path}: the packed kernel does not import as asked", p.stdout)


def expect_no_file(path):
    folder = os.path.dirname(path)
    left = glob.glob(os.path.join(folder, ".*kxc-pack-*")) + glob.glob(
        os.path.join(folder, "*.kxc-pack-tmp"))
    expect(not os.path.exists(path) and not left, f"a refused pack left {path} {left} behind")


def expect_psabi_clean(path, source=None, kernel_tags=True):
    """The .riscv.attributes of PATH as binutils (readelf -A, both) and LLVM
    (--arch-specific) read it: no warning, no "<corrupt", no unreadable value ("[...]"),
    no unknown tag below 32, no "invalid". With SOURCE, every attribute readelf -A
    prints for SOURCE is printed once for PATH. Tag 122 must be there unless
    kernel_tags is False."""
    for reader in ([READELF, "-A"], [READELF_RISCV, "-A"], [LLVM_READELF, "--arch-specific"]):
        p = run(*reader, path)
        expect(p.returncode == 0 and p.stderr == "", f"{reader[0]} exit status {p.returncode}",
               p.stderr, p.stdout)
        bad = re.search(r"<corrupt|\[\.\.\.\]|Tag_unknown_([0-9]|[12][0-9]|3[01]):|invalid|"
                        r"[Ww]arning", p.stdout)
        expect(not bad, f"{reader[0]} prints {bad and bad.group(0)!r}", p.stdout)
        expect(not kernel_tags or re.search(r"Tag_unknown_122|Tag: 122", p.stdout),
               f"{reader[0]} shows no kernel tag 122", p.stdout)
    if source is None:
        return
    before = run(READELF, "-A", source).stdout
    after = run(READELF, "-A", path).stdout
    kept = re.findall(r"  Tag_RISCV_[^\n]*\n", before)
    expect(kept, f"readelf -A shows no compiler attributes in {source}")
    for line in kept:
        tag = re.match(r"  (Tag_RISCV_[a-z_]+:)", line).group(1)
        expect(after.count(line) == 1 and after.count(tag) == 1,
               f"{line!r} is printed {after.count(line)} times", after)


def attribute_bytes(path):
    """The hex dump readelf gives of .riscv.attributes."""
    return run(READELF, "-x", ".riscv.attributes", path).stdout


# ---- objects for three targets: each packs and imports with the asked values ----------

def packs_clang_object(target):
    obj = data(f"vadd-{target}.o")
    p = pack(0, obj, "-o", work("k.kx.elf"), *COMMON)
    expect_imports(work("k.kx.elf"))
    expect_psabi_clean(work("k.kx.elf"), obj)
    expect("warning: section .text: has 7 relocations (.rela.text) that were never applied"
           in p.stderr, "no warning about unapplied relocations", p.stderr)


for target in ("rv32imac", "rv32gc", "rv64gc"):
    tool_cases.add(f"clang.{target}", packs_clang_object, target)


# ---- the warnings of raw compiler output, as --check prints them ----------------------

@case
def function_sections_warned():
    obj = data("vadd-sections-rv32imac.o")
    p = pack(0, obj, "-o", work("sections.kx.elf"), *COMMON)
    expect_psabi_clean(work("sections.kx.elf"), obj)
    expect(re.search(r"warning: section .text: is empty while .text.kernel_entry \([0-9]+ bytes\) "
                     r"holds code: compiled with -ffunction-sections and not linked\?", p.stderr),
           "-ffunction-sections: no warning", p.stderr)
    check = run(INSPECT, "--check", work("sections.kx.elf")).stdout
    expect(re.match(r"ok\n.*warning: section .text: is empty while .text.kernel_entry", check,
                    re.S), "--check does not give kxc-pack's warnings", check)


@case
def small_data_warned():
    obj = data("vadd-sdata-rv32imac.o")
    p = pack(0, obj, "-o", work("sdata.kx.elf"), *COMMON)
    expect_psabi_clean(work("sdata.kx.elf"), obj)
    expect("warning: section .sdata: holds 16 bytes of small data, which the import leaves out "
           "of the local image and footprint" in p.stderr, "small data: no warning", p.stderr)


@case
def compiler_attributes_without_kernel_tags():
    check = run(INSPECT, "--check", data("vadd-rv32imac.o")).stdout
    expect('warning: section .riscv.attributes: holds 43 bytes but no kernel tags (116 to 123), '
           'only Tag_RISCV_stack_align 16, Tag_RISCV_arch "rv32i2p0_m2p0_a2p0_c2p0"' in check,
           "--check on a compiler's object: no word on its attributes", check)


# ---- refusals: the library's explanation, exit status 1 (2 for usage), no file --------

REFUSALS = [  # name, status, message (a regular expression), options
    # A command-line value is named as the option, not as a section.
    ("bad_stack", 1, r'^error: --stacks: SPU stack size "12a" is not a decimal integer',
     ["--stacks", "12a,512,256", "--signature", "u32"]),
    ("stack_above_2_31", 1, r'^error: --stacks: VCU stack size "2147483648" is above the largest stack',
     ["--stacks", "1,2147483648,1", "--signature", "u32"]),
    ("negative_stack", 1, r'^error: --stacks: VPU stack size "-1" is not a decimal integer',
     ["--stacks", "1,1,-1", "--signature", "u32"]),
    ("signature_width", 1, r'the signature word "u99999999999" \(argument 0, offset 0\) is not a '
     r"type word. the valid words are u8, u16, .*, h32 and h32p",
     ["--stacks", "1,1,1", "--signature", "u99999999999"]),
    ("double", 1, r'the signature word "f64" \(argument 1, offset 4\): there is no word for a '
     r"double. the valid words are", ["--stacks", "1,1,1", "--signature", "u32,f64"]),
    ("empty_word", 1, r"the signature has an empty word \(argument 1, offset 4\). the valid words "
     r"are", ["--stacks", "1,1,1", "--signature", "u32,,f32"]),
    ("version_code_from_2_63", 1, r"kernel version code \(tag 121\) 0x8000000000000000 cannot be "
     r"written: an odd tag's number must end in a zero byte",
     ["--stacks", "1,1,1", "--signature", "u32", "--version-code", "0x8000000000000000"]),
    ("mixed_case", 1, r'the signature word "F32" \(argument 0, offset 0\) is not a type word',
     ["--stacks", "1,1,1", "--signature", "F32"]),
    ("unknown_flag", 2, r'unknown flag "HAS_NOTHING"',
     ["--stacks", "1,1,1", "--signature", "u32", "--flags", "HAS_NOTHING"]),
    ("heap_beyond_32_bits", 1, r".heap size 4294967296 does not fit in 32 bits",
     ["--stacks", "1,1,1", "--signature", "u32", "--heap", "4294967296"]),
    ("no_stacks", 2, r"--stacks SPU,VCU,VPU is required", ["--signature", "u32"]),
    ("two_stacks", 2, r"--stacks takes three sizes", ["--stacks", "1,2", "--signature", "u32"]),
    # The last one winning would hide a typo at the end of a build line.
    ("stacks_twice", 2, r"--stacks is given more than once; give it once",
     ["--stacks", "1,1,1", "--stacks=2,2,2", "--signature", "u32"]),
    ("isa_twice", 2, r"--isa is given more than once",
     ["--stacks", "1,1,1", "--signature", "u32", "--isa", "rv32imac", "--isa", "rv32gc"]),
    ("memory_map_twice", 2, r"--memory-map is given more than once",
     ["--stacks", "1,1,1", "--signature", "u32", "--memory-map", "a", "--memory-map=b"]),
    ("entry_twice", 2, r"--entry is given more than once",
     ["--stacks", "1,1,1", "--signature", "u32", "--entry", "f", "--entry", "f"]),
]


def refused(status, message, options):
    out = work("refused.kx.elf")
    p = pack(status, data("vadd-rv32imac.elf"), "-o", out, *options)
    expect(re.search(message, p.stderr, re.M), f"expected {message!r} in:", p.stderr)
    # The library's console line is for kernels it reads, not for options.
    expect("[K+X Error]" not in p.stderr, "a console line for a command-line value:", p.stderr)
    expect_no_file(out)


for name, status, message, options in REFUSALS:
    tool_cases.add("refused." + name, refused, status, message, options)


# ---- a linked executable: program headers and loaded bytes unchanged ------------------

@case
def linked_keeps_program_headers_and_loaded_bytes():
    linked = data("vadd-rv32imac.elf")
    out = work("linked.kx.elf")
    pack(0, linked, "-o", out, *COMMON, "--heap", "4096")
    expect_imports(out)
    expect_psabi_clean(out, linked)
    before = run(READELF, "-lW", linked).stdout
    after = run(READELF, "-lW", out).stdout
    expect(before == after and "LOAD" in before, "the program headers changed",
           "before:\n" + before, "after:\n" + after)
    a, b = open(linked, "rb").read(), open(out, "rb").read()
    for m in re.finditer(r"LOAD +0x([0-9a-f]+) +0x[0-9a-f]+ +0x[0-9a-f]+ +0x([0-9a-f]+)", before):
        offset, size = int(m.group(1), 16), int(m.group(2), 16)
        # The ELF header's section-table fields change; everything after it stays.
        if offset < 52:
            size, offset = size - (52 - offset), 52
        expect(size <= 0 or a[offset:offset + size] == b[offset:offset + size],
               f"the loaded bytes at {offset} ({size} bytes) changed")


@case
def repack_replaces_sections_and_tags():
    linked = data("vadd-rv32imac.elf")
    pack(0, linked, "-o", work("linked.kx.elf"), *COMMON, "--heap", "4096")
    out = work("repacked.kx.elf")
    pack(0, work("linked.kx.elf"), "-o", out, *OTHER, "--flags", "HAS_ASYNC_COPY",
         "--version-code", "0x2000000")
    expect_psabi_clean(out, linked)
    p, doc = inspect_json(out)
    expect(doc["exe_info"]["flags"] == "0x0000000000000002" and doc["binary_version"] == 1
           and doc["linkout"]["spu_stack_bytes"] == 6912
           and len(doc["riscv_attributes"]["attributes"]) == 5,
           "repacking did not replace the kernel's sections and tags", p.stdout)
    sections = run(READELF, "-SW", out).stdout
    expect(len(re.findall(r"\.qova\.stack\.rv", sections)) == 1,
           "repacking left other than one .qova.stack.rv section", sections)


@case
def singular_and_plural_in_the_report():
    out = work("u8.kx.elf")
    pack(0, data("vadd-rv32imac.elf"), "-o", out, "--stacks", "1,1,1", "--signature", "u8")
    expect_psabi_clean(out, data("vadd-rv32imac.elf"), kernel_tags=False)  # no --flags
    report = run(INSPECT, out).stdout
    expect("arg 0  0x0000000000000809  u8  1 byte\n" in report and "1 argument\n" in report,
           "singular forms", report)


# ---- GCC and the GNU assembler: pack, repack, back and again ---------------------------

def gnu_round_trip(obj):
    # GCC (with and without -mno-strict-align) and the GNU assembler (with the
    # privileged-architecture tags): every result reads cleanly, keeps the compiler's
    # attributes once, and the same values give the same section.
    source = data(f"vadd-{obj}.o")
    first, other = work("first.kx.elf"), work("other.kx.elf")
    back, again = work("back.kx.elf"), work("again.kx.elf")
    pack(0, source, "-o", first, *COMMON)
    expect_imports(first)
    expect_psabi_clean(first, source)
    pack(0, first, "-o", other, *OTHER, "--flags", "0xFFFFFFFF00000002", "--version-code",
         "0x2000000")
    expect_psabi_clean(other, source)
    p, doc = inspect_json(other)
    expect(doc["exe_info"]["flags"] == "0xffffffff00000002" and doc["binary_version"] == 1,
           "repacking did not replace the kernel tags", p.stdout)
    pack(0, other, "-o", back, *COMMON)
    pack(0, back, "-o", again, *COMMON)
    expect_imports(again)
    expect_psabi_clean(again, source)
    dumps = [attribute_bytes(f) for f in (first, back, again)]
    expect(dumps[0] == dumps[1] == dumps[2], "the same values gave other attribute sections",
           *dumps)


for obj in ("gcc-rv32imac", "gcc-unaligned-rv32imac", "gcc-rv64gc", "gcc-unaligned-rv64gc",
            "as-rv32imac", "as-rv64gc"):
    tool_cases.add("round_trip." + obj.replace("-", "_"), gnu_round_trip, obj)


@case
def gnu_linked():
    linked = data("vadd-gcc-unaligned-rv32imac.elf")
    pack(0, linked, "-o", work("gnu-linked.kx.elf"), *COMMON)
    expect_imports(work("gnu-linked.kx.elf"))
    expect_psabi_clean(work("gnu-linked.kx.elf"), linked)


@case
def two_file_scopes_come_out_once_each():
    source = data("vadd-gcc-two-scopes-rv32imac.o")
    pack(0, source, "-o", work("two-scopes.kx.elf"), *COMMON)
    expect_imports(work("two-scopes.kx.elf"))
    expect_psabi_clean(work("two-scopes.kx.elf"), source)


@case
def arch_without_its_zero_byte_is_refused():
    out = work("unterminated.kx.elf")
    p = pack(1, data("vadd-gcc-arch-unterminated-rv32imac.o"), "-o", out, *COMMON)
    expect("kxc-pack: the existing .riscv.attributes does not follow the psABI format (offset 18: "
           "the string of Tag_RISCV_arch has no terminating zero byte); nothing was written"
           in p.stderr, "arch without its zero byte: not refused with the offset", p.stderr)
    expect_no_file(out)


if __name__ == "__main__":
    tool_cases.main(globals(), "PACK INSPECT READELF READELF_RISCV LLVM_READELF DATA")
