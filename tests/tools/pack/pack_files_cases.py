#!/usr/bin/env python3
"""kxc-pack and the files around it: what it reads (once, whatever it is, up
to a cap), what it writes (an exclusive temporary renamed over the output, a
device or FIFO in place, modes kept), hostile inputs whose sizes lie, and a
standard output that cannot be written. Every written kernel is read back
with readelf.

Usage: pack_files_cases.py --list | --case NAME --work DIR PACK INSPECT READELF DATA_DIR
       NO_TMPFILE_PRELOAD
"""
import os
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
import tool_cases  # noqa: E402

PACK = INSPECT = READELF = DATA = WORK = NO_TMPFILE = OBJECT = LINKED = ''
ARGS = ['--stacks', '1024,512,256', '--signature', 'f32p,f32p,u32,f32',
        '--flags', 'HAS_ASYNC_COPY,HAS_EDMA', '--version-code', '0x2001000']
ADDED = ['.qova.stack.rv', '.qova.stack.vcu', '.qova.stack.vpu', '.qova.kernel.info']
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def pack(*args, stdin=None, stdout=subprocess.PIPE, umask=None, timeout=60):
    def preexec():
        if umask is not None:
            os.umask(umask)
    return subprocess.run([PACK, *args], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          timeout=timeout, preexec_fn=preexec)


def readelf_sections(path):
    """Section name -> (type, offset, size) as readelf reads them."""
    out = subprocess.run([READELF, '-SW', path], capture_output=True, text=True)
    sections = {}
    for line in out.stdout.splitlines():
        line = line.replace('[ ', '[')
        parts = line.split()
        if len(parts) > 5 and parts[0].startswith('[') and parts[0] != '[Nr]':
            if parts[1].startswith('.'):
                sections[parts[1]] = (parts[2], int(parts[4], 16), int(parts[5], 16))
    return out.returncode, sections


def is_kernel(path, name):
    """The file reads back as a packed kernel: readelf sees the added
    sections, the kernel tags are in .riscv.attributes, and the library
    imports it."""
    rc, sections = readelf_sections(path)
    ok = check(rc == 0 and all(s in sections for s in ADDED),
               f'{name}: readelf does not read the kernel sections of {path}: {sections}')
    # readelf prints the odd kernel tags' padded numbers as raw bytes.
    attributes = subprocess.run([READELF, '-A', path], capture_output=True, text=True,
                                errors='replace').stdout
    ok = check('Tag_unknown_122: 6 (0x6)' in attributes,
               f'{name}: readelf -A does not see the flags:\n{attributes}') and ok
    verdict = subprocess.run([INSPECT, '--check', path], capture_output=True, text=True)
    return check(verdict.returncode == 0 and verdict.stdout.startswith('ok'),
                 f'{name}: the library does not import {path}:\n{verdict.stdout}') and ok


def leftovers(folder, keep):
    return sorted(set(os.listdir(folder)) - set(keep))


def fresh(name):
    folder = os.path.join(WORK, name)
    os.makedirs(folder)
    return folder


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def write(path, data, mode=0o644):
    with open(path, 'wb') as f:
        f.write(data)
    os.chmod(path, mode)


# ---- where the kernel goes -------------------------------------------------

def case_symlink_replaced_not_its_target():
    d = fresh('symlink')
    target = os.path.join(d, 'secret')
    write(target, b'mode 600 contents', 0o600)
    os.symlink('secret', os.path.join(d, 'out.kx.elf'))
    r = pack(OBJECT, '-o', os.path.join(d, 'out.kx.elf'), *ARGS)
    check(r.returncode == 0, f'symlink: exit {r.returncode}: {r.stderr}')
    check(read(target) == b'mode 600 contents', 'symlink: the link target was written')
    check(not os.path.islink(os.path.join(d, 'out.kx.elf')), 'symlink: -o is still a link')
    is_kernel(os.path.join(d, 'out.kx.elf'), 'symlink')
    check(leftovers(d, ['secret', 'out.kx.elf']) == [], f'symlink: left {leftovers(d, ["secret", "out.kx.elf"])}')


def case_old_temporary_name_is_not_followed():
    # The name the old fixed temporary had, a symlink to a file of another.
    d = fresh('old-temporary')
    target = os.path.join(d, 'secret')
    write(target, b'keep', 0o600)
    os.symlink('secret', os.path.join(d, 'out.kx.elf.kxc-pack-tmp'))
    r = pack(OBJECT, '-o', os.path.join(d, 'out.kx.elf'), *ARGS)
    check(r.returncode == 0 and read(target) == b'keep',
          f'old temporary name: the symlink there was followed ({r.stderr})')
    is_kernel(os.path.join(d, 'out.kx.elf'), 'old temporary name')


def same_bytes(a, b):
    """cmp, a reader this project did not write, says the files are equal."""
    return subprocess.run(['cmp', '-s', a, b]).returncode == 0


def case_in_place_repack():
    # The input is read whole before anything is written and the new file
    # takes the name by rename: -o the input repacks it in place, and every
    # other name of the old file (a hard link, a symlink's target) keeps its
    # bytes.
    d = fresh('input')
    original = os.path.join(d, 'original')
    write(original, read(OBJECT), 0o640)
    for name, out, others in [('same name', 'k.kx.elf', ['kept']),
                              ('hard link as -o', 'hard', ['k.kx.elf']),
                              ('symlink to the input as -o', 'link', ['k.kx.elf'])]:
        k = os.path.join(d, 'k.kx.elf')
        for leftover in ['k.kx.elf', 'kept', 'hard', 'link']:
            if os.path.lexists(os.path.join(d, leftover)):
                os.remove(os.path.join(d, leftover))
        write(k, read(OBJECT), 0o640)
        os.link(k, os.path.join(d, 'kept' if out == 'k.kx.elf' else 'hard'))
        if out == 'link':
            os.symlink('k.kx.elf', os.path.join(d, 'link'))
        r = pack(k, '-o', os.path.join(d, out), *ARGS)
        check(r.returncode == 0, f'in place ({name}): exit {r.returncode}: {r.stderr}')
        target = os.path.join(d, out)
        check(not os.path.islink(target), f'in place ({name}): -o is still a link')
        is_kernel(target, f'in place ({name})')
        # A symlink is replaced by a new file with its target's mode.
        check(stat.S_IMODE(os.stat(target).st_mode) == 0o640,
              f'in place ({name}): mode {oct(os.stat(target).st_mode)}, not 0640')
        for other in others:
            check(same_bytes(os.path.join(d, other), original),
                  f'in place ({name}): {other}, another name of the input, changed')
        check(leftovers(d, ['original', 'k.kx.elf', 'kept', 'hard', 'link']) == [],
              f'in place ({name}): left {leftovers(d, ["original", "k.kx.elf", "kept", "hard", "link"])}')
    # A map file as -o: read whole too, then replaced by the kernel.
    m = os.path.join(d, 'map')
    write(m, b'map bytes')
    r = pack(OBJECT, '-o', m, *ARGS, '--map-data', m)
    check(r.returncode == 0 and readelf_hex(m, '.qova.map.data') == b'map bytes',
          f'in place (map file as -o): exit {r.returncode}: {r.stderr}')
    # The input named like the old fixed temporary is read, not taken for one.
    tmp = os.path.join(d, 'k.kx.elf.kxc-pack-tmp')
    write(tmp, read(OBJECT))
    r = pack(tmp, '-o', os.path.join(d, 'k.kx.elf'), *ARGS)
    check(r.returncode == 0 and same_bytes(tmp, OBJECT),
          f'input named like the old temporary: {r.stderr}')
    is_kernel(os.path.join(d, 'k.kx.elf'), 'input named like the old temporary')


