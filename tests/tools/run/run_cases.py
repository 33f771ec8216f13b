#!/usr/bin/env python3
"""kxc-run against the same C built for the host: kernels from clang and GCC,
rv32 and rv64, hard and soft float, linked with examples/kernel.ld by ld.lld
and GNU ld, packed by kxc-pack; then each stop of the runner from a kernel
made to cause it; then the command line.
Usage: run_cases.py --list | --case NAME --work DIR PACK RUN KERNELS_DIR LD_SCRIPT"""
import ctypes
import json
import os
import re
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tool_cases  # noqa: E402

PACK = RUN = KERNELS = SCRIPT = WORK = ""
failures = []


def case(function, *args):
    """Every check of the case runs; all that failed are shown."""
    try:
        function(*args)
    except (RuntimeError, KeyError) as e:
        failures.append(str(e))
    if failures:
        tool_cases.fail(f"{len(failures)} checks failed", *failures)

# name, compiler flags, linker, float ABI is hard
BUILDS = [
    ("clang-rv32imac-ilp32-lld", ["clang", "--target=riscv32", "-march=rv32imac", "-mabi=ilp32"],
     "lld", "rv32imac", "ilp32"),
    ("clang-rv32imafdc-ilp32d-gnu", ["clang", "--target=riscv32", "-march=rv32imafdc",
                                     "-mabi=ilp32d"], "gnu", "rv32imafdc", "ilp32d"),
    ("gcc-rv32imac-ilp32-gnu", ["riscv64-unknown-elf-gcc", "-march=rv32imac_zicsr", "-mabi=ilp32"],
     "gnu", "rv32imac", "ilp32"),
    ("gcc-rv32imafdc-ilp32d-lld", ["riscv64-unknown-elf-gcc", "-march=rv32imafdc_zicsr",
                                   "-mabi=ilp32d"], "lld", "rv32imafdc", "ilp32d"),
    ("clang-rv64gc-lp64d-medany-lld", ["clang", "--target=riscv64", "-march=rv64gc",
                                       "-mabi=lp64d", "-mcmodel=medany"], "lld", "rv64imafdc",
     "lp64d"),
    ("gcc-rv64imac-lp64-gnu", ["riscv64-unknown-elf-gcc", "-march=rv64imac_zicsr", "-mabi=lp64"],
     "gnu", "rv64imac", "lp64"),
    ("gcc-rv64gc-lp64d-medlow-gnu", ["riscv64-unknown-elf-gcc", "-march=rv64gc_zicsr", "-mabi=lp64d",
                                     "-mcmodel=medlow"], "gnu", "rv64imafdc", "lp64d"),
]
COMMON = ["-O2", "-ffreestanding", "-nostdlib", "-msmall-data-limit=0", "-ffunction-sections",
          "-fdata-sections", "-c"]

C_TYPES = {"u8": "uint8_t", "u16": "uint16_t", "u32": "uint32_t", "u64": "uint64_t",
           "s8": "int8_t", "s16": "int16_t", "s32": "int32_t", "s64": "int64_t", "f32": "float",
           "j64": "uint64_t"}
SIZES = {"u8": 1, "u16": 2, "u32": 4, "u64": 8, "s8": 1, "s16": 2, "s32": 4, "s64": 8, "f32": 4,
         "j64": 8}


def disasm():
    """Where kxc-inspect's disassembler module is beside the runner, a stop names
    its instruction's text after the bytes; elsewhere the bytes alone. Asked when a
    case runs: RUN is set then."""
    return os.path.exists(os.path.join(os.path.dirname(RUN), "..", "lib", "libkxc_inspect_disasm.so"))


def insn(byte_pattern, text_pattern):
    """The instruction's bytes and, where the disassembler is, its text."""
    return rf"\(bytes {byte_pattern}" + (f": {text_pattern}" if disasm() else "") + r"\)"


FLOAT_TOLERANCE = 1e-5  # relative: the host may contract or round differently


