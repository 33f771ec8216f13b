"""Small RISC-V ELF32 relocatable objects for the disassembler's tests,
written byte by byte: a .text of given bytes, an optional Tag_RISCV_arch
symbols (function labels, $d/$x mapping symbols, the section symbol of
.text) and relocations of .text."""
import struct

STT_NOTYPE, STT_FUNC, STT_SECTION = 0, 2, 3
STB_LOCAL, STB_GLOBAL = 0, 1


def _attributes(arch):
    attrs = b"\x05" + arch.encode() + b"\0"  # Tag_RISCV_arch, NTBS
    file_sub = b"\x01" + struct.pack("<I", 5 + len(attrs)) + attrs
    vendor = b"riscv\0" + file_sub
    return b"A" + struct.pack("<I", 4 + len(vendor)) + vendor


def object_bytes(text, arch=None, symbols=(), relocations=(), extra=()):
    """symbols: (name, offset in .text, type, bind); locals first as ELF wants (a
    section symbol has the name ""). relocations: (offset, type, symbol name, addend)
    in a .rela.text. extra: (name, type, flags, bytes) sections after .text."""
    strtab = b"\0"
    syms = [struct.pack("<IIIBBH", 0, 0, 0, 0, 0, 0)]
    ordered = sorted(symbols, key=lambda s: s[3] != STB_LOCAL)
    for name, value, kind, bind in ordered:
        syms.append(struct.pack("<IIIBBH", len(strtab) if name else 0, value, 0,
                                (bind << 4) | kind, 0, 1))
        if name:
            strtab += name.encode() + b"\0"
    first_global = 1 + sum(1 for s in ordered if s[3] == STB_LOCAL)
    sections = [(".text", 1, 6, text, 0, 0, 4, 0)]  # PROGBITS, ALLOC|EXECINSTR
    sections += [(name, kind, flags, data, 0, 0, 4, 0) for name, kind, flags, data in extra]
    if arch is not None:
        sections.append((".riscv.attributes", 0x70000003, 0, _attributes(arch), 0, 0, 1, 0))
    symtab_index = len(sections) + 1 + (1 if relocations else 0)
    if relocations:
        index = {s[0]: i + 1 for i, s in enumerate(ordered)}
        rela = b"".join(struct.pack("<IIi", offset, (index[name] << 8) | kind, addend)
                        for offset, kind, name, addend in relocations)
        sections.append((".rela.text", 4, 0x40, rela, symtab_index, 1, 4, 12))  # INFO_LINK
    sections.append((".symtab", 2, 0, b"".join(syms), symtab_index + 1, first_global, 4, 16))
    sections.append((".strtab", 3, 0, strtab, 0, 0, 1, 0))
    shstrtab = b"\0"
    names = []
    for s in sections + [(".shstrtab",)]:
        names.append(len(shstrtab))
        shstrtab += s[0].encode() + b"\0"
    sections.append((".shstrtab", 3, 0, shstrtab, 0, 0, 1, 0))
    body, offsets = b"", []
    for s in sections:
        while (52 + len(body)) % 4:
            body += b"\0"
        offsets.append(52 + len(body))
        body += s[3]
    while (52 + len(body)) % 4:
        body += b"\0"
    shoff = 52 + len(body)
    ident = b"\x7fELF\x01\x01\x01" + b"\0" * 9
    header = ident + struct.pack("<HHIIIIIHHHHHH", 1, 243, 1, 0, 0, shoff, 0, 52, 0, 0, 40,
                                 len(sections) + 1, len(sections))
    table = b"\0" * 40
    for i, s in enumerate(sections):
        name, kind, flags, data, link, info, align, entsize = s
        table += struct.pack("<IIIIIIIIII", names[i], kind, flags, 0, offsets[i], len(data), link,
                             info, align, entsize)
    return header + body + table


def write(path, text, arch=None, symbols=(), relocations=()):
    with open(path, "wb") as f:
        f.write(object_bytes(text, arch, symbols, relocations))
    return path