def case_block_devices_and_sockets_refused():
    # A node of each kind in a scratch folder: block devices and sockets are
    # refused and kept, character devices and FIFOs written in place. The
    # block device's number names no device, so no fault writes a disk.
    d = fresh('nodes')
    block, char, sock = (os.path.join(d, n) for n in ['block', 'char', 'socket'])
    try:
        os.mknod(block, stat.S_IFBLK | 0o600, os.makedev(240, 0))
        os.mknod(char, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # the null device
    except PermissionError:
        raise tool_cases.Skip('mknod is not permitted here')
    import socket
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(sock)
    try:
        for node, kind, message in [(block, stat.S_ISBLK, b'block: is a block device, which is never written'),
                                    (sock, stat.S_ISSOCK, b'socket: is a socket, which is never written')]:
            before = os.stat(node)
            for via in [node, os.path.join(d, 'link-' + os.path.basename(node))]:
                if via != node:
                    os.symlink(os.path.basename(node), via)
                r = pack(OBJECT, '-o', via, *ARGS)
                after = os.stat(node)
                check(r.returncode == 1 and message in r.stderr,
                      f'-o {via}: exit {r.returncode}: {r.stderr}')
                check(kind(after.st_mode) and after.st_ino == before.st_ino
                      and after.st_rdev == before.st_rdev and os.path.lexists(via),
                      f'-o {via}: the node was replaced')
        r = pack(OBJECT, '-o', char, *ARGS)
        check(r.returncode == 0 and stat.S_ISCHR(os.stat(char).st_mode),
              f'-o a character device made with mknod: exit {r.returncode}: {r.stderr}')
        keep = ['block', 'char', 'socket', 'link-block', 'link-socket']
        check(leftovers(d, keep) == [], f'device nodes: left {leftovers(d, keep)}')
    finally:
        server.close()


def case_fifo_written_in_place():
    d = fresh('fifo')
    fifo = os.path.join(d, 'out.fifo')
    os.mkfifo(fifo)
    got = {}

    def reader():
        with open(fifo, 'rb') as f:
            got['bytes'] = f.read()
    t = threading.Thread(target=reader, daemon=True)
    t.start()
    r = pack(OBJECT, '-o', fifo, *ARGS)
    t.join(30)
    check(r.returncode == 0, f'FIFO output: exit {r.returncode}: {r.stderr}')
    check(stat.S_ISFIFO(os.stat(fifo).st_mode), 'FIFO output: the FIFO was replaced')
    write(os.path.join(d, 'got.kx.elf'), got.get('bytes', b''))
    is_kernel(os.path.join(d, 'got.kx.elf'), 'FIFO output')
    check(leftovers(d, ['out.fifo', 'got.kx.elf']) == [], 'FIFO output: files left behind')


def case_devices_that_are_no_elf_file():
    # Refused from their first bytes, not read to the 4 GiB cap: 64 MB of
    # address space is plenty where the tool alone sets it.
    limited = os.environ.get('KXC_SANITIZED') != '1' and not os.environ.get('KXC_EMULATOR')
    out = os.path.join(fresh('devices'), 'k.kx.elf')
    for device in ('/dev/zero', '/dev/urandom'):
        r = subprocess.run([PACK, device, '-o', out, *ARGS], capture_output=True, timeout=30,
                           preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_AS, (64 << 20, 64 << 20)))
                           if limited else None)
        check(r.returncode == 1 and b'not a little-endian ELF file' in r.stderr and not os.path.exists(out),
              f'{device} as the input: exit {r.returncode}: {r.stderr[-300:]}')


def case_dev_null_is_a_check_only_run():
    r = pack(LINKED, '-o', '/dev/null', *ARGS)
    check(r.returncode == 0 and stat.S_ISCHR(os.stat('/dev/null').st_mode),
          f'-o /dev/null: exit {r.returncode}: {r.stderr}')
    r = pack(LINKED, '-o', '/dev/null', '--stacks', '12a,1,1', '--signature', 'u32')
    check(r.returncode == 1 and b'"12a" is not a decimal integer' in r.stderr,
          f'-o /dev/null with a bad stack: exit {r.returncode}')


def case_descriptor_link_to_a_file_is_not_replaced():
    # A link like /dev/stdout, made here so that a fault replaces this one.
    d = fresh('descriptor')
    link = os.path.join(d, 'stdout')
    os.symlink('/proc/self/fd/1', link)
    out = os.path.join(d, 'redirected')
    with open(out, 'wb') as f:
        r = pack(OBJECT, '-o', link, *ARGS, stdout=f)
    check(r.returncode == 1 and b'stdout: leads to a regular file through a descriptor' in r.stderr
          and os.path.islink(link), f'-o a descriptor link into a file: {r.stderr}')
    with subprocess.Popen(['cat'], stdin=subprocess.PIPE, stdout=subprocess.PIPE) as cat:
        r = pack(OBJECT, '-o', link, *ARGS, stdout=cat.stdin)
        cat.stdin.close()
        got = cat.stdout.read()
    write(os.path.join(d, 'piped.kx.elf'), got)
    check(r.returncode == 0 and b'kxc-pack: wrote ' in r.stderr and b'kxc-pack: wrote' not in got,
          f'-o a descriptor link into a pipe: {r.stderr}')
    is_kernel(os.path.join(d, 'piped.kx.elf'), '-o /dev/stdout into a pipe (the summary elsewhere)')


def case_modes():
    d = fresh('modes')
    out = os.path.join(d, 'kept.kx.elf')
    write(out, b'old', 0o600)
    r = pack(OBJECT, '-o', out, *ARGS)
    check(r.returncode == 0 and stat.S_IMODE(os.stat(out).st_mode) == 0o600,
          f'existing 0600 output: mode {oct(os.stat(out).st_mode)} ({r.stderr})')
    is_kernel(out, 'existing output')
    for mask, mode in [(0o022, 0o644), (0o027, 0o640), (0o077, 0o600)]:
        out = os.path.join(d, f'new-{mask:o}.kx.elf')
        r = pack(OBJECT, '-o', out, *ARGS, umask=mask)
        check(r.returncode == 0 and stat.S_IMODE(os.stat(out).st_mode) == mode,
              f'new output under umask {mask:o}: mode {oct(os.stat(out).st_mode)}, not {oct(mode)}')


def case_creation_failure_names_the_users_path():
    d = fresh('missing')
    for out in [os.path.join(d, 'no-such-folder', 'k.kx.elf'), d]:
        r = pack(OBJECT, '-o', out, *ARGS)
        check(r.returncode == 1 and r.stderr.startswith(f'kxc-pack: {out}: '.encode())
              and b'kxc-pack-' not in r.stderr,
              f'-o {out}: exit {r.returncode}: {r.stderr}')
    check(leftovers(d, []) == [], 'creation failure: files left behind')


