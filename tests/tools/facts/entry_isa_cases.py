#!/usr/bin/env python3
"""The entry the SPU starts and the ISA it has, on kernels built here by
clang and GCC (entry/*.c beside this file, rv32 and rv64, objects and
linked by ld.lld and GNU ld): where each tool takes the entry from, the
warning when it is not at offset 0 of .text (its offset read back by
llvm-readelf), the signature taken from the entry's parameters, a packed
kernel inspected in every mode without --entry, one JSON document on usage
errors, and --isa over several profiles.

usage: entry_isa_cases.py --list | --case NAME --work DIR PACK INSPECT LLVM_READELF READELF
                          SOURCES LD_SCRIPT"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tool_cases  # noqa: E402

PACK = INSPECT = LLVM_READELF = READELF = SOURCES = SCRIPT = WORK = ""
failures = []
STACKS = ["--stacks", "256,256,256"]
TAGS = ["--flags", "HAS_ASYNC_COPY", "--version-code", "0x2001000"]
PLACEMENT = ("but the SPU starts at offset 0: put it first, as examples/kernel.ld does (compiled "
             "with -ffunction-sections, the entry is .text.kernel_entry)")


def fail(name, why, *outputs):
    failures.append(f"{name}: {why}\n" + "\n".join(o for o in outputs if o))


def run(*args):
    p = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


COMPILERS = {
    "clang-rv32imac": ["clang", "--target=riscv32", "-march=rv32imac", "-mabi=ilp32"],
    "gcc-rv32imac": ["riscv64-unknown-elf-gcc", "-march=rv32imac", "-mabi=ilp32"],
    "clang-rv64gc": ["clang", "--target=riscv64", "-march=rv64gc", "-mabi=lp64d"],
    "gcc-rv64gc": ["riscv64-unknown-elf-gcc", "-march=rv64gc", "-mabi=lp64d"],
    "clang-rv32imafc": ["clang", "--target=riscv32", "-march=rv32imafc", "-mabi=ilp32f"],
}


def compile_(compiler, source, *flags):
    out = os.path.join(WORK, f"{compiler}-{os.path.basename(source)}{''.join(flags)}.o")
    rc, _, err = run(*COMPILERS[compiler], "-O2", "-ffreestanding", "-nostdlib",
                     "-msmall-data-limit=0", "-c", os.path.join(SOURCES, source), "-o", out, *flags)
    if rc != 0:
        raise RuntimeError(f"{compiler} {source}: {err}")
    return out


def link(obj, linker, script=None, entry="kernel_entry"):
    out = obj[:-2] + f"-{linker}{'-script' if script else ''}.elf"
    rv32 = "rv32" in obj
    if linker == "lld":
        cmd = ["ld.lld", "-m", "elf32lriscv" if rv32 else "elf64lriscv"]
    else:
        cmd = ["riscv64-unknown-elf-ld", "-m", "elf32lriscv" if rv32 else "elf64lriscv"]
    cmd += ["-T", script] if script else ["-e", entry]
    rc, _, err = run(*cmd, "-o", out, obj)
    if rc != 0:
        raise RuntimeError(f"{linker} {obj}: {err}")
    return out


def symbol_offset(path, name):
    """The symbol's offset in .text, as llvm-readelf reads the file."""
    _, sections, _ = run(LLVM_READELF, "-SW", path)
    text = re.search(r"\]\s+\.text\s+PROGBITS\s+([0-9a-f]+)", sections)
    _, symbols, _ = run(LLVM_READELF, "-sW", path)
    for line in symbols.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[7] == name and fields[3] == "FUNC":
            return int(fields[1], 16) - (int(text.group(1), 16) if text else 0)
    return None


def inspect_json(path, *extra):
    rc, out, err = run(INSPECT, "--json", *extra, path)
    try:
        return rc, json.loads(out), err
    except ValueError:
        fail(f"{path} --json {extra}", f"exit {rc}: not one JSON document", out, err)
        return rc, None, err


def pack(path, out, *extra):
    return run(PACK, path, "-o", out, *STACKS, *TAGS, *extra)