def sh(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def build(source, b, out):
    name, cc, linker, march, mabi = b
    obj = out + ".o"
    r = sh(cc + COMMON + [source, "-o", obj])
    if r.returncode != 0:
        raise RuntimeError(f"{name}: compile {source}:\n{r.stderr}")
    libgcc = sh(["riscv64-unknown-elf-gcc", f"-march={march}", f"-mabi={mabi}",
                 "-print-libgcc-file-name"]).stdout.strip()
    if linker == "lld":
        cmd = ["ld.lld", "-T", SCRIPT, "-o", out, obj, libgcc]
    else:
        emulation = "elf32lriscv" if "rv32" in march else "elf64lriscv"
        cmd = ["riscv64-unknown-elf-ld", "-m", emulation, "-T", SCRIPT, "-o", out, obj, libgcc]
    r = sh(cmd)
    if r.returncode != 0:
        raise RuntimeError(f"{name}: link {source}:\n{r.stderr}")
    return out


def pack(elf, signature, out, stacks="256,256,256"):
    r = sh([PACK, elf, "-o", out, "--stacks", stacks, "--signature", signature,
            "--flags", "HAS_ASYNC_COPY", "--version-code", "0x2001000"])
    if r.returncode != 0:
        raise RuntimeError(f"kxc-pack {elf}:\n{r.stdout}{r.stderr}")
    return out


def literal(word, text):
    if word == "f32":
        return f"(float)({text})"
    return f"({C_TYPES[word]})({text}ull)" if not text.startswith("-") else f"({C_TYPES[word]})({text}ll)"


def list_bytes(text):
    kind, _, rest = text.partition(":")
    if kind == "zero":
        return bytes(int(rest, 0))
    fmt = {"u8": "B", "u16": "H", "u32": "I", "u64": "Q", "s8": "b", "s16": "h", "s32": "i",
           "s64": "q", "f32": "f", "j64": "Q"}[kind]
    return b"".join(struct.pack("<" + fmt, float(v) if kind == "f32" else int(v, 0))
                    for v in rest.split(","))


def host_run(source, words, args, ret, tag):
    """The same C for the host: returns (return value bits, [buffer bytes])."""
    main = ["#include <stdint.h>", "#include <stdio.h>", "#include <string.h>"]
    params = [C_TYPES[w[:-1]] + "*" if w.endswith("p") else C_TYPES[w] for w in words]
    rtype = "void" if ret == "void" else C_TYPES[ret]
    main.append(f"{rtype} kernel_entry({', '.join(params)});")
    call = []
    for i, (w, a) in enumerate(zip(words, args)):
        if w.endswith("p"):
            data = list_bytes(a)
            main.append(f"static unsigned char b{i}[{max(len(data), 1)}] __attribute__((aligned(16))) = {{{', '.join(str(x) for x in data) or '0'}}};")
            call.append(f"({params[i]})b{i}")
        else:
            call.append(literal(w, a))
    main.append("int main(void) {")
    if ret == "void":
        main.append(f"  kernel_entry({', '.join(call)}); printf(\"ret 0\\n\");")
    elif ret == "f32":
        main.append(f"  float r = kernel_entry({', '.join(call)}); uint32_t bits; memcpy(&bits, &r, 4);"
                    " printf(\"ret %u\\n\", bits);")
    else:
        main.append(f"  {rtype} r = kernel_entry({', '.join(call)});"
                    " printf(\"ret %llu\\n\", (unsigned long long)(uint64_t)r);")
    for i, (w, a) in enumerate(zip(words, args)):
        if w.endswith("p"):
            n = len(list_bytes(a))
            main.append(f"  printf(\"buf\"); for (int j = 0; j < {n}; ++j) printf(\" %02x\", b{i}[j]); printf(\"\\n\");")
    main.append("  return 0;\n}")
    path = os.path.join(WORK, f"host-{tag}.c")
    with open(path, "w") as f:
        f.write("\n".join(main) + "\n")
    exe = os.path.join(WORK, f"host-{tag}")
    r = sh(["cc", "-O1", "-std=c11", "-ffp-contract=off", source, path, "-o", exe])
    if r.returncode != 0:
        raise RuntimeError(f"host build {tag}:\n{r.stderr}")
    lines = sh([exe]).stdout.splitlines()
    value = int(lines[0].split()[1])
    bufs = [bytes(int(x, 16) for x in line.split()[1:]) for line in lines[1:]]
    return value, bufs


def same_floats(a, b):
    for x, y in zip(struct.unpack(f"<{len(a)//4}f", a), struct.unpack(f"<{len(b)//4}f", b)):
        if abs(x - y) > FLOAT_TOLERANCE * max(1.0, abs(x), abs(y)):
            return False
    return len(a) == len(b)


CASES = [
    ("int_loop.c", "s32p,s32p,u32", ["zero:40", "s32:1,-2,3,-4,5,-6,7,-8,9,-10", "10"], "s32"),
    ("float_math.c", "f32p,f32p,u32,f32", ["zero:24", "f32:0.5,-1.25,3,7.75,-9.5,100.125", "6",
                                           "1.5"], "f32"),
    ("many_args.c", "u64p,s8,u16,s64,f32,s32,u32,u64,f32,f32,f32,f32,f32,f32,f32,f32,s16,u32,s64,f32",
     ["zero:152", "-5", "0xfffe", "-81985529216486895", "1.5", "-7", "0x89abcdef",
      "0x0123456789abcdef", "2.25", "-3.5", "4.125", "5", "6.5", "-7.75", "8", "9.5", "-300",
      "4000000000", "0x7edcba9876543210", "-10.25"], "u64"),
    ("tables.c", "u32p,u32,u64", ["zero:48", "12", "123456789012345"], "u32"),
]


def run_json(kernel, args, extra=()):
    r = sh([RUN, kernel, *args, "--json", *extra])
    try:
        return r.returncode, json.loads(r.stdout)
    except json.JSONDecodeError:
        raise RuntimeError(f"kxc-run {kernel}: no JSON (status {r.returncode}):\n{r.stdout}{r.stderr}")


def against_host(source, signature, args, ret, b):
    words = signature.split(",")
    src = os.path.join(KERNELS, source)
    want_ret, want_bufs = host_run(src, words, args, ret, source[:-2])
    tag = f"{source[:-2]}-{b[0]}"
    try:
        kernel = pack(build(src, b, os.path.join(WORK, tag + ".elf")), signature,
                      os.path.join(WORK, tag + ".kx.elf"))
        dump = os.path.join(WORK, tag + ".dump")
        os.makedirs(dump, exist_ok=True)
        rc, doc = run_json(kernel, args, ["--dump", dump])
        if rc != 0 or doc["status"] != "returned":
            raise RuntimeError(f"status {rc}: {doc['message']}")
        run = doc["run"]
        xlen = doc["kernel"]["xlen"]
        a0, a1, fa0 = (int(run[k], 16) for k in ("a0", "a1", "fa0"))
        if ret == "f32":
            got = (fa0 if b[4].endswith("d") else a0) & 0xffffffff
            ok = same_floats(struct.pack("<I", got), struct.pack("<I", want_ret))
        elif ret == "u64":
            ok = (a1 << 32 | a0 if xlen == 32 else a0) == want_ret
        else:
            ok = a0 & 0xffffffff == want_ret & 0xffffffff
        if not ok:
            raise RuntimeError(f"returned a0 {run['a0']} a1 {run['a1']} fa0 {run['fa0']}, "
                               f"the host {want_ret:#x}")
        pointer_args = [i for i, w in enumerate(words) if w.endswith("p")]
        for i, want in zip(pointer_args, want_bufs):
            with open(os.path.join(dump, f"arg{i}.bin"), "rb") as f:
                got = f.read()
            element = words[i][:-1]
            if got != want and not (element == "f32" and same_floats(got, want)):
                raise RuntimeError(f"argument {i}: {got.hex()}, the host {want.hex()}")
        print(f"ok   {tag}: {run['instructions']} instructions")
    except (RuntimeError, KeyError) as e:
        failures.append(f"{tag}: {e}")
        print(f"FAIL {tag}: {e}")


for _source, _signature, _args, _ret in CASES:
    for _b in BUILDS:
        tool_cases.add(f"against_host.{_source[:-2]}.{_b[0]}", case, against_host, _source,
                       _signature, _args, _ret, _b)

# ---- Stops: each from a kernel made to cause it, with its message ----------
def stop_table():
    """Made when a case runs: its patterns ask insn() whether the disassembler is there."""
    return [
        # selector, n, message pattern, status
        ("0", "100000", r"stack overflow: write of [48] bytes at 0x2fff[0-9a-f]+, \d+ bytes below the SPU stack \(4,736 bytes\), by the instruction at IMEM\+0x", "stopped"),
        ("1", "5", r"write of 4 bytes at 0x100000[0-9a-f]+, CONST\+0x[0-9a-f]+, in the constant pool, which is read-only, by the instruction at IMEM\+0x", "stopped"),
        ("2", "0", r"read of 4 bytes at 0x50000000, outside every region, by the instruction at IMEM\+0x", "stopped"),
        ("3", "0", r"data read of [124] bytes at 0x[0-9a-f]+, IMEM\+0x[0-9a-f]+, in the instruction buffer .*by the instruction at IMEM\+0x", "stopped"),
        ("4", "0", r"^ecall \(the SPU has no environment to call\), by the instruction at IMEM\+0x[0-9a-f]+ " + insn("73 00 00 00", "ecall") + "$", "stopped"),
        ("5", "0", r"^ebreak, by the instruction at IMEM\+0x[0-9a-f]+ " + insn("(73 00 10 00|02 90)", "ebreak") + "$", "stopped"),
        ("6", "0", r"^a custom-0 instruction \(the VCU's or VPU's\): not emulated, by the instruction at IMEM\+0x[0-9a-f]+ \(bytes 0b 05 a5 00\)$", "stopped"),
        ("7", "0", r"^CSR 0x7c0, which the SPU model lacks: not emulated, by the instruction at IMEM\+0x", "stopped"),
        ("8", "0", r"^a bit-manipulation \(Zba/Zbb/Zbs/Zbc\) instruction: the emulator cannot run this; the SPU may, by the instruction at IMEM\+0x[0-9a-f]+ \(bytes 33 75 b5 40\)$", "stopped"),
        ("9", "0", r"^an instruction no RISC-V core has \(illegal\), by the instruction at IMEM\+0x[0-9a-f]+ \(bytes 77 00 00 00\)$", "stopped"),
        ("10", "0", r"^jump to 0x2000000[0-9a-f], LOCAL\+0x[0-9a-f], in the local memory, which does not execute, from IMEM\+0x", "stopped"),
        ("11", "1", r"^stopped at the limit of 5,000 instructions \(--max-instructions\), at IMEM\+0x", "limit"),
    ]


def stops(b):
    fault_src = os.path.join(KERNELS, "faults.c")
    tag = f"faults-{b[0]}"
    kernel = pack(build(fault_src, b, os.path.join(WORK, tag + ".elf")), "u32,u32",
                  os.path.join(WORK, tag + ".kx.elf"))
    for which, n, pattern, status in stop_table():
        rc, doc = run_json(kernel, [which, n], ["--max-instructions", "5000"])
        if doc["status"] != status or rc != 1 or not re.search(pattern, doc["message"]):
            failures.append(f"{tag} stop {which}: status {doc['status']} ({rc}): {doc['message']}")
            print(f"FAIL {tag} stop {which}: {doc['message']}")
    # A run that reads the cycle counter says so.
    rc, doc = run_json(kernel, ["12", "0"])
    reads = doc["run"]["counter_reads"] if doc.get("run") else []
    if rc != 0 or len(reads) != 1 or reads[0]["name"] != "rdcycle" or reads[0]["count"] != 1:
        failures.append(f"{tag}: rdcycle not noted: {doc}")
    # The instruction count is exact: the limit stops at exactly N.
    rc, doc = run_json(kernel, ["11", "1"], ["--max-instructions", "5000"])
    if doc["run"]["instructions"] != 5000:
        failures.append(f"{tag}: the limit ran {doc['run']['instructions']} instructions")


for _b in BUILDS:
    tool_cases.add(f"stops.{_b[0]}", case, stops, _b)


# An f32 in an fa register is NaN-boxed, as the psABI's D-capable callers
# pass it (rv64 lp64d: the kernel reads the register's 64 bits).
def nan_box(b):
    tag = f"nan_box-{b[0]}"
    kernel = pack(build(os.path.join(KERNELS, "nan_box.c"), b, os.path.join(WORK, tag + ".elf")),
                  "f32", os.path.join(WORK, tag + ".kx.elf"))
    rc, doc = run_json(kernel, ["1.5"])
    if doc["status"] != "returned" or int(doc["run"]["a0"], 16) != 0xffffffff3fc00000:
        failures.append(f"{tag}: {doc['message']}, a0 {doc.get('run', {}).get('a0')}")


for _b in BUILDS:
    if _b[4] == "lp64d":
        tool_cases.add(f"nan_box.{_b[0]}", case, nan_box, _b)


# ---- Refusals and usage errors of the command line ---------------------------
def expect(cmd, code, pattern, stream="stderr"):
    r = sh(cmd)
    text = r.stderr if stream == "stderr" else r.stdout
    if r.returncode != code or not re.search(pattern, text, re.M):
        failures.append(f"{' '.join(cmd[1:])}: status {r.returncode}:\n{r.stdout}{r.stderr}")
        print(f"FAIL {' '.join(cmd[1:])}")
    return r


clang32 = BUILDS[0]


def cli():
    """The loop kernel the command-line cases run: (kernel, good arguments, relocatable
    object packed as it is, linked ELF)."""
    loop_elf = build(os.path.join(KERNELS, "int_loop.c"), clang32, os.path.join(WORK, "cli-loop.elf"))
    loop = pack(loop_elf, "s32p,s32p,u32", os.path.join(WORK, "cli-loop.kx.elf"))
    obj = pack(os.path.join(WORK, "cli-loop.elf.o"), "s32p,s32p,u32",
               os.path.join(WORK, "cli-obj.kx.elf"))
    return loop, [loop, "zero:16", "s32:1,2,3,4", "4"], obj, loop_elf


def cli_refusals_and_usage_errors():
    loop, good, obj, loop_elf = cli()
    # A relocatable object: packed as it is, refused by the runner.
    expect([RUN, obj, "zero:16", "s32:1", "1"], 1,
           r"^refused: a relocatable object, whose addresses are not yet set: link it first")
    # ... and its report still names the signature the file holds.
    expect([RUN, obj, "zero:16", "s32:1", "1"], 1,
           r"^kernel: rv32, ilp32, 3 arguments: s32p,s32p,u32$")
    # A linked file not yet packed is told what it lacks and how to pack it.
    expect([RUN, loop_elf, "zero:16", "s32:1", "1"], 1,
           r"^refused: no packed kernel: it has no \.qova\.stack\.rv and \.qova\.kernel\.info "
           r"\(make one with kxc-pack ")
    # h32 cannot be passed; the count, the form and the value must fit.
    h32 = pack(loop_elf, "s32p,h32p,u32", os.path.join(WORK, "cli-h32.kx.elf"))
    expect([RUN, h32, "zero:16", "u32:1", "1"], 2,
           r"^usage: argument 1 \(h32p\): the word cannot be passed \(the import marks it unrecognised\)$")
    expect([RUN, loop, "zero:16"], 2,
           r"^usage: the signature has 3 words \(s32p,s32p,u32\), and 1 argument was given$")
    expect([RUN, loop, "zero:16", "f32:1.5", "1"], 2, r"^usage: argument 1 \(s32p\): a f32 list for a s32p buffer$")
    # A buffer of a partial last element would leave bytes past its end
    # mapped, and a write there would go unseen.
    partial = os.path.join(WORK, "partial.bin")
    with open(partial, "wb") as f:
        f.write(bytes(15))
    for given in ("zero:63", "@" + partial):
        size = 63 if given.startswith("zero") else 15
        expect([RUN, loop, given, "s32:1", "1"], 2,
               rf"^usage: argument 0 \(s32p\): {size} bytes are no whole number of 4-byte "
               r"elements \(give a multiple of 4\)$")
    expect([RUN, *good, "--max-instructions", "0"], 2, r"^kxc-run: --max-instructions 0: not a count above 0$")
    expect([RUN, *good, "--frobnicate"], 2, r"^kxc-run: unknown option --frobnicate$")
    # An empty name ("--memory-map $MAP" with MAP unset) is no map and no folder.
    for option in ("--memory-map", "--dump"):
        expect([RUN, *good, option, ""], 2, rf"^kxc-run: {option} needs a name$")
    # The emulator runs RISC-V only, whatever the library imports.
    other = os.path.join(WORK, "other-machine.kx.elf")
    with open(loop, "rb") as f:
        image = bytearray(f.read())
    image[18:20] = struct.pack("<H", 3)
    with open(other, "wb") as f:
        f.write(image)
    expect([RUN, other, "zero:16", "s32:1", "1"], 1,
           r"^refused: the file is for machine 3 \(e_machine\), not RISC-V \(243\): no kernel for the SPU$")
    for option, value in (("--max-instructions", "9"), ("--memory-map", "a.map"), ("--dump", "d")):
        expect([RUN, *good, option, value, option, value], 2,
               rf"^kxc-run: {option} is given more than once; give it once$")
    bad_map = os.path.join(WORK, "bad.map")
    with open(bad_map, "w") as f:
        f.write("instructions 0x0\nconstants 0x10000000 r\n")
    expect([RUN, *good, "--memory-map", bad_map], 2,
           r'^usage: memory map .*bad.map, line 2: "r" after the address: one key and one address a line$')
    # The stack used is weighed against .qova.stack.rv (kxc-pack --stacks) and
    # the LinkOut's size.
    expect([RUN, *good], 0, r"^SPU stack: used \d+ bytes: within the 256 declared, within the 4,736 reserved$",
           "stdout")
    # A relocatable object is refused as one, whether the import takes it or not.
    expect([RUN, obj, "zero:16", "s32:1", "1"], 1,
           r"^refused: a relocatable object, whose addresses are not yet set: link it first")
    # A zero byte in a map file is refused, not cut off where the C text ends.
    nul_map = os.path.join(WORK, "nul.map")
    with open(nul_map, "wb") as f:
        f.write(b"instructions 0\nconstants 0x10000000\n\0garbage\nlocal 0x20000000\n")
    expect([RUN, *good, "--memory-map", nul_map], 2,
           r"^kxc-run: memory map .*nul\.map, line 3: a zero byte: this is no text file$")


def cli_json_on_every_path():
    loop, good, obj, _ = cli()
    # --json prints one document on every path, usage errors too.
    for cmd, status in (([RUN, loop, "zero:16", "--json"], "usage"), ([RUN, *good, "--json"], "returned"),
                        ([RUN, obj, "zero:16", "s32:1", "1", "--json"], "refused")):
        r = sh(cmd)
        try:
            if json.loads(r.stdout)["status"] != status:
                raise ValueError
        except ValueError:
            failures.append(f"--json {cmd[2:]}: {r.stdout!r}")
    folder = tempfile.mkdtemp(dir=WORK)
    for cmd, status in (([RUN, "--json"], "usage"), ([RUN, *good, "--frobnicate", "--json"], "usage"),
                        ([RUN, "--json", *good, "--max-instructions", "0"], "usage"),
                        ([RUN, os.path.join(WORK, "no-such.kx.elf"), "--json"], "refused"),
                        ([RUN, folder, "--json"], "refused"),
                        ([RUN, *good, "--memory-map", os.path.join(WORK, "no-such.map"), "--json"], "usage"),
                        ([RUN, loop, "@" + folder, "zero:4", "1", "--json"], "usage"),
                        ([RUN, *good, "--json", "--dump"], "usage")):
        r = sh(cmd)
        try:
            doc = json.loads(r.stdout)
            if doc["status"] != status or doc["tool"] != "kxc-run" or r.returncode not in (1, 2):
                raise ValueError
        except (ValueError, KeyError):
            failures.append(f"--json {cmd[1:]}: {r.returncode} {r.stdout!r} {r.stderr[-200:]!r}")


# Under the sanitizers the tool reserves terabytes of shadow memory at
# start, so no address-space limit can hold it: runs go unlimited there and
# the refusal under a small limit is not tried.
SANITIZED = os.environ.get("KXC_SANITIZED") == "1"


def limited(megabytes):
    if SANITIZED:
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))