def case_concurrent_runs_on_one_output():
    d = fresh('concurrent')
    out = os.path.join(d, 'k.kx.elf')
    for i in range(10):
        runs = [subprocess.Popen([PACK, OBJECT, '-o', out, '--stacks', f'{1000 + n},512,256',
                                  '--signature', 'u32'], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL) for n in range(2)]
        codes = [p.wait() for p in runs]
        check(codes == [0, 0], f'concurrent runs: exit {codes}')
        doc = subprocess.run([INSPECT, '--check', out], capture_output=True, text=True)
        check(doc.returncode == 0, f'concurrent runs: the result does not import:\n{doc.stdout}')
    check(leftovers(d, ['k.kx.elf']) == [], 'concurrent runs: temporaries left behind')


ENDING_SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGPIPE,
                  signal.SIGXFSZ, signal.SIGXCPU]


def no_core():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT and SIGXCPU dump core


def case_signal_leaves_nothing_behind():
    # Every signal that ends the process, at random points of a run that
    # writes 32 MB, with O_TMPFILE and with the mkstemp path (O_TMPFILE
    # refused by a preloaded library): no temporary is left, and an output
    # that is there is whole.
    import random
    rng = random.Random(31)
    d = fresh('signal')
    big = os.path.join(WORK, 'big.map')
    out = os.path.join(d, 'k.kx.elf')
    for mode, env in [('O_TMPFILE', None), ('mkstemp', dict(os.environ, LD_PRELOAD=NO_TMPFILE))]:
        start = time.monotonic()
        subprocess.run([PACK, OBJECT, '-o', out, *ARGS, '--map-data', big], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        whole = time.monotonic() - start
        for sig in ENDING_SIGNALS:
            for _ in range(2):
                delay = rng.uniform(0, whole * 1.2)
                p = subprocess.Popen([PACK, OBJECT, '-o', out, *ARGS, '--map-data', big], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=no_core)
                time.sleep(delay)
                p.send_signal(sig)
                p.wait()
                left = leftovers(d, ['k.kx.elf'])
                check(left == [], f'{mode}: {sig.name} after {delay:.3f}s: left {left}')
                for name in left:
                    os.remove(os.path.join(d, name))
                if os.path.exists(out):
                    check(os.path.getsize(out) > os.path.getsize(big),
                          f'{mode}: {sig.name}: a partial output')


def case_refusal_after_writing_leaves_nothing():
    # --strict refuses the kernel once it is written and read back: the
    # temporary goes with it, anonymous (O_TMPFILE) or named (mkstemp).
    for mode, env in [('O_TMPFILE', None), ('mkstemp', dict(os.environ, LD_PRELOAD=NO_TMPFILE))]:
        d = fresh('refused-' + mode)
        out = os.path.join(d, 'k.kx.elf')
        r = subprocess.run([PACK, OBJECT, '-o', out, '--stacks', '1,1,1', '--signature', 'u32', '--strict'],
                           env=env, capture_output=True, timeout=60)
        check(r.returncode == 1 and b'under --strict; nothing was written' in r.stderr,
              f'{mode}: --strict on an object with warnings: exit {r.returncode}: {r.stderr[-300:]}')
        check(leftovers(d, []) == [], f'{mode}: a refused kernel left {leftovers(d, [])}')


def case_ignored_signal_stays_ignored():
    # nohup: SIGHUP inherited as ignored stays so, and the run completes; so do
    # SIGINT and SIGQUIT, which a shell ignores in a background job.
    big = os.path.join(WORK, 'big.map')
    for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
        d = fresh('ignored-' + sig.name)
        out = os.path.join(d, 'k.kx.elf')
        p = subprocess.Popen([PACK, OBJECT, '-o', out, *ARGS, '--map-data', big],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             preexec_fn=lambda sig=sig: signal.signal(sig, signal.SIG_IGN))
        # The signal again and again, so that some land after the handlers are set.
        while p.poll() is None:
            p.send_signal(sig)
            time.sleep(0.002)
        _, err = p.communicate()
        check(p.returncode == 0, f'{sig.name} ignored by the caller: exit {p.returncode}: {err}')
        is_kernel(out, f'{sig.name} ignored by the caller')


def case_under_nohup_other_signals_still_clean_up():
    # With SIGHUP ignored, SIGTERM while the named temporary (the mkstemp path)
    # is being written still removes it and ends the run by SIGTERM.
    big = os.path.join(WORK, 'big.map')
    env = dict(os.environ, LD_PRELOAD=NO_TMPFILE)
    signalled = 0
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGUSR1):
        d = fresh('nohup-' + sig.name)
        out = os.path.join(d, 'k.kx.elf')

        def nohup():
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            no_core()
        p = subprocess.Popen([PACK, OBJECT, '-o', out, *ARGS, '--map-data', big], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=nohup)
        # Once the temporary is there, the signal.
        seen = False
        while p.poll() is None and not seen:
            seen = bool(leftovers(d, []))
            if not seen:
                time.sleep(0.0005)
        if seen:
            p.send_signal(sig)
        p.wait()
        if not seen:
            continue  # the run ended before its temporary was seen: nothing to tell
        signalled += 1
        check(p.returncode in (-sig, 0), f'nohup, {sig.name}: exit {p.returncode}')
        check(leftovers(d, ['k.kx.elf']) == [],
              f'nohup, {sig.name} while writing: left {leftovers(d, ["k.kx.elf"])}')
    check(signalled != 0, 'nohup: no run was seen with its temporary')


# ---- the program headers and repacks ---------------------------------------

def program_headers(path):
    """(type, offset, filesz, memsz) of each program header, as readelf -lW reads them."""
    out = subprocess.run([READELF, '-lW', path], capture_output=True, text=True).stdout
    headers = []
    for line in out.splitlines():
        m = re.match(r'\s+([A-Z_]+)\s+0x([0-9a-f]+) 0x[0-9a-f]+ 0x[0-9a-f]+ 0x([0-9a-f]+) 0x([0-9a-f]+) ',
                     line)
        if m:
            headers.append((m.group(1), int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16)))
    return headers


