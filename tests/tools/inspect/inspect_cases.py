#!/usr/bin/env python3
"""kxc-inspect from the user's side: the sample, a kernel the library refuses,
streams it cannot read, a newcomer's mistakes, --json read back by Python's
JSON parser, --save-list, outputs that cannot be written.

usage: inspect_cases.py --list | --case NAME --work DIR TOOL KERNEL BAD_STACK_KERNEL
(KXC_EMULATOR, fields separated by |, runs the tool in a cross build;
KXC_SANITIZED=1 leaves out what needs the address space.)"""
import hashlib
import json
import os
import re
import resource
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tool_cases  # noqa: E402
from tool_cases import case, expect, fail  # noqa: E402

TOOL = KERNEL = BAD_STACK_KERNEL = WORK = ""
EMULATOR = [f for f in os.environ.get("KXC_EMULATOR", "").split("|") if f]
LIMITED = not EMULATOR and os.environ.get("KXC_SANITIZED") != "1"
OBJCOPY = shutil.which("riscv64-unknown-elf-objcopy") or shutil.which("llvm-objcopy")


def run(*args, stdout=subprocess.PIPE, text=True):
    return subprocess.run(EMULATOR + [TOOL, *args], stdout=stdout, stderr=subprocess.PIPE,
                          text=text)


def work(name):
    return os.path.join(WORK, name)