def cli_inputs_that_are_no_files():
    # A directory, an endless device. Each is named, never an abort (under a 2 GB
    # address space, an endless kernel must meet a cap; one that is no ELF
    # file is refused from its first bytes).
    loop, good, _, _ = cli()
    folder = tempfile.mkdtemp(dir=WORK)
    endless_elf = ["sh", "-c", '(printf "\\177ELF"; cat /dev/zero) | "$0" /dev/stdin', RUN]
    for cmd, code, pattern in (
            ([RUN, folder], 1, rf"^kxc-run: {re.escape(folder)}: Is a directory$"),
            (endless_elf, 1, r"^kxc-run: /dev/stdin: larger than the cap of 536870912 bytes"),
            ([RUN, *good, "--memory-map", folder], 2, rf"^kxc-run: memory map {re.escape(folder)}: Is a directory$"),
            ([RUN, *good, "--memory-map", "/dev/zero"], 2, r"^kxc-run: memory map /dev/zero: larger than the cap of 1048576"),
            ([RUN, loop, "@" + folder, "zero:4", "1"], 2,
             rf'^usage: argument 0 \(s32p\): cannot read "{re.escape(folder)}": Is a directory$'),
            ([RUN, loop, "@/dev/zero", "zero:4", "1"], 2,
             r'^usage: argument 0 \(s32p\): cannot read "/dev/zero": larger than the cap of 268435456 bytes')):
        r = subprocess.run(cmd, capture_output=True, text=True, preexec_fn=limited(2048), timeout=120)
        if r.returncode != code or not re.search(pattern, r.stderr, re.M):
            failures.append(f"{' '.join(cmd[1:])}: status {r.returncode}:\n{r.stderr[-400:]}")
    # The first bytes of a device that is no ELF file are all its refusal
    # needs: 16 MB of address space is plenty.
    for device in ("/dev/zero", "/dev/urandom"):
        r = subprocess.run([RUN, device], capture_output=True, text=True, preexec_fn=limited(16),
                           timeout=30)
        if r.returncode != 1 or "refused: the file does not read as a kernel: not an ELF file" not in r.stderr:
            failures.append(f"{device}: status {r.returncode}:\n{r.stdout[-400:]}{r.stderr[-400:]}")


