"""Small RISC-V relocatable objects with hand-made DWARF 4, for the
debug-information tests: hostile shapes (one string shared by many DIEs,
links to other files, compressed sections that inflate to a gibibyte, tens
of thousands of functions) cost a few lines each. No relocations: every
reference is an offset the generator knows."""
import struct
import zlib

TAG = dict(compile_unit=0x11, subprogram=0x2e, formal_parameter=0x05, base_type=0x24,
           pointer_type=0x0f, subroutine_type=0x15, unspecified_parameters=0x18,
           namespace=0x39, structure_type=0x13, array_type=0x01, subrange_type=0x21,
           typedef=0x16, skeleton_unit=0x4a)
AT = dict(name=0x03, byte_size=0x0b, language=0x13, low_pc=0x11, high_pc=0x12, count=0x37,
          prototyped=0x27, declaration=0x3c, encoding=0x3e, external=0x3f,
          type=0x49, linkage_name=0x6e, dwo_name=0x76, GNU_vector=0x2107, GNU_dwo_name=0x2130)
FORM = dict(addr=0x01, data2=0x05, data4=0x06, string=0x08, data1=0x0b, strp=0x0e, udata=0x0f,
            ref4=0x13, flag_present=0x19, strp_sup=0x1d, GNU_strp_alt=0x1f21)
DW_LANG_C99, DW_LANG_C_plus_plus = 0x0c, 0x04
DW_ATE_float, DW_ATE_signed, DW_ATE_unsigned = 0x04, 0x05, 0x08
SHF_ALLOC, SHF_EXECINSTR, SHF_COMPRESSED = 0x2, 0x4, 0x800


def uleb(v):
    out = bytearray()
    while True:
        b = v & 0x7f
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


class Dwarf:
    """One DWARF 4 compile unit, built DIE by DIE. Equal strings share one
    .debug_str entry; ref4 values are labels, resolved at the end."""

    def __init__(self):
        self.codes = {}
        self.abbrev = bytearray()
        self.info = bytearray(11)  # the unit header, filled by sections()
        self.str = bytearray(b'\0')
        self.strings = {}
        self.labels = {}
        self.refs = []

    def string(self, text):
        if text not in self.strings:
            self.strings[text] = len(self.str)
            self.str += text + b'\0'
        return self.strings[text]

    def die(self, tag, attrs=(), children=False, label=None):
        """attrs: (attribute, form, value) by name; strp takes the bytes."""
        key = (tag, children, tuple((a, f) for a, f, _ in attrs))
        if key not in self.codes:
            code = self.codes[key] = len(self.codes) + 1
            self.abbrev += uleb(code) + uleb(TAG[tag]) + bytes([1 if children else 0])
            for a, f, _ in attrs:
                self.abbrev += uleb(AT[a]) + uleb(FORM[f])
            self.abbrev += b'\0\0'
        if label is not None:
            self.labels[label] = len(self.info)
        self.info += uleb(self.codes[key])
        for _, form, value in attrs:
            if form == 'strp':
                self.info += struct.pack('<I', self.string(value))
            elif form in ('GNU_strp_alt', 'strp_sup', 'data4', 'addr'):
                self.info += struct.pack('<I', value)
            elif form == 'data1':
                self.info += bytes([value])
            elif form == 'data2':
                self.info += struct.pack('<H', value)
            elif form == 'udata':
                self.info += uleb(value)
            elif form == 'string':
                self.info += value + b'\0'
            elif form == 'ref4':
                self.refs.append((len(self.info), value))
                self.info += b'\0\0\0\0'
        return self

    def end(self):
        self.info += b'\0'
        return self

    def sections(self):
        info = bytearray(self.info)
        struct.pack_into('<IHIB', info, 0, len(info) - 4, 4, 0, 4)
        for at, label in self.refs:
            struct.pack_into('<I', info, at, self.labels[label])
        return {'.debug_abbrev': bytes(self.abbrev) + b'\0', '.debug_info': bytes(info),
                '.debug_str': bytes(self.str)}


def base_types(d):
    """int, float and unsigned char, labelled by their names."""
    d.die('base_type', [('name', 'strp', b'int'), ('encoding', 'data1', DW_ATE_signed),
                        ('byte_size', 'data1', 4)], label='int')
    d.die('base_type', [('name', 'strp', b'float'), ('encoding', 'data1', DW_ATE_float),
                        ('byte_size', 'data1', 4)], label='float')
    d.die('pointer_type', [('byte_size', 'data1', 4), ('type', 'ref4', 'float')], label='float*')
    return d