def case_attribute_segment_and_repacks():
    # GNU ld gives a linked kernel a PT_RISCV_ATTRIBUTES segment over
    # .riscv.attributes. Packing moves the section, and the segment with it
    # (the one program header that changes); repacking with the same values
    # gives the same bytes, and with other values and back again too.
    ld = shutil.which('riscv64-unknown-elf-ld')
    if not ld:
        raise tool_cases.Skip('riscv64-unknown-elf-ld is missing')
    d = fresh('segment')
    linked = os.path.join(d, 'gnu.elf')
    subprocess.run([ld, '-m', 'elf32lriscv', '-T', os.path.join(DATA, '..', '..', '..', 'examples',
                                                                   'kernel.ld'),
                    '-o', linked, os.path.join(DATA, 'vadd-gcc-rv32imac.o')], check=True,
                   capture_output=True)
    before = program_headers(linked)
    check(any(h[0] == 'RISCV_ATTRIBUT' for h in before),
          f'attribute segment: the fixture has none: {before}')
    first = os.path.join(d, 'first.kx.elf')
    r = pack(linked, '-o', first, *ARGS)
    check(r.returncode == 0, f'attribute segment: exit {r.returncode}: {r.stderr}')
    after = program_headers(first)
    _, sections = readelf_sections(first)
    attributes = sections.get('.riscv.attributes', ('', 0, 0))
    check(len(after) == len(before) and all(
              a == b for a, b in zip(after, before) if a[0] != 'RISCV_ATTRIBUT'),
          f'attribute segment: other program headers changed: {before} -> {after}')
    check([h[1:3] for h in after if h[0] == 'RISCV_ATTRIBUT'] == [attributes[1:3]],
          f'attribute segment: {after} does not describe .riscv.attributes {attributes}')
    is_kernel(first, 'attribute segment')
    # Repacks: the same values give the same bytes, in place too.
    for source in [linked, OBJECT]:
        one, two = os.path.join(d, 'one.kx.elf'), os.path.join(d, 'two.kx.elf')
        pack(source, '-o', one, *ARGS)
        r = pack(one, '-o', two, *ARGS)
        check(r.returncode == 0 and same_bytes(one, two),
              f'repack of {source}: the same values give other bytes ({os.path.getsize(one)} -> '
              f'{os.path.getsize(two)} bytes)')
        r = pack(two, '-o', two, *ARGS)
        check(r.returncode == 0 and same_bytes(one, two), f'repack of {source} in place: other bytes')
        other = os.path.join(d, 'other.kx.elf')
        r = pack(two, '-o', other, '--stacks', '64,64,64', '--signature', 'u32',
                 '--flags', '0x0', '--version-code', '0x2000000')
        r2 = pack(other, '-o', other, *ARGS)
        check(r.returncode == 0 and r2.returncode == 0 and same_bytes(one, other),
              f'repack of {source} with other values and back: other bytes '
              f'({os.path.getsize(one)} -> {os.path.getsize(other)})')


def case_strip_and_the_kernel_sections():
    # GNU strip keeps the kernel's sections; llvm-strip --strip-all drops
    # every section that is not allocated, them included, unless told to
    # keep them, as the README says.
    d = fresh('strip')
    kernel = os.path.join(d, 'k.kx.elf')
    r = pack(OBJECT, '-o', kernel, *ARGS, '--heap', '4096', '--map-data', OBJECT)
    check(r.returncode == 0, f'strip: exit {r.returncode}: {r.stderr}')
    kernel_sections = ADDED + ['.heap', '.qova.map.data']
    for tool, options, kept in [
            ('riscv64-unknown-elf-strip', [], True),
            ('llvm-strip', ['--strip-all'], False),
            ('llvm-strip', ['--strip-all', '--keep-section=.qova.*', '--keep-section=.heap'], True)]:
        if not shutil.which(tool):
            print(f'skip strip with {tool}: it is missing')
            continue
        out = os.path.join(d, 'stripped.kx.elf')
        subprocess.run([tool, *options, '-o', out, kernel], check=True, capture_output=True)
        _, sections = readelf_sections(out)
        present = [s for s in kernel_sections if s in sections]
        check(present == (kernel_sections if kept else []),
              f'{tool} {options}: kernel sections {present}')
        if kept:
            is_kernel(out, f'{tool} {options}')
            check(inspect_json(out)['linkout']['local_footprint_bytes']
                  == inspect_json(kernel)['linkout']['local_footprint_bytes'],
                  f'{tool} {options}: the footprint changed (the heap lost)')


# ---- what the SPU never runs -------------------------------------------------

NEVER_RUN_SOURCES = {
    'ctor.c': 'extern int get(void);\nstatic int y;\n'
              '__attribute__((constructor)) static void init(void) { y = get(); }\n'
              'void kernel_entry(int* o) { *o = y; }\n',
    'tls.c': '_Thread_local int t = 3;\nvoid kernel_entry(int* o) { *o = t; }\n',
    'plain.c': 'void kernel_entry(int* o, int n) { for (int i = 0; i < n; ++i) o[i] = i; }\n',
    'nocode.c': 'int table[4] = {1, 2, 3, 4};\n',
}


def compiled(d, compiler, source, *options):
    """An object clang or GCC makes of one of the sources above, or None."""
    path = shutil.which(compiler)
    if not path:
        return None
    src = os.path.join(d, source)
    write(src, NEVER_RUN_SOURCES[source].encode())
    out = os.path.join(d, f'{compiler}-{source}-{len(options)}.o')
    target = ['--target=riscv32'] if compiler == 'clang' else []
    subprocess.run([path, *target, '-march=rv32imac', '-mabi=ilp32', '-O2', '-ffreestanding',
                    '-nostdlib', '-msmall-data-limit=0', *options, '-c', src, '-o', out],
                   check=True, capture_output=True)
    return out


def case_what_the_spu_never_runs():
    # Static constructors never run, thread-local data is unsupported, and
    # LTO objects are named for what they are, with advice that fits; under
    # --strict each is refused, as is a kernel without code.
    d = fresh('never-run')
    cases = [
        # (what, compiler, source, compile options, pack options, exit, wanted, unwanted)
        ('static constructor', 'riscv64-unknown-elf-gcc', 'ctor.c', [], [], 0,
         [b'section .init_array: holds 4 bytes of static constructors or destructors, which never run'],
         [b'put it in .data']),
        ('static constructor, --strict', 'riscv64-unknown-elf-gcc', 'ctor.c', [], ['--strict'], 1,
         [b'which never run', b'under --strict; nothing was written'], []),
        ('thread-local data (clang)', 'clang', 'tls.c', [], [], 0,
         [b'section .tdata: holds 4 bytes of thread-local data', b'which is unsupported'],
         [b'put it in .data']),
        ('thread-local data (GCC), --strict', 'riscv64-unknown-elf-gcc', 'tls.c', [], ['--strict'],
         1, [b'thread-local data', b'under --strict; nothing was written'], [b'put it in .data']),
        ('GCC slim LTO', 'riscv64-unknown-elf-gcc', 'plain.c', ['-flto'], [], 1,
         [b'is a GCC LTO object without code', b'-ffat-lto-objects', b'nothing was written'],
         [b'-fno-common', b'wrote']),
        ('GCC slim LTO under -g', 'riscv64-unknown-elf-gcc', 'plain.c', ['-flto', '-g'],
         ['--signature-from-debug-info'], 1, [b'is a GCC LTO object without code'],
         [b'compiled without -g?', b'wrote']),
        ('LLVM bitcode', 'clang', 'plain.c', ['-flto'], [], 1,
         [b'is LLVM bitcode (clang -flto), not an ELF object', b'nothing was written'],
         [b'not a little-endian ELF file']),
        ('no code, --strict', 'clang', 'nocode.c', [], ['--strict'], 1,
         [b'section .text: is empty', b'under --strict; nothing was written'], []),
    ]
    for what, compiler, source, options, extra, status, wanted, unwanted in cases:
        obj = compiled(d, compiler, source, *options)
        if obj is None:
            print(f'skip never-run case {what}: {compiler} is missing')
            continue
        out = os.path.join(d, 'k.kx.elf')
        if os.path.exists(out):
            os.remove(out)
        args = ARGS if '--signature-from-debug-info' not in extra else [
            a for a in ARGS if a not in ('--signature', 'f32p,f32p,u32,f32')]
        r = pack(obj, '-o', out, *args, *extra)
        check(r.returncode == status and all(w in r.stderr + r.stdout for w in wanted)
              and not any(u in r.stderr + r.stdout for u in unwanted)
              and os.path.exists(out) == (status == 0),
              f'{what}: exit {r.returncode}, expected {status} with {wanted} and none of '
              f'{unwanted}:\n{r.stderr.decode(errors="replace")}')
    # kxc-inspect --check gives the same advice.
    for source, options, wanted, unwanted in [
            ('ctor.c', [], b'which never run', b'put it in .data'),
            ('plain.c', ['-flto'], b'is a GCC LTO object without code', b'-fno-common')]:
        obj = compiled(d, 'riscv64-unknown-elf-gcc', source, *options)
        if obj:
            r = subprocess.run([INSPECT, '--check', obj], capture_output=True)
            check(wanted in r.stdout + r.stderr and unwanted not in r.stdout + r.stderr,
                  f'kxc-inspect --check of {source} {options}: {r.stdout}')


