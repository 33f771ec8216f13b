#!/usr/bin/env python3
"""The README's examples hold: every ```json block is one valid JSON
document, or one a line (read by Python's own parser), and the Quick start's scripts/demo
builds the tools the README's examples then run (kxc-inspect and kxc-pack).

Usage: readme_examples.py SOURCE_DIR
"""
import json
import re
import sys

root = sys.argv[1]
failures = []
with open(f'{root}/README.md', encoding='utf-8') as f:
    readme = f.read()
blocks = re.findall(r'^```json\n(.*?)^```', readme, re.S | re.M)
if not blocks:
    failures.append('the README has no ```json block')


def parses(text):
    try:
        json.loads(text)
        return None
    except json.JSONDecodeError as e:
        return e


for i, block in enumerate(blocks):
    # One document, or one object a line (the instruction lines of --disassemble).
    problem = parses(block)
    if problem and len(block.splitlines()) > 1 and all(
            parses(line) is None for line in block.splitlines() if line.strip()):
        problem = None
    if problem:
        failures.append(f'README json block {i + 1} does not parse: {problem}\n{block}')
with open(f'{root}/scripts/demo', encoding='utf-8') as f:
    demo = f.read()
targets = re.search(r'cmake --build "\$build" --target ([^>]*)>', demo)
built = targets.group(1).split() if targets else []
for tool in ['kxc-inspect', 'kxc-pack']:
    if tool not in built:
        failures.append(f'scripts/demo does not build {tool} (targets: {built})')
for f in failures:
    print('failure:', f)
sys.exit(1 if failures else 0)