def cli_largest_buffer():
    # The largest buffer runs in memory in proportion to it: the text report
    # shows 16 values, the JSON report 65,536 and counts the rest.
    u8_src = os.path.join(WORK, "u8-touch.c")
    with open(u8_src, "w") as f:
        f.write("#include <stdint.h>\nvoid kernel_entry(uint8_t *p, uint32_t i) { p[i] = 7; }\n")
    u8 = pack(build(u8_src, clang32, os.path.join(WORK, "u8-touch.elf")), "u8p,u32",
              os.path.join(WORK, "u8-touch.kx.elf"))
    for extra in ([], ["--json"]):
        r = subprocess.run([RUN, u8, "zero:268435456", "1", *extra], capture_output=True, text=True,
                           preexec_fn=limited(2500), timeout=250)
        if r.returncode != 0 or (extra and json.loads(r.stdout)["run"]["buffers"][0]["more"] !=
                                 268435456 - 65536) or \
                (not extra and "argument 0 (u8p, 268,435,456 bytes at 0x40000000): 0 7 0 0" not in r.stdout):
            failures.append(f"zero:268435456 {extra}: status {r.returncode}: {r.stdout[:300]}{r.stderr[-300:]}")


def cli_frame_larger_than_a_page():
    # Skips the page below the stack: sp itself is checked, so the store never
    # lands in a region a device map puts there.
    skip = pack(build(os.path.join(KERNELS, "skip_frame.S"), clang32, os.path.join(WORK, "skip.elf")),
                "u32", os.path.join(WORK, "skip.kx.elf"))
    adjacent = os.path.join(WORK, "adjacent.map")
    with open(adjacent, "w") as f:
        f.write("instructions 0\nconstants 0x10000000\nlocal 0x20000000\nstack-top 0x20003000\n"
                "arguments 0x40000000\n")
    for extra in ([], ["--memory-map", adjacent]):
        expect([RUN, skip, "0x41414141", *extra], 1,
               r"^stopped: stack overflow: sp at 0x[23][0-9a-f]+, 4,480 bytes below the SPU stack "
               r"\(4,736 bytes\), set by the instruction at IMEM\+0x[0-9a-f]+ " + insn("33 01 51 40", "sub sp, sp, t0") + "$",
               "stdout")
        # The stack's own bytes were never reached: the report does not say 0.
        expect([RUN, skip, "0x41414141", *extra], 1,
               r"^SPU stack: used more than the 4,736 reserved: the run stopped on a stack "
               r"overflow \(256 declared\)$", "stdout")
    r = sh([RUN, skip, "0x41414141", "--json"])
    doc = json.loads(r.stdout)
    if not (doc["run"]["stack"]["overflowed"] is True and "stack overflow" in doc["run"]["stack"]["text"]):
        failures.append(f"an overflow's stack in JSON: {doc['run']['stack']}")


def cli_texts_come_back_escaped():
    # No control reaches the terminal, and the JSON report decodes as strict UTF-8;
    # a long text is cut.
    loop, good, _, _ = cli()
    for cmd, pattern in (
            ([RUN, loop, "zero:16", "s32:1", "\x1b[31m"], r'^usage: argument 2 \(u32\): "\\x1b\[31m" is no number'),
            ([RUN, loop, "zero:16", "@\x1b]0;x\x07", "1"], r'cannot read "\\x1b\]0;x\\x07": No such file'),
            ([RUN, loop, "zero:16", "s32:1,\x9b2J", "1"], r'element 1: "\\xc2\\x9b2J" is no number'),
            ([RUN, *good, "--\x1b[2J"], r"^kxc-run: unknown option --\\x1b\[2J$"),
            ([RUN, loop, "zero:16", "s32:1", "7" * 5000], r'"7{256}\.\.\." is no number')):
        r = subprocess.run(cmd, capture_output=True)
        err = r.stderr.decode("utf-8", "replace")
        if r.returncode != 2 or any(c in r.stderr for c in b"\x1b\x07\x9b") or not re.search(pattern, err, re.M):
            failures.append(f"escaping {cmd[2:][:80]!r}: {r.returncode} {r.stderr[:300]!r}")
    r = subprocess.run([RUN, loop, "zero:16", "s32:1", "\x7f\x9b\udcff", "--json"], capture_output=True)
    try:
        message = json.loads(r.stdout.decode("utf-8", "strict"))["message"]
        if "\x7f" in message or "\x9b" in message:
            raise ValueError(message)
    except ValueError as e:
        failures.append(f"--json with controls: {r.stdout[:300]!r} ({e})")