def write(name, data):
    with open(work(name), "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    return work(name)


def json_run(*args):
    p = run("--json", *args)
    try:
        return p, json.loads(p.stdout)
    except ValueError:
        fail(f"--json {' '.join(args)}: not one JSON document", p.stdout, p.stderr)


def not_a_kernel():
    return write("not-a-kernel.bin", "this is not an ELF image")


def saved_list():
    path = work("saved.list")
    p = run("--save-list", path)
    expect(p.returncode == 0, "--save-list failed", p.stderr)
    return path


def cut_list():
    with open(saved_list(), "rb") as f:
        return write("cut.list", f.read()[:100])


def expect_status(args, status, stderr_pattern):
    p = run(*args)
    expect(p.returncode == status, f"{args}: exit status {p.returncode}, expected {status}",
           p.stdout, p.stderr)
    expect(re.search(stderr_pattern, p.stderr), f"{args}: standard error does not match "
           f"{stderr_pattern!r}", p.stderr)
    return p


# ---- the sample and its report --------------------------------------------------------

@case
def sample():
    p = run()
    expect(re.search(r"inspecting the sample kernel.*SPU stack \(margin\) +6912 bytes.*local "
                     r"footprint +624 bytes.*arg 0  0x0000000000000480  f32p  4 bytes.*arg 2  "
                     r"0x0000000000000821  u32  4 bytes.*kxExeInfoFlag is 26.*Found "
                     r"KX_EXFB_HAS_EDMA.*Binary version 2", p.stdout, re.S),
           "the sample's report", p.stdout)


@case
def file():
    p = run(KERNEL)
    expect(re.search(r"VPU stack \(margin\) +308 bytes", p.stdout), "the file's report", p.stdout)


@case
def help():
    p = run("--help")
    expect("usage: kxc-inspect" in p.stdout + p.stderr, "no usage", p.stdout, p.stderr)


@case
def kernel_tag_values_in_the_report():
    # Hex numbers in the report (a reader's number type would lose the high word).
    report = run(KERNEL).stdout
    for line in ["    kernel exe-info flags, low word (tag 122) 0x26\n",
                 "    kernel exe-info flags, high word (tag 123) 0x0\n",
                 "    kernel version code (tag 121) 0x2001000\n"]:
        expect(line in report, f"the report lacks {line!r}", report)


# ---- refusals and streams it cannot read ----------------------------------------------

@case
def missing_file():
    expect_status([os.path.join(WORK, "no-such-kernel")], 1,
                  r"kxc-inspect: .*no-such-kernel: No such file or directory")


@case
def not_elf():
    expect_status([not_a_kernel()], 1,
                  r"kxc-inspect: .*not-a-kernel.bin: the library refused the kernel")


@case
def verdict_after_a_refusal():
    expect_status([not_a_kernel()], 1, r"error: image, offset 0: not an ELF image")


@case
def bad_stream():
    expect_status(["--read-list", not_a_kernel()], 1,
                  r"kxc-inspect: .*not-a-kernel.bin: no valid compile-out list at offset 0")


@case
def saved_list_reads_back():
    p = run("--read-list", saved_list())
    expect(p.returncode == 0 and re.search(r"List 0 at offset 0 \(192 bytes\): 1 entry.*arg 3  "
                                           r"0x0000000000000880  f32  4 bytes", p.stdout, re.S),
           "--read-list of a saved list", p.stdout, p.stderr)


@case
def cut_stream():
    expect_status(["--read-list", cut_list()], 1, r"no valid compile-out list at offset 0")


USAGE = [  # name, arguments, message (exit status 2)
    ("read_list_without_a_file", ["--read-list"], r"--read-list needs a file name"),
    ("unknown_option", ["--bogus"], r"unknown option --bogus"),
    ("check_without_a_file", ["--check"], r"--check needs a kernel file"),
    ("empty_kernel_name", [""], r"the kernel file name is empty"),
    ("empty_read_list_name", ["--read-list", ""], r"--read-list needs a file name, not an empty one"),
    ("empty_save_list_name", ["--save-list", ""], r"--save-list needs a file name, not an empty one"),
    # A second value would silently stand for the first.
    ("isa_twice", ["--check", "--isa", "rv32imac", "--isa=rv32gc"], r"--isa is given more than once"),
    ("entry_twice", ["--check", "--entry", "f", "--entry", "g"], r"--entry is given more than once"),
    ("memory_map_twice", ["--check", "--memory-map", "a", "--memory-map", "a"],
     r"--memory-map is given more than once"),
    ("mattr_twice", ["--disassemble", "--mattr=+m", "--mattr", "+c"], r"--mattr is given more than once"),
]
for name, arguments, message in USAGE:
    tool_cases.add("usage." + name, expect_status, arguments, 2, message)


# ---- --check ----------------------------------------------------------------------------

@case
def check_ok():
    p = run("--check", KERNEL)
    expect(p.returncode == 0 and p.stdout == "ok\n", f"--check on the sample: status "
           f"{p.returncode}", p.stdout)


@case
def check_not_elf():
    p = run("--check", not_a_kernel())
    expect(p.returncode == 1 and p.stdout ==
           "error: image, offset 0: not an ELF image (no \\x7fELF magic at its start)\n",
           f"--check on a non-ELF file: status {p.returncode}", p.stdout)


@case
def check_bad_stack():
    p = run("--check", BAD_STACK_KERNEL)
    expect(p.returncode == 1
           and p.stderr == "[K+X Error] SPU stack size : 12a is not a decimal integer\n"
           and re.match(r'error: section .qova.stack.rv, offset 2: SPU stack size "12a"', p.stdout),
           f"--check on a bad stack: status {p.returncode}", p.stdout, p.stderr)


@case
def check_notes_readings_that_differ():
    # A file scope whose kernel tags the library's walk takes for a string.
    expect(OBJCOPY, "neither riscv64-unknown-elf-objcopy nor llvm-objcopy is installed")
    attributes = write("parted.attributes", b"\x41\x13\x00\x00\x00riscv\x00\x01\x09\x00\x00\x00"
                       b"\x7a\x05\x7b\x00")
    parted = work("parted.kx.elf")
    subprocess.run([OBJCOPY, f"--update-section=.riscv.attributes={attributes}", KERNEL, parted],
                   check=True)
    p = run("--check", parted)
    expect(p.returncode == 0 and re.match(
        r"ok\n(.*\n)?note: section .riscv.attributes: the library's walk reads the kernel tags as "
        r"none, the psABI reading as 122: 0x5; 123: 0x0; the library's reading decides\n",
        p.stdout), f"--check on readings that differ (status {p.returncode})", p.stdout)
    same = run("--check", KERNEL).stdout
    expect("note: section .riscv.attributes" not in same,
           "--check notes a difference where the readings agree", same)


# ---- --json -----------------------------------------------------------------------------

@case
def json_fields():
    p, doc = json_run()
    expect(p.returncode == 0, "--json on the sample failed", p.stderr)
    got = (doc["verdict"], doc["linkout"]["spu_stack_bytes"], doc["linkout"]["local_footprint_bytes"],
           doc["signature"][2]["type"], doc["signature"][0]["code"], doc["exe_info"]["names"][1],
           doc["binary_version"], doc["source"]["embedded_sample"])
    expect(got == ("ok", 6912, 624, "u32", "0x0000000000000480", "KX_EXFB_HAS_EDMA", 2, True),
           f"--json fields: {got}", p.stdout)


@case
def json_refused_kernel():
    # The error object carries the library's own output.
    p, doc = json_run(BAD_STACK_KERNEL)
    expect(p.returncode == 1 and doc["verdict"] == "error"
           and doc["error"]["context"] == "section .qova.stack.rv"
           and doc["error"]["library_output"] ==
           "[K+X Error] SPU stack size : 12a is not a decimal integer\n"
           and doc["linkout"] is None, f"--json on a refused kernel (status {p.returncode})",
           p.stdout)


@case
def json_read_list():
    p, doc = json_run("--read-list", saved_list())
    expect(p.returncode == 0 and doc["lists"][0]["bytes"] == 192
           and doc["lists"][0]["entries"][0]["functions"][0]["arguments"][3]["type"] == "f32",
           "--json --read-list", p.stdout)


@case
def json_read_list_cut():
    p, doc = json_run("--read-list", cut_list())
    expect(p.returncode == 1 and doc["verdict"] == "error" and doc["error"]["offset"] == 94,
           "--json --read-list of a cut stream", p.stdout)


@case
def json_kernel_tag_values():
    # Hex strings of 16 digits in the JSON.
    _, doc = json_run(KERNEL)
    seen = [(a["tag"], type(a["value"]).__name__, a["value"])
            for a in doc["riscv_attributes"]["attributes"] if 116 <= a["tag"] <= 123]
    expect(seen == [(122, "str", "0x0000000000000026"), (123, "str", "0x0000000000000000"),
                    (121, "str", "0x0000000002001000")]
           and doc["riscv_attributes"]["library_kernel_tags"]["121"][0] == "0x0000000002001000",
           f"kernel-tag values in --json: {seen}", json.dumps(doc["riscv_attributes"]))


@case
def json_name_with_a_backslash_and_a_quote():
    odd = work('back\\slash "quoted".kx.elf')
    p, doc = json_run(odd)
    expect(p.returncode == 1 and doc["source"]["file"] == odd,
           "--json on a name with a backslash and a quote", p.stdout)


def json_one_document_for_unreadable(kind, mode):
    # --json gives one document for every input, also one it cannot read.
    os.makedirs(work("a-directory"), exist_ok=True)
    write("empty.bin", "")
    path, reason = {"directory": (work("a-directory"), "Is a directory"),
                    "missing": (work("none.kx.elf"), "No such file or directory"),
                    "empty": (work("empty.bin"), "is empty|holds no list")}[kind]
    p, doc = json_run(*([mode] if mode else []), path)
    part = doc["lists"] if mode else doc["linkout"]
    expect(p.returncode == 1 and part is None and doc["verdict"] == "error"
           and re.search(reason, doc["error"]["message"]) and doc["source"]["file"] == path,
           f"--json {mode} on {path} (status {p.returncode})", p.stdout)


for kind in ("directory", "missing", "empty"):
    for mode in ("", "--read-list"):
        tool_cases.add(f"json_unreadable.{kind}{'.read_list' if mode else ''}",
                       json_one_document_for_unreadable, kind, mode)


def address_space(size):
    """A child's limit on its address space, where the tool alone sets it."""
    if not LIMITED:
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (size, size))


