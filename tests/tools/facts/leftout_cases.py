#!/usr/bin/env python3
"""Parts of a kernel that the import does not read, from clang and GCC
(tests/data/leftout): each gets a warning in --check and --json (read back by
Python's JSON parser), kxc-pack passes it on, --strict refuses it.

usage: leftout_cases.py --list | --case NAME --work DIR INSPECT PACK DATA"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tool_cases  # noqa: E402
from tool_cases import case, expect  # noqa: E402

INSPECT = PACK = DATA = WORK = ""

KCODE = ("warning: section .kcode: holds 38 bytes of code that the import does not read, so the "
         "instruction buffer lacks it; put it in .text (a section attribute of that name, or a "
         "linker script that gathers it there)")
LUT = ("warning: section .lut: holds 16 bytes of constants that the import does not read, so the "
       "constant pool lacks it; put it in .rodata (a section attribute of that name, or a linker "
       "script that gathers it there)")
COMMON = ("warning: symbol scratch: is a COMMON symbol of 256 bytes, which has no section yet, so "
          "the import leaves it out of the local footprint (compile with -fno-common, or link the "
          "object)")
BSS_TAIL = ("while .bss.zeros (64 bytes) holds zero-filled data: compiled with -fdata-sections and "
            "not linked? The import reads .bss alone, so the local footprint lacks it; linking "
            "gathers them into .bss")
BSS_ABSENT = "warning: section .bss: is absent " + BSS_TAIL
BSS_EMPTY = "warning: section .bss: is empty " + BSS_TAIL
NO_CODE = "warning: section .text: is empty: the instruction buffer holds no code for the SPU to run"
DYNAMIC = ("warning: section .dynamic: the kernel is linked for dynamic loading (-pie or -shared), "
           "with 3 dynamic relocations that the import never applies: addresses in its data stay "
           "as the linker left them")
REL_RO = ("warning: section .data: is absent while .data.rel.ro (8 bytes) holds data: the link "
          "kept them apart. The import reads .data alone, so the local image lacks it")
LINKED_ARGS = ["--stacks", "256,256,256", "--signature", "f32p,f32p,u32,f32", "--flags",
               "HAS_ASYNC_COPY", "--version-code", "0x2001000"]


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, errors="surrogateescape")


def data(name):
    return os.path.join(DATA, name)


def expect_check(obj, *lines):
    p = run(INSPECT, "--check", data(obj))
    for line in lines:
        expect(line in p.stdout, f"--check {obj}: no line\n  {line}\nin:", p.stdout, p.stderr)
    return p.stdout


tool_cases.add("check.clang_rv32", expect_check, "leftout-clang-rv32.o", KCODE, LUT, COMMON,
               BSS_ABSENT)
tool_cases.add("check.gcc_rv64", expect_check, "leftout-gcc-rv64.o", KCODE, LUT, COMMON, BSS_EMPTY)
tool_cases.add("check.no_code", expect_check, "empty-clang-rv32.o", NO_CODE)


@case
def json_warnings():
    p = run(INSPECT, "--check", "--json", data("leftout-gcc-rv64.o"))
    texts = [w["text"] for w in json.loads(p.stdout)["warnings"]]
    for line in (KCODE, LUT, COMMON):
        expect(line in texts, f"--json warnings lack\n  {line}\nin:", p.stdout)


@case
def pack_passes_them_on():
    p = run(PACK, data("leftout-gcc-rv64.o"), "-o", os.path.join(WORK, "leftout.kx.elf"),
            "--stacks", "256,256,256", "--signature", "s32p,s32")
    for line in (KCODE, LUT, COMMON):
        expect(p.returncode == 0 and line + "\n" in p.stderr,
               f"kxc-pack (status {p.returncode}) did not pass on\n  {line}", p.stdout, p.stderr)


@case
def allocated_notes_get_no_warning():
    # A note a linker allocates (a build ID) is for the host, as the README says of
    # notes: silent, where the same bytes under another name are warned about.
    objcopy = shutil.which("llvm-objcopy")
    expect(objcopy, "llvm-objcopy (Debian llvm) is not installed")
    note = os.path.join(WORK, "note.bin")
    with open(note, "wb") as f:
        f.write(struct.pack("<III", 4, 4, 3) + b"GNU\0" + b"abcd")
    for name, warned in ((".note.gnu.build-id", False), (".kxtab", True)):
        out = os.path.join(WORK, name.strip(".") + ".kx.elf")
        subprocess.run([objcopy, f"--add-section={name}={note}",
                        f"--set-section-flags={name}=alloc,readonly",
                        data("vadd-sections-linked-rv32.elf"), out + ".in"], check=True)
        p = run(PACK, out + ".in", "-o", out, *LINKED_ARGS)
        sections = run("readelf", "-SW", out).stdout
        expect(p.returncode == 0 and re.search(re.escape(name) + r" +(NOTE|PROGBITS) .* A ",
                                               sections), f"kxc-pack {name}", p.stderr, sections)
        check = run(INSPECT, "--check", out).stdout
        expect(("section " + name + ":" in check) == warned,
               f"{name}: {'no' if warned else 'a'} warning", check)
        if not warned:
            expect(check == "ok\n" and p.stderr == "", f"{name}: not silent", check, p.stderr)


@case
def unwind_tables_get_no_warning():
    # What only a host needs gets no warning.
    out = run(INSPECT, "--check", data("unwind-clang-rv32.o")).stdout
    expect("section .eh_frame" not in out, "a warning for the unwind tables", out)


def linked_packs_silently(linked):
    # Linked with examples/kernel.ld (by ld.lld and by GNU ld), nothing is left out.
    out = os.path.join(WORK, linked + ".kx.elf")
    p = run(PACK, data(linked), "-o", out, *LINKED_ARGS)
    expect(p.returncode == 0 and p.stderr == "", f"kxc-pack {linked} (status {p.returncode})",
           p.stdout, p.stderr)
    check = run(INSPECT, "--check", out).stdout
    expect(check == "ok\n", f"--check {linked} packed", check)


tool_cases.add("linked.lld", linked_packs_silently, "vadd-sections-linked-rv32.elf")
tool_cases.add("linked.gnu_ld", linked_packs_silently, "vadd-gcc-linked-rv64.elf")


@case
def dynamic_loading():
    # One warning for what that means, none for each of the sections dynamic
    # loading needs, and advice for a linked file.
    out = expect_check("pie-clang-rv32.elf", DYNAMIC, REL_RO)
    for section in (".dynsym", ".dynstr", ".hash", ".gnu.hash", ".rela.dyn"):
        expect(f"section {section}:" not in out, "a warning for a section of dynamic loading", out)


@case
def strict_refuses_warnings():
    out = os.path.join(WORK, "strict.kx.elf")
    p = run(PACK, data("leftout-gcc-rv64.o"), "-o", out, "--stacks", "256,256,256",
            "--signature", "s32p,s32", "--strict")
    expect(p.returncode == 1 and KCODE in p.stderr and not os.path.exists(out)
           and re.search(r"kxc-pack: [0-9]+ warnings under --strict; nothing was written\n$",
                         p.stderr), f"kxc-pack --strict with warnings (status {p.returncode})",
           p.stdout, p.stderr)


@case
def strict_without_warnings_writes():
    out = os.path.join(WORK, "strict.kx.elf")
    p = run(PACK, data("vadd-gcc-linked-rv64.elf"), "-o", out, *LINKED_ARGS, "--strict")
    expect(p.returncode == 0 and os.path.exists(out),
           f"kxc-pack --strict without warnings (status {p.returncode})", p.stderr)


@case
def another_machine_is_refused():
    # An object for another machine is no kernel: refused, nothing written.
    image = bytearray(open(data("vadd-gcc-linked-rv64.elf"), "rb").read())
    image[18:20] = (62).to_bytes(2, "little")
    x86 = os.path.join(WORK, "x86-64.elf")
    with open(x86, "wb") as f:
        f.write(image)
    out = os.path.join(WORK, "x86-64.kx.elf")
    p = run(PACK, x86, "-o", out, "--stacks", "256,256,256", "--signature", "u32")
    expect(p.returncode == 1 and not os.path.exists(out)
           and "x86-64.elf: the machine is x86-64 (62), not RISC-V (243): this is no kernel for "
           "the SPU; nothing was written" in p.stderr,
           f"kxc-pack on an x86-64 object (status {p.returncode})", p.stderr)


if __name__ == "__main__":
    tool_cases.main(globals(), "INSPECT PACK DATA")
