"""Hostile names through every text the tools print: symbol, section, DWARF
and relocation names from a generated object, and values given on the
command line. No raw control byte (C0 but the line break, DEL, C1 raw or as
UTF-8) and no ill-formed UTF-8 may reach standard output or error; each name
shows escaped; valid non-ASCII UTF-8 passes as it is; JSON parses.

usage: escape_cases.py --list | --case NAME --work DIR INSPECT PACK [RUN]"""
import json
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import dwarf_fixtures as df  # noqa: E402
import tool_cases  # noqa: E402

INSPECT = PACK = WORK = ""
EXTRA_ARGS = []

# Each hostile piece with what its escaped form shows.
HOSTILE = [
    (b'\x1b[31m', b'\\x1b[31m'),
    (b'\r', b'\\r'),
    (b'\nkxc-pack: wrote forged', b'\\nkxc-pack: wrote forged'),
    (b'\x07', b'\\x07'),
    (b'\x7f', b'\\x7f'),
    (b'\xc2\x85', b'\\xc2\\x85'),  # U+0085, a C1 control
    (b'\x85', b'\\x85'),  # the same as a raw byte
    (b'\xc0\x8a', b'\\xc0\\x8a'),  # an overlong line break
    (b'\xe2\x82', b'\\xe2\\x82'),  # a truncated sequence
    (b'\t', b'\\t'),
]
VALID = b'donn\xc3\xa9es_\xe6\x97\xa5'  # printable UTF-8: passes as it is


def hostile_names(prefix):
    """(raw, escaped) names, each unique by its number."""
    return [(prefix + b'%d_' % i + raw, prefix + b'%d_' % i + shown)
            for i, (raw, shown) in enumerate(HOSTILE)]


class Raw(str):
    """A name the fixtures encode to the given bytes, not to UTF-8."""

    def __new__(cls, raw):
        s = str.__new__(cls, raw.decode('latin-1'))
        s.raw = raw
        return s

    def encode(self, *args):
        return self.raw


class RawBytes(bytes):
    def encode(self, *args):
        return bytes(self)


FAILURES = []


def check_output(what, data, expect_shown=(), expect_raw=(), document=False):
    """data must hold no control but the line break (and the listing's
    tabs) and be well-formed UTF-8 with no C1 control."""
    allowed = {0x0a, 0x09}
    bad = [b for b in data if (b < 0x20 and b not in allowed) or b == 0x7f]
    if bad:
        FAILURES.append('%s: raw control bytes %r in %r' % (what, sorted(set(bad)), data[:2000]))
    try:
        text = data.decode('utf-8')
        if re.search('[\x80-\x9f]', text):
            FAILURES.append('%s: a C1 control in %r' % (what, data[:2000]))
    except UnicodeDecodeError as e:
        FAILURES.append('%s: ill-formed UTF-8 (%s) in %r' % (what, e, data[:2000]))
    for shown in expect_shown:
        if shown not in data:
            FAILURES.append('%s: %r not shown in %r' % (what, shown, data[:3000]))
    for raw in expect_raw:
        if raw not in data:
            FAILURES.append('%s: %r not passed as it is in %r' % (what, raw, data[:3000]))
    if not document and re.search(rb'\\\\(x[0-9a-f]{2}|[nrt])', data):
        FAILURES.append('%s: escaped twice in %r' % (what, data[:2000]))
    forged = [line for line in data.split(b'\n') if b'forged' in line and
              (line.startswith(b'kxc-pack: wrote forged') or line.startswith(b'forged'))]
    if forged:
        FAILURES.append('%s: a forged line %r' % (what, forged))


def check_json(what, data, status):
    if not data and status == 2:
        return  # a usage error writes no document
    try:
        document = json.loads(data.decode('utf-8'))
    except (UnicodeDecodeError, ValueError) as e:
        FAILURES.append('%s: not a JSON document (%s): %r' % (what, e, data[:2000]))
        return
    # Messages inside hold names escaped once, as the text output does.
    for text in strings(document):
        if re.search(r'\\\\(x[0-9a-f]{2}|[nrt])', text):
            FAILURES.append('%s: escaped twice in the document: %r' % (what, text[:500]))


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for v in value:
            yield from strings(v)
    elif isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from strings(v)


def run(what, argv, json_out=False, shown=(), raw=(), **kw):
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, **kw)
    if p.returncode < 0 or p.returncode > 2:
        FAILURES.append('%s: died (%d): %r' % (what, p.returncode, p.stderr[:2000]))
    both = p.stdout + p.stderr
    check_output(what, p.stderr if json_out else both, shown if not json_out else (),
                 raw if not json_out else ())
    if json_out:
        # The document holds the names too: as \\u escapes, U+FFFD for
        # bytes that are not UTF-8, never a raw control.
        check_output(what + ' (document)', p.stdout, document=True)
        check_json(what, p.stdout, p.returncode)
    return p