def case_linked():
    """A helper before the entry, linked without the script: e_entry names
    the entry, the warning gives its offset, the signature is the entry's."""
    for compiler in ["clang-rv32imac", "gcc-rv32imac", "clang-rv64gc", "gcc-rv64gc"]:
        obj = compile_(compiler, "helper_first.c", "-g")
        for linker in ["lld", "gnu"]:
            name = f"{compiler} {linker}"
            naive = link(obj, linker)
            offset = symbol_offset(naive, "kernel_entry")
            if not offset:
                fail(name, f"the fixture's kernel_entry is at {offset}: not after the helper")
                continue
            out = os.path.join(WORK, f"{compiler}-{linker}.kx.elf")
            rc, stdout, err = pack(naive, out, "--signature-from-debug-info")
            want = f"warning: section .text: kernel_entry is at .text+{offset:#x}, {PLACEMENT}"
            if rc != 0 or want not in err or \
                    "entry function kernel_entry (e_entry of the linked file), 2 parameters, " \
                    "signature s32p,u16" not in err:
                fail(name, f"pack: exit {rc}, not kernel_entry's signature or no warning", err)
            rc, doc, err = inspect_json(out)
            if doc and ([a["type"] for a in doc["signature"] or []] != ["s32p", "u16"] or
                        doc["entry"]["function"] != "kernel_entry" or
                        doc["entry"]["text_offset"] != offset or
                        not any(w["text"] == want for w in doc["warnings"])):
                fail(name, "JSON: the entry, its offset or the warning", json.dumps(doc))
            os.remove(out)
            rc, stdout, err = pack(naive, out, "--signature-from-debug-info", "--strict")
            if rc != 1 or os.path.exists(out) or "under --strict; nothing was written" not in err:
                fail(name, f"--strict: exit {rc}, or a file written", err)
            # The script puts the entry first: nothing to say.
            fixed = link(compile_(compiler, "helper_first.c", "-g", "-ffunction-sections"),
                         linker, SCRIPT)
            rc, stdout, err = pack(fixed, out, "--signature-from-debug-info", "--strict")
            _, header, _ = run(READELF, "-h", fixed)
            if rc != 0 or symbol_offset(fixed, "kernel_entry") != 0 or \
                    not re.search(r"Entry point address:\s+0x0\n", header):
                fail(name, f"linked with kernel.ld: exit {rc}", err, header)


def case_object():
    """Objects: the global function at offset 0 is the entry; --entry names
    another, which is warned about; a static helper first is no usage error."""
    for compiler in ["clang-rv32imac", "gcc-rv64gc"]:
        obj = compile_(compiler, "helper_first.c", "-g")
        offset = symbol_offset(obj, "kernel_entry")
        out = os.path.join(WORK, f"{compiler}.kx.elf")
        rc, _, err = pack(obj, out, "--signature", "s32p,u16")
        want = f"the SPU starts at offset 0 of .text, in clampAdd, while kernel_entry is at " \
               f".text+{offset:#x}: if kernel_entry is the entry, put it first"
        if rc != 0 or want not in err or "entry function clampAdd (the global function at " \
                                          "offset 0 of .text)" not in err:
            fail(f"{compiler} helper first", f"exit {rc}", err)
        rc, _, err = pack(obj, out, "--signature-from-debug-info", "--entry", "kernel_entry")
        named = f"kernel_entry (named by --entry) is at .text+{offset:#x}, {PLACEMENT}"
        if rc != 0 or named not in err or "signature s32p,u16" not in err:
            fail(f"{compiler} --entry", f"exit {rc}", err)
        rc, _, err = pack(obj, out, "--signature-from-debug-info", "--entry", "kernel_entry",
                          "--strict")
        if rc != 1:
            fail(f"{compiler} --entry --strict", f"exit {rc}", err)
    # Without debug information --entry still places the function it names.
    obj = compile_("clang-rv32imac", "helper_first.c")
    out = os.path.join(WORK, "nodebug.kx.elf")
    offset = symbol_offset(obj, "kernel_entry")
    for entry, said, unsaid in [
            ("kernel_entry", f"kernel_entry (named by --entry) is at .text+{offset:#x}", "not used"),
            ("nope", "warning: --entry nope: not used: the input has no debug information",
             "is at .text+"),
            ("nope", "warning: section .text: nope (named by --entry) is no function of the "
             "file's symbols", "is at .text+")]:
        rc, _, err = pack(obj, out, "--signature", "s32p,u16", "--entry", entry)
        if rc != 0 or said not in err or unsaid in err:
            fail(f"no -g, --entry {entry}", f"exit {rc}", err)
    # GCC keeps a static helper first: the SPU would start in it.
    obj = compile_("gcc-rv32imac", "static_first.c", "-g")
    if symbol_offset(obj, "kernel_entry") == 0:
        fail("static first", "the fixture's kernel_entry is first")
    out = os.path.join(WORK, "static.kx.elf")
    rc, _, err = pack(obj, out, "--signature", "s32p,u32")
    if rc != 0 or "no global function starts at offset 0 of .text (fib, a local function, is " \
                  "there): the SPU starts there" not in err:
        fail("static first, --signature", f"exit {rc}", err)
    rc, _, err = pack(obj, out, "--signature-from-debug-info")
    if rc != 2 or "name the entry function with --entry NAME (global functions: kernel_entry)" \
            not in err:
        fail("static first, --signature-from-debug-info", f"exit {rc}", err)
    # The same object linked by both linkers: e_entry names the entry.
    for linker in ["lld", "gnu"]:
        linked = link(obj, linker)
        rc, _, err = pack(linked, out, "--signature-from-debug-info")
        offset = symbol_offset(linked, "kernel_entry")
        if rc != 0 or f"kernel_entry is at .text+{offset:#x}, {PLACEMENT}" not in err or \
                "signature s32p,u32" not in err:
            fail(f"static first, {linker}", f"exit {rc}", err)


