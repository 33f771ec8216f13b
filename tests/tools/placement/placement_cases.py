#!/usr/bin/env python3
"""A kernel's placement as kxc-inspect and kxc-pack check it: the same C
built by clang and GCC (rv32 and rv64, medlow and medany), linked by ld.lld
and GNU ld with examples/kernel.ld (clean against the reference map) and
with scripts that misplace a buffer (each its own warning). Addresses are
read back with readelf and llvm-readelf, not only through the tools. Each
case runs on every build; all its failures are shown.

usage: placement_cases.py --list | --case NAME --work DIR INSPECT PACK SCRIPT VADD"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tool_cases  # noqa: E402

INSPECT = PACK = SCRIPT = VADD = WORK = CASE = ""
failures = []

# name, compiler command, linker, -march and -mabi for libgcc
BUILDS = [
    ("clang-rv32imac-medlow-lld", ["clang", "--target=riscv32", "-march=rv32imac", "-mabi=ilp32",
                                   "-mcmodel=medlow"], "lld", "rv32imac", "ilp32"),
    ("clang-rv64gc-medany-gnu", ["clang", "--target=riscv64", "-march=rv64gc", "-mabi=lp64d",
                                 "-mcmodel=medany"], "gnu", "rv64gc", "lp64d"),
    ("gcc-rv32imac-medany-gnu", ["riscv64-unknown-elf-gcc", "-march=rv32imac", "-mabi=ilp32",
                                 "-mcmodel=medany"], "gnu", "rv32imac", "ilp32"),
    ("gcc-rv64gc-medlow-lld", ["riscv64-unknown-elf-gcc", "-march=rv64gc", "-mabi=lp64d",
                               "-mcmodel=medlow"], "lld", "rv64gc", "lp64d"),
]
COMMON = ["-O2", "-ffreestanding", "-nostdlib", "-msmall-data-limit=0", "-ffunction-sections",
          "-fdata-sections", "-c"]
REFERENCE = "instructions 0x0, constants 0x10000000, local 0x20000000"

# Everything after .text, as a script that ignores the device's map links it.
NAIVE = """ENTRY(kernel_entry)
SECTIONS {
  .text 0 : { KEEP(*(.text.kernel_entry)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .qova.map.data : { KEEP(*(.qova.map.data)) }
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
"""
MAP_SOURCE = "__attribute__((section(\".qova.map.data\"))) int mapTable[3] = {1, 2, 3};\n"


def edited_script(old, new):
    """kernel.ld with one line changed; the line must be there."""
    text = open(SCRIPT).read()
    if old not in text:
        raise RuntimeError(f"{SCRIPT} no longer holds {old!r}")
    return text.replace(old, new)


def map_away():
    """The map data linked 0x40 bytes past where the local image puts it."""
    return edited_script(".qova.map.data : {", ".qova.map.data ALIGN(8) + 0x40 : {")


def overlap():
    """Local memory linked over the constant pool."""
    return edited_script(". = 0x20000000;", ". = 0x10000000;")


def sh(cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


BUILD = ""


def fail(message):
    failures.append(f"{CASE}, {BUILD}: {message}")


def compile_objects(b, with_map):
    name, cc = b[0], b[1]
    objects = []
    sources = [VADD]
    if with_map:
        path = os.path.join(WORK, "map_table.c")
        with open(path, "w") as f:
            f.write(MAP_SOURCE)
        sources.append(path)
    for source in sources:
        obj = os.path.join(WORK, f"{name}-{os.path.basename(source)}.o")
        r = sh(cc + COMMON + [source, "-o", obj])
        if r.returncode != 0:
            raise RuntimeError(f"{name}: compile {source}:\n{r.stderr}")
        objects.append(obj)
    return objects


def link(b, objects, script_text, tag, extra=()):
    name, _, linker, march, mabi = b
    script = os.path.join(WORK, f"{tag}.ld")
    with open(script, "w") as f:
        f.write(script_text)
    out = os.path.join(WORK, f"{name}-{tag}.elf")
    libgcc = sh(["riscv64-unknown-elf-gcc", f"-march={march}", f"-mabi={mabi}",
                 "-print-libgcc-file-name"]).stdout.strip()
    if linker == "lld":
        cmd = ["ld.lld", "-T", script, *extra, "-o", out, *objects, libgcc]
    else:
        emulation = "elf32lriscv" if "rv32" in march else "elf64lriscv"
        cmd = ["riscv64-unknown-elf-ld", "-m", emulation, "-T", script, *extra, "-o", out,
               *objects, libgcc]
    r = sh(cmd)
    if r.returncode != 0:
        raise RuntimeError(f"{name}: link with {tag}:\n{r.stderr}")
    return out


def pack(elf, extra=()):
    out = elf + ".kx.elf"
    r = sh([PACK, elf, "-o", out, "--stacks", "256,256,256", "--signature", "s32p,s32p,s32p,u32",
            "--flags", "HAS_ASYNC_COPY", "--version-code", "0x2001000", *extra])
    return r, out


def section_addresses(path, reader):
    """Section name to (address, size), as readelf or llvm-readelf lists them."""
    r = sh([reader, "-lSW", path])
    found = {}
    for line in r.stdout.splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m:
            found[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    loads = [int(m.group(1), 16) for m in
             re.finditer(r"^\s*LOAD\s+0x[0-9a-f]+\s+0x([0-9a-f]+)", r.stdout, re.M)]
    return found, loads


def check_json(kernel, want_linked_for):
    r = sh([INSPECT, "--check", "--json", kernel])
    doc = json.loads(r.stdout)
    placement = doc["placement"]
    if placement["linked_for"] != want_linked_for:
        fail(f"{kernel}: JSON linked_for {placement['linked_for']}, want {want_linked_for}")
    return doc


def warnings_of(kernel, extra=()):
    r = sh([INSPECT, "--check", *extra, kernel])
    return r, [line for line in r.stdout.splitlines() if line.startswith("warning: ")]


def case_clean(b):
    """kernel.ld places every buffer where the reference map has it."""
    reader = "llvm-readelf" if b[2] == "lld" else "readelf"
    elf = link(b, compile_objects(b, with_map=True), open(SCRIPT).read(), "kernel")
    sections, loads = section_addresses(elf, reader)
    want = {".text": 0, ".rodata": 0x10000000, ".data": 0x20000000}
    for name, address in want.items():
        if sections.get(name, (None,))[0] != address:
            fail(f"{reader} reads {name} at {sections.get(name)}, want {address:#x}")
    # The map data after .data padded to 8, .bss at align4 of the local image.
    data = sections[".data"][1]
    map_at = 0x20000000 + (data + 7) // 8 * 8
    if sections.get(".qova.map.data", (None,))[0] != map_at:
        fail(f"{reader} reads .qova.map.data at {sections.get('.qova.map.data')}, want {map_at:#x}")
    if sorted(loads)[:3] != [0, 0x10000000, 0x20000000]:
        fail(f"{reader} reads LOAD segments at {[hex(a) for a in loads]}")
    r, kernel = pack(elf, ["--strict"])
    if r.returncode != 0:
        fail(f"kxc-pack --strict refuses the kernel.ld kernel:\n{r.stdout}{r.stderr}")
        return
    r, warnings = warnings_of(kernel)
    if r.stdout != "ok\n":
        fail(f"--check of the kernel.ld kernel says:\n{r.stdout}")
    check_json(kernel, {"instructions": "0x0", "constants": "0x10000000", "local": "0x20000000"})
    report = sh([INSPECT, kernel]).stdout
    if f"  linked for: {REFERENCE}\n" not in report:
        fail(f"the report does not say where the kernel is linked for:\n{report}")


def case_naive(b):
    """Everything after .text: the constant pool and local memory are missed."""
    reader = "readelf" if b[2] == "lld" else "llvm-readelf"
    elf = link(b, compile_objects(b, with_map=False), NAIVE, "naive")
    sections, _ = section_addresses(elf, reader)
    _, kernel = pack(elf)
    r, warnings = warnings_of(kernel)
    rodata, data = sections[".rodata"][0], sections[".data"][0]
    if f"note: linked for: instructions 0x0, constants {rodata:#x}, local {data:#x}\n" not in r.stdout:
        fail(f"--check does not say where the naive link is linked for:\n{r.stdout}")
    want = [f"warning: section .rodata: is linked at {rodata:#x}, but the memory map puts the "
            f"constant pool at 0x10000000: the code's absolute addresses of its constants read "
            f"other memory when the kernel runs (link .rodata at 0x10000000, as "
            f"examples/kernel.ld does)",
            f"warning: section .data: is linked at {data:#x}, but the memory map puts local "
            f"memory at 0x20000000: the code's absolute addresses of its globals read and write "
            f"other memory when the kernel runs (link .data at 0x20000000, as examples/kernel.ld "
            f"does)"]
    if warnings != want:
        fail("the naive link's warnings:\n" + "\n".join(warnings) + "\nwant:\n" + "\n".join(want))
    doc = check_json(kernel, {"instructions": "0x0", "constants": f"{rodata:#x}",
                              "local": f"{data:#x}"})
    misfits = [(m["section"], m["address"], m["needed"]) for m in doc["placement"]["misfits"]]
    if misfits != [(".rodata", f"{rodata:#x}", "0x10000000"), (".data", f"{data:#x}", "0x20000000")]:
        fail(f"JSON misfits {misfits}")
    r, _ = pack(elf, ["--strict"])
    if r.returncode != 1 or "2 warnings under --strict; nothing was written" not in r.stderr:
        fail(f"kxc-pack --strict takes the naive link:\n{r.stderr}")


def case_bss_after_map_data(b):
    """Map data added at pack time would move where .bss belongs, over the
    map data: refused, nothing written. Where nothing moves, it packs."""
    elf = link(b, compile_objects(b, with_map=False), open(SCRIPT).read(), "kernel")
    sections, _ = section_addresses(elf, "readelf")
    map_data = os.path.join(WORK, "map.bin")
    with open(map_data, "wb") as f:
        f.write(bytes(range(12)))
    bss = sections[".bss"][0]
    data = sections[".data"][1]
    local = 0x20000000
    for option, section, start, end in (
            ("--map-data", ".qova.map.data", local + (data + 7) // 8 * 8,
             local + (data + 7) // 8 * 8 + 16),
            ("--map-rodata", ".qova.map.rodata", local + (data + 7) // 8 * 8,
             local + (data + 7) // 8 * 8 + 12)):
        out = elf + ".kx.elf"
        if os.path.exists(out):
            os.unlink(out)
        r, _ = pack(elf, [option, map_data])
        want = (f"kxc-pack: error: section .bss: is linked at {bss:#x}, where the map data that "
                f"{option} adds would lie ({start:#x} to {end:#x} of local memory): the kernel "
                f"would write over {section}; link the map data in, as examples/kernel.ld does; "
                f"nothing was written\n")
        if r.returncode != 1 or r.stderr != want:
            fail(f"{option} over a linked .bss: exit {r.returncode}\n{r.stderr}want:\n{want}")
        if os.path.exists(out):
            fail(f"{option} over a linked .bss wrote {out}")
    # Map data the kernel linked in, replaced by as many bytes: nothing moves.
    elf = link(b, compile_objects(b, with_map=True), open(SCRIPT).read(), "kernel")
    sections, _ = section_addresses(elf, "readelf")
    with open(map_data, "wb") as f:
        f.write(bytes(sections[".qova.map.data"][1]))
    r, kernel = pack(elf, ["--map-data", map_data])
    if r.returncode != 0:
        fail(f"--map-data where nothing moves: exit {r.returncode}\n{r.stderr}")
    r, warnings = warnings_of(kernel)
    if warnings:
        fail("--map-data where nothing moves:\n" + "\n".join(warnings))


def case_map_away(b):
    """The linked map data where the local image does not put it."""
    elf = link(b, compile_objects(b, with_map=True), map_away(), "map-away")
    sections, _ = section_addresses(elf, "llvm-readelf")
    _, kernel = pack(elf)
    r, warnings = warnings_of(kernel)
    at = sections[".qova.map.data"][0]
    needed = 0x20000000 + (sections[".data"][1] + 7) // 8 * 8
    if len(warnings) < 1 or not warnings[0].startswith(
            f"warning: section .qova.map.data: is linked at {at:#x}, but the import puts it after "
            f".data padded to 8, at {needed:#x} from local memory's base 0x20000000"):
        fail("map data away from the local image:\n" + "\n".join(warnings))


def case_overlap(b):
    """Local memory linked over the constant pool."""
    elf = link(b, compile_objects(b, with_map=False), overlap(), "overlap", ["--no-check-sections"])
    _, kernel = pack(elf)
    r, warnings = warnings_of(kernel)
    if not any(w.startswith("warning: section .data: is linked at 0x10000000, but local memory "
                            "(0x10000000 to")
               and "overlaps the constant pool (0x10000000 to" in w and "(link .data at 0x20000000" in w
               for w in warnings):
        fail("the constant pool over local memory:\n" + "\n".join(warnings))


def case_device_map(b):
    """--memory-map: the kernel.ld kernel against a device that has the
    constant pool elsewhere; a file that is no map is refused with its line."""
    elf = link(b, compile_objects(b, with_map=False), open(SCRIPT).read(), "kernel")
    device = os.path.join(WORK, "device.map")
    with open(device, "w") as f:
        f.write("# a device\ninstructions 0x0\nconstants 0x1100_0000\nlocal 0x20000000\n"
                "stack-top 0x30000000\narguments 0x40000000\n")
    _, kernel = pack(elf)
    r, warnings = warnings_of(kernel, ["--memory-map", device])
    # The script holds the reference map's bases: the advice says to change them.
    if len(warnings) != 1 or not warnings[0].startswith(
            "warning: section .rodata: is linked at 0x10000000, but the memory map puts the "
            "constant pool at 0x11000000") or not warnings[0].endswith(
            "(link .rodata at 0x11000000, as examples/kernel.ld does with this memory map's bases "
            "in place of the reference map's)"):
        fail("--memory-map device.map:\n" + r.stdout + r.stderr)
    r, _ = pack(elf, ["--memory-map", device, "--strict"])
    if r.returncode != 1 or "1 warning under --strict" not in r.stderr:
        fail(f"kxc-pack --memory-map --strict:\n{r.stderr}")
    bad = os.path.join(WORK, "bad.map")
    with open(bad, "w") as f:
        f.write("instructions 0x0\nconstants 0x10000000 rw\n")
    for tool in ([INSPECT, "--check", "--memory-map", bad, kernel],
                 [PACK, elf, "-o", kernel + ".2", "--stacks", "1,1,1", "--signature", "",
                  "--memory-map", bad]):
        r = sh(tool)
        if r.returncode != 2 or f"memory map {bad}, line 2:" not in r.stderr:
            fail(f"{os.path.basename(tool[0])} takes a bad map: {r.returncode} {r.stderr}")


def case_not_linked(b):
    """A relocatable object has no addresses yet: "not linked", no misfit."""
    obj = compile_objects(b, with_map=False)[0]
    _, kernel = pack(obj)
    report = sh([INSPECT, kernel]).stdout
    if "Placement\n  not linked\n" not in report:
        fail(f"the object's report:\n{report}")
    doc = check_json(kernel, None)
    if doc["placement"]["linked"] is not False or doc["placement"]["misfits"]:
        fail(f"the object's placement: {doc['placement']}")


HEAP_SOURCE = """#include <stdint.h>
static uint8_t heap[4096] __attribute__((section(".heap"), used));
void kernel_entry(int32_t *a, int32_t *b, int32_t *c, uint32_t n) {
  volatile uint8_t *h = heap;
  for (uint32_t i = 0; i < n; i++) h[i] = (uint8_t)a[i];
  c[0] = h[n - 1] + b[0];
}
"""


def case_heap_smaller_than_linked(b):
    """--heap below the .heap the kernel was linked with would end the
    footprint inside it: refused; as large or larger packs."""
    source = os.path.join(WORK, "heap.c")
    with open(source, "w") as f:
        f.write(HEAP_SOURCE)
    obj = os.path.join(WORK, f"{b[0]}-heap.o")
    r = sh(b[1] + COMMON + [source, "-o", obj])
    if r.returncode != 0:
        raise RuntimeError(f"compile heap.c:\n{r.stderr}")
    elf = link(b, [obj], open(SCRIPT).read(), "heap")
    sections, _ = section_addresses(elf, "readelf")
    address, size = sections[".heap"]
    r, out = pack(elf, ["--heap", "16"])
    want = (f"kxc-pack: error: section .heap: is linked with {size} bytes at {address:#x}, but "
            f"--heap 16 would reserve less: the kernel would use local memory past its footprint; "
            f"give --heap {size} or more; nothing was written\n")
    if r.returncode != 1 or want not in r.stderr or os.path.exists(out):
        fail(f"--heap 16 under a linked .heap of {size}: exit {r.returncode}\n{r.stderr}want:\n{want}")
    for heap in (size, size + 64):
        r, _ = pack(elf, ["--heap", str(heap)])
        if r.returncode != 0:
            fail(f"--heap {heap} with a linked .heap of {size}: exit {r.returncode}\n{r.stderr}")


def case_map_data_added_without_bss(b):
    """A linked kernel with no .bss or .heap takes map data at pack time: the
    sections kxc-pack adds (not allocated, address 0) are no misfit."""
    source = os.path.join(WORK, "no_bss.c")
    with open(source, "w") as f:
        f.write("#include <stdint.h>\nvoid kernel_entry(int32_t *a, int32_t *b, int32_t *c, uint32_t n) "
                "{\n  for (uint32_t i = 0; i < n; i++) c[i] = a[i] + b[i];\n}\n")
    obj = os.path.join(WORK, f"{b[0]}-no-bss.o")
    r = sh(b[1] + COMMON + [source, "-o", obj])
    if r.returncode != 0:
        raise RuntimeError(f"compile no_bss.c:\n{r.stderr}")
    elf = link(b, [obj], open(SCRIPT).read(), "no-bss")
    map_data = os.path.join(WORK, "map12.bin")
    with open(map_data, "wb") as f:
        f.write(bytes(range(12)))
    for option in ("--map-data", "--map-rodata"):
        r, kernel = pack(elf, [option, map_data])
        if r.returncode != 0 or "warning:" in r.stderr:
            fail(f"{option} on a kernel without .bss: exit {r.returncode}\n{r.stderr}")
        r, warnings = warnings_of(kernel)
        if r.returncode != 0 or warnings:
            fail(f"{option} on a kernel without .bss, --check:\n{r.stdout}")


CASES = {"clean": case_clean, "naive": case_naive, "bss_after_map_data": case_bss_after_map_data,
         "map_away": case_map_away, "overlap": case_overlap, "device_map": case_device_map,
         "not_linked": case_not_linked, "heap_smaller_than_linked": case_heap_smaller_than_linked,
         "map_data_added_without_bss": case_map_data_added_without_bss}


def on_every_build(name, function):
    """The case on each build in turn; a build that breaks does not stop the others."""
    global BUILD, CASE
    CASE = name
    for build in BUILDS:
        BUILD = build[0]
        try:
            function(build)
        except (RuntimeError, KeyError, ValueError, IndexError) as e:
            fail(f"{build[0]}: {type(e).__name__}: {e}")
    if failures:
        tool_cases.fail(f"{len(failures)} checks failed", *failures)


for case_name, case_function in CASES.items():
    tool_cases.add(case_name, on_every_build, case_name, case_function)

if __name__ == "__main__":
    tool_cases.main(globals(), "INSPECT PACK SCRIPT VADD")