def hostile_object(work):
    """An object whose symbols (labels and a relocation's symbol), a code
    section's and another section's names and the DWARF function and
    parameter names are hostile; kernel_entry has debug information too."""
    syms = hostile_names(b'sym')
    dwarf = hostile_names(b'fn')
    params = hostile_names(b'p')
    secs = hostile_names(b'.sec')
    d = df.unit(df.Dwarf())
    df.function(d, b'kernel_entry', [(params[i][0], 'int') for i in range(len(params))],
                extra=[('prototyped', 'flag_present', None)])
    for i, (name, _) in enumerate(dwarf):
        # Variadic: a signature derived from one is refused, naming it.
        df.function(d, name + b'_' + VALID, [(b'x', 'int')], low_pc=4 * (i + 1), variadic=True)
    d.end()
    count = 1 + len(syms)
    text = b'\x13\0\0\0' * count + b'\x67\x80\0\0'
    symbols = [('kernel_entry', 0)] + [(RawBytes(n + b'_' + VALID), 4 * (i + 1))
                                       for i, (n, _) in enumerate(syms)]
    # One R_RISCV_32 per hostile symbol (symbol index i + 2: null, then
    # kernel_entry), so the listing names each relocation's symbol.
    rela = b''.join(struct.pack('<IIi', 4 * (i + 1), ((i + 2) << 8) | 1, 0)
                    for i in range(len(syms)))
    extra = [('.rela.text', rela, 0)]
    for i, (name, _) in enumerate(secs):
        flags = df.SHF_ALLOC | df.SHF_EXECINSTR if i % 2 == 0 else df.SHF_ALLOC
        extra.append((Raw(name), b'\x13\0\0\0', flags))
    path = os.path.join(work, 'hostile.o')
    with open(path, 'wb') as f:
        f.write(df.elf(d.sections(), symbols=symbols, text=text, extra=extra))
    return path, syms, dwarf, params, secs


def case_inspect_file_names(work, inspect, pack, _run):
    path, syms, dwarf, params, secs = hostile_object(work)
    sym_shown = [s for _, s in syms]
    run('kxc-inspect', [inspect, path])
    run('kxc-inspect --check', [inspect, '--check', path], shown=[s for _, s in secs])
    run('kxc-inspect --check --entry nothing', [inspect, '--check', '--entry', 'nothing', path],
        shown=[s for _, s in dwarf], raw=[VALID])
    run('kxc-inspect --json', [inspect, '--json', path], json_out=True)
    run('kxc-inspect --check --json', [inspect, '--check', '--json', path], json_out=True)
    run('kxc-inspect --disassemble', [inspect, '--disassemble', path], shown=sym_shown,
        raw=[VALID])
    run('kxc-inspect --disassemble --json', [inspect, '--disassemble', '--json', path],
        json_out=True)


def case_pack_file_names(work, inspect, pack, _run):
    path, syms, dwarf, params, secs = hostile_object(work)
    out = os.path.join(work, 'out.kx.elf')
    base = [pack, path, '-o', out, '--stacks', '64,64,64']
    # A signature that disagrees with the debug information names the
    # parameters; an entry that is not there lists the functions with code.
    run('kxc-pack --signature', base + ['--signature', 'u32'], shown=[params[0][1]])
    run('kxc-pack --entry missing', base + ['--entry', 'missing', '--signature', 'u32'],
        shown=[dwarf[0][1]], raw=[VALID])
    run('kxc-pack --signature-from-debug-info', base + ['--signature-from-debug-info'])
    for i, (name, shown) in enumerate(dwarf):
        run('kxc-pack --signature-from-debug-info --entry %d' % i,
            base + ['--signature-from-debug-info', '--entry', name + b'_' + VALID],
            shown=[shown + b'_' + VALID + b' is variadic'])
    for i, (name, shown) in enumerate(syms):
        run('kxc-pack --entry symbol %d' % i,
            base + ['--entry', name + b'_' + VALID, '--signature', 'u32'])


