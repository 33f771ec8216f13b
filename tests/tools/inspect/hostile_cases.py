#!/usr/bin/env python3
"""kxc-inspect --check on hostile kernels (tests/data/hostile, made by its
gen.py): what it says must be what the import does, and no byte of the file
may reach the terminal raw.

usage: hostile_cases.py --list | --case NAME --work DIR INSPECT DATA"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tool_cases  # noqa: E402
from tool_cases import case, expect  # noqa: E402

INSPECT = DATA = WORK = ""


def check(name):
    return subprocess.run([INSPECT, "--check", os.path.join(DATA, name)], capture_output=True,
                          text=True)


def decoy_is_skipped(name):
    # A decoy .text or .riscv.attributes without a type, before the real one: the
    # device's ELF library skips it, and so do the checks.
    p = check(name)
    expect(p.stdout == "ok\n", f"a decoy without a type ({name})", p.stdout, p.stderr)


tool_cases.add("decoy_text", decoy_is_skipped, "null-text.elf")
tool_cases.add("decoy_attributes", decoy_is_skipped, "null-attr.elf")


@case
def cut_section_table():
    # The ELF library's verdict, and no warning about sections that the tools'
    # reading of the broken table makes up.
    p = check("bad-table.elf")
    expect(p.returncode == 1 and re.match(r"error: image, offset [0-9]+: section table of 8 "
                                          r"entries", p.stdout) and "warning" not in p.stdout,
           f"a cut section table (status {p.returncode})", p.stdout)


@case
def entries_of_48_bytes():
    # Which the import reads and libelf cannot: the checks say that they did not look.
    p = check("shentsize48.elf")
    expect(p.stdout == "ok\nwarning: ELF header: libelf cannot read the section table, so what "
           "the import leaves out of the kernel is not checked\n", "a table of 48-byte entries",
           p.stdout)


@case
def kernel_tags_the_walk_misses():
    # Said so, not "no kernel tags".
    p = check("misaligned.elf")
    expect("holds kernel tags that the library's walk does not reach (the psABI reading finds "
           "122: 0x26;" in p.stdout and "but no kernel tags" not in p.stdout,
           "kernel tags the walk misses", p.stdout)


@case
def stack_text_with_control_bytes():
    # Every line, the library's own among them, stays one line with the bytes escaped.
    p = check("stack-escape.elf")
    expect(p.stderr == "[K+X Error] SPU stack size : 12\\x1b[31mRED\\nwarning: forged line is "
           "not a decimal integer\n" and "\x1b" not in p.stderr + p.stdout
           and "\nwarning: forged" not in p.stdout, "a stack text with control bytes",
           p.stdout, p.stderr)


if __name__ == "__main__":
    tool_cases.main(globals(), "INSPECT DATA")