def case_aliases():
    """Two names at offset 0: the one the debug information describes, else
    the first by name; the reports say which."""
    for compiler in ["clang-rv32imac", "gcc-rv64gc"]:
        for flags, chosen, rule in [(["-g"], "kernel_entry",
                                     "the one the debug information describes"),
                                    ([], "alias_entry", "the first by name")]:
            name = f"{compiler} {flags}"
            obj = compile_(compiler, "aliases.c", *flags)
            if symbol_offset(obj, "alias_entry") != 0 or symbol_offset(obj, "kernel_entry") != 0:
                fail(name, "the fixture's names are not both at offset 0")
            out = os.path.join(WORK, f"{compiler}.kx.elf")
            rc, _, err = pack(obj, out, "--signature", "f32p,u32")
            if rc != 0:
                fail(name, f"pack: exit {rc}", err)
                continue
            other = "kernel_entry" if chosen == "alias_entry" else "alias_entry"
            for mode in [[], ["--check"]]:
                rc, doc, err = inspect_json(out, *mode)
                if doc and (doc["entry"]["function"] != chosen or
                            doc["entry"]["aliases"] != [other] or rule not in
                            doc["entry"]["chosen_by"]):
                    fail(name, "JSON entry", json.dumps(doc["entry"]))
            rc, text, err = run(INSPECT, out)
            if rc != 0 or f"  function              {chosen}\n" not in text or \
                    f"  also named            {other}\n" not in text:
                fail(name, f"report: exit {rc}", text, err)


def case_cxx():
    """C++: the mangled entry after a helper, linked by its symbol name;
    named by its qualified name in an object."""
    mangled = "_ZN3dev12kernel_entryEPiji"
    for compiler in ["clang-rv32imac", "gcc-rv64gc"]:
        obj = compile_(compiler, "cxx_entry.cpp", "-g")
        linked = link(obj, "lld", entry=mangled)
        offset = symbol_offset(linked, mangled)
        out = os.path.join(WORK, f"{compiler}.kx.elf")
        rc, _, err = pack(linked, out, "--signature-from-debug-info")
        if rc != 0 or f"{mangled} is at .text+{offset:#x}, {PLACEMENT}" not in err or \
                "signature s32p,u32,s32" not in err:
            fail(f"{compiler} linked", f"exit {rc}", err)
        rc, _, err = pack(obj, out, "--signature-from-debug-info", "--entry", "dev::kernel_entry")
        # Placed by its linkage name, after the helper.
        offset = symbol_offset(obj, mangled)
        if rc != 0 or "entry function dev::kernel_entry (named by --entry), 3 parameters, " \
                      "signature s32p,u32,s32" not in err or \
                f"dev::kernel_entry (named by --entry) is at .text+{offset:#x}" not in err:
            fail(f"{compiler} --entry dev::kernel_entry", f"exit {rc}", err)
        rc, doc, err = inspect_json(out, "--entry", "dev::kernel_entry")
        if doc and doc["entry"]["text_offset"] != offset:
            fail(f"{compiler} --entry dev::kernel_entry --json", "no offset", json.dumps(doc))