def case_pack_command_line(work, inspect, pack, _run):
    src = os.path.join(work, 'plain.o')
    with open(src, 'wb') as f:
        f.write(df.elf(df.entry_kernel().sections()))
    for i, (name, shown) in enumerate(hostile_names(b'v')):
        out = os.path.join(work.encode(), b'o' + name + VALID + b'.kx.elf')
        ok = [pack, src, '-o', out, '--stacks', '64,64,64', '--signature', 'f32p,u32']
        p = run('kxc-pack -o %d' % i, ok, shown=[shown + VALID])
        wrote = [line for line in (p.stdout + p.stderr).split(b'\n')
                 if line.startswith(b'kxc-pack: wrote')]
        if p.returncode == 0 and len(wrote) != 1:
            FAILURES.append('kxc-pack -o %d: %d "wrote" lines' % (i, len(wrote)))
        if os.path.exists(out):
            os.unlink(out)
        good = os.path.join(work, 'good.kx.elf')
        common = [pack, src, '-o', good]
        for what, extra in [
                ('--entry', ['--stacks', '64,64,64', '--signature', 'u32', '--entry', name]),
                ('--stacks', ['--stacks', b'64,' + name + b',64', '--signature', 'u32']),
                ('--stacks value', ['--stacks', name, '--signature', 'u32']),
                ('--flags', ['--stacks', '64,64,64', '--signature', 'u32', '--flags', name]),
                ('--signature', ['--stacks', '64,64,64', '--signature', name]),
                ('--map-data', ['--stacks', '64,64,64', '--signature', 'u32', '--map-data',
                                os.path.join(work.encode(), name)]),
                ('unknown option', ['--stacks', '64,64,64', b'--' + name]),
                ('unknown =option', ['--stacks', '64,64,64', b'--x' + name + b'=1']),
                ('input', [b'--stacks', b'64,64,64', b'--signature', b'u32', b'in2' + name])]:
            run('kxc-pack %s %d' % (what, i), common + extra)
        if os.path.exists(os.path.join(work, 'good.kx.elf')):
            os.unlink(os.path.join(work, 'good.kx.elf'))


def case_inspect_command_line(work, inspect, pack, _run):
    src = os.path.join(work, 'plain.o')
    with open(src, 'wb') as f:
        f.write(df.elf(df.entry_kernel().sections()))
    kernel = os.path.join(work, 'plain.kx.elf')
    subprocess.run([pack, src, '-o', kernel, '--stacks', '64,64,64', '--signature', 'f32p,u32'],
                   check=True, stdout=subprocess.DEVNULL)
    for i, (name, shown) in enumerate(hostile_names(b'v')):
        folder = os.path.join(work.encode(), b'no' + name)
        for what, argv, json_out in [
                ('--save-list', [inspect, '--save-list', os.path.join(folder, b'l'), kernel],
                 False),
                ('--save-list --json', [inspect, '--json', '--save-list',
                                        os.path.join(folder, b'l'), kernel], True),
                ('--read-list', [inspect, '--read-list', os.path.join(folder, b'l')], False),
                ('kernel file', [inspect, os.path.join(folder, b'k')], False),
                ('kernel file --json', [inspect, '--json', os.path.join(folder, b'k')], True),
                ('--entry', [inspect, '--check', '--entry', name, kernel], False),
                ('--entry --json', [inspect, '--check', '--json', '--entry', name, kernel], True),
                ('--mattr', [inspect, '--disassemble', '--mattr', b'+m,' + name, kernel], False),
                ('--mattr=', [inspect, '--disassemble', b'--mattr=' + name, kernel], False),
                ('unknown option', [inspect, b'--' + name, kernel], False)]:
            run('kxc-inspect %s %d' % (what, i), argv, json_out=json_out)


def case_run_command_line(work, inspect, pack, kxc_run):
    if not kxc_run:
        raise tool_cases.Skip('kxc-run not built: nothing to check')
    src = os.path.join(work, 'plain.o')
    with open(src, 'wb') as f:
        f.write(df.elf(df.entry_kernel().sections()))
    kernel = os.path.join(work, 'plain.kx.elf')
    subprocess.run([pack, src, '-o', kernel, '--stacks', '64,64,64', '--signature', 'f32p,u32'],
                   check=True, stdout=subprocess.DEVNULL)
    for i, (name, shown) in enumerate(hostile_names(b'v')):
        missing = os.path.join(work.encode(), b'no' + name)
        for what, argv in [
                ('argument', [kernel, b'zero:16', name]),
                ('pointer argument', [kernel, b'u32:' + name, b'1']),
                ('@file', [kernel, b'@' + missing, b'1']),
                ('kernel file', [missing]),
                ('--memory-map', [kernel, b'--memory-map', missing, b'zero:16', b'1']),
                ('--max-instructions', [kernel, b'--max-instructions', name]),
                ('--dump', [kernel, b'--dump', os.path.join(missing, b'd'), b'zero:16', b'1']),
                ('unknown option', [kernel, b'--' + name])]:
            run('kxc-run %s %d' % (what, i), [kxc_run] + argv)
            run('kxc-run --json %s %d' % (what, i), [kxc_run, '--json'] + argv, json_out=True)


def every_check(function):
    """The case with the tools the command line names; all failures are shown."""
    kxc_run = EXTRA_ARGS[0] if EXTRA_ARGS else None
    function(WORK, INSPECT, PACK, kxc_run)
    if FAILURES:
        tool_cases.fail('%d checks failed' % len(FAILURES), *FAILURES)


for name, function in list(globals().items()):
    if name.startswith('case_'):
        tool_cases.add(name[5:], every_check, function)

if __name__ == '__main__':
    tool_cases.main(globals(), 'INSPECT PACK')
