#!/usr/bin/env python3
"""kxc-inspect --disassemble with every allocation failing from the N-th
after main on: a text listing that has begun ends with its error line, and
--json prints one valid document, the error in it, once it has begun
(before, nothing), never a crash. N runs over every allocation point of a
run but those inside libLLVM's loading, which aborts on a failed
allocation ("LLVM ERROR: out of memory", a static constructor's
std::bad_alloc, no unwinder): found by bisection and skipped, as no code of
ours runs there.

Usage: disasm_out_of_memory.py INSPECT PRELOAD OBJECT
"""
import json
import os
import re
import subprocess
import sys

INSPECT, PRELOAD, OBJECT = sys.argv[1:4]
ERROR_LINE = re.compile(r"^error: offset 0x[0-9a-f]+: the listing stops here: out of memory$")
failures = []


def run(n, *extra):
    env = dict(os.environ, LD_PRELOAD=PRELOAD, KXC_FAIL_ALLOCATIONS_FROM=str(n))
    return subprocess.run([INSPECT, "--disassemble", *extra, OBJECT], env=env,
                          capture_output=True, text=True, timeout=60)


LLVM_ABORTS = ("terminate called", "LLVM ERROR: out of memory",
               "libgcc_s.so.1 must be installed for unwinding")


def aborted_in_llvm(r):
    return r.returncode < 0 and any(a in r.stderr for a in LLVM_ABORTS)


def check_text(n, r):
    if "out of memory" not in r.stderr:
        return False
    if r.returncode != 1:
        failures.append(f"text, failing from {n}: exit {r.returncode}")
    lines = r.stdout.splitlines()
    if "Disassembly of" in r.stdout and not ERROR_LINE.match(lines[-1]):
        failures.append(f"text, failing from {n}: the listing ends {lines[-1]!r}")
    if lines and ERROR_LINE.match(lines[-1]) and not r.stdout.endswith("\n"):
        failures.append(f"text, failing from {n}: no line break after the error")
    return True


def check_json(n, r):
    if "out of memory" not in r.stderr:
        return False
    if r.returncode != 1:
        failures.append(f"json, failing from {n}: exit {r.returncode}")
    if r.stdout == "":
        return True  # failed before the document began
    try:
        doc = json.loads(r.stdout)
    except ValueError as e:
        failures.append(f"json, failing from {n}: not one document ({e}): ...{r.stdout[-200:]!r}")
        return True
    if "instructions" in doc:
        error = doc["disassembly"]["error"] or ""
        if "out of memory" not in error:
            failures.append(f"json, failing from {n}: the disassembly's error is {error!r}")
    elif doc["error"]["message"] != "out of memory":
        failures.append(f"json, failing from {n}: the document says {doc['error']!r}")
    return True


for mode, extra, check in (("text", [], check_text), ("json", ["--json"], check_json)):
    n, tried, listed = 1, 0, 0
    while True:
        r = run(n, *extra)
        if aborted_in_llvm(r):
            low, high = n, n * 2
            while aborted_in_llvm(run(high, *extra)):
                low, high = high, high * 2
            while high - low > 1:  # the first point past libLLVM's loading
                middle = (low + high) // 2
                low, high = (middle, high) if aborted_in_llvm(run(middle, *extra)) else (low, middle)
            print(f"{mode}: points {n} to {low} are inside libLLVM's loading")
            n = high
            continue
        if not check(n, r):
            break
        tried += 1
        if mode == "text" and r.stdout:
            listed += ERROR_LINE.search(r.stdout.splitlines()[-1]) is not None
        listed += "the listing stops here" in r.stdout and mode == "json"
        n += 1
    print(f"{mode}: {tried} failure points tried, {listed} inside the listing")
    if listed < 3:
        failures.append(f"{mode}: only {listed} failures inside the listing: is the shim preloaded?")
for f in failures[:20]:
    print("failure:", f)
sys.exit(1 if failures else 0)
