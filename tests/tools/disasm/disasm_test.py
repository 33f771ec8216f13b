#!/usr/bin/env python3
"""kxc-inspect --disassemble against two independent decoders and readelf.

Oracles: for every compiler object and linked kernel in tests/data/riscv and
tests/data/disasm, the offsets and mnemonics match llvm-objdump -d and the
offsets, sizes and bytes match GNU riscv64-unknown-elf-objdump -d; labels,
branch targets of linked code and relocations match what those tools and
readelf show. Listing: the behaviours the listing promises, one table each.

Each object's oracles are one case (oracles.OBJECT), each Listing and
Generated test another.

Usage: disasm_test.py --list | --case NAME [--work DIR] TOOL DATA_DIR
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import disasm_fixtures as fixtures  # noqa: E402
import tool_cases  # noqa: E402

TOOL = ""
DATA = ""


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


def inspect_json(path, *extra):
    p = run(TOOL, "--disassemble", "--json", *extra, path)
    return p.returncode, json.loads(p.stdout)


def arch_string(path):
    m = re.search(r'Tag_RISCV_arch: "([^"]*)"', run("readelf", "-A", path).stdout)
    return m.group(1) if m else None


def mattr(path):
    """The single-letter extensions of the object's arch string, as readelf shows it."""
    arch = arch_string(path)
    if arch is None:
        return "+m,+a,+f,+d,+c" if "ELF64" in run("readelf", "-h", path).stdout else "+m,+a,+c"
    letters = "".join(re.sub(r"\d+(p\d+)?", "", t) for t in arch[4:].split("_")
                      if t and t[0] not in "zsx")
    letters = letters.replace("g", "imafd")
    # A base-only kernel: name one extension off, as an empty list is no list.
    return ",".join("+" + c for c in letters if c in "mafdc") or "-c"


def text_address(path):
    for line in run("readelf", "-SW", path).stdout.splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+\.text\s+\S+\s+([0-9a-f]+)", line)
        if m:
            return int(m.group(1), 16)
    return 0


def llvm_listing(path):
    """(offset, mnemonic, target offset or None) per line of llvm-objdump -d."""
    base = text_address(path)
    out = run("llvm-objdump", "-d", "--mattr=" + mattr(path), "-j", ".text", path).stdout
    lines, labels = [], {}
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*\t(\S+)(.*)$", line)
        if m:
            target = re.search(r"\b0x([0-9a-f]+) <", m.group(4))
            lines.append((int(m.group(1), 16) - base, m.group(3),
                          int(target.group(1), 16) - base if target else None))
            continue
        m = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if m:
            labels.setdefault(int(m.group(1), 16) - base, []).append(m.group(2))
    return lines, labels


