#!/usr/bin/env python3
"""kxc-pack with every allocation failing from the N-th after main on, for
every N until a run needs no more: each run either packs (the kernel reads
back with readelf) or ends with "out of memory" and exit status 1, never a
crash, and leaves nothing behind.

Usage: pack_out_of_memory.py PACK PRELOAD READELF DATA_DIR WORK_DIR
"""
import os
import shutil
import subprocess
import sys

PACK, PRELOAD, READELF, DATA, WORK = sys.argv[1:6]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []
# The linked kernel gets no map data: its .bss lies where the map data
# would go, which kxc-pack refuses.
for source, maps in [('vadd-rv32imac.elf', []),
                     ('vadd-rv64gc.o', ['--map-data', os.path.join(DATA, 'vadd.c')])]:
    out = os.path.join(WORK, 'k.kx.elf')
    n = 1
    while True:
        env = dict(os.environ, LD_PRELOAD=PRELOAD, KXC_FAIL_ALLOCATIONS_FROM=str(n))
        r = subprocess.run([PACK, os.path.join(DATA, source), '-o', out, '--stacks', '1024,512,256',
                            '--signature', 'f32p,f32p,u32,f32', '--flags', 'HAS_ASYNC_COPY',
                            '--version-code', '0x2001000', '--heap', '64', *maps],
                           env=env, capture_output=True, timeout=60)
        left = sorted(set(os.listdir(WORK)) - {'k.kx.elf'})
        if left:
            failures.append(f'{source}, failing from {n}: left {left}')
        if r.returncode == 0:
            check = subprocess.run([READELF, '-SW', out], capture_output=True, text=True)
            if check.returncode != 0 or '.qova.kernel.info' not in check.stdout:
                failures.append(f'{source}, failing from {n}: exit 0 without a kernel')
            if b'out of memory' not in r.stderr:
                break  # no allocation failed: every point has been tried
        elif r.returncode != 1 or not r.stderr.rstrip().endswith(b'out of memory'):
            failures.append(f'{source}, failing from {n}: exit {r.returncode}: {r.stderr[-300:]}')
            if b'out of memory' not in r.stderr:
                break  # refused for another reason: failing later changes nothing
        if os.path.exists(out):
            os.unlink(out)
        n += 1
    print(f'{source}: {n - 1} failure points tried')
    if n < 20:
        failures.append(f'{source}: only {n} allocations: is the shim preloaded?')
for f in failures[:20]:
    print('failure:', f)
sys.exit(1 if failures else 0)