# ---- what it reads ---------------------------------------------------------

def case_inputs_read_once_whatever_they_are():
    d = fresh('inputs')
    with open(OBJECT, 'rb') as f:
        r = pack('/dev/stdin', '-o', os.path.join(d, 'stdin.kx.elf'), *ARGS, stdin=f)
    check(r.returncode == 0, f'/dev/stdin input: exit {r.returncode}: {r.stderr}')
    is_kernel(os.path.join(d, 'stdin.kx.elf'), '/dev/stdin input')
    fifo = os.path.join(d, 'in.fifo')
    os.mkfifo(fifo)

    def writer():
        with open(fifo, 'wb') as f:
            f.write(read(OBJECT))
    t = threading.Thread(target=writer, daemon=True)
    t.start()
    r = pack(fifo, '-o', os.path.join(d, 'fifo.kx.elf'), *ARGS, timeout=30)
    t.join(30)
    check(r.returncode == 0, f'FIFO input: exit {r.returncode}: {r.stderr}')
    is_kernel(os.path.join(d, 'fifo.kx.elf'), 'FIFO input')
    # A map file through a pipe too.
    with open(OBJECT, 'rb') as f:
        r = pack(OBJECT, '-o', os.path.join(d, 'map.kx.elf'), *ARGS, '--map-data', '/dev/stdin',
                 stdin=f)
    _, sections = readelf_sections(os.path.join(d, 'map.kx.elf'))
    check(r.returncode == 0 and sections.get('.qova.map.data', (0, 0, 0))[2] == len(read(OBJECT)),
          f'--map-data /dev/stdin: {r.stderr} {sections.get(".qova.map.data")}')
    r = pack(d, '-o', os.path.join(d, 'dir.kx.elf'), *ARGS)
    check(r.returncode == 1 and b'Is a directory' in r.stderr, f'directory input: {r.stderr}')
    r = pack(OBJECT, '-o', os.path.join(d, 'dir.kx.elf'), *ARGS, '--map-rodata', d)
    check(r.returncode == 1 and b'Is a directory' in r.stderr, f'directory map: {r.stderr}')


def case_cap_of_4_gib():
    d = fresh('cap')
    huge = os.path.join(d, 'huge')
    with open(huge, 'wb') as f:
        f.truncate(1 << 32)  # sparse: one byte beyond 4 GiB - 1
    for name, args in [('kernel', [huge, *ARGS]), ('--map-data', [OBJECT, *ARGS, '--map-data', huge]),
                       ('--map-rodata', [OBJECT, *ARGS, '--map-rodata', huge])]:
        r = pack(*args[:1], '-o', os.path.join(d, 'k.kx.elf'), *args[1:])
        check(r.returncode == 1 and b'larger than the cap of 4294967295 bytes (4 GiB - 1)' in r.stderr,
              f'{name} of 4 GiB: exit {r.returncode}: {r.stderr}')
    check(leftovers(d, ['huge']) == [], 'cap: files left behind')


# ---- sizes from the file ---------------------------------------------------

def patched(source, edits):
    data = bytearray(read(source))
    for offset, fmt, value in edits:
        struct.pack_into(fmt, data, offset, value)
    return bytes(data)


def shdr(source, index):
    data = read(source)
    shoff, = struct.unpack_from('<I', data, 0x20)
    return shoff + index * 40


def case_lying_sizes_are_refused():
    d = fresh('lying')
    # ELF32: e_phoff 0x1C, e_phentsize 0x2A, e_phnum 0x2C; sh_type +4,
    # sh_offset +16; p_offset +4, p_filesz +16.
    comment = shdr(OBJECT, 7)
    rodata = shdr(LINKED, 1)
    names = shdr(LINKED, 8)
    cases = [
        ('phentsize 0xffff, 27007 entries', OBJECT,
         [(0x1C, '<I', 52), (0x2A, '<H', 0xFFFF), (0x2C, '<H', 27007)],
         'offset 42: program header size 65535 is not 32'),
        ('27007 program headers', LINKED, [(0x2C, '<H', 27007)],
         'offset 28: program header table of 27007 entries at 52 runs past the end of the image'),
        ('.comment at 1 GiB', OBJECT, [(comment + 16, '<I', 1 << 30)],
         f'offset {comment}: section 7 \\(29 bytes at 1073741824\\) runs past the end'),
        ('.rodata at 2 GiB in a linked executable', LINKED, [(rodata + 16, '<I', 1 << 31)],
         f'offset {rodata}: section 1 \\(16 bytes at 2147483648\\) runs past the end'),
        ('segment beyond the file', LINKED, [(52 + 2 * 32 + 16, '<I', 1 << 30)],
         'offset 120: segment 2 \\(1073741824 bytes at 228\\) runs past the end of the image'),
        ('SHT_NULL section with bytes at 1 GiB', OBJECT,
         [(comment + 4, '<I', 0), (comment + 16, '<I', 1 << 30)],
         'section 7 \\(29 bytes at 1073741824\\) has bytes libelf cannot give'),
        ('name table of type SHT_NOTE', LINKED, [(names + 4, '<I', 7)],
         f'offset {names + 4}: section name table \\(section 8\\) is of type 7, not SHT_STRTAB'),
        ('.data over the ELF header', OBJECT, [(shdr(OBJECT, 4) + 16, '<I', 0)],
         f'offset {shdr(OBJECT, 4) + 16}: section 4 \\(16 bytes at 0\\) overlaps the ELF header'),
        ('.rodata over the program headers', LINKED, [(rodata + 16, '<I', 60)],
         f'offset {rodata + 16}: section 1 \\(16 bytes at 60\\) overlaps the program header table'),
        ('empty section at offset 0', LINKED, [(shdr(LINKED, 5) + 16, '<I', 0),
                                               (shdr(LINKED, 5) + 20, '<I', 0)],
         f'offset {shdr(LINKED, 5) + 16}: section 5 \\(0 bytes at 0\\) overlaps the ELF header'),
        ('name beyond the name table', LINKED, [(shdr(LINKED, 3), '<I', 0x4F)],
         f'offset {shdr(LINKED, 3)}: section 3\'s name at 79 lies outside the section name table of 79'),
        ('compressed name table', LINKED, [(names + 8, '<I', 0x800)],
         f'offset {names + 8}: libelf reads no names from the section name table \\(section 8, flags 2048\\)'),
        ('name table called .riscv.attributes', LINKED, [(names, '<I', 35)],
         'the section name table \\(section 8\\) is called .riscv.attributes, a section kxc-pack writes'),
        ('NOBITS name table', LINKED, [(names + 4, '<I', 8)],
         f'offset {names + 4}: section name table \\(section 8\\) is of type SHT_NOBITS'),
    ]
    import re
    for name, source, edits, message in cases:
        path = os.path.join(d, 'in.o')
        write(path, patched(source, edits))
        out = os.path.join(d, 'out.kx.elf')
        r = pack(path, '-o', out, *ARGS)
        check(r.returncode == 1 and re.search(message.encode(), r.stderr),
              f'{name}: exit {r.returncode}, expected "{message}" in: {r.stderr}')
        check(leftovers(d, ['in.o']) == [], f'{name}: left {leftovers(d, ["in.o"])}')
    # p_memsz beyond p_filesz is no file content: it packs.
    path = os.path.join(d, 'memsz.o')
    write(path, patched(LINKED, [(52 + 3 * 32 + 20, '<I', 1 << 30)]))
    r = pack(path, '-o', os.path.join(d, 'memsz.kx.elf'), *ARGS)
    check(r.returncode == 0, f'large p_memsz: exit {r.returncode}: {r.stderr}')