# An endless kernel that starts as an ELF file, read until memory runs out.
ENDLESS_ELF = 'ulimit -v 300000 && (printf "\\177ELF"; cat /dev/zero) | "$0" {} /dev/stdin'


@case
def devices_that_are_no_elf_file():
    # Their first bytes are all the refusal needs: not read to the 4 GiB cap.
    for device in ("/dev/zero", "/dev/urandom"):
        p = subprocess.run([TOOL, device], capture_output=True, text=True, timeout=30,
                           preexec_fn=address_space(64 << 20))
        expect(p.returncode == 1 and "not an ELF image" in p.stderr,
               f"{device}: status {p.returncode}", p.stderr)


@case
def json_out_of_memory():
    # Not where a sanitizer or an emulator needs the address space itself.
    if not LIMITED:
        raise tool_cases.Skip("the address space is the sanitizer's or the emulator's")
    p = subprocess.run(["sh", "-c", ENDLESS_ELF.format("--json"), TOOL], capture_output=True, text=True)
    expect(p.returncode == 1 and json.loads(p.stdout)["error"]["message"] == "out of memory",
           f"--json out of memory (status {p.returncode})", p.stdout, p.stderr)


@case
def out_of_memory():
    if not LIMITED:
        raise tool_cases.Skip("the address space is the sanitizer's or the emulator's")
    p = subprocess.run(["sh", "-c", ENDLESS_ELF.format(""), TOOL], capture_output=True, text=True)
    expect(p.returncode == 1 and p.stderr == "kxc-inspect: out of memory\n",
           f"out of memory (status {p.returncode})", p.stderr)


