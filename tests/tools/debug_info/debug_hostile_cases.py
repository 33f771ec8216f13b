#!/usr/bin/env python3
"""kxc-inspect and kxc-pack on hostile debug information, made here by
dwarf_fixtures.py: each run is held to a memory and a CPU-time limit
(setrlimit, not a timer) and its output to a size, and what it says is
checked; llvm-dwarfdump reads each fixture first, so that the shapes are
DWARF another reader accepts.

usage: debug_hostile_cases.py --list | --case NAME --work DIR PACK INSPECT LLVM_DWARFDUMP
                             [--no-limits]
(--no-limits: under the sanitizers, whose shadow memory needs the address
space)"""
import json
import os
import re
import resource
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
import dwarf_fixtures as fx  # noqa: E402
import tool_cases  # noqa: E402

PACK = INSPECT = DWARFDUMP = WORK = ''
LIMITS = '--no-limits' not in sys.argv
MEMORY = 512 << 20  # address space of one run
CPU_SECONDS = 20
OUTPUT = 2 << 20  # standard output and error of one run, together
STACKS = ['--stacks', '1024,512,256']
failures = []


def fail(name, why, *outputs):
    failures.append(f'{name}: {why}\n' + '\n'.join(o[:2000] for o in outputs if o))


def limited():
    if LIMITS:
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))
    resource.setrlimit(resource.RLIMIT_CPU, (CPU_SECONDS, CPU_SECONDS))