def cli_no_data_links_small():
    # A kernel with no .data and no .rodata links small with both linkers (an
    # empty output section at 0x20000000 must not pad the file to its address),
    # and packs small.
    for b in (BUILDS[0], BUILDS[2]):
        elf = build(os.path.join(KERNELS, "skip_frame.S"), b, os.path.join(WORK, f"nodata-{b[0]}.elf"))
        kx = pack(elf, "u32", os.path.join(WORK, f"nodata-{b[0]}.kx.elf"))
        sizes = (os.path.getsize(elf), os.path.getsize(kx))
        if max(sizes) > 65536:
            failures.append(f"no .data, no .rodata with {b[0]}: ELF {sizes[0]}, kernel {sizes[1]} bytes")


def cli_odd_stops():
    # Stops the engine reports badly by itself, each said in words.
    odd = pack(build(os.path.join(KERNELS, "odd_stops.S"), clang32, os.path.join(WORK, "odd.elf")),
               "u32", os.path.join(WORK, "odd.kx.elf"))
    for which, pattern in (
            ("0", r"^wfi: the SPU would wait for an event, which no run here sends \(not emulated\), "
                  r"by the instruction at IMEM\+0x[0-9a-f]+ " + insn("73 00 50 10", "wfi") + "$"),
            ("1", r"^jump out of the code: to 0x[0-9a-f]+, 64 bytes past the end of the instruction "
                  r"buffer \(\d+ bytes\)$"),
            ("2", r"^mret: a privileged instruction, which an SPU kernel does not run \(it has no trap "
                  r"to return from; not emulated\), by the instruction at IMEM\+0x[0-9a-f]+ " +
                  insn("73 00 20 30", "mret") + "$"),
            ("3", r"^sret: a privileged instruction, which an SPU kernel does not run \(it has no trap "
                  r"to return from; not emulated\), by the instruction at IMEM\+0x[0-9a-f]+ " +
                  insn("73 00 20 10", "sret") + "$")):
        rc, doc = run_json(odd, [which])
        if rc != 1 or doc["status"] != "stopped" or not re.search(pattern, doc["message"]):
            failures.append(f"odd stop {which}: {rc} {doc['message']}")
    # Machine CSRs read as on the machine the SPU model is: the run returns,
    # counting each instruction once (the fast pass stops there, the exact one
    # goes on).
    rc, doc = run_json(odd, ["4"])
    if rc != 0 or doc["status"] != "returned" or int(doc["run"]["a0"], 16) != 5 or \
            doc["run"]["instructions"] != 10:
        failures.append(f"machine CSRs: {rc} {doc['message']} {doc.get('run')}")


def cli_stack_to_its_last_page():
    # A stack used to within a page of its end (the page a user-mode run keeps
    # read-only) returns as one used less deeply, and counts alike: each level
    # of the recursion adds the same number of instructions.
    deep_kernel = pack(build(os.path.join(KERNELS, "faults.c"), clang32,
                             os.path.join(WORK, f"faults-{clang32[0]}.elf")), "u32,u32",
                       os.path.join(WORK, f"faults-{clang32[0]}.kx.elf"))
    counts = {}
    for n in (25, 26, 31):
        rc, doc = run_json(deep_kernel, ["0", str(n)])
        counts[n] = doc["run"]["instructions"] if rc == 0 and doc["status"] == "returned" else None
        if n == 31 and (rc != 0 or doc["run"]["stack"]["used"] <= 4096):
            failures.append(f"deep stack n=31: {rc} {doc['message']} {doc['run'] and doc['run']['stack']}")
    if None in counts.values() or counts[31] - counts[25] != 6 * (counts[26] - counts[25]):
        failures.append(f"deep stack counts: {counts}")
    # An overflow that stays within the stack's lowest page (no unmapped page
    # below it catches it) stops at its first write.
    rc, doc = run_json(deep_kernel, ["0", "40"])
    if rc != 1 or not re.search(r"^stack overflow: write of 4 bytes at 0x2fffed[0-9a-f]{2}, \d+ bytes below "
                                r"the SPU stack \(4,736 bytes\)", doc["message"]):
        failures.append(f"overflow within the stack's last page: {rc} {doc['message']}")


def cli_float_unit_off():
    # A kernel whose attributes name no F runs with the unit off: a float
    # instruction stops as on a core without one (the engine would run it).
    float_off = pack(build(os.path.join(KERNELS, "float_off.S"), clang32,
                           os.path.join(WORK, "float_off.elf")), "u32",
                     os.path.join(WORK, "float_off.kx.elf"))
    for which, bytes_pattern in (("0", "53 75 a5 00"), ("1", "73 25 30 00"), ("2", "07 20 c1 ff")):
        rc, doc = run_json(float_off, [which])
        pattern = (r'^a floating-point instruction, but the kernel\'s attributes name no F '
                   r'\(Tag_RISCV_arch "rv32i2p0_m2p0_a2p0_c2p0"\): the unit is off \(mstatus\.FS\), as '
                   r'on a core without one, by the instruction at IMEM\+0x[0-9a-f]+ \(bytes ' +
                   bytes_pattern + r'[^)]*\)$')
        if rc != 1 or not re.search(pattern, doc["message"]):
            failures.append(f"float unit off {which}: {rc} {doc['message']}")
    rc, doc = run_json(float_off, ["3"])
    if rc != 0 or int(doc["run"]["a0"], 16) != 7:
        failures.append(f"float unit off, no float used: {rc} {doc['message']}")


def machine_state_kernels():
    """machine_state.S linked for rv32 without F (the unit off), rv32 with F and D, and
    rv64 without F: {name: kernel}."""
    kernels = {}
    for name, b, arch in (("rv32-soft", BUILDS[0], "rv32i2p0_m2p0_a2p0_c2p0"),
                          ("rv32-hard", BUILDS[1], "rv32i2p0_m2p0_a2p0_f2p0_d2p0_c2p0"),
                          ("rv64-soft", BUILDS[4][:1] + (["clang", "--target=riscv64", "-march=rv64imac",
                                                          "-mabi=lp64", "-mcmodel=medany"],) + BUILDS[4][2:],
                           "rv64i2p0_m2p0_a2p0_c2p0")):
        flagged = (b[0], b[1] + [f'-DARCH="{arch}"']) + b[2:]
        elf = build(os.path.join(KERNELS, "machine_state.S"), flagged, os.path.join(WORK, f"machine-{name}.elf"))
        kernels[name] = pack(elf, "u32", os.path.join(WORK, f"machine-{name}.kx.elf"))
    return kernels


def run_bounded(kernel, args, extra=()):
    """run_json, ending the case (not hanging) when a run ignores its limit."""
    try:
        r = sh([RUN, kernel, *args, "--json", *extra], timeout=60)
    except subprocess.TimeoutExpired:
        tool_cases.fail(f"kxc-run {' '.join(args)} {' '.join(extra)}: still running after 60 s",
                        *failures)
    try:
        return r.returncode, json.loads(r.stdout)
    except json.JSONDecodeError:
        raise RuntimeError(f"kxc-run {kernel}: no JSON (status {r.returncode}):\n{r.stdout}{r.stderr}")


