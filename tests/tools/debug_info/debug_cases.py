#!/usr/bin/env python3
"""kxc-inspect and kxc-pack on kernels with debug information
(tests/data/debug, rebuilt by its build.sh): parameter names against
llvm-dwarfdump, signatures derived by kxc-pack read back through the library
(kxc-inspect --json, parsed here) and llvm-readelf, mismatches as both tools
report them, and the exit statuses of entry choice and refusal.

usage: debug_cases.py --list | --case NAME --work DIR PACK INSPECT LLVM_DWARFDUMP READELF DATA"""
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tool_cases  # noqa: E402

PACK = INSPECT = DWARFDUMP = READELF = DATA = WORK = ""
failures = []


def fail(name, why, *outputs):
    failures.append(f"{name}: {why}\n" + "\n".join(o for o in outputs if o))


def run(*args):
    p = subprocess.run(list(args), capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


# The codes that the C types of params.c give, as the library's parser
# defines them for each word.
CODES = {"u8": 0x809, "u16": 0x811, "u32": 0x821, "u64": 0x841, "s8": 0x808, "s16": 0x810,
         "s32": 0x820, "s64": 0x840, "f32": 0x880}
for w, c in list(CODES.items()):
    CODES[w + "p"] = (c & ~0x800) | 0x400
RV32 = "f32p,f32p,u32,s16,u8,u8,s32,f32,u32,u64p,u64p,u8p,u32p,s8,u64,u8p".split(",")
RV64 = "f32p,f32p,u32,s16,u8,u8,s64,f32,u32,u64p,u64p,u8p,u64p,s8,u64,u8p".split(",")
KERNELS = {
    "clang-rv32imac-dwarf4.o": RV32, "clang-rv32imac-dwarf5.o": RV32,
    "clang-rv64gc-dwarf4.o": RV64, "clang-rv64gc-dwarf5.o": RV64,
    "clang-rv32imac-dwarf5.elf": RV32, "clang-rv64gc-dwarf4.elf": RV64,
    "gcc-rv32imac-dwarf4.o": RV32, "gcc-rv32imac-dwarf5.o": RV32,
    "gcc-rv64gc-dwarf4.o": RV64, "gcc-rv64gc-dwarf5.o": RV64,
    "gcc-rv32imac-dwarf5.elf": RV32, "gcc-rv64gc-dwarf4.elf": RV64,
}
STACKS = ["--stacks", "1024,512,256"]


def dwarfdump_parameters(path, function):
    """The formal parameter names of function, as llvm-dwarfdump reads them
    (it applies a relocatable object's relocations itself)."""
    rc, out, err = run(DWARFDUMP, "--debug-info", path)
    if rc != 0:
        raise RuntimeError(err)
    dies = []  # (indent, tag, {attr: value})
    for line in out.splitlines():
        m = re.match(r"^0x[0-9a-f]+:( +)(DW_TAG_\w+|NULL)", line)
        if m:
            dies.append([len(m.group(1)), m.group(2), {}])
            continue
        m = re.match(r"^\s+(DW_AT_\w+)\s+\((.*)\)$", line)
        if m and dies:
            dies[-1][2].setdefault(m.group(1), m.group(2))
    for i, (indent, tag, attrs) in enumerate(dies):
        if tag == "DW_TAG_subprogram" and attrs.get("DW_AT_name") == f'"{function}"':
            names = []
            for child_indent, child_tag, child_attrs in dies[i + 1:]:
                if child_indent <= indent:
                    break
                if child_tag == "DW_TAG_formal_parameter" and child_indent == indent + 2:
                    names.append(child_attrs.get("DW_AT_name", "").strip('"'))
            return names
    return None


def inspect_json(path, *extra):
    rc, out, err = run(INSPECT, "--json", *extra, path)
    return rc, json.loads(out), err


def case(function, *args):
    """Every check of the case runs; all that failed are shown."""
    function(*args)
    if failures:
        tool_cases.fail(f"{len(failures)} checks failed", *failures)


def slug(text):
    return re.sub(r"[^a-z0-9]+", "_", text.lower()).strip("_")


def names_against_dwarfdump(name):
    path = os.path.join(DATA, name)
    want = dwarfdump_parameters(path, "kernel_entry")
    rc, doc, err = inspect_json(path)
    got = [p["name"] for p in (doc["debug_info"] or {}).get("parameters", [])]
    if not want or got != want:
        fail(name, f"parameter names {got}, llvm-dwarfdump reads {want}", err)


# Names against llvm-dwarfdump, for every kernel and both by-value ones.
for name in list(KERNELS) + ["clang-rv32imac-byvalue.o", "gcc-rv64gc-byvalue.o",
                             "gcc-rv64gc-inlined.o"]:
    tool_cases.add("names." + slug(name), case, names_against_dwarfdump, name)


def round_trip(name, words):
    """The derived signature imports to the codes the C types imply."""
    out_path = os.path.join(WORK, name + ".kx.elf")
    rc, out, err = run(PACK, os.path.join(DATA, name), "-o", out_path, *STACKS,
                       "--signature-from-debug-info")
    if rc != 0 or "warning: section .qova.kernel.info" in err:
        fail(name, f"--signature-from-debug-info: exit {rc}", out, err)
        return
    rc, doc, err = inspect_json(out_path)
    codes = [int(a["code"], 16) for a in (doc["signature"] or [])]
    if rc != 0 or doc["verdict"] != "ok" or codes != [CODES[w] for w in words]:
        fail(name, f"imports to {[hex(c) for c in codes]}, not the codes of {words}")
    if any(w["context"].startswith("section .qova.kernel.info") for w in doc["warnings"]):
        fail(name, "the derived signature is warned about", json.dumps(doc["warnings"]))
    if doc["debug_info"]["derived_signature"] != ",".join(words):
        fail(name, "JSON derived_signature differs", json.dumps(doc["debug_info"]))
    rc, out, err = run(READELF, "--string-dump=.qova.kernel.info", out_path)
    if ",".join(words) not in out:
        fail(name, "llvm-readelf does not find the derived signature in .qova.kernel.info", out)
    rc, out, err = run(INSPECT, "--check", out_path)
    how = "e_entry of the linked file" if name.endswith(".elf") else \
        "the global function at offset 0 of .text"
    note = f"note: section .debug_info: entry function kernel_entry ({how}), 16 parameters, " \
           "signature " + ",".join(words)
    rv64 = "note: section .debug_info: on rv64 a pointer argument is 8 bytes"
    if rc != 0 or note not in out or (rv64 in out) != (words is RV64):
        fail(name, "--check does not say which entry was taken and how", out, err)


for name, words in KERNELS.items():
    tool_cases.add("round_trip." + slug(name), case, round_trip, name, words)

# A mismatch as kxc-pack and kxc-inspect report it; --strict refuses it.
mismatches = [  # (word index, wrong word, warning text)
    (2, "s32", 'parameter 2 "n" (uint32_t): the word "s32" is signed, the C type unsigned'),
    (0, "f32", 'parameter 0 "in" (cfloat *): the word "f32" is a value, the C type a pointer'),
    (3, "s32", 'parameter 3 "bias" (int16_t): the word "s32" is 32 bits, the C type 16 bits'),
    (7, "u32", 'parameter 7 "scale" (float): the word "u32" is an integer, the C type a float'),
    (None, None, "has 15 words for the 16 parameters of kernel_entry"),
]


def mismatch(kernel, index, word, warning):
    words = list(RV32)
    if index is None:
        words.pop()
    else:
        words[index] = word
    name = f"{kernel} {warning[:40]}"
    out_path = os.path.join(WORK, "mismatch.kx.elf")
    args = [PACK, os.path.join(DATA, kernel), "-o", out_path, *STACKS, "--signature",
            ",".join(words)]
    rc, out, err = run(*args)
    if rc != 0 or warning not in err:
        fail(name, f"kxc-pack exit {rc}, no warning", out, err)
    rc, out, _ = run(INSPECT, "--check", out_path)
    if warning not in out:
        fail(name, "kxc-inspect --check gives no warning", out)
    rc, doc, _ = inspect_json(out_path)
    if not any(warning in w["message"] for w in doc["warnings"]):
        fail(name, "no such warning in the JSON", json.dumps(doc["warnings"]))
    os.remove(out_path)
    rc, out, err = run(*args, "--strict")
    if rc != 1 or "disagrees with the debug information (--strict); nothing was written" \
            not in err or os.listdir(WORK) != [f for f in os.listdir(WORK)
                                               if not f.startswith("mismatch")]:
        fail(name, f"--strict: exit {rc}, or a file left behind", out, err)


for kernel in ["gcc-rv32imac-dwarf5.elf", "clang-rv32imac-dwarf4.o"]:
    for index, word, warning in mismatches:
        tool_cases.add(f"mismatch.{slug(kernel)}.{slug(warning[:40])}", case, mismatch, kernel,
                       index, word, warning)


def d(name):
    return os.path.join(DATA, name)


def refused_path():
    return os.path.join(WORK, "refused.kx.elf")


# Entry choice and refusals: exit status, message, no file (the table is made when
# a case runs, as its paths are the run's).
def entry_cases():
    refused = refused_path()
    return [  # (what, command, status, text in stderr or stdout)
    ("inspect: two names at offset 0", [INSPECT, "--check", d("clang-rv32imac-alias.o")], 1,
     "entry function kernel_entry (the global function at offset 0 of .text; also named "
     "alias_entry: kernel_entry is the one the debug information describes), 16 parameters"),
    ("inspect: one of them named", [INSPECT, "--check", "--entry", "kernel_entry",
                                    d("clang-rv32imac-alias.o")], 1,
     "entry function kernel_entry (named by --entry), 16 parameters"),
    # Code only in .text.* sections of an object: it is to be linked first.
    ("inspect: none at offset 0", [INSPECT, "--check", d("clang-rv32imac-sections.o")], 1,
     "warning: section .debug_info: no code in .text (global functions: kernel_entry and "
     "helper_count, each in a .text.* section of its own): link the object first, with "
     "examples/kernel.ld, which gathers them into .text with the entry first: the signature is "
     "not compared"),
    ("inspect: unknown entry", [INSPECT, "--check", "--entry", "main", d("gcc-rv64gc-dwarf4.o")],
     2, "the debug information describes no function main"),
    ("inspect: empty entry", [INSPECT, "--check", "--entry", "", d("gcc-rv64gc-dwarf4.o")], 2,
     "--entry needs a name"),
    ("pack: two names at offset 0", [PACK, d("clang-rv32imac-alias.o"), "-o",
                                     os.path.join(WORK, "alias.kx.elf"), *STACKS,
                                     "--signature-from-debug-info"], 0,
     "also named alias_entry: kernel_entry is the one the debug information describes"),
    ("pack: none at offset 0", [PACK, d("clang-rv32imac-sections.o"), "-o", refused, *STACKS,
                                "--signature-from-debug-info"], 1,
     "no code in .text (global functions: kernel_entry and helper_count, each in a .text.* "
     "section of its own): link the object first"),
    ("pack: a double and a structure by value", [PACK, d("gcc-rv64gc-byvalue.o"), "-o", refused,
                                                 *STACKS, "--signature-from-debug-info"], 1,
     'parameter 1 "scale" (double) has no type word (a 64-bit float); parameter 2 "p" (struct '
     'pair) has no type word (a structure passed by value); nothing was written'),
    ("pack: no -g", [PACK, d("clang-rv32imac-nodebug.o"), "-o", refused, *STACKS,
                     "--signature-from-debug-info"], 1,
     "no signature from the debug information: no .debug_info section"),
    ("pack: both signature options", [PACK, d("gcc-rv64gc-dwarf4.o"), "-o", refused, *STACKS,
                                      "--signature", "u32", "--signature-from-debug-info"], 2,
     "--signature and --signature-from-debug-info exclude each other"),
    ("pack: neither", [PACK, d("gcc-rv64gc-dwarf4.o"), "-o", refused, *STACKS], 2,
     "--signature TEXT or --signature-from-debug-info is required"),
    ]


def entry_case(number):
    what, command, status, text = entry_cases()[number]
    refused = refused_path()
    rc, out, err = run(*command)
    if rc != status or text not in out + err:
        fail(what, f"exit {rc}, expected {status} with {text!r}", out, err)
    if os.path.exists(refused) or os.path.exists(refused + ".kxc-pack-tmp"):
        fail(what, "a refused pack left a file behind")


for number, (what, *_) in enumerate(entry_cases()):
    tool_cases.add("entry." + slug(what), case, entry_case, number)


def named_second_function():
    """The second function, named: kxc-pack derives its signature."""
    rc, out, err = run(PACK, d("gcc-rv64gc-dwarf5.o"), "-o", os.path.join(WORK, "helper.kx.elf"),
                       *STACKS, "--signature-from-debug-info", "--entry", "helper_count")
    rc2, doc, _ = inspect_json(os.path.join(WORK, "helper.kx.elf"), "--entry", "helper_count")
    if rc != 0 or [a["type"] for a in doc["signature"] or []] != ["s32p", "s32"] \
            or doc["debug_info"]["chosen_by"] != "named by --entry":
        fail("pack --entry helper_count", f"exit {rc}", out, err, json.dumps(doc))


def no_debug_information():
    """No debug information: nothing about it in the report."""
    rc, doc, _ = inspect_json(d("clang-rv32imac-nodebug.o"))
    if doc["debug_info"] is not None:
        fail("no -g", "debug_info is not null", json.dumps(doc))


tool_cases.add("entry.second_function_named", case, named_second_function)
tool_cases.add("no_debug_information", case, no_debug_information)


def split_dwarf(name):
    """The .dwo beside the object is a FIFO, which would hang a reader that opens it;
    both tools say where the information is, exit 1 with or without --entry."""
    split_dir = os.path.join(WORK, "split")
    os.makedirs(split_dir)
    shutil.copy(d(name), split_dir)
    os.mkfifo(os.path.join(split_dir, name[:-2] + ".dwo"))
    said = "the debug information is in a split unit, " + name[:-2] + ".dwo (compiled with " \
           "-gsplit-dwarf), which the tools do not read"
    for entry in [[], ["--entry", "kernel_entry"]]:
        for command in [[PACK, name, "-o", "k.kx.elf", *STACKS, "--signature-from-debug-info"],
                        [INSPECT, "--check", name]]:
            try:
                p = subprocess.run(command[:1] + entry + command[1:], capture_output=True,
                                   text=True, cwd=split_dir, timeout=30)
            except subprocess.TimeoutExpired:
                fail(f"{name} {command[0]} {entry}", "hangs: the .dwo is opened")
                continue
            if p.returncode != 1 or said not in p.stdout + p.stderr:
                fail(f"{name} {command[0]} {entry}", f"exit {p.returncode}", p.stdout, p.stderr)


for name in ["gcc-rv64gc-split.o", "gcc-rv32imac-split4.o"]:
    tool_cases.add("split_dwarf." + slug(name), case, split_dwarf, name)

# C and C++ types the committed kernels lack, compiled here by clang for rv64:
# UTF character types, wchar_t, long long, pointers to a function, to an enum,
# to a 128-bit integer and to a long double; values of no word.
UNUSUAL_TYPES = r"""
enum E { kA, kB };
extern "C" void kernel_entry(char16_t a, char32_t b, signed char c, unsigned char d, wchar_t e,
                             long long f, unsigned __int128 *g, bool *h, void (*fn)(int),
                             E *k, long double *ld) {
  *h = a == b || c == d || e == f;
  *k = kB;
}
extern "C" void odd_values(__int128 q, long double r, int *out) { *out = q == 0 && sizeof r; }
"""
UNUSUAL_WORDS = "u16,u32,s8,u8,s32,s64,u8p,u8p,u64p,u32p,u8p"
UNUSUAL_NOTES = [
    'parameter 6 "g" (unsigned __int128 *) is u8p: the pointee unsigned __int128 (a 128-bit '
    "integer, 16 bytes) has no type word and is not 1, 2, 4 or 8 bytes, so the word is u8p",
    'parameter 8 "fn" (void (*)(int)) is u64p: a pointer to a function takes the unsigned word of '
    "the pointer's size, u64p",
    'parameter 10 "ld" (long double *) is u8p: the pointee long double (16-byte float, 16 bytes) '
    "has no type word and is not 1, 2, 4 or 8 bytes, so the word is u8p",
]


def unusual_object():
    clang = shutil.which("clang++")
    if clang is None:
        raise tool_cases.Skip("clang++ (Debian clang) is not installed")
    source, obj = os.path.join(WORK, "unusual.cpp"), os.path.join(WORK, "unusual.o")
    with open(source, "w") as f:
        f.write(UNUSUAL_TYPES)
    rc, out, err = run(clang, "--target=riscv64", "-march=rv64gc", "-mabi=lp64d", "-O1", "-g",
                       "-ffreestanding", "-nostdlib", "-c", source, "-o", obj)
    if rc != 0:
        fail("unusual types", "clang++ failed", err)
    return obj


def unusual_c_types():
    """Each type's word derived, the choices said as notes, which are no warnings:
    --strict packs, and neither tool warns."""
    obj, out_path = unusual_object(), os.path.join(WORK, "unusual.kx.elf")
    rc, out, err = run(PACK, obj, "-o", out_path, "--stacks", "1,1,1", "--flags",
                       "HAS_ASYNC_COPY", "--version-code", "0x2001000",
                       "--signature-from-debug-info", "--strict")
    if rc != 0 or "warning" in err:
        fail("unusual types", f"kxc-pack --strict: exit {rc}", out, err)
        return
    for note in UNUSUAL_NOTES:
        if "note: section .debug_info: " + note not in err:
            fail("unusual types", "kxc-pack does not note " + note, err)
    rc, doc, _ = inspect_json(out_path)
    if ",".join(a["type"] for a in doc["signature"] or []) != UNUSUAL_WORDS or doc["warnings"]:
        fail("unusual types", f"imports as {doc['signature']}, not {UNUSUAL_WORDS}",
             json.dumps(doc["warnings"]))
    rc, out, err = run(INSPECT, "--check", out_path)
    if rc != 0 or "warning" in out or not out.startswith("ok\n") or \
            any("note: section .debug_info: " + n not in out for n in UNUSUAL_NOTES):
        fail("unusual types", f"--check: exit {rc}: the notes, and no warning", out, err)


def values_without_a_word():
    """A 128-bit integer and a long double by value: no word, the derivation refused."""
    obj = unusual_object()
    refused = os.path.join(WORK, "refused.kx.elf")
    rc, out, err = run(PACK, obj, "-o", refused, *STACKS, "--signature-from-debug-info",
                       "--entry", "odd_values")
    said = ('parameter 0 "q" (__int128) has no type word (a 128-bit integer); parameter 1 "r" '
            '(long double) has no type word (16-byte float)')
    if rc != 1 or said not in err or os.path.exists(refused):
        fail("values without a word", f"exit {rc}", out, err)


tool_cases.add("unusual_c_types", case, unusual_c_types)
tool_cases.add("values_without_a_word", case, values_without_a_word)

if __name__ == "__main__":
    tool_cases.main(globals(), "PACK INSPECT DWARFDUMP READELF DATA")