def run(name, *args, timeout=120):
    """Runs a tool under the limits; a hang (a FIFO opened) fails by the
    timeout, a blown limit by its signal."""
    try:
        p = subprocess.run(list(args), capture_output=True, preexec_fn=limited, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail(name, f'still running after {timeout} s: {args}')
        return None, '', ''
    out, err = p.stdout.decode(errors='replace'), p.stderr.decode(errors='replace')
    if p.returncode < 0:
        fail(name, f'killed by signal {-p.returncode} (a limit: {MEMORY >> 20} MiB, '
             f'{CPU_SECONDS} s of CPU)', err)
    if len(p.stdout) + len(p.stderr) > OUTPUT:
        fail(name, f'{len(p.stdout) + len(p.stderr)} bytes of output, over {OUTPUT}')
    return p.returncode, out, err


def write(name, image, oracle=True):
    """The fixture, read by llvm-dwarfdump first (not a bomb, which it would
    inflate)."""
    path = os.path.join(WORK, name)
    with open(path, 'wb') as f:
        f.write(image)
    if not oracle:
        return path
    p = subprocess.run([DWARFDUMP, '--debug-info', path], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    if p.returncode != 0 or p.stderr:
        fail(name, 'llvm-dwarfdump does not read the fixture', p.stderr)
    return path


def inspect_json(name, path, *extra):
    rc, out, err = run(name, INSPECT, '--json', *extra, path)
    try:
        return rc, json.loads(out), err
    except ValueError:
        fail(name, f'--json exit {rc}: not one JSON document', out, err)
        return rc, None, err


def case(function, *args):
    """Every check of the case runs; all that failed are shown."""
    global out_kernel
    out_kernel = os.path.join(WORK, 'out.kx.elf')
    function(*args)
    if failures:
        tool_cases.fail(f'{len(failures)} checks failed', *failures)


out_kernel = ''
# ---- Names multiplied: one long string behind every name ---------------------
LONG = b'a' * 200000


def long_names():
    d = fx.unit(fx.Dwarf())
    d.die('structure_type', [('name', 'strp', LONG), ('byte_size', 'data1', 12)], label='S')
    d.die('pointer_type', [('byte_size', 'data1', 4), ('type', 'ref4', 'S')], label='S*')
    fx.function(d, b'kernel_entry', [(LONG, 'S*')] * 2000, extra=[('prototyped', 'flag_present', None)])
    for _ in range(2000):
        fx.function(d, LONG, low_pc=4)
    names = write('names.o', fx.elf(d.end().sections()))

    rc, out, err = run('names --check', INSPECT, '--check', names)
    if 'has 0 words for the 2000 parameters of kernel_entry' not in out or \
            'kernel_entry has 2000 parameters, more than the 256 the tools read' not in out or \
            '"' + 'a' * 256 + '..."' not in out:
        fail('names --check', f'exit {rc}: the caps are not said', out, err)
    rc, doc, err = inspect_json('names --json', names)
    if doc:
        di = doc['debug_info']
        p0 = di['parameters'][0]
        if len(di['parameters']) != 256 or di['parameters_omitted'] != 1744 or \
                p0['name'] != 'a' * 256 or p0['name_bytes_omitted'] != 200000 - 256 or \
                di['derived_signature'] is not None:
            fail('names --json', 'parameters, names or counts', json.dumps(di)[:3000])
    rc, out, err = run('names --entry', INSPECT, '--check', '--entry', 'other', names)
    if rc != 2 or 'functions with code: kernel_entry, ' + 'a' * 256 + '..., ' not in err or \
            'and 1901 more)' not in err:
        fail('names --entry', f'exit {rc}: the functions with code are not listed to the cap', err)
    rc, out, err = run('names pack', PACK, names, '-o', out_kernel, *STACKS, '--signature',
                       ','.join(['u8p'] * 2000))
    if rc != 0 or 'more than the 256 the tools read' not in err:
        fail('names pack', f'exit {rc}', out, err)
    rc, out, err = run('names pack derived', PACK, names, '-o', out_kernel, *STACKS,
                       '--signature-from-debug-info')
    if rc != 1 or 'kernel_entry has 2000 parameters, more than the 256 the tools read; nothing ' \
            'was written' not in err:
        fail('names pack derived', f'exit {rc}', out, err)


# A function-pointer type of 255 parameters, each naming the long string.
def function_pointer_type():
    d = fx.unit(fx.Dwarf())
    d.die('structure_type', [('name', 'strp', LONG), ('byte_size', 'data1', 12)], label='S')
    d.die('subroutine_type', [('type', 'ref4', 'S'), ('prototyped', 'flag_present', None)],
          children=True, label='fn')
    for _ in range(255):
        d.die('formal_parameter', [('type', 'ref4', 'S')])
    d.end()
    d.die('pointer_type', [('byte_size', 'data1', 4), ('type', 'ref4', 'fn')], label='fn*')
    fx.function(d, b'kernel_entry', [(b'p', 'fn*')] * 200, extra=[('prototyped', 'flag_present', None)])
    fnptr = write('fnptr.o', fx.elf(d.end().sections()))
    rc, doc, err = inspect_json('fnptr --json', fnptr)
    if doc:
        p0 = doc['debug_info']['parameters'][0]
        if len(p0['c_type'].encode()) > 512 or p0['c_type_bytes_omitted'] == 0 or \
                not p0['c_type'].startswith('struct ' + 'a' * 256 + '... (*)(struct '):
            fail('fnptr --json', 'the spelled type is not cut to 512 bytes', json.dumps(p0)[:3000])
    rc, out, err = run('fnptr pack', PACK, fnptr, '-o', out_kernel, *STACKS,
                       '--signature-from-debug-info')
    if rc != 0:
        fail('fnptr pack', f'exit {rc}', out, err)


# ---- The entry among 80,000 functions: linear, so within the CPU limit ------
def eighty_thousand_functions():
    many = 80000
    d = fx.unit(fx.Dwarf())
    fx.function(d, b'kernel_entry', [(b'n', 'int')], extra=[('prototyped', 'flag_present', None)])
    for i in range(many):
        fx.function(d, b'f%d' % i, low_pc=4)
    sections = d.end().sections()
    functions = write('functions.o', fx.elf(sections, symbols=[('kernel_entry', 0)] +
                                            [(f'f{i}', 4) for i in range(many)]))
    rc, out, err = run('80,000 functions', PACK, functions, '-o', out_kernel, *STACKS,
                       '--signature-from-debug-info')
    if rc != 0 or 'entry function kernel_entry (the global function at offset 0 of .text), 1 ' \
            'parameter, signature s32' not in err:
        fail('80,000 functions', f'exit {rc}', out, err)
    rc, out, err = run('80,000 functions --entry', INSPECT, '--check', '--entry', 'f79999', functions)
    if 'entry function f79999 (named by --entry), 0 parameters' not in out:
        fail('80,000 functions --entry', f'exit {rc}', out, err)
    at_zero = write('at-zero.o', fx.elf(sections, symbols=[(f'f{i}', 0) for i in range(many)]))
    rc, out, err = run('80,000 at offset 0', INSPECT, '--check', at_zero)
    # Names of one function: the first by name that the debug information
    # describes, the others listed to the cap.
    if rc != 1 or 'entry function f0 (the global function at offset 0 of .text; also named f1, ' \
            'f10, ' not in out or 'f99 and 79900 more: f0 is the one the debug information ' \
            'describes)' not in out:
        fail('80,000 at offset 0', f'exit {rc}: the aliases are not listed to the cap', out, err)


# ---- No file but the input: links to a FIFO, which would hang the open -----
def entry_with_name_form(form):
    d = fx.unit(fx.Dwarf())
    d.die('subprogram', [('name', 'strp', b'kernel_entry'), ('low_pc', 'addr', 0),
                         ('high_pc', 'data4', 4), ('external', 'flag_present', None),
                         ('prototyped', 'flag_present', None)], children=True)
    d.die('formal_parameter', [('name', form, 0), ('type', 'ref4', 'float*')])
    d.die('formal_parameter', [('name', 'strp', b'n'), ('type', 'ref4', 'int')])
    return d.end().end().sections()


def links(fifo):
    return [  # (what, sections, extra sections): each names the FIFO
    ('.gnu_debugaltlink and DW_FORM_GNU_strp_alt', entry_with_name_form('GNU_strp_alt'),
     [('.gnu_debugaltlink', fifo.encode() + b'\0' + b'\x11' * 20, 0)]),
    ('.gnu_debugaltlink, relative', entry_with_name_form('GNU_strp_alt'),
     [('.gnu_debugaltlink', os.path.relpath(fifo, '/').encode() + b'\0' + b'\x11' * 20, 0)]),
    ('.debug_sup and DW_FORM_strp_sup', entry_with_name_form('strp_sup'),
     [('.debug_sup', b'\x05\x00\x00' + fifo.encode() + b'\0\x14' + b'\x11' * 20, 0)]),
    ('.gnu_debuglink', fx.entry_kernel().sections(),
     [('.gnu_debuglink', b'fifo\0\0\0\0' + b'\x12\x34\x56\x78', 0)]),
    ]


def link_to_a_fifo(i):
    fifo = os.path.join(WORK, 'fifo')
    os.mkfifo(fifo)
    what, sections, extra = links(fifo)[i]
    path = write(f'link{i}.o', fx.elf(sections, extra=extra))
    for tool, args in [('kxc-inspect', [INSPECT, path]), ('kxc-inspect --check', [INSPECT,
                       '--check', path]), ('kxc-inspect --json', [INSPECT, '--json', path]),
                       ('kxc-pack --signature', [PACK, path, '-o', out_kernel, *STACKS,
                                                 '--signature', 'f32p,s32']),
                       ('kxc-pack --signature-from-debug-info', [PACK, path, '-o', out_kernel,
                                                                 *STACKS,
                                                                 '--signature-from-debug-info'])]:
        rc, out, err = run(f'{what}: {tool}', *args, timeout=30)
        # The parameter named in the other file stays unnamed.
        if tool == 'kxc-pack --signature-from-debug-info' and rc is not None and \
                (rc != 0 or 'signature f32p,s32' not in err):
            fail(f'{what}: {tool}', f'exit {rc}', out, err)


for _i, (_what, *_) in enumerate(links('fifo')):
    tool_cases.add('fifo_link.' + re.sub(r'[^a-z0-9]+', '_', _what.lower()).strip('_'), case,
                   link_to_a_fifo, _i)

# ---- Decompression bombs: only the sections read inflate, under the cap -----
GIB = 1 << 30


def bombs():
    return fx.zeros_bomb(GIB), fx.zeros_bomb(GIB, gnu=True), fx.entry_kernel().sections()


def unread_bombs():
    bomb, gnu_bomb, base = bombs()
    unread = [  # sections the check does not read: never inflated
        ('.debug_line', bomb, fx.SHF_COMPRESSED), ('.zdebug_loc', gnu_bomb, 0)]
    path = write('unread-bombs.o', fx.elf(base, extra=unread), oracle=False)
    rc, out, err = run('unread bombs', PACK, path, '-o', out_kernel, *STACKS,
                       '--signature-from-debug-info')
    if rc != 0 or 'signature f32p,s32' not in err:
        fail('unread bombs', f'exit {rc}', out, err)


# libdw passes over a section it cannot inflate, so under the limit a 1 GiB
# bomb changes nothing: one of 256 MiB, which fits, must not be inflated
# either (the run's peak resident memory stays small).
def unread_256_mib_bomb():
    base = bombs()[2]
    path = write('unread-256mib.o', fx.elf(base, extra=[
        ('.debug_line', fx.zeros_bomb(256 << 20), fx.SHF_COMPRESSED)]), oracle=False)
    with open(os.path.join(WORK, 'peak.out'), 'w+b') as captured:
        child = subprocess.Popen([INSPECT, '--check', path], stdout=captured,
                                 stderr=subprocess.STDOUT, preexec_fn=limited)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        captured.seek(0)
        out = captured.read().decode(errors='replace')
    if 'signature f32p,s32' not in out or (LIMITS and usage.ru_maxrss > 100 * 1024):
        fail('unread 256 MiB bomb', f'peak {usage.ru_maxrss} KiB resident', out)


# Compressed relocations of a section not read (which kxc-pack's writer
# refuses to lay out, so kxc-inspect reads them).
def unread_relocation_bomb():
    bomb, _, base = bombs()
    path = write('unread-relocations.o', fx.elf(base, extra=[
        ('.debug_line', bytes(16), 0), ('.rela.debug_line', bomb, fx.SHF_COMPRESSED)]), oracle=False)
    rc, out, err = run('unread relocation bomb', INSPECT, '--check', path)
    if 'signature f32p,s32' not in out:
        fail('unread relocation bomb', f'exit {rc}', out, err)


def read_compressed(what):
    base = bombs()[2]
    read = {  # the sections the check reads, compressed: read under the cap
        'SHF_COMPRESSED': ({n: fx.compressed(b) for n, b in base.items()},
                           {n: fx.SHF_COMPRESSED for n in base}),
        '.zdebug_*': ({'.z' + n[1:]: fx.compressed(b, gnu=True) for n, b in base.items()}, {}),
    }
    sections, flags = read[what]
    path = write(f'read-{what[1:4]}.o', fx.elf(sections, flags=flags))
    rc, out, err = run(f'compressed {what}', PACK, path, '-o', out_kernel, *STACKS,
                       '--signature-from-debug-info')
    if rc != 0 or 'signature f32p,s32' not in err:
        fail(f'compressed {what}', f'exit {rc}', out, err)


tool_cases.add('read_compressed.shf_compressed', case, read_compressed, 'SHF_COMPRESSED')
tool_cases.add('read_compressed.zdebug', case, read_compressed, '.zdebug_*')
cap_warning = ('inflates to 1073741824 bytes, beyond the cap of 67108864 bytes (64 MiB) on the '
               'compressed debug sections the tools read, so the debug information is not read')


def bomb_beyond_the_cap(gnu):
    bomb, gnu_bomb, base = bombs()
    what, name, data, flag = [('.debug_str', '.debug_str', bomb, fx.SHF_COMPRESSED),
                              ('.zdebug_info', '.zdebug_info', gnu_bomb, 0)][gnu]
    sections = dict(base)
    del sections['.debug_' + name.split('_')[-1]]
    sections[name] = data
    path = write(f'bomb-{name[1:]}.o', fx.elf(sections, flags={name: flag}), oracle=False)
    rc, out, err = run(f'{what} bomb derived', PACK, path, '-o', out_kernel, *STACKS,
                       '--signature-from-debug-info')
    if rc != 1 or f'no signature from the debug information: section {name} {cap_warning}; ' \
            'nothing was written' not in err:
        fail(f'{what} bomb derived', f'exit {rc}', out, err)
    rc, out, err = run(f'{what} bomb packed', PACK, path, '-o', out_kernel, *STACKS,
                       '--signature', 'f32p,s32')
    if rc != 0 or f'warning: section {name}: {cap_warning}: the signature is not compared' \
            not in err:
        fail(f'{what} bomb packed', f'exit {rc}', out, err)
    # The packed kernel imports: the verdict and exit status are the import's.
    rc, out, err = run(f'{what} bomb inspected', INSPECT, '--check', out_kernel)
    if rc != 0 or not out.startswith('ok\n') or f'warning: section {name}: {cap_warning}' not in out:
        fail(f'{what} bomb inspected', f'exit {rc}', out, err)


tool_cases.add('bomb_beyond_the_cap.debug_str', case, bomb_beyond_the_cap, 0)
tool_cases.add('bomb_beyond_the_cap.zdebug_info', case, bomb_beyond_the_cap, 1)

# ---- Out of memory while LLVM is opened: said so, exit 1 ---------------------
def disassembler_out_of_memory():
    plain = write('plain.o', fx.elf(fx.entry_kernel().sections()))
    rc, out, err = run('--disassemble', INSPECT, '--disassemble', plain)
    if LIMITS and rc != 2:  # 2: built without the disassembler
        said = []
        for mib in [16, 48, 96, 160, 256]:
            def small(mib=mib):
                resource.setrlimit(resource.RLIMIT_AS, (mib << 20, mib << 20))
            p = subprocess.run([INSPECT, '--disassemble', plain], capture_output=True, text=True,
                               preexec_fn=small)
            said.append('out of memory' in p.stderr)
            if p.returncode not in (0, 1) or 'install' in p.stderr or \
                    (p.returncode == 1 and 'out of memory' not in p.stderr and 'Import:' not in p.stdout):
                fail(f'--disassemble in {mib} MiB', f'exit {p.returncode}', p.stderr)
        if not said[0]:
            fail('--disassemble in 16 MiB', 'no "out of memory"')


for _case in (long_names, function_pointer_type, eighty_thousand_functions, unread_bombs,
              unread_256_mib_bomb, unread_relocation_bomb, disassembler_out_of_memory):
    tool_cases.add(_case.__name__, case, _case)

if __name__ == '__main__':
    tool_cases.main(globals(), 'PACK INSPECT DWARFDUMP')
