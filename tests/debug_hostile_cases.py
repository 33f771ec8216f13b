#!/usr/bin/env python3
"""kxc-inspect and kxc-pack on hostile debug information, made here by
dwarf_fixtures.py: each run is held to a memory and a CPU-time limit
(setrlimit, not a timer) and its output to a size, and what it says is
checked; llvm-dwarfdump reads each fixture first, so that the shapes are
DWARF another reader accepts.

usage: debug_hostile_cases.py PACK INSPECT LLVM_DWARFDUMP WORK [--no-limits]
(--no-limits: under the sanitizers, whose shadow memory needs the address
space)"""
import json
import os
import resource
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dwarf_fixtures as fx  # noqa: E402

PACK, INSPECT, DWARFDUMP, WORK = sys.argv[1:5]
LIMITS = '--no-limits' not in sys.argv[5:]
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


def write(name, image):
    path = os.path.join(WORK, name)
    with open(path, 'wb') as f:
        f.write(image)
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


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
out_kernel = os.path.join(WORK, 'out.kx.elf')

# ---- Names multiplied: one long string behind every name ---------------------
LONG = b'a' * 200000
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
if rc != 2 or 'f0, f1, f2, ' not in err or 'f99 and 79900 more all start at offset 0 of ' \
        '.text' not in err or '(global functions: f0, ' not in err:
    fail('80,000 at offset 0', f'exit {rc}: the candidates are not listed to the cap', err)

for f in failures:
    print('FAILED ' + f)
print(f'{len(failures)} failures')
sys.exit(1 if failures else 0)