def case_output_size_bound():
    d = fresh('bound')
    for source in [OBJECT, LINKED, os.path.join(DATA, 'vadd-rv64gc.o')]:
        out = os.path.join(d, 'k.kx.elf')
        # A linked kernel's .bss sits where added map data would go: refused.
        maps = [] if source == LINKED else ['--map-data', OBJECT]
        r = pack(source, '-o', out, *ARGS, *maps)
        if not check(r.returncode == 0, f'bound {source}: {r.stderr}'):
            continue
        _, before = readelf_sections(source)
        _, after = readelf_sections(out)
        wide = read(source)[4] == 2
        added = sum(after[s][2] for s in after if after[s][0] != 'NOBITS'
                    and (s not in before or after[s] != before[s]))
        entry = 64 if wide else 40
        bound = os.path.getsize(source) + added + (len(after) + 1) * entry + 8  # with section 0
        check(os.path.getsize(out) <= bound,
              f'bound {source}: {os.path.getsize(out)} bytes, more than {bound}')


# ---- what the user sees ----------------------------------------------------

def case_full_standard_output():
    d = fresh('stdout')
    out = os.path.join(d, 'k.kx.elf')
    with open('/dev/full', 'wb') as full:
        r = pack(OBJECT, '-o', out, *ARGS, stdout=full)
    check(r.returncode == 1 and b'standard output' in r.stderr,
          f'stdout on /dev/full: exit {r.returncode}: {r.stderr}')
    is_kernel(out, 'stdout on /dev/full (the committed output stays)')
    with open('/dev/full', 'wb') as full:
        r = pack('--help', stdout=full)
    check(r.returncode == 1, f'--help on /dev/full: exit {r.returncode}')


def case_summary_line_says_what_was_written():
    d = fresh('summary')
    out = os.path.join(d, 'k.kx.elf')
    for args, tail in [(ARGS, '4 arguments, stacks SPU 1024, VCU 512, VPU 256, exe-info flags 0x6, '
                              'binary version 2'),
                       (['--stacks', '7,8,9', '--signature', 'u8'], '1 argument, stacks SPU 7, VCU 8, VPU 9'),
                       # The sizes as the library reads them, not as typed.
                       (['--stacks', '007,08,9', '--signature', 'u8'], '1 argument, stacks SPU 7, VCU 8, VPU 9'),
                       (['--stacks', '1,1,1', '--signature', 'u32', '--version-code', '0x2000000'],
                        '1 argument, stacks SPU 1, VCU 1, VPU 1, binary version 1')]:
        r = pack(OBJECT, '-o', out, *args)
        size = os.path.getsize(out) if os.path.exists(out) else -1
        want = f'kxc-pack: wrote {out} ({size} bytes): {tail}\n'.encode()
        check(r.returncode == 0 and r.stdout == want,
              f'summary for {args}: exit {r.returncode}, {r.stdout!r}, not {want!r}')


def inspect_json(path):
    import json
    r = subprocess.run([INSPECT, '--json', path], capture_output=True, text=True)
    return json.loads(r.stdout)


def case_version_code_alone():
    # Tag 121 alone: no flag tags are written, and the version is the one asked.
    d = fresh('version-alone')
    out = os.path.join(d, 'k.kx.elf')
    r = pack(OBJECT, '-o', out, '--stacks', '1,1,1', '--signature', 'u32', '--version-code', '0x2000000')
    check(r.returncode == 0, f'--version-code alone: exit {r.returncode}: {r.stderr}')
    doc = inspect_json(out)
    tags = [a['tag'] for a in doc['riscv_attributes']['attributes']]
    check(doc['verdict'] == 'ok' and doc['binary_version'] == 1 and 121 in tags
          and 122 not in tags and 123 not in tags
          and doc['riscv_attributes']['library_kernel_tags'] == {'121': ['0x0000000002000000']},
          f'--version-code alone: {doc["binary_version"]} {doc["riscv_attributes"]}')


def readelf_hex(path, section):
    """The bytes of a section as readelf -x dumps them."""
    out = subprocess.run([READELF, '-x', section, path], capture_output=True, text=True).stdout
    data = b''
    for line in out.splitlines():
        m = re.match(r'\s+0x[0-9a-f]+ ((?:[0-9a-f]{2,8} ){1,4})', line)
        if m:
            data += bytes.fromhex(m.group(1).replace(' ', ''))
    return data