# ---- a newcomer's mistakes: one line naming the file and the reason, exit 1 ----------

def unreadable(kind, mode):
    os.makedirs(work("a-directory"), exist_ok=True)
    write("empty.bin", "")
    d, e = work("a-directory"), work("empty.bin")
    args, message = {
        "directory": ([d], f"kxc-inspect: {d}: Is a directory\n"),
        "directory.json": (["--json", d], f"kxc-inspect: {d}: Is a directory\n"),
        "directory.check": (["--check", d], f"kxc-inspect: {d}: Is a directory\n"),
        "directory.read_list": (["--read-list", d], f"kxc-inspect: {d}: Is a directory\n"),
        "empty_kernel": ([e], f"kxc-inspect: {e} is empty\n"),
        "empty_kernel.check": (["--check", "/dev/null"], "kxc-inspect: /dev/null is empty\n"),
        "empty_stream": (["--read-list", e], f"kxc-inspect: {e} holds no list\n"),
        "missing_stream": (["--read-list", work("none.list")],
                           f"kxc-inspect: {work('none.list')}: No such file or directory\n"),
    }[kind]
    p = run(*args)
    expect(p.returncode == 1 and p.stderr == message,
           f"{args}: status {p.returncode}, expected 1 and {message!r}", p.stderr)


for kind in ("directory", "directory.json", "directory.check", "directory.read_list",
             "empty_kernel", "empty_kernel.check", "empty_stream", "missing_stream"):
    tool_cases.add("unreadable." + kind, unreadable, kind, None)


@case
def file_name_with_a_line_break_stays_one_line():
    p = run(work("no\nsuch"))
    expect(p.returncode == 1 and re.fullmatch(r"kxc-inspect: [^\n]*/no\\nsuch: No such file or "
                                              r"directory\n", p.stderr),
           f"a file name with a line break (status {p.returncode})", p.stderr)


# ---- a report that does not reach standard output is a failure -------------------------

def into_dev_full(args):
    with open("/dev/full", "w") as full:
        p = run(*[a.replace("SAVED", saved_list()).replace("KERNEL", KERNEL) for a in args],
                stdout=full)
    expect(p.returncode == 1 and "kxc-inspect: cannot write to standard output: No space left"
           in p.stderr, f"{args} into /dev/full: status {p.returncode}", p.stderr)


for name, args in [("json", ["--json"]), ("check", ["--check", "KERNEL"]), ("report", ["KERNEL"]),
                   ("read_list", ["--read-list", "SAVED"])]:
    tool_cases.add("dev_full." + name, into_dev_full, args)


# ---- --save-list ------------------------------------------------------------------------

