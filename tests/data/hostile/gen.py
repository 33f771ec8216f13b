# Writes the hostile kernels of the inspector's tests into the current folder:
#   cd tests/data/hostile && python3 gen.py
import struct
def elf32(secs, etype=2, shentsize=40):
    # secs: (name, type, flags, data, size or None); section 0 and .shstrtab are added
    secs = [(b'', 0, 0, b'', 0)] + list(secs)
    names = b'\0'; offs = []
    for s in secs[1:]: offs.append(len(names)); names += s[0] + b'\0'
    offs.append(len(names)); names += b'.shstrtab\0'
    secs.append((b'.shstrtab', 3, 0, names, None))
    body = b''; hdrs = [b'\0' * shentsize]
    for i, (n, t, f, d, sz) in enumerate(secs[1:]):
        off = 52 + len(body)
        if t != 8: body += d
        h = struct.pack('<IIIIIIIIII', offs[i], t, f, 0, off, len(d) if sz is None else sz, 0, 0, 1, 0)
        hdrs.append(h + b'\0' * (shentsize - 40))
    body += b'\0' * (-len(body) % 4)
    ident = b'\x7fELF\x01\x01\x01' + b'\0' * 9
    hdr = ident + struct.pack('<HHIIIIIHHHHHH', etype, 243, 1, 0, 0, 52 + len(body), 0, 52, 0, 0,
                              shentsize, len(secs), len(secs) - 1)
    return hdr + body + b''.join(hdrs)
def psabi(items):
    ff = b'\x01' + struct.pack('<I', len(items) + 5) + items
    return b'A' + struct.pack('<I', 10 + len(ff)) + b'riscv\0' + ff
ARCH = b'\x04\x10\x05rv32i2p0_m2p0_a2p0_f2p0_c2p0\x00'
TAGS = b'\x7a\x26\x7b\x00\x79\x80\xa0\x80\x10'       # 122=0x26, 123=0, 121=0x2001000
def kernel(attr, stack=b'2048\n', extra=(), text=True, first=()):
    s = list(first)
    if text: s.append((b'.text', 1, 6, b'\x13\0\0\0' * 4, None))
    s += [(b'.qova.stack.rv', 1, 0, stack, None), (b'.qova.stack.vcu', 1, 0, b'640\n', None),
          (b'.qova.stack.vpu', 1, 0, b'256\n', None), (b'.qova.kernel.info', 1, 0, b'f32p,u32\n', None),
          (b'.riscv.attributes', 0x70000003, 0, attr, None)]
    return elf32(s + list(extra))
W = lambda n, d: open(n, 'wb').write(d)
good = psabi(ARCH + TAGS)
W('misaligned.elf', kernel(psabi(b'\x7a\x26')))
W('stack-escape.elf', kernel(good, stack=b'12\x1b[31mRED\nwarning: forged line\n'))
W('null-text.elf', kernel(good, first=[(b'.text', 0, 0, b'', 0)]))
W('null-attr.elf', kernel(good, first=[(b'.riscv.attributes', 0, 0, psabi(ARCH), None)]))
W('bad-table.elf', kernel(good)[:-30])
# same kernel, no .text, code in .kcode, section headers padded to 48 bytes
W('shentsize48.elf', elf32([(b'.kcode', 1, 6, b'\x13\0\0\0', None), (b'.qova.stack.rv', 1, 0, b'2048\n', None),
    (b'.qova.stack.vcu', 1, 0, b'640\n', None), (b'.qova.stack.vpu', 1, 0, b'256\n', None),
    (b'.qova.kernel.info', 1, 0, b'f32p,u32\n', None), (b'.riscv.attributes', 0x70000003, 0, good, None)],
    shentsize=48))