def gnu_listing(path):
    """(offset, size, bytes in memory order) per line of GNU objdump -d."""
    base = text_address(path)
    out = run("riscv64-unknown-elf-objdump", "-d", "-j", ".text", path).stdout
    lines = []
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t([0-9a-f]+)\s", line)
        if m:
            word = m.group(2)
            memory = "".join(reversed([word[i:i + 2] for i in range(0, len(word), 2)]))
            lines.append((int(m.group(1), 16) - base, len(word) // 2, memory))
    return lines


def readelf_relocations(path):
    """(offset, type, symbol) of .rela.text as readelf -rW shows them."""
    out = run("readelf", "-rW", path).stdout
    relocations, inside = [], False
    for line in out.splitlines():
        if line.startswith("Relocation section"):
            inside = "'.rela.text'" in line
            continue
        m = re.match(r"^([0-9a-f]{8,16})\s+[0-9a-f]+\s+(R_RISCV_\w+)\s*(?:[0-9a-f]+\s+(\S+))?", line)
        if inside and m:
            relocations.append((int(m.group(1), 16), m.group(2), m.group(3) or "*ABS*"))
    return relocations


def kernels(data):
    """The objects the oracles read, as (folder, name) from the source tree's data."""
    files = []
    for folder in ("riscv", "disasm"):
        for pattern in ("*.o", "*.elf"):
            files += [(folder, os.path.basename(f))
                      for f in sorted(glob.glob(os.path.join(data, folder, pattern)))]
    return files


class Oracles(unittest.TestCase):
    """One object against the oracles: every check runs, each a subtest."""
    path = None

    def runTest(self):
        for check in ("offsets_and_mnemonics_match_llvm_objdump",
                      "text_is_llvm_objdumps_where_no_target_is_shown",
                      "offsets_sizes_and_bytes_match_gnu_objdump",
                      "labels_are_llvm_objdumps_without_local_ones",
                      "branch_targets_match_llvm_objdump_where_nothing_relocates_them",
                      "relocations_match_readelf"):
            with self.subTest(check=check):
                getattr(self, check)(self.path)

    def offsets_and_mnemonics_match_llvm_objdump(self, path):
        _, doc = inspect_json(path, "--mattr=" + mattr(path))
        ours = [(i["offset"], "<unknown>" if i["data"] else i["text"].split()[0])
                for i in doc["instructions"]]
        theirs, _ = llvm_listing(path)
        self.assertEqual(ours, [(o, m) for o, m, _ in theirs])

    def text_is_llvm_objdumps_where_no_target_is_shown(self, path):
        checked = 0
        _, doc = inspect_json(path, "--mattr=" + mattr(path))
        base = text_address(path)
        out = run("llvm-objdump", "-d", "--mattr=" + mattr(path), "-j", ".text",
                  path).stdout
        theirs = {}
        for line in out.splitlines():
            m = re.match(r"^\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*\t(.*)$", line)
            if m:
                theirs[int(m.group(1), 16) - base] = " ".join(m.group(2).split())
        for i in doc["instructions"]:
            text = theirs[i["offset"]]
            if i["data"] or "<" in text or " # " in i["text"]:
                continue
            self.assertEqual(" ".join(i["text"].split()), text)
            checked += 1
        # Not vacuous: every listing has plain instructions to compare.
        if doc["instructions"]:
            self.assertGreater(checked, 0)

    def offsets_sizes_and_bytes_match_gnu_objdump(self, path):
        _, doc = inspect_json(path)
        ours = [(i["offset"], i["size"], i["bytes"]) for i in doc["instructions"]]
        self.assertEqual(ours, gnu_listing(path))

    def labels_are_llvm_objdumps_without_local_ones(self, path):
        _, doc = inspect_json(path)
        ours = {i["offset"]: i["symbol"] for i in doc["instructions"] if i["symbol"]}
        _, labels = llvm_listing(path)
        theirs = {o: [n for n in names if not n.startswith((".L", "$"))]
                  for o, names in labels.items()}
        self.assertEqual(set(ours), {o for o, names in theirs.items() if names})
        for offset, name in ours.items():
            self.assertIn(name, theirs[offset])

    def branch_targets_match_llvm_objdump_where_nothing_relocates_them(self, path):
        checked = 0
        _, doc = inspect_json(path, "--mattr=" + mattr(path))
        theirs, _ = llvm_listing(path)
        for i, (offset, _, target) in zip(doc["instructions"], theirs):
            if target is None or i["relocations"]:
                continue
            m = re.search(r", 0x([0-9a-f]+)|^\S+ 0x([0-9a-f]+)", i["text"])
            self.assertIsNotNone(m, i["text"])
            self.assertEqual(int(m.group(1) or m.group(2), 16), target, i["text"])
            checked += 1
        # Not vacuous: linked code has its targets resolved.
        if path.endswith(".elf"):
            self.assertGreater(checked, 0)

    def relocations_match_readelf(self, path):
        if not path.endswith(".o"):
            return
        _, doc = inspect_json(path)
        # readelf shows a control byte in a name as ^X (the GNU
        # assembler's local labels hold \x02).
        caret = lambda name: re.sub(r"[\x00-\x1f]", lambda c: "^" + chr(ord(c.group()) + 64),
                                    name)
        ours = [(r["offset"], r["type"], caret(r["symbol"]))
                for i in doc["instructions"] for r in i["relocations"]]
        theirs = readelf_relocations(path)
        # readelf names a section symbol by its section.
        self.assertEqual(ours, theirs)


def data(name):
    return os.path.join(DATA, "disasm", name)


def by_offset(doc):
    return {i["offset"]: i for i in doc["instructions"]}


class Listing(unittest.TestCase):
    def test_extensions_and_their_notes(self):
        cases = [  # file, --mattr, features, note expected (or None), xlen note
            ("calls-gcc-rv32imac.o", None, "+m,+a,+c,+zmmul",
             "LLVM \\d+ does not know the extension zmmul: decoded without it"),
            ("calls-gcc-rv64gc.o", None, "+m,+a,+f,+d,+c,+zicsr,+zifencei,+zmmul",
             "does not know the extensions zicsr, zifencei, zmmul: decoded without them"),
            ("calls-clang-rv64gc.o", None, "+m,+a,+f,+d,+c", None),
            ("undecodable-no-arch.o", None, "+m,+a,+c",
             "the kernel has no Tag_RISCV_arch: decoded as rv32imac"),
            ("calls-clang-rv64gc-no-arch.o", None, "+m,+a,+f,+d,+c",
             "the kernel has no Tag_RISCV_arch: decoded as rv64gc"),
            ("undecodable-rv32i.o", "+c", "+c", None),
        ]
        for name, override, features, note in cases:
            with self.subTest(kernel=name, mattr=override):
                extra = ["--mattr=" + override] if override else []
                _, doc = inspect_json(data(name), *extra)
                d = doc["disassembly"]
                self.assertEqual(d["features"], features)
                self.assertEqual(d["extensions_from"] == "--mattr", override is not None)
                if note is None:
                    self.assertEqual(d["notes"], [])
                else:
                    self.assertEqual(len(d["notes"]), 1, d["notes"])
                    self.assertRegex(d["notes"][0], note)
                # Notes are not warnings.
                self.assertFalse([w for w in d["warnings"] if "xtension" in w or "arch" in w])

    def test_undecodable_bytes_are_data_with_a_warning(self):
        cases = [  # --mattr, {offset: (size, text)}, warnings
            (None, {4: (4, ".word 0x0000000b"), 8: (2, ".2byte 0x0"), 10: (2, ".2byte 0x0")},
             ["offset 0x4: 8 bytes do not decode as an instruction; shown as data"]),
            ("+c", {4: (4, ".word 0x0000000b"), 8: (2, "unimp"), 10: (2, "unimp")},
             ["offset 0x4: 4 bytes do not decode as an instruction; shown as data"]),
        ]
        for override, expected, warnings in cases:
            with self.subTest(mattr=override):
                extra = ["--mattr=" + override] if override else []
                status, doc = inspect_json(data("undecodable-rv32i.o"), *extra)
                self.assertEqual(status, 1)  # the import refuses the raw object
                self.assertEqual(doc["verdict"], "error")
                got = by_offset(doc)
                for offset, (size, text) in expected.items():
                    self.assertEqual((got[offset]["size"], got[offset]["text"]), (size, text))
                    self.assertEqual(got[offset]["data"], text.startswith("."))
                self.assertEqual(doc["disassembly"]["warnings"], warnings)
                self.assertEqual(got[12]["text"], "addi a1, a1, -1")
                # The text listing streams: its warnings follow the last line.
                p = run(TOOL, "--disassemble", *extra, data("undecodable-rv32i.o"))
                self.assertEqual(p.stdout.splitlines()[-len(warnings):],
                                 ["warning: " + w for w in warnings])

    def test_targets_follow_the_relocation_that_patches_them(self):
        cases = [  # file, offset, text, relocations (type, symbol)
            ("calls-gcc-rv32imac.o", 0xe, "bltu a0, a5, 0x14 <clampAdd+0xa>",
             [("R_RISCV_BRANCH", ".L9")]),
            ("calls-gcc-rv32imac.o", 0x18, "beqz a2, 0x80 <kernel_entry+0x68>",
             [("R_RISCV_RVC_BRANCH", ".L22")]),
            ("calls-gcc-rv32imac.o", 0x44, "auipc ra, 0",
             [("R_RISCV_CALL_PLT", "scale"), ("R_RISCV_RELAX", "*ABS*")]),
            ("calls-gcc-rv32imac.o", 0x48, "jalr ra # 0x0 <scale>", []),
            ("calls-gcc-rv32imac.o", 0x5a, "jalr ra # 0xa <clampAdd>", []),
            ("undecodable-rv32i.o", 0x10, "bnez a1, 0x4 <kernel_entry+0x4>",
             [("R_RISCV_BRANCH", ".Lloop")]),
            # Linked: the encoded displacement decides, calls relaxed to jal and c.jal.
            ("calls-gcc-rv32imac.elf", 0x40, "jal 0x0 <scale>", []),
            ("calls-gcc-rv32imac.elf", 0x4c, "jal 0xa <clampAdd>", []),
            ("calls-gcc-rv32imac.elf", 0x4a, "beqz a4, 0x50 <kernel_entry+0x38>", []),
        ]
        for name, offset, text, relocations in cases:
            with self.subTest(kernel=name, offset=offset):
                _, doc = inspect_json(data(name))
                i = by_offset(doc)[offset]
                self.assertEqual(i["text"], text)
                self.assertEqual([(r["type"], r["symbol"]) for r in i["relocations"]], relocations)

    def test_the_instruction_buffer_is_what_the_import_copies(self):
        sample = os.path.join(DATA, "..", "..", "examples", "sample_kernel", "saxpy.kx.elf")
        status, doc = inspect_json(sample)
        self.assertEqual(status, 0)
        self.assertEqual(doc["verdict"], "ok")
        self.assertEqual(doc["format"], 1)
        sizes = sum(i["size"] for i in doc["instructions"])
        self.assertEqual(sizes, doc["linkout"]["instruction_bytes"])
        self.assertEqual(doc["disassembly"]["text_bytes"], sizes)
        for i in doc["instructions"]:
            self.assertEqual(set(i), {"offset", "size", "bytes", "text", "symbol", "data",
                                      "relocations"})

    def test_text_listing_puts_the_verdict_above_labels_and_relocations(self):
        p = run(TOOL, "--disassemble", data("calls-gcc-rv32imac.o"))
        self.assertEqual(p.returncode, 1)
        lines = p.stdout.splitlines()
        self.assertRegex(lines[0], r"^Import: error: section \.qova\.stack\.rv: is missing")
        self.assertIn("00000018 <kernel_entry>:", lines)
        self.assertIn("00000000 <scale>:", lines)
        self.assertFalse([l for l in lines if re.match(r"^[0-9a-f]+ <\.L", l)])
        self.assertRegex(p.stdout, r"\n      44: 97 00 00 00   auipc ra, 0\n +00000044: "
                                   r"R_RISCV_CALL_PLT scale\n +00000044: R_RISCV_RELAX \*ABS\*\n")
        ok = run(TOOL, "--disassemble",
                 os.path.join(DATA, "..", "..", "examples", "sample_kernel", "saxpy.kx.elf"))
        self.assertEqual(ok.returncode, 0)
        self.assertEqual(ok.stdout.splitlines()[0], "Import: ok")

    def test_images_it_cannot_list(self):
        with tempfile.TemporaryDirectory() as work:
            not_elf = os.path.join(work, "not-elf.bin")
            with open(not_elf, "w") as f:
                f.write("this is not an ELF image")
            cases = [  # file, status, standard error, JSON disassembly error
                (not_elf, 1, "cannot disassemble: not an ELF image", "not an ELF image"),
                (TOOL, 1, r"cannot disassemble: not a RISC-V ELF image \(e_machine \d+\)",
                 "not a RISC-V ELF image"),
            ]
            for path, status, stderr, error in cases:
                with self.subTest(file=os.path.basename(path)):
                    p = run(TOOL, "--disassemble", path)
                    self.assertEqual(p.returncode, status)
                    self.assertRegex(p.stderr, stderr)
                    code, doc = inspect_json(path)
                    self.assertEqual(code, status)
                    self.assertRegex(doc["disassembly"]["error"], error)
                    self.assertEqual(doc["instructions"], [])

    def test_without_its_module_disassembly_exits_2_and_the_rest_runs(self):
        with tempfile.TemporaryDirectory() as work:
            os.makedirs(os.path.join(work, "bin"))
            tool = os.path.join(work, "bin", "kxc-inspect")
            shutil.copy2(TOOL, tool)  # no ../lib beside it: no module
            p = run(tool, "--disassemble", data("calls-gcc-rv32im.o"))
            self.assertEqual(p.returncode, 2)
            self.assertRegex(p.stderr, r"^kxc-inspect: cannot open the disassembler "
                                       r"libkxc_inspect_disasm\.so: ")
            self.assertEqual(p.stdout, "")
            self.assertEqual(run(tool, "--help").returncode, 0)

    def test_code_outside_text_is_named(self):
        sections = os.path.join(DATA, "riscv", "vadd-sections-rv32imac.o")
        _, doc = inspect_json(sections)
        self.assertEqual(doc["instructions"], [])
        self.assertIn("section .text.kernel_entry holds code that the import does not take",
                      doc["disassembly"]["notes"])

    def test_usage_errors(self):
        cases = [
            (["--mattr=+c", data("calls-gcc-rv32im.o")], "--mattr needs --disassemble"),
            (["--disassemble", "--mattr=m,c", data("calls-gcc-rv32im.o")],
             "--mattr takes features as \\+m,\\+c,-a"),
            (["--disassemble", "--mattr"], "--mattr needs a feature list"),
            (["--disassemble", "--read-list", data("calls-gcc-rv32im.o")],
             "--read-list takes no --disassemble"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                p = run(TOOL, *args)
                self.assertEqual(p.returncode, 2)
                self.assertRegex(p.stderr, message)


def hexbytes(text):
    return bytes.fromhex(text.replace(" ", ""))


ENTRY = ("kernel_entry", 0, fixtures.STT_FUNC, fixtures.STB_GLOBAL)


class Generated(unittest.TestCase):
    """Listings of objects the tests write byte by byte."""

    def setUp(self):
        self.work = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.work)

    def object(self, text, arch=None, symbols=(ENTRY,), relocations=()):
        return fixtures.write(os.path.join(self.work, "k.o"), hexbytes(text), arch, symbols,
                              relocations)

    def test_one_label_wins_at_an_offset(self):
        # addi a0, a0, 1; bnez a1, -4 (back to offset 0).
        code = "13 05 15 00  e3 9e 05 fe"
        f, n, l, g = fixtures.STT_FUNC, fixtures.STT_NOTYPE, fixtures.STB_LOCAL, fixtures.STB_GLOBAL
        cases = [  # symbols at offset 0, the one that names it
            ([("helper", 0, f, l), ("kernel_entry", 0, f, g), ("alias", 0, n, g)], "kernel_entry"),
            ([("alias", 0, n, g), ("kernel_entry", 0, f, g)], "kernel_entry"),
            ([("kernel_entry", 0, f, g), ("alias", 0, n, g)], "kernel_entry"),
            ([("helper", 0, f, l), ("kernel_entry", 0, f, g)], "kernel_entry"),
            ([("helper", 0, f, l), ("alias", 0, n, g)], "alias"),  # global before function
        ]
        for symbols, name in cases:
            with self.subTest(symbols=[s[0] for s in symbols]):
                path = self.object(code, "rv32i2p1", symbols)
                _, doc = inspect_json(path)
                got = [(i["symbol"], i["text"]) for i in doc["instructions"]]
                self.assertEqual(got, [(name, "addi a0, a0, 1"), (None, f"bnez a1, 0x0 <{name}>")])
                # One label line in the text listing, the same one.
                lines = run(TOOL, "--disassemble", path).stdout.splitlines()
                self.assertEqual([x for x in lines if x.startswith("00000000 <")],
                                 [f"00000000 <{name}>:"])

    def test_a_relocation_against_the_section_symbol(self):
        # The assembler's form for a local target: .text's section symbol plus an
        # addend; readelf names the symbol by its section.
        code = "13 05 15 00  e3 9e 05 fe  13 05 25 00"
        section = ("", 0, fixtures.STT_SECTION, fixtures.STB_LOCAL)
        r_riscv_branch = 16
        path = self.object(code, "rv32i2p1", [section, ENTRY], [(4, r_riscv_branch, "", 8)])
        _, doc = inspect_json(path)
        branch = doc["instructions"][1]
        self.assertEqual(branch["text"], "bnez a1, 0x8 <kernel_entry+0x8>")
        self.assertEqual(branch["relocations"], [{"offset": 4, "type": "R_RISCV_BRANCH",
                                                  "symbol": ".text", "addend": 8}])
        self.assertEqual([(r["offset"], r["type"], r["symbol"]) for r in branch["relocations"]],
                         readelf_relocations(path))
        self.assertIn("00000004: R_RISCV_BRANCH .text+0x8",
                      run(TOOL, "--disassemble", path).stdout)

    def test_undecodable_bytes_at_the_end_of_text(self):
        addi = (0, 4, "addi a0, a0, 1")
        cases = [  # .text, listing, warning
            ("13 05 15 00  ff ff ff ff  ff ff",
             [addi, (4, 4, ".word 0xffffffff"), (8, 2, ".2byte 0xffff")],
             "offset 0x4: 6 bytes do not decode as an instruction; shown as data"),
            # The first half of a 32-bit parcel, and a lone byte: no read past the end.
            ("13 05 15 00  ff ff", [addi, (4, 2, ".2byte 0xffff")],
             "offset 0x4: 2 bytes do not decode as an instruction; shown as data"),
            ("13 05 15 00  03", [addi, (4, 1, ".byte 0x3")],
             "offset 0x4: 1 byte does not decode as an instruction; shown as data"),
        ]
        for text, listing, warning in cases:
            with self.subTest(text=text):
                path = self.object(text, "rv32i2p1")
                _, doc = inspect_json(path)
                got = [(i["offset"], i["size"], i["text"]) for i in doc["instructions"]]
                self.assertEqual(got, listing)
                self.assertEqual(doc["disassembly"]["warnings"], [warning])
                self.assertEqual(sum(i["size"] for i in doc["instructions"]),
                                 doc["disassembly"]["text_bytes"])
                p = run(TOOL, "--disassemble", path)
                self.assertEqual(p.stdout.splitlines()[-1], "warning: " + warning)

    def test_a_long_listing_is_one_json_document(self):
        # Far more than one write's worth of JSON: 20,000 instructions.
        count = 20000
        path = self.object("13 05 15 00 " * count, "rv32i2p1")
        p = run(TOOL, "--disassemble", "--json", path)
        doc = json.loads(p.stdout)
        self.assertEqual(len(doc["instructions"]), count)
        self.assertEqual([i["offset"] for i in doc["instructions"]], list(range(0, 4 * count, 4)))
        self.assertEqual({i["text"] for i in doc["instructions"]}, {"addi a0, a0, 1"})
        self.assertEqual(doc["disassembly"]["text_bytes"], 4 * count)
        text = run(TOOL, "--disassemble", path).stdout.splitlines()
        self.assertEqual(sum(1 for x in text if x.endswith("addi a0, a0, 1")), count)
        self.assertEqual(text[-1], f"{4 * (count - 1):8x}: 13 05 15 00   addi a0, a0, 1")

    def test_encodings_that_crash_llvms_printer_are_shown_as_data(self):
        cases = [  # .text, arch, --mattr, {offset: text}, note
            ("7e 90", "rv32ec", None, {0: ".2byte 0x907e"},
             "offset 0x0: c.add x0, x31 is not given to LLVM"),
            ("7e 90", "rv32e1p9_c2p0", None, {0: ".2byte 0x907e"},
             "offset 0x0: c.add x0, x31 is not given to LLVM"),
            ("2e 95 42 80", "rv32e1p9_c2p0", None, {0: "add a0, a0, a1", 2: ".2byte 0x8042"},
             "offset 0x2: c.mv x0, x16 is not given to LLVM"),
            ("7e 90", None, "+e,+c", {0: ".2byte 0x907e"}, "offset 0x0: c.add x0, x31"),
            # Without +e they are hints LLVM prints.
            ("7e 90", "rv32ic", None, {0: "c.add zero, t6"}, None),
        ]
        for text, arch, override, expected, note in cases:
            with self.subTest(text=text, arch=arch, mattr=override):
                path = self.object(text, arch)
                extra = ["--mattr=" + override] if override else []
                status, doc = inspect_json(path, *extra)
                self.assertEqual(status, 1)  # the import refuses it; no signal
                got = by_offset(doc)
                self.assertEqual({o: got[o]["text"] for o in expected}, expected)
                notes = [n for n in doc["disassembly"]["notes"] if "not given to LLVM" in n]
                if note is None:
                    self.assertEqual(notes, [])
                else:
                    self.assertEqual(len(notes), 1, notes)
                    self.assertIn(note, notes[0])
                    self.assertTrue(got[int(note.split()[1][2:-1], 16)]["data"])
                    # llvm-objdump crashes on the parcel alone.
                    at = int(note.split()[1][2:-1], 16)
                    alone = fixtures.write(os.path.join(self.work, "alone.o"),
                                           hexbytes(text)[at:at + 2], arch, [ENTRY])
                    crash = run("llvm-objdump", "-d", "--mattr=+e,+c", alone)
                    self.assertNotEqual(crash.returncode, 0)
                p = run(TOOL, "--disassemble", *extra, path)
                self.assertEqual(p.returncode, 1)
                if note:
                    self.assertIn("note: " + notes[0], p.stdout.splitlines())

    def test_arch_strings_are_read_by_the_psabi_grammar(self):
        cases = [  # arch, features, note
            ("rv32ic_reserve-x31", "+m,+a,+c", 'Tag_RISCV_arch "rv32ic_reserve-x31" is not an '
             "arch string: decoded as rv32imac"),
            ("rv32e1p9_c2p0", "+e,+c", None),
            ("rv32i2p1_m2p0_zicsr2p0", "+m,+zicsr", None),
        ]
        for arch, features, note in cases:
            with self.subTest(arch=arch):
                _, doc = inspect_json(self.object("7e 90", arch))
                self.assertEqual(doc["disassembly"]["features"], features)
                if note:
                    self.assertIn(note, doc["disassembly"]["notes"])

    def test_mapping_symbols_mark_data_and_code(self):
        code = "13 05 15 00  00 00 00 00  ff ff ff ff  34 12  13 05 25 00"
        d, x = fixtures.STT_NOTYPE, fixtures.STB_LOCAL
        expected = [(0, 4, "addi a0, a0, 1", False), (4, 4, ".word 0x00000000", True),
                    (8, 4, ".word 0xffffffff", True), (12, 2, ".2byte 0x1234", True),
                    (14, 4, "addi a0, a0, 2", False)]
        cases = [  # symbols
            [("$d", 4, d, x), ("$x", 14, d, x)],
            [("$d.1", 4, d, x), ("$x.7", 14, d, x)],
            [("$d", 4, d, x), ("$x", 8, d, x), ("$d", 8, d, x), ("$xrv32i2p1", 14, d, x)],
        ]
        for symbols in cases:
            with self.subTest(symbols=[n for n, *_ in symbols]):
                path = self.object(code, "rv32i2p1", [ENTRY] + symbols)
                _, doc = inspect_json(path)
                got = [(i["offset"], i["size"], i["text"], i["data"]) for i in doc["instructions"]]
                self.assertEqual(got, expected)
                # Marked data is not undecodable code.
                self.assertEqual(doc["disassembly"]["warnings"], [])
        # GNU objdump honours $d and $x alike: offsets, sizes and bytes.
        path = self.object(code, "rv32i2p1", [ENTRY] + cases[0])
        _, doc = inspect_json(path)
        self.assertEqual([(i["offset"], i["size"], i["bytes"]) for i in doc["instructions"]],
                         gnu_listing(path))

    def test_an_undecodable_32_bit_parcel_is_one_word(self):
        path = self.object("13 05 15 00  ff ff ff ff  1f 00 00 00  13 05 25 00", "rv32i2p1")
        _, doc = inspect_json(path)
        got = [(i["offset"], i["size"], i["text"]) for i in doc["instructions"]]
        self.assertEqual(got, [(0, 4, "addi a0, a0, 1"), (4, 4, ".word 0xffffffff"),
                               (8, 4, ".word 0x0000001f"), (12, 4, "addi a0, a0, 2")])
        self.assertEqual(doc["disassembly"]["warnings"],
                         ["offset 0x4: 8 bytes do not decode as an instruction; shown as data"])
        # llvm-objdump shows each as one 4-byte unit too.
        theirs, _ = llvm_listing(path)
        self.assertEqual([o for o, _, _ in theirs], [o for o, _, _ in got])

    def test_an_understated_arch_is_named(self):
        mul, c_add, ret = "b3 05 b5 02", "2e 95", "67 80 00 00"
        cases = [  # .text, arch, --mattr, note or None
            (c_add + " " + ret, "rv32i2p0", None, "decodes with +c: the attribute names rv32i only"),
            (mul + " " + c_add + " " + ret, "rv32i2p0", None,
             "decodes with +c, +m: the attribute names rv32i only"),
            (mul + " " + c_add + " " + ret, "rv32i2p0_m2p0", None,
             "decodes with +c: the attribute names rv32im only"),
            (mul + " " + c_add + " " + ret, "rv32i2p0_m2p0_c2p0", None, None),
            (mul + " " + c_add + " " + ret, "rv32i2p0", "+m", None),  # the user chose
            ("00 00 " + ret, "rv32i2p0", None, None),  # c.unimp says nothing
        ]
        for text, arch, override, note in cases:
            with self.subTest(arch=arch, text=text, mattr=override):
                extra = ["--mattr=" + override] if override else []
                path = self.object(text, arch)
                _, doc = inspect_json(path, *extra)
                notes = [n for n in doc["disassembly"]["notes"] if n.startswith("decodes with")]
                self.assertEqual(notes, [note] if note else [])
                p = run(TOOL, "--disassemble", *extra, path)
                if note:
                    self.assertIn("note: " + note, p.stdout.splitlines())

    def test_gccs_data_in_text_against_gnu_objdump(self):
        gcc = shutil.which("riscv64-unknown-elf-gcc")
        if gcc is None:
            self.skipTest("riscv64-unknown-elf-gcc is not installed (Debian gcc-riscv64-unknown-elf)")
        with tempfile.TemporaryDirectory() as work:
            source = os.path.join(work, "table.c")
            with open(source, "w") as f:
                f.write("int kernel_entry(int x) {\n"
                        "  __asm__ volatile(\".word 0\\n.word 0xffffffff\\n.2byte 0x1234\\n\");\n"
                        "  return x * 3;\n}\n")
            obj = os.path.join(work, "table.o")
            built = run(gcc, "-march=rv32imac", "-mabi=ilp32", "-O2", "-c", source, "-o", obj)
            self.assertEqual(built.returncode, 0, built.stderr)
            _, doc = inspect_json(obj)
            got = [(i["offset"], i["size"], i["bytes"]) for i in doc["instructions"]]
            self.assertEqual(got, gnu_listing(obj))
            self.assertEqual([i["text"] for i in doc["instructions"][:3]],
                             [".word 0x00000000", ".word 0xffffffff", ".2byte 0x1234"])
            self.assertEqual(doc["disassembly"]["warnings"], [])


def oracles(folder, name):
    test = type("Oracles", (Oracles,), {"path": os.path.join(DATA, folder, name)})
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(test())
    if not result.wasSuccessful():
        tool_cases.fail(f"{len(result.failures) + len(result.errors)} oracle checks failed (above)")


SOURCE_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")
for _folder, _name in kernels(SOURCE_DATA):
    tool_cases.add(f"oracles.{_name}", oracles, _folder, _name)
tool_cases.add_unittest("listing", Listing)
tool_cases.add_unittest("generated", Generated)

if __name__ == "__main__":
    tool_cases.main(globals(), "TOOL DATA")