@case
def json_save_list():
    # Standard output stays one document, whose verdict is the kernel's and whose
    # "save_list" says what became of the list.
    saved = work("json-saved.list")
    p, doc = json_run("--save-list", saved)
    s = doc["save_list"]
    expect(p.returncode == 0 and doc["verdict"] == "ok" and s["written"] is True
           and s["error"] is None and s["file"] == saved and os.path.getsize(saved) == 192,
           f"--json --save-list (status {p.returncode})", p.stdout)


@case
def json_save_list_into_a_missing_folder():
    p, doc = json_run("--save-list", work("no-such-folder/x.list"))
    s = doc["save_list"]
    expect(p.returncode == 1 and doc["verdict"] == "ok" and s["written"] is False
           and "no-such-folder/x.list: No such file or directory" in s["error"]
           and re.search(r"kxc-inspect: .*no-such-folder/x.list: No such file", p.stderr),
           f"--json --save-list into a missing folder (status {p.returncode})", p.stdout, p.stderr)


@case
def save_list_of_a_refused_kernel():
    # Nothing written, and the JSON says why.
    refused = work("refused.list")
    p, doc = json_run("--save-list", refused, BAD_STACK_KERNEL)
    s = doc["save_list"]
    expect(p.returncode == 1 and s["written"] is False
           and s["error"] == "the kernel was refused, so it has no list"
           and not os.path.exists(refused), f"--save-list of a refused kernel (status "
           f"{p.returncode})", p.stdout)


@case
def save_list_over_its_own_kernel():
    own = work("self.kx.elf")
    shutil.copy(KERNEL, own)
    before = hashlib.sha256(open(own, "rb").read()).hexdigest()
    p = run("--save-list", own, own)
    after = hashlib.sha256(open(own, "rb").read()).hexdigest()
    expect(p.returncode == 1 and before == after
           and "self.kx.elf: is an input of this run, which is never written" in p.stderr,
           f"--save-list over its own kernel (status {p.returncode})", p.stderr)


@case
def save_list_over_a_longer_file():
    # Leaves exactly the list (a list holds addresses of the run that saved it: no
    # two runs' bytes agree, so its length and reading are compared).
    long_file = write("long.list", "0123456789abcdef" * 64)
    p = run("--save-list", long_file, KERNEL)
    data = open(long_file, "rb").read()
    read, doc = json_run("--read-list", long_file)
    expect(p.returncode == 0 and len(data) == 192 and b"0123456789abcdef" not in data
           and read.returncode == 0 and len(doc["lists"]) == 1 and doc["lists"][0]["bytes"] == 192,
           f"--save-list over a 1024-byte file (status {p.returncode}): {len(data)} bytes",
           read.stdout)


# ---- what a hostile file or command line cannot get onto the terminal ------

import disasm_fixtures as fixtures  # noqa: E402

FORGED = "\x1b[31mEVIL\r\nkxc-pack: wrote forged.kx.elf (1 bytes)\x07"
NOP = bytes.fromhex("13000000")


def raw_controls(text):
    """The control bytes of text that are not its own line ends."""
    return [c for c in text if (ord(c) < 0x20 and c != "\n") or ord(c) == 0x7f]


def linked_at(data, address):
    """The object made a linked file (ET_EXEC) whose .text, section 1, is at address."""
    data = bytearray(data)
    struct_ = __import__("struct")
    data[16:18] = struct_.pack("<H", 2)
    shoff = struct_.unpack_from("<I", data, 32)[0]
    struct_.pack_into("<I", data, shoff + 40 + 12, address)
    return bytes(data)


@case
def entry_names_escaped_in_warnings():
    # A local function with a forging name where the SPU starts, and the same
    # name on a global function after it that --entry names.
    local_first = write("local-first.o", fixtures.object_bytes(NOP * 2, symbols=[
        (FORGED, 0, fixtures.STT_FUNC, fixtures.STB_LOCAL),
        ("kernel_entry", 4, fixtures.STT_FUNC, fixtures.STB_GLOBAL)]))
    named_later = write("named-later.o", fixtures.object_bytes(NOP * 2, symbols=[
        ("first", 0, fixtures.STT_FUNC, fixtures.STB_GLOBAL),
        (FORGED, 4, fixtures.STT_FUNC, fixtures.STB_GLOBAL)]))
    for what, args in (("a local function at offset 0", [local_first]),
                       ("--entry at .text+0x4", ["--entry", FORGED, named_later])):
        p = subprocess.run(EMULATOR + [TOOL, "--check", *args], capture_output=True)
        out = p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")
        expect(not raw_controls(out), f"{what}: raw control bytes", out)
        expect(not re.search(r"^kxc-pack: wrote", out, re.M), f"{what}: a forged line", out)
        expect("\\x1b[31mEVIL\\r\\nkxc-pack: wrote forged" in out,
               f"{what}: the name is not shown escaped", out)