def cli_limit_after_a_machine_mode_stop():
    # --max-instructions holds exactly however the fast pass ended: after a
    # machine CSR read (0) or a store into the stack's lowest page (1), both of
    # which only user mode stops at, as in a run that never leaves it (2).
    for name, kernel in machine_state_kernels().items():
        for which in ("0", "1", "2"):
            for limit, words in (("1000", "1,000 instructions"), ("1", "1 instruction")):
                rc, doc = run_bounded(kernel, [which], ["--max-instructions", limit])
                run = doc.get("run") or {}
                if rc != 1 or doc["status"] != "limit" or run.get("instructions") != int(limit) or \
                        not doc["message"].startswith(f"stopped at the limit of {words} (--max-instructions), at IMEM+0x"):
                    failures.append(f"{name} {which} under {limit}: {rc} {doc['status']} {doc['message']} {run.get('instructions')}")
        # A counted loop after the read counts as the same loop without it, and
        # the limit at that count lets it return, one fewer stops it there.
        _, plain = run_bounded(kernel, ["4"])
        _, read = run_bounded(kernel, ["3"])
        count = plain["run"]["instructions"]
        if read["status"] != "returned" or read["run"]["instructions"] != count:
            failures.append(f"{name}: {read['message']} after the read, {plain['message']} without")
            continue
        rc, at = run_bounded(kernel, ["3"], ["--max-instructions", str(count)])
        rc2, below = run_bounded(kernel, ["3"], ["--max-instructions", str(count - 1)])
        if rc != 0 or at["status"] != "returned" or rc2 != 1 or below["status"] != "limit" or \
                below["run"]["instructions"] != count - 1:
            failures.append(f"{name}: limit {count}: {at['message']}; {count - 1}: {below['message']}")


def privileged_writes():
    """which, CSR, instruction text: each write a kernel may not make."""
    return [
        ("5", "0x300", "mstatus", r"73 a0 02 30", r"csrs mstatus, t0"),
        ("6", "0x180", "satp", r"73 10 00 18", r"csrw satp, zero"),
        ("7", "0x305", "mtvec", r"73 50 50 30", r"csrwi mtvec, 0"),
        ("8", "0x3a0", "pmpcfg0", r"73 b0 02 3a", r"csrc pmpcfg0, t0"),
        ("9", "0x302", "medeleg", r"73 e0 20 30", r"csrsi medeleg, 1"),
        ("10", "0x300", "mstatus", r"73 90 02 30", r"csrw mstatus, t0"),
    ]


def cli_privileged_csr_writes_stop():
    # A write to a supervisor or machine CSR stops before it runs, naming the
    # CSR: a soft-float kernel cannot turn the unit on (5), nor one set up its
    # own translation (6) or traps (7); also after a machine CSR read that
    # hands the run to machine mode (10). sfence.vma stops too.
    for name, kernel in machine_state_kernels().items():
        for which, csr, csr_name, code, text in privileged_writes():
            rc, doc = run_bounded(kernel, [which])
            pattern = (rf"^a write to CSR {csr} \({csr_name}\), which an SPU kernel does not make "
                       rf"\(not emulated\), by the instruction at IMEM\+0x[0-9a-f]+ " +
                       insn(code, text) + "$")
            if rc != 1 or doc["status"] != "stopped" or not re.search(pattern, doc["message"]):
                failures.append(f"{name} write {which}: {rc} {doc['status']} {doc['message']}")
        rc, doc = run_bounded(kernel, ["11"])
        if rc != 1 or not doc["message"].startswith("sfence.vma: a privileged instruction"):
            failures.append(f"{name} sfence.vma: {rc} {doc['message']}")
        # Reads of machine CSRs, in every form that only reads, still run.
        rc, doc = run_bounded(kernel, ["13"])
        if rc != 0 or int(doc["run"]["a0"], 16) != 13:
            failures.append(f"{name} machine CSR reads: {rc} {doc['message']}")
    # The user CSRs stay writable where the unit is on.
    rc, doc = run_bounded(machine_state_kernels()["rv32-hard"], ["12"])
    if rc != 0 or int(doc["run"]["a0"], 16) != 4:
        failures.append(f"fcsr and fflags writes: {rc} {doc['message']} {doc.get('run')}")


def cli_stop_text_in_large_code():
    # A stop's instruction is decoded where it is, at the start of the code or
    # past megabytes of it, the 4-byte one at an offset 2 past a multiple of 4.
    kernel = pack(build(os.path.join(KERNELS, "late_stop.S"), clang32, os.path.join(WORK, "late.elf")),
                  "u32", os.path.join(WORK, "late.kx.elf"))
    for which, pattern in (("0", r"^ebreak, by the instruction at IMEM\+0x2 " + insn("02 90", "ebreak") + "$"),
                           ("1", r"^ebreak, by the instruction at IMEM\+0x40000[0-9a-f] " +
                            insn("73 00 10 00", "ebreak") + "$")):
        rc, doc = run_bounded(kernel, [which])
        if rc != 1 or not re.search(pattern, doc["message"]):
            failures.append(f"late stop {which}: {rc} {doc['message']}")


def cli_long_signature_cut():
    # The kernel line shows a long signature's first words and counts the rest.
    elf = build(os.path.join(KERNELS, "skip_frame.S"), clang32, os.path.join(WORK, "long-sig.elf"))
    kernel = pack(elf, ",".join(["u32"] * 3000), os.path.join(WORK, "long-sig.kx.elf"))
    r = sh([RUN, kernel] + ["1"] * 3000)
    # Refused (the stack arguments do not fit), on standard error.
    first = (r.stdout + r.stderr).splitlines()[0] if r.stdout + r.stderr else ""
    if first != "kernel: rv32, ilp32, 3000 arguments: " + ",".join(["u32"] * 16) + ",... (2,984 more)":
        failures.append(f"3000-word signature: {r.returncode} {first[:300]!r}")


def cli_f32_as_strtof():
    # f32 arguments read as strtof reads them in the C locale, exactly; hex
    # floats, nan, infinities, overflow and leading spaces are refused.
    libc = ctypes.CDLL(None)
    libc.strtof.restype = ctypes.c_float
    libc.strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    f32_src = os.path.join(WORK, "f32-keep.c")
    with open(f32_src, "w") as f:
        f.write("void kernel_entry(float *p, float x) { p[0] = x; }\n")
    f32_keep = pack(build(f32_src, BUILDS[1], os.path.join(WORK, "f32-keep.elf")), "f32p,f32",
                    os.path.join(WORK, "f32-keep.kx.elf"))
    texts = ["0.1", "-0.25", "1e-3", "+2.5", "3.4028235e38", "1e-45", "7.0064923e-46", "-0",
             "0.30000001192092896", "16777217", "1.17549435e-38", "2.5E+3", "1e-50"]
    dump = os.path.join(WORK, "f32-dump")
    os.makedirs(dump, exist_ok=True)
    for text in texts:
        r = sh([RUN, f32_keep, "f32:" + ",".join(texts), text, "--dump", dump])
        expected = struct.pack("<f", libc.strtof(text.encode(), None))
        host = [struct.pack("<f", libc.strtof(t.encode(), None)) for t in texts]
        got = open(os.path.join(dump, "arg0.bin"), "rb").read() if r.returncode == 0 else b""
        if r.returncode != 0 or got[:4] != expected or got[4:] != b"".join(host[1:]):
            failures.append(f"f32 {text!r}: {r.returncode} {got.hex()} against {expected.hex()} {r.stderr[-200:]}")
    for text, reason in (("0x1p3", "is no decimal number"), ("nan", "is no finite decimal number"),
                         ("nan(1)", "is no finite decimal number"), ("inf", "is no finite decimal number"),
                         ("-infinity", "is no finite decimal number"), ("1e39", "is no finite decimal number"),
                         (" 1.5", "is no decimal number"), ("1.5 ", "is no finite decimal number"),
                         ("1,5", "is no finite decimal number")):
        expect([RUN, f32_keep, "zero:4", text], 2,
               rf'^usage: argument 1 \(f32\): "{re.escape(text)}" {reason}$')
        if "," in text:
            continue  # in a list, a comma parts two elements
        expect([RUN, f32_keep, "f32:" + text, "1"], 2,
               rf'^usage: argument 0 \(f32p\), element 0: "{re.escape(text)}" {reason}$')