def case_packed_every_mode():
    """A kernel packed with --entry (or with nothing global at offset 0) is
    inspected in every mode without it: never a usage error."""
    kernels = []
    obj = compile_("clang-rv32imac", "helper_first.c", "-g")
    kernels.append((os.path.join(WORK, "named.kx.elf"), obj, ["--entry", "kernel_entry"],
                    "the SPU starts at offset 0 of .text, in clampAdd"))
    obj = compile_("gcc-rv32imac", "static_first.c", "-g")
    kernels.append((os.path.join(WORK, "static.kx.elf"), obj, ["--entry", "kernel_entry"],
                    "no global function starts at offset 0 of .text (fib, a local function"))
    for out, obj, entry, warning in kernels:
        rc, _, err = pack(obj, out, "--signature-from-debug-info", *entry)
        if rc != 0:
            fail(out, f"pack: exit {rc}", err)
            continue
        for mode in [[], ["--check"], ["--save-list", out + ".list"], ["--disassemble"]]:
            rc, text, err = run(INSPECT, *mode, out)
            if rc != 0 or warning not in text + err:
                fail(f"{out} {mode}", f"exit {rc}, or no warning", text, err)
            rc, doc, err = inspect_json(out, *mode)
            if rc != 0 or not doc or not any(warning in w["message"] for w in doc["warnings"]):
                fail(f"{out} --json {mode}", f"exit {rc}", err)


def case_json_usage_errors():
    """--json gives one document on every path, usage errors included."""
    kernel = os.path.join(WORK, "k.kx.elf")
    obj = compile_("clang-rv32imac", "helper_first.c", "-g")
    pack(obj, kernel, "--signature", "u32,u32")
    for args, message in [
            (["--bogus", kernel], "unknown option --bogus"),
            (["--check"], "--check needs a kernel file"),
            (["--isa", "rv32imaq_x", "--check", kernel], "is no arch string"),
            (["--entry", "", kernel], "--entry needs a name"),
            (["--entry", "missing", "--check", kernel],
             "the debug information describes no function missing"),
            (["--read-list", kernel, "--check"], "--read-list takes no kernel file")]:
        argv = ["--json"] + args
        rc, out, err = run(INSPECT, *argv)
        try:
            doc = json.loads(out)
        except ValueError:
            fail(f"{argv}", f"exit {rc}: not one JSON document", out, err)
            continue
        if rc != 2 or doc["verdict"] != "error" or doc["error"]["context"] != "usage" or \
                message not in doc["error"]["message"] or doc["linkout"] is not None:
            fail(f"{argv}", f"exit {rc}", out, err)


def case_other_machine():
    """An object for another machine, with debug information: no entry and
    no ISA is told of it, only the machine."""
    obj = os.path.join(WORK, "host.o")
    rc, _, err = run("cc", "-O2", "-g", "-c", os.path.join(SOURCES, "helper_first.c"), "-o", obj)
    if rc != 0:
        raise RuntimeError(err)
    rc, out, err = run(INSPECT, "--check", "--isa", "rv32imac", obj)
    warnings = [line for line in out.splitlines() if line.startswith("warning: ")]
    if rc != 1 or len(warnings) != 1 or "the machine is" not in warnings[0] or "note:" in out:
        fail("host object", f"exit {rc}", out, err)
    rc, doc, err = inspect_json(obj, "--isa", "rv32imac")
    if doc and (doc["entry"] is not None or doc["debug_info"] is not None):
        fail("host object --json", "an entry or debug information", json.dumps(doc))