@case
def isa_refusal_escaped():
    p = run("--check", "--isa", "rv32i\nkxc-pack: wrote forged", KERNEL)
    expect(p.returncode == 2 and not raw_controls(p.stderr) and
           not re.search(r"^kxc-pack: wrote", p.stderr, re.M) and
           '"\\n" in "rv32i\\nkxc-pack: wrote forged" is no extension letter' in p.stderr,
           "--isa's refusal shows the profile raw", p.stderr)


@case
def json_document_for_a_bad_memory_map():
    bad = write("bad.map", "instructions 0x0\ninstructions 0x0\n")
    for args in (["--json", "--memory-map", bad, KERNEL],
                 ["--check", "--json", "--memory-map", work("missing.map"), KERNEL]):
        p = run(*args)
        try:
            doc = json.loads(p.stdout)
        except json.JSONDecodeError:
            fail(f"{args}: no JSON document", p.stdout, p.stderr)
        expect(p.returncode == 2 and doc["verdict"] == "error" and
               doc["error"]["context"] == "usage" and "memory map" in doc["error"]["message"],
               f"{args}: not a usage error", p.stdout)


@case
def entry_named_nowhere_is_warned():
    p = run("--check", "--entry", "no_such_function", KERNEL)
    expect(p.returncode == 0 and "warning: section .text: no_such_function (named by --entry) "
           "is no function of the file's symbols, while the SPU starts at offset 0 of .text"
           in p.stdout, "an --entry that names nothing passes", p.stdout, p.stderr)


@case
def section_past_the_address_space():
    kernel = write("wrapped.elf", linked_at(fixtures.object_bytes(NOP * 4), 0xfffffffc))
    p = run("--check", kernel)
    expect("warning: section .text: is linked at 0xfffffffc with 0x10 bytes, which run past "
           "the end of the 32-bit address space" in p.stdout,
           "a section that wraps the address space", p.stdout, p.stderr)


@case
def map_without_room_for_the_buffers():
    # The stack's top right after local memory's base: the SPU stack (6,912
    # bytes) would run into local memory.
    tight = write("tight.map", "instructions 0\nconstants 0x10000000\nlocal 0x20000000\n"
                  "stack-top 0x20001000\narguments 0x20002000\n")
    p = run("--check", "--memory-map", tight, KERNEL)
    expect("warning: memory map: the SPU stack (6912 bytes at 0x1ffff500) runs into local memory "
           "at 0x20000000 in the memory map in force" in p.stdout,
           "a map without room for the buffers passes", p.stdout, p.stderr)
    p = run("--check", KERNEL)
    expect("memory map" not in p.stdout, "the reference map has room", p.stdout)


@case
def repeated_section_names():
    twice = write("twice.o", fixtures.object_bytes(NOP * 2, symbols=[
        ("kernel_entry", 0, fixtures.STT_FUNC, fixtures.STB_GLOBAL)],
        extra=[(".text", 1, 6, NOP * 4)]))
    listed = subprocess.run(["readelf", "-SW", twice], capture_output=True, text=True).stdout
    expect(listed.count(" .text ") == 2, "the fixture has two .text sections", listed)
    p = run("--check", twice)
    expect("warning: section .text: is named by 2 sections; the import reads the first "
           "(section 1) and leaves the other one out" in p.stdout,
           "a second .text is left out without a word", p.stdout, p.stderr)


if __name__ == "__main__":
    tool_cases.main(globals(), "TOOL KERNEL BAD_STACK_KERNEL")