def function(d, name, params=(), low_pc=0, extra=(), variadic=False):
    """A function with code: params are (name bytes or None, type label)."""
    attrs = [('name', 'strp', name), ('low_pc', 'addr', low_pc), ('high_pc', 'data4', 4),
             ('external', 'flag_present', None)] + list(extra)
    d.die('subprogram', attrs, children=True)
    for pname, ptype in params:
        a = [('type', 'ref4', ptype)]
        if pname is not None:
            a.insert(0, ('name', 'strp', pname))
        d.die('formal_parameter', a)
    if variadic:
        d.die('unspecified_parameters')
    return d.end()


def compressed(data, size=None, gnu=False):
    """data deflated with the header of SHF_COMPRESSED (ELF32) or, for gnu,
    of a .zdebug section; size, when given, is what the header claims."""
    size = len(data) if size is None else size
    header = b'ZLIB' + struct.pack('>Q', size) if gnu else struct.pack('<III', 1, size, 1)
    return header + zlib.compress(data)


def zeros_bomb(size, gnu=False):
    """size zero bytes (a multiple of 1 MiB) deflated, a gibibyte to a
    megabyte: after a full flush each MiB deflates to the same block, so
    one block is repeated; zeros keep Adler-32's sum at 1."""
    chunk = bytes(1 << 20)
    z = zlib.compressobj(6, zlib.DEFLATED, -15)
    first = z.compress(chunk) + z.flush(zlib.Z_FULL_FLUSH)
    block = z.compress(chunk) + z.flush(zlib.Z_FULL_FLUSH)
    body = first + block * (size // len(chunk) - 1) + z.flush()
    adler = (size % 65521) << 16 | 1
    header = b'ZLIB' + struct.pack('>Q', size) if gnu else struct.pack('<III', 1, size, 1)
    return header + b'\x78\x9c' + body + struct.pack('>I', adler)


def elf(debug, symbols=(('kernel_entry', 0),), text=b'\x13\0\0\0\x67\x80\0\0', extra=(),
        flags=None):
    """An ELF32 RISC-V relocatable object: .text, the sections of debug (a
    name -> bytes map), extra (name, bytes, sh_flags) sections, and global
    function symbols (name, offset in .text). flags gives sh_flags by
    section name (SHF_COMPRESSED for a compressed one)."""
    flags = flags or {}
    secs = [('.text', 1, SHF_ALLOC | SHF_EXECINSTR, text)]
    secs += [(n, 1, flags.get(n, 0), b) for n, b in debug.items()]
    secs += [(n, 1, f, b) for n, b, f in extra]
    strtab = bytearray(b'\0')
    symtab = bytearray(16)
    for name, value in symbols:
        symtab += struct.pack('<IIIBBH', len(strtab), value, 4, 0x12, 0, 1)
        strtab += name.encode() + b'\0'
    n = len(secs)
    secs += [('.symtab', 2, 0, bytes(symtab)), ('.strtab', 3, 0, bytes(strtab))]
    names = bytearray(b'\0')
    offsets = []
    for s in secs + [('.shstrtab',)]:
        offsets.append(len(names))
        names += s[0].encode() + b'\0'
    secs.append(('.shstrtab', 3, 0, bytes(names)))
    body = bytearray()
    headers = [bytes(40)]
    index = {sec[0]: i + 1 for i, sec in enumerate(secs)}
    for i, (name, kind, f, data) in enumerate(secs):
        body += bytes(-len(body) % 4)
        link, info, entsize = (n + 2, 1, 16) if kind == 2 else (0, 0, 0)
        if name.startswith('.rela') and name[5:] in index:  # relocations of that section
            kind, link, info, entsize = 4, n + 1, index[name[5:]], 12
        headers.append(struct.pack('<10I', offsets[i], kind, f, 0, 52 + len(body), len(data), link,
                                   info, 4 if f & SHF_COMPRESSED == 0 else 1, entsize))
        body += data
    body += bytes(-len(body) % 4)
    ident = b'\x7fELF\x01\x01\x01' + bytes(9)
    header = ident + struct.pack('<HHIIIIIHHHHHH', 1, 243, 1, 0, 0, 52 + len(body), 0, 52, 0, 0,
                                 40, len(secs) + 1, len(secs))
    return header + bytes(body) + b''.join(headers)


def entry_kernel(params=(('in', 'float*'), ('n', 'int')), variadic=False, extra_attrs=()):
    """kernel_entry(float *in, int n) at offset 0 of .text, as sections."""
    d = unit(Dwarf())
    names = [(p[0].encode() if isinstance(p[0], str) else p[0], p[1]) for p in params]
    function(d, b'kernel_entry', names, extra=[('prototyped', 'flag_present', None)] +
             list(extra_attrs), variadic=variadic)
    return d.end()


def unit(d, language=DW_LANG_C99):
    """Opens the compile unit and adds the base types; close it with end()."""
    d.die('compile_unit', [('name', 'strp', b'k.c'), ('language', 'data1', language)],
          children=True)
    return base_types(d)