def case_map_sections_join_the_local_image():
    # The local image is .data, .qova.map.data, .qova.map.rodata, the first
    # two each padded to a multiple of 8.
    d = fresh('maps')
    data_map, rodata_map = b'ABCDEFGHIJK', b'xyz'
    write(os.path.join(d, 'data.map'), data_map)
    write(os.path.join(d, 'rodata.map'), rodata_map)
    _, before = readelf_sections(OBJECT)
    data_size = before['.data'][2]
    for name, args, size in [
            ('both', ['--map-data', 'data.map', '--map-rodata', 'rodata.map'],
             -(-data_size // 8) * 8 + 16 + 3),
            ('data only', ['--map-data', 'data.map'], -(-data_size // 8) * 8 + 16),
            ('rodata only', ['--map-rodata', 'rodata.map'], -(-data_size // 8) * 8 + 3)]:
        out = os.path.join(d, 'k.kx.elf')
        args = [a if not a.endswith('.map') else os.path.join(d, a) for a in args]
        r = pack(OBJECT, '-o', out, *ARGS, *args)
        check(r.returncode == 0, f'map {name}: exit {r.returncode}: {r.stderr}')
        doc = inspect_json(out)
        check(doc['linkout']['local_image_bytes'] == size,
              f'map {name}: local image {doc["linkout"]["local_image_bytes"]}, not {size}')
        if '--map-data' in args:
            check(readelf_hex(out, '.qova.map.data') == data_map,
                  f'map {name}: .qova.map.data holds {readelf_hex(out, ".qova.map.data")}')
        if '--map-rodata' in args:
            check(readelf_hex(out, '.qova.map.rodata') == rodata_map,
                  f'map {name}: .qova.map.rodata holds {readelf_hex(out, ".qova.map.rodata")}')
        check(('--map-data' in args) == ('.qova.map.data' in readelf_sections(out)[1]),
              f'map {name}: .qova.map.data present or absent wrongly')
        check(('--map-rodata' in args) == ('.qova.map.rodata' in readelf_sections(out)[1]),
              f'map {name}: .qova.map.rodata present or absent wrongly')


def section_flags(path):
    out = subprocess.run([READELF, '-SW', path], capture_output=True, text=True).stdout
    flags = {}
    for line in out.splitlines():
        m = re.match(r'\s*\[\s*\d+\] (\S+)\s+\S+\s+[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]{2}\s*([A-Za-z]*)\s',
                     line)
        if m:
            flags[m.group(1)] = m.group(2)
    return flags


def case_replaced_sections_are_not_loaded():
    # A section kxc-pack writes that the input has as SHF_ALLOC keeps its
    # index, but its new bytes lie beyond the loaded ones: it loses the A.
    d = fresh('replaced-flags')
    objcopy = shutil.which('riscv64-unknown-elf-objcopy') or shutil.which('llvm-objcopy')
    write(os.path.join(d, 'old.map'), b'old bytes')
    src = os.path.join(d, 'alloc.o')
    subprocess.run([objcopy, '--add-section', '.qova.map.data=' + os.path.join(d, 'old.map'),
                    '--set-section-flags', '.qova.map.data=alloc,contents,data',
                    '--add-section', '.qova.stack.rv=' + os.path.join(d, 'old.map'),
                    '--set-section-flags', '.qova.stack.rv=alloc,contents,readonly', OBJECT, src],
                   check=True)
    before = section_flags(src)
    check('A' in before.get('.qova.map.data', '') and 'A' in before.get('.qova.stack.rv', ''),
          f'replaced flags: the fixture has no SHF_ALLOC sections: {before}')
    write(os.path.join(d, 'new.map'), b'new bytes!')
    out = os.path.join(d, 'k.kx.elf')
    r = pack(src, '-o', out, *ARGS, '--map-data', os.path.join(d, 'new.map'))
    after = section_flags(out)
    check(r.returncode == 0 and 'A' not in after.get('.qova.map.data', 'A')
          and 'A' not in after.get('.qova.stack.rv', 'A') and 'A' in after.get('.text', ''),
          f'replaced flags: exit {r.returncode}, {after} ({r.stderr})')
    check(readelf_hex(out, '.qova.map.data') == b'new bytes!', 'replaced flags: the map bytes')
    is_kernel(out, 'replaced flags')


def case_library_warnings_are_passed_on():
    d = fresh('warnings')
    objcopy = shutil.which('riscv64-unknown-elf-objcopy') or shutil.which('llvm-objcopy')
    src = os.path.join(d, 'bare.o')
    subprocess.run([objcopy, '--remove-section', '.riscv.attributes', OBJECT, src], check=True)
    missing = (b'warning: section .riscv.attributes: is missing: the exe-info flags are all ones, '
               b'so the async-copy reserve is 8\n')
    r = pack(src, '-o', os.path.join(d, 'k.kx.elf'), '--stacks', '1,1,1', '--signature', 'u32')
    check(r.returncode == 0 and missing in r.stderr, f'no .riscv.attributes: {r.stderr}')
    r = pack(src, '-o', os.path.join(d, 'k.kx.elf'), *ARGS)
    check(r.returncode == 0 and missing not in r.stderr,
          f'no .riscv.attributes, with --flags: {r.stderr}')
    r = pack(src, '-o', os.path.join(d, 'strict.kx.elf'), '--stacks', '1,1,1', '--signature', 'u32',
             '--strict')
    check(r.returncode == 1 and missing in r.stderr
          and r.stderr.endswith(b'warnings under --strict; nothing was written\n')
          and leftovers(d, ['bare.o', 'k.kx.elf']) == [],
          f'--strict refusal: exit {r.returncode}, {r.stderr}, left {leftovers(d, ["bare.o", "k.kx.elf"])}')


def case_option_without_its_value():
    d = fresh('no-value')
    out = os.path.join(d, 'k.kx.elf')
    for option in ['-o', '--stacks', '--signature', '--flags', '--version-code', '--heap',
                   '--map-data', '--map-rodata', '--entry']:
        args = [OBJECT, '-o', out, '--stacks', '1,1,1', '--signature', 'u32', option]
        if option == '-o':
            args = [OBJECT, '--stacks', '1,1,1', '--signature', 'u32', '-o']
        r = pack(*args)
        check(r.returncode == 2 and r.stderr.startswith(f'kxc-pack: {option} needs a value\n'.encode()),
              f'{option} at the end: exit {r.returncode}: {r.stderr}')
    check(leftovers(d, []) == [], f'option without its value: left {leftovers(d, [])}')
    # --NAME=VALUE: the form a build tool that drops empty arguments can use
    # for an empty signature (no arguments), which readelf reads back.
    for form in [['--signature='], ['--signature', '']]:
        r = pack(LINKED, '-o', out, '--stacks=1,1,1', *form)
        check(r.returncode == 0 and b'0 arguments' in r.stdout + r.stderr,
              f'{form}: exit {r.returncode}: {r.stderr}')
    for bad in ['--strict=1', '-o=x', '--sig=u32']:
        r = pack(LINKED, '-o', out, '--stacks', '1,1,1', '--signature', 'u32', bad)
        check(r.returncode == 2 and f'unknown option {bad}'.encode() in r.stderr,
              f'{bad}: exit {r.returncode}: {r.stderr}')


def case_failed_rename_leaves_the_old_file():
    # An immutable output cannot be replaced, even by root: the rename fails
    # after the temporary got its name, and that name must go again.
    d = fresh('rename')
    out = os.path.join(d, 'k.kx.elf')
    write(out, b'old kernel')
    if not shutil.which('chattr') or subprocess.run(['chattr', '+i', out],
                                                   capture_output=True).returncode != 0:
        raise tool_cases.Skip('chattr +i is not possible here')
    try:
        r = pack(OBJECT, '-o', out, *ARGS)
        check(r.returncode == 1 and r.stderr.endswith(
                  f'kxc-pack: {out}: Operation not permitted; nothing was written\n'.encode())
              and r.stdout == b'',
              f'failed rename: exit {r.returncode}: {r.stderr} {r.stdout}')
        check(read(out) == b'old kernel', 'failed rename: the old file changed')
        check(leftovers(d, ['k.kx.elf']) == [], f'failed rename: left {leftovers(d, ["k.kx.elf"])}')
    finally:
        subprocess.run(['chattr', '-i', out])


def case_temporary_that_cannot_be_removed_is_named():
    # An append-only folder takes the temporary's name but refuses both the
    # rename and the removal: the message names what is left.
    d = fresh('append-only')
    out = os.path.join(d, 'k.kx.elf')
    write(out, b'old kernel')
    if not shutil.which('chattr') or subprocess.run(['chattr', '+a', d],
                                                   capture_output=True).returncode != 0:
        raise tool_cases.Skip('chattr +a is not possible here')
    try:
        r = pack(OBJECT, '-o', out, *ARGS)
        left = leftovers(d, ['k.kx.elf'])
        check(r.returncode == 1 and len(left) == 1 and
              f'; the temporary {os.path.join(d, left[0])} is left behind ('.encode() in r.stderr
              and r.stderr.endswith(b'; nothing was written\n') and read(out) == b'old kernel',
              f'append-only folder: exit {r.returncode}: {r.stderr}, left {left}')
    finally:
        subprocess.run(['chattr', '-a', d])


def case_messages_name_the_fault():
    # -o - is not taken for a file named "-"; a writable file in a folder
    # one may not write names the folder.
    d = fresh('messages')
    r = subprocess.run([os.path.abspath(PACK), os.path.abspath(OBJECT), '-o', '-', *ARGS],
                       capture_output=True, cwd=d)
    check(r.returncode == 2 and b'-o -: ' in r.stderr and b'/dev/stdout' in r.stderr
          and leftovers(d, []) == [], f'-o -: exit {r.returncode}: {r.stderr}, left {leftovers(d, [])}')
    if os.geteuid() != 0:
        raise tool_cases.Skip('not root')
    # Root without the capabilities that pass over permissions, in a
    # folder of another.
    out = os.path.join(d, 'k.kx.elf')
    write(out, b'old', 0o666)
    os.chown(d, 1234, 1234)
    os.chmod(d, 0o755)
    r = subprocess.run(['setpriv', '--bounding-set=-dac_override,-dac_read_search', PACK, OBJECT,
                        '-o', out, *ARGS], capture_output=True)
    check(r.returncode == 1 and f'{out}: the folder {d} is not writable ('.encode() in r.stderr
          and read(out) == b'old', f'folder not writable: exit {r.returncode}: {r.stderr}')


def case_owner_and_setuid_kept():
    # Replacing a file of another (as root) keeps its owner and group, so a
    # setuid file stays setuid to whom it was; a file whose owner cannot be
    # kept loses setuid and setgid instead.
    if os.geteuid() != 0:
        raise tool_cases.Skip('not root')
    d = fresh('owner')
    for name, inputs in [('in place', None), ('over another output', OBJECT)]:
        out = os.path.join(d, name.replace(' ', '-'))
        write(out, read(OBJECT), 0o6755)
        os.chown(out, 1234, 5678)
        os.chmod(out, 0o6755)
        r = pack(inputs or out, '-o', out, *ARGS)
        st = os.stat(out)
        check(r.returncode == 0 and (st.st_uid, st.st_gid) == (1234, 5678)
              and stat.S_IMODE(st.st_mode) == 0o6755,
              f'owner ({name}): {st.st_uid}:{st.st_gid} mode {oct(st.st_mode)} ({r.stderr})')
    # Root without CAP_CHOWN: the owner cannot be kept, so the bits go.
    out = os.path.join(d, 'not-kept')
    write(out, read(OBJECT), 0o6755)
    os.chown(out, 1234, 5678)
    os.chmod(out, 0o6755)
    r = subprocess.run(['setpriv', '--bounding-set=-chown', PACK, OBJECT, '-o', out, *ARGS],
                       capture_output=True)
    st = os.stat(out)
    check(r.returncode == 0 and st.st_uid == 0 and stat.S_IMODE(st.st_mode) & 0o6000 == 0,
          f'owner (not kept): {st.st_uid}:{st.st_gid} mode {oct(st.st_mode)} ({r.stderr})')


def getfacl(path):
    out = subprocess.run(['getfacl', '-cp', path], capture_output=True, text=True)
    return out.returncode, sorted(line for line in out.stdout.splitlines() if line)


def case_acl_and_xattrs_kept():
    # The replaced file's extended attributes and ACL move to the new file,
    # read back by getfacl/getfattr; where they cannot, access never widens.
    if not shutil.which('setfacl') or not shutil.which('getfattr'):
        raise tool_cases.Skip('no setfacl/getfattr')
    d = fresh('acl')
    out = os.path.join(d, 'k')
    write(out, read(OBJECT), 0o750)
    if subprocess.run(['setfacl', '-m', 'u:1234:rwx', out]).returncode != 0:
        raise tool_cases.Skip('no ACLs here')
    os.setxattr(out, 'user.note', b'hello')
    before = getfacl(out)
    r = pack(out, '-o', out, *ARGS)
    check(r.returncode == 0 and getfacl(out) == before,
          f'acl: {before} became {getfacl(out)} ({r.stderr})')
    check(os.getxattr(out, 'user.note') == b'hello' if 'user.note' in os.listxattr(out) else False,
          f'acl: user.note lost: {os.listxattr(out)}')
    is_kernel(out, 'acl')
    # Onto a file system without ACLs (a tmpfs mounted without them is rare;
    # the new file is made where the old one was), the group never gains
    # the mask's write: the mode's group bits are the owning group's.
    for entry in getfacl(out)[1]:
        if entry.startswith('group::'):
            check(entry == 'group::r-x', f'acl: the owning group became {entry}')


def case_entry_without_debug_information():
    # --entry names the function whose debug information is read: without
    # any it is not used, which kxc-pack says (and --strict refuses).
    d = fresh('entry-no-debug')
    out = os.path.join(d, 'k.kx.elf')
    r = pack(LINKED, '-o', out, *ARGS, '--entry', 'no_such_fn')
    check(r.returncode == 0 and b'warning: --entry no_such_fn: not used: the input has no debug'
          in r.stderr, f'--entry without debug information: exit {r.returncode}: {r.stderr}')
    os.remove(out)
    r = pack(LINKED, '-o', out, *ARGS, '--entry', 'no_such_fn', '--strict')
    check(r.returncode == 1 and b'--entry no_such_fn: not used' in r.stderr
          and not os.path.exists(out),
          f'--entry without debug information, --strict: exit {r.returncode}: {r.stderr}')


def run_case(case):
    global OBJECT, LINKED
    OBJECT = os.path.join(DATA, 'vadd-rv32imac.o')
    LINKED = os.path.join(DATA, 'vadd-rv32imac.elf')
    # 32 MB of map bytes for the signal cases, so that signals land mid-run.
    if case in (case_signal_leaves_nothing_behind, case_ignored_signal_stays_ignored,
                case_under_nohup_other_signals_still_clean_up):
        with open(os.path.join(WORK, 'big.map'), 'wb') as f:
            f.write(os.urandom(1 << 20) * 32)
    case()
    # Every check of the case runs; all that failed are shown.
    if failures:
        tool_cases.fail(f'{len(failures)} checks failed', *failures)


for _name, _case in sorted(globals().copy().items()):
    if _name.startswith('case_'):
        tool_cases.add(_name[5:], run_case, _case)

if __name__ == '__main__':
    tool_cases.main(globals(), 'PACK INSPECT READELF DATA NO_TMPFILE')