def cli_address_space_for_the_engine():
    # The engine's translation buffer needs 1 GiB of address space: below that
    # the run is refused in words (and in JSON), not ended by the engine.
    if SANITIZED:
        raise tool_cases.Skip("the sanitizers' shadow memory needs the address space")
    _, good, _, _ = cli()
    for extra, stream in (([], "stderr"), (["--json"], "stdout")):
        r = subprocess.run([RUN, *good, *extra], capture_output=True, text=True,
                           preexec_fn=limited(1000))
        text = getattr(r, stream)
        ok = r.returncode == 1 and "the emulator needs 1 GiB of address space" in text
        if extra and ok:
            ok = json.loads(text)["status"] == "refused"
        if not ok:
            failures.append(f"under ulimit -v 1000 MB {extra}: {r.returncode} {r.stdout[-200:]}{r.stderr[-200:]}")


def cli_helper_first():
    # A helper first in .text (no -ffunction-sections): refused, naming the entry.
    helper_obj = os.path.join(WORK, "helper-first.o")
    sh(["riscv64-unknown-elf-gcc", "-march=rv32imac_zicsr", "-mabi=ilp32", "-O2", "-ffreestanding",
        "-nostdlib", "-msmall-data-limit=0", "-fno-toplevel-reorder", "-c",
        os.path.join(KERNELS, "faults.c"), "-o", helper_obj])
    helper_elf = os.path.join(WORK, "helper-first.elf")
    sh(["riscv64-unknown-elf-ld", "-m", "elf32lriscv", "-T", SCRIPT, "-o", helper_elf, helper_obj])
    helper = pack(helper_elf, "u32,u32", os.path.join(WORK, "helper-first.kx.elf"))
    expect([RUN, helper, "13", "0"], 1,
           r"^warning: the entry \(e_entry 0x[0-9a-f]+\) is at \.text\+0x[0-9a-f]+, but the SPU starts at "
           r"offset 0: put it first, as examples/kernel.ld does \(compiled with -ffunction-sections, the entry is \.text\.kernel_entry\)\nrefused: 1 misfit with the memory map in force")


def cli_stop_text_with_the_kernels_extensions():
    # A Zba instruction the emulator cannot run: its text is decoded with the
    # kernel's Tag_RISCV_arch, as kxc-inspect --disassemble decodes it.
    src = os.path.join(WORK, "scaled.c")
    with open(src, "w") as f:
        f.write("#include <stdint.h>\nuint32_t kernel_entry(const uint32_t *p, uint32_t i) "
                "{ return p[i]; }\n")
    obj, elf = os.path.join(WORK, "scaled.o"), os.path.join(WORK, "scaled.elf")
    sh(["riscv64-unknown-elf-gcc", "-march=rv32imac_zba", "-mabi=ilp32", "-O2", "-ffreestanding",
        "-nostdlib", "-msmall-data-limit=0", "-c", src, "-o", obj])
    sh(["riscv64-unknown-elf-ld", "-m", "elf32lriscv", "-T", SCRIPT, "-o", elf, obj])
    kernel = pack(elf, "u32p,u32", os.path.join(WORK, "scaled.kx.elf"))
    expect([RUN, kernel, "zero:16", "1"], 1,
           r"^stopped: a bit-manipulation \(Zba/Zbb/Zbs/Zbc\) instruction: the emulator cannot run "
           r"this; the SPU may, by the instruction at IMEM\+0x[0-9a-f]+ " +
           insn("[0-9a-f ]+", r"sh2add a\d, a\d, a\d") + "$", "stdout")


def cli_entry_not_named_kernel_entry():
    # Linked with the script, but no function is named kernel_entry: the SPU
    # runs whatever is first. It runs, with kxc-inspect's warning.
    src = os.path.join(WORK, "unnamed.c")
    with open(src, "w") as f:
        f.write("#include <stdint.h>\n__attribute__((noinline)) uint32_t helper(uint32_t x) "
                "{ return x * 3; }\nuint32_t my_kernel(uint32_t *p, uint32_t n) "
                "{ return p[0] = helper(n); }\n")
    kernel = pack(build(src, clang32, os.path.join(WORK, "unnamed.elf")), "u32p,u32",
                  os.path.join(WORK, "unnamed.kx.elf"))
    warning = (r"^warning: section \.text: no function is named kernel_entry, the entry "
               r"examples/kernel.ld names and puts first: the SPU starts in \w+, at offset 0 of "
               r"\.text \(global functions: ")
    expect([RUN, kernel, "zero:4", "5"], 0, warning, "stdout")
    rc, doc = run_json(kernel, ["zero:4", "5"])
    if rc != 0 or not any(re.match(warning[len("^warning: "):], w) for w in doc["warnings"]):
        failures.append(f"entry not named kernel_entry, --json: {doc['warnings']}")


def cli_linked_after_text():
    # Linked with everything after .text (the old script): each misfit named;
    # under --force the constants are read out of the instruction buffer.
    cli()
    naive = os.path.join(WORK, "naive.ld")
    with open(naive, "w") as f:
        f.write("ENTRY(kernel_entry)\nSECTIONS { . = 0; .text : { *(.text .text.*) } "
                ".rodata : { *(.rodata .rodata.*) } .data : { *(.data .data.*) } "
                ".bss : { *(.bss .bss.* COMMON) } }\n")
    naive_elf = os.path.join(WORK, "naive.elf")
    sh(["ld.lld", "-T", naive, "-o", naive_elf, os.path.join(WORK, "cli-loop.elf.o")])
    naive_kx = pack(naive_elf, "s32p,s32p,u32", os.path.join(WORK, "naive.kx.elf"))
    expect([RUN, naive_kx, "zero:16", "s32:1,2,3,4", "4"], 1,
           r"^warning: section \.rodata is linked at 0x[0-9a-f]+, but the memory map puts the constant pool "
           r"at 0x10000000: the code's absolute addresses of its constants read other memory when the kernel "
           r"runs \(link \.rodata at 0x10000000, as examples/kernel.ld does\)\n"
           r"warning: section \.data is linked at 0x[0-9a-f]+, but the memory map puts local memory at 0x20000000")
    expect([RUN, naive_kx, "zero:16", "s32:1,2,3,4", "4", "--force"], 1,
           r"^stopped: data read of 4 bytes at 0x[0-9a-f]+, (IMEM\+0x[0-9a-f]+, in the instruction buffer|\d+ bytes past the end of the instruction buffer \(\d+ bytes\)) \(code linked "
           r"for another memory map reads its constants there", "stdout")


def cli_write_past_a_buffer():
    # A write one element past an argument's buffer stops at once, at its end.
    loop, _, _, _ = cli()
    expect([RUN, loop, "zero:16", "s32:1,2,3,4,5,6,7,8", "8"], 1,
           r"^stopped: write of 4 bytes at 0x40001000, 0 bytes past the end of argument 0's buffer "
           r"\(16 bytes\), by the instruction at IMEM\+0x[0-9a-f]+ " + insn("[0-9a-f ]+", r"sw a\d, 0\(a0\)") + "$",
           "stdout")