# kernel, profile, the ISA warnings (each a substring, in order; no others)
ISA_CASES = [
    ("clang-rv32imac", "rv32imac", []),
    ("clang-rv32imac", "rv32imac_zicsr", []),
    ("gcc-rv32imac", "rv32imac", []),  # its zmmul comes with m
    ("clang-rv32imac", "rv32im", ["names extension a (atomic instructions), which --isa rv32im",
                                  "names extension c (compressed instructions), which --isa "
                                  "rv32im lacks"]),
    ("clang-rv32imac", "rv32i", ["extension m (integer multiply and divide)", "extension a",
                                 "extension c"]),
    ("clang-rv32imafc", "rv32imac", ["the float ABI ilp32f passes floating-point values in f "
                                     "registers of single precision, which --isa rv32imac lacks "
                                     "(no f): compile with -mabi=ilp32",
                                     "names extension f (single-precision floating point)"]),
    ("clang-rv32imafc", "rv32imafc", []),
    ("clang-rv64gc", "rv64gc", []),
    ("gcc-rv64gc", "rv64gc", []),  # its zicsr and zifencei come with g
    ("gcc-rv64gc", "rv64imafdc_zicsr_zifencei", []),
    ("gcc-rv64gc", "rv64imac", ["the float ABI lp64d", "extension f (", "extension d (",
                                "extension zicsr (CSR instructions)",
                                "extension zifencei (instruction-fetch fence)"]),
    ("clang-rv64gc", "rv64imafc", ["the float ABI lp64d passes floating-point values in f "
                                   "registers of double or wider precision, which --isa "
                                   "rv64imafc lacks (no d)", "extension d ("]),
    ("clang-rv64gc", "rv32imac", ["the kernel is rv64 (ELF64), but --isa rv32imac is a 32-bit "
                                  "core", "the float ABI lp64d", "extension f", "extension d"]),
    ("clang-rv32imac", "rv32ec", ["the kernel's ABI uses 32 integer registers, but --isa rv32ec "
                                  "has 16", "extension m", "extension a"]),
]


def isa_warnings(text):
    return [line for line in text.splitlines() if "--isa " in line]


def case_isa_profiles():
    """--isa over several profiles, on both tools; without it (or with a
    profile that lacks nothing) the warnings are byte-identical."""
    for compiler, profile, wants in ISA_CASES:
        name = f"{compiler} --isa {profile}"
        obj = compile_(compiler, "helper_first.c", "-g", "-ffunction-sections")
        linked = link(obj, "lld", SCRIPT)
        kernel = os.path.join(WORK, f"{compiler}.kx.elf")
        rc, _, err = pack(linked, kernel, "--signature-from-debug-info")
        if rc != 0:
            fail(name, f"pack: exit {rc}", err)
            continue
        rc, plain, _ = run(INSPECT, "--check", kernel)
        rc, checked, err = run(INSPECT, "--check", "--isa", profile, kernel)
        got = isa_warnings(checked)
        if rc != 0 or len(got) != len(wants) or any(w not in g for w, g in zip(wants, got)):
            fail(name, f"--check: exit {rc}, warnings {got}", checked, err)
        if not wants and checked != plain:
            fail(name, "a profile that lacks nothing changes the output", plain, checked)
        if [line for line in checked.splitlines() if line not in got] != plain.splitlines():
            fail(name, "the other lines change", plain, checked)
        if "rv64" in compiler and "on rv64 a pointer argument is 8 bytes" not in checked:
            fail(name, "no note on rv64's 8-byte pointers", checked)
        rc, doc, _ = inspect_json(kernel, "--isa", profile)
        if doc and [w["text"] for w in doc["warnings"] if "--isa " in w["text"]] != got:
            fail(name, "JSON warnings differ from --check's", json.dumps(doc["warnings"]))
        rc, _, err = pack(linked, kernel, "--signature-from-debug-info", "--isa", profile)
        if rc != 0 or isa_warnings(err) != got:
            fail(name, f"kxc-pack: exit {rc}", err)
        rc, _, err = pack(linked, kernel, "--signature-from-debug-info", "--isa", profile,
                          "--strict")
        if (rc == 0) != (not wants):
            fail(name, f"kxc-pack --strict: exit {rc}", err)