def cli_stray_writes():
    # A write before an argument's buffer or past local memory, within their
    # pages, is outside every region: the run ends as a stop that says where.
    src = os.path.join(KERNELS, "stray_writes.c")
    kernel = pack(build(src, clang32, os.path.join(WORK, "stray.elf")), "u32p,u32,u32",
                  os.path.join(WORK, "stray.kx.elf"))
    expect([RUN, kernel, "zero:16", "0", "0"], 1,
           r"^stopped: returned after \d+ instructions, but wrote where no region is: 4 bytes "
           r"changed before argument 0 \(ARG0-0x4 to ARG0-0x1\)$", "stdout")
    expect([RUN, kernel, "zero:16", "1", "600"], 1,
           r"^stopped: returned after \d+ instructions, but wrote where no region is: 4 bytes "
           r"changed past local memory's \d+ bytes \(LOCAL\+0x[0-9a-f]+ to LOCAL\+0x[0-9a-f]+\)$",
           "stdout")
    rc, doc = run_json(kernel, ["zero:16", "0", "0"])
    if doc["status"] != "stopped" or "before argument 0" not in doc["message"]:
        failures.append(f"stray write, --json: {doc['status']}: {doc['message']}")
    # A run that ends another way says it too: here at the limit.
    expect([RUN, kernel, "zero:16", "0", "0", "--max-instructions", "5"], 1,
           r"^limit: stopped at the limit of 5 instructions .*; it wrote where no region is: 4 bytes "
           r"changed before argument 0 \(ARG0-0x4 to ARG0-0x1\)$", "stdout")
    # Within the buffers: it returns as before.
    expect([RUN, kernel, "zero:16", "2", "0"], 0, r"^returned after \d+ instructions$", "stdout")


def cli_stack_beyond_declared():
    # A run that uses more stack than .qova.stack.rv declares ran on the
    # device's margin: a warning that names what to declare; within it, none.
    src = os.path.join(WORK, "deep.c")
    with open(src, "w") as f:
        f.write("#include <stdint.h>\nuint32_t kernel_entry(uint32_t n) {\n"
                "  volatile uint32_t a[256];\n  for (uint32_t i = 0; i < 256; i++) a[i] = i;\n"
                "  return a[n & 255];\n}\n")
    elf = build(src, clang32, os.path.join(WORK, "deep.elf"))
    small = pack(elf, "u32", os.path.join(WORK, "deep-64.kx.elf"), "64,1,1")
    warning = (r"^warning: the SPU stack: the run used (1,0\d\d) bytes, more than the 64 that "
               r"\.qova\.stack\.rv declares: it ran on the margin the device adds; declare at least "
               r"\1 \(kxc-pack --stacks\)$")
    expect([RUN, small, "3"], 0, warning, "stdout")
    rc, doc = run_json(small, ["3"])
    if rc != 0 or not any(re.match(warning[len("^warning: "):], w) for w in doc["warnings"]):
        failures.append(f"stack beyond declared, --json: {doc['warnings']}")
    roomy = pack(elf, "u32", os.path.join(WORK, "deep-2048.kx.elf"), "2048,1,1")
    r = expect([RUN, roomy, "3"], 0, r"^SPU stack: used 1,0\d\d bytes: within the 2,048 declared", "stdout")
    if "warning:" in r.stdout:
        failures.append(f"stack within declared warned about:\n{r.stdout}")


def cli_instruction_counts():
    # Both passes count alike: the limit at the count of a whole run lets it
    # return; one fewer stops it there.
    loop, good, _, _ = cli()
    rc, doc = run_json(loop, good[1:])
    count = doc["run"]["instructions"]
    rc, at = run_json(loop, good[1:], ["--max-instructions", str(count)])
    rc2, below = run_json(loop, good[1:], ["--max-instructions", str(count - 1)])
    if at["status"] != "returned" or below["status"] != "limit" or below["run"]["instructions"] != count - 1:
        failures.append(f"instruction counts: {count}, {at['message']}, {below['message']}")


def cli_dump():
    # --dump writes each buffer whole, and nothing else is left in the folder.
    loop, good, _, _ = cli()
    dump = os.path.join(WORK, "cli-dump")
    os.makedirs(dump, exist_ok=True)
    expect([RUN, *good, "--dump", dump], 0, r"^returned after \d+ instructions$", "stdout")
    # A folder that is not there, or no folder, is a usage error before the run.
    missing = os.path.join(WORK, "no-such-dump")
    expect([RUN, *good, "--dump", missing], 2,
           rf"^kxc-run: --dump {re.escape(missing)}: No such file or directory \(the folder is not "
           r"made; make it first\)$")
    expect([RUN, *good, "--dump", os.path.join(dump, "arg1.bin")], 2, r"^kxc-run: --dump .*arg1\.bin: is no folder$")
    if sorted(os.listdir(dump)) != ["arg0.bin", "arg1.bin"] or \
            open(os.path.join(dump, "arg1.bin"), "rb").read() != struct.pack("<4i", 1, 2, 3, 4):
        failures.append(f"--dump left {sorted(os.listdir(dump))}")
    # --dump keeps modes as the other tools do (a new file's by the umask, an
    # existing one's as it was), leaves no temporary when a file size limit
    # ends it, and says which files it wrote when a later one fails.
    shutil.rmtree(dump)
    os.makedirs(dump)
    sh_umask = subprocess.run([RUN, *good, "--dump", dump], capture_output=True,
                              preexec_fn=lambda: os.umask(0o077))
    modes = {n: stat.S_IMODE(os.stat(os.path.join(dump, n)).st_mode) for n in os.listdir(dump)}
    if sh_umask.returncode != 0 or modes != {"arg0.bin": 0o600, "arg1.bin": 0o600}:
        failures.append(f"--dump under umask 077: {sh_umask.returncode} {modes}")
    os.chmod(os.path.join(dump, "arg0.bin"), 0o640)
    sh([RUN, *good, "--dump", dump])
    if stat.S_IMODE(os.stat(os.path.join(dump, "arg0.bin")).st_mode) != 0o640:
        failures.append("--dump did not keep an existing file's mode 0640")
    os.remove(os.path.join(dump, "arg0.bin"))
    os.mkdir(os.path.join(dump, "arg0.bin"))
    expect([RUN, *good, "--dump", dump], 1,
           rf"^kxc-run: --dump {re.escape(dump)}/arg0\.bin: Is a directory\n"
           rf"kxc-run: --dump wrote {re.escape(dump)}/arg1\.bin; not {re.escape(dump)}/arg0\.bin$")
    # The JSON report says so too, as the exit status does.
    rc, doc = run_json(loop, good[1:], ["--dump", dump])
    d = doc.get("dump") or {}
    failed = d.get("failed") or [{}]
    if rc != 1 or d.get("written") != [f"{dump}/arg1.bin"] or len(failed) != 1 or \
            failed[0].get("file") != f"{dump}/arg0.bin" or "Is a directory" not in failed[0].get("error", ""):
        failures.append(f"--json --dump into a directory: {rc} {d}")
    os.rmdir(os.path.join(dump, "arg0.bin"))
    rc, doc = run_json(loop, good[1:], ["--dump", dump])
    if rc != 0 or doc.get("dump", {}).get("failed") != [] or len(doc["dump"].get("written", [])) != 2:
        failures.append(f"--json --dump: {rc} {doc.get('dump')}")
    r = subprocess.run([RUN, loop, "zero:65536", "s32:1", "1", "--dump", dump], capture_output=True,
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096)))
    left = [n for n in os.listdir(dump) if n.startswith(".")]
    if r.returncode == 0 or left:
        failures.append(f"--dump past the file size limit: status {r.returncode}, left {left}")


for _name, _function in list(globals().items()):
    if _name.startswith("cli_"):
        tool_cases.add("cli." + _name[4:], case, _function)

if __name__ == "__main__":
    tool_cases.main(globals(), "PACK RUN KERNELS SCRIPT")