def case_isa_malformed():
    """A profile that is no arch string is a usage error that names the
    problem, on both tools; nothing is written."""
    obj = compile_("clang-rv32imac", "helper_first.c")
    out = os.path.join(WORK, "k.kx.elf")
    for profile, why in [("rv32", "no base after rv32: i, e or g"),
                         ("rv128i", "it does not start with rv32 or rv64"),
                         ("rv32iyc", '"y" in "rv32iyc" is no extension letter'),
                         ("rv32imac_", "an empty extension between underscores"),
                         ("rv32imac_zicsr-", '"zicsr-" is no multi-letter extension'),
                         ("rv32kmac", 'the base after rv32 is "k", not i, e or g'),
                         ("arm64", "it does not start with rv32 or rv64"),
                         ("RV32IMAC", "an arch string is written in lower case (rv32imac)"),
                         ("rv32Imac", "an arch string is written in lower case"),
                         ("rv32imcm", "it names extension m twice"),
                         ("rv32i2p0m_m2p0", "it names extension m twice"),
                         ("rv64gd", "it names extension d twice (g has m, a, f and d)"),
                         ("rv32i_zicsr_zicsr2p0", "it names extension zicsr twice")]:
        want = f'--isa "{profile}" is no arch string: {why}'
        rc, _, err = run(INSPECT, "--check", "--isa", profile, obj)
        if rc != 2 or want not in err:
            fail(f"inspect --isa {profile}", f"exit {rc}", err)
        rc, _, err = pack(obj, out, "--signature", "s32p,u16", "--isa", profile)
        if rc != 2 or want not in err or os.path.exists(out):
            fail(f"pack --isa {profile}", f"exit {rc}, or a file written", err)
    # kxc-inspect checks the ISA where it checks the kernel.
    rc, _, err = run(INSPECT, "--isa", "rv32imac", obj)
    if rc != 2 or "--isa needs --check or --json, and a kernel" not in err:
        fail("inspect --isa without --check", f"exit {rc}", err)


def case_no_function_named_kernel_entry():
    """Linked with the script, but no function is named kernel_entry: the
    linker leaves e_entry at .text's start, and the tools say so."""
    for compiler in ["clang-rv32imac", "gcc-rv32imac"]:
        obj = compile_(compiler, "no_kernel_entry.c", "-g", "-fno-inline", "-ffunction-sections")
        for linker in ["lld", "gnu"]:
            name = f"{compiler} {linker}"
            linked = link(obj, linker, SCRIPT)
            out = os.path.join(WORK, f"{compiler}-{linker}-unnamed.kx.elf")
            rc, _, err = pack(linked, out, "--signature", "u32")
            first = "gsat" if symbol_offset(linked, "gsat") == 0 else "vsat"
            want = (f"warning: section .text: no function is named kernel_entry, the entry "
                    f"examples/kernel.ld names and puts first: the SPU starts in {first}, at "
                    f"offset 0 of .text (global functions: ")
            if rc != 0 or want not in err or "name the entry kernel_entry" not in err:
                fail(name, f"exit {rc}: no word that kernel_entry is missing", err)


def case_cxx_without_extern_c():
    """A C++ kernel_entry without extern "C" is mangled: the advice names
    the mangled function and says to declare it extern "C"."""
    # uint32_t is unsigned int to clang, unsigned long to this GCC's newlib.
    hint = re.compile(r'_Z12kernel_entryP([jm])\1 is kernel_entry compiled as C\+\+: declare it extern "C"')
    for compiler in ["clang-rv32imac", "gcc-rv32imac"]:
        obj = compile_(compiler, "cxx_without_extern_c.cpp", "-g", "-fno-inline", "-ffunction-sections",
                       "-fno-exceptions")
        linked = link(obj, "lld", SCRIPT)
        out = os.path.join(WORK, f"{compiler}-cxx.kx.elf")
        rc, _, err = pack(linked, out, "--signature", "u32p,u32")
        if rc != 0 or "no function is named kernel_entry" not in err or not hint.search(err):
            fail(f"{compiler} linked", f"exit {rc}: no word of extern \"C\"", err)
        rc, report, _ = run(INSPECT, "--check", "--entry", "kernel_entry", out)
        if rc != 0 or not hint.search(report):
            fail(f"{compiler} --entry kernel_entry", f"exit {rc}: no word of extern \"C\"", report)


def every_check(function):
    """Every check of the case runs; all that failed are shown."""
    function()
    if failures:
        tool_cases.fail(f"{len(failures)} checks failed", *failures)


for name, function in list(globals().items()):
    if name.startswith("case_"):
        tool_cases.add(name[5:], every_check, function)

if __name__ == "__main__":
    tool_cases.main(globals(), "PACK INSPECT LLVM_READELF READELF SOURCES SCRIPT")
