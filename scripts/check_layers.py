#!/usr/bin/env python3
"""Fails on an include that reaches a layer above its own, or on Qt in a core
target. The layers and what each may include come from cmake/Layers.txt.

Usage: scripts/check_layers.py [repository root]
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))

sees = {}
with open(os.path.join(root, "cmake", "Layers.txt"), encoding="utf-8") as f:
    for line in f:
        m = re.match(r"^([a-z]+):(.*)$", line.strip())
        if m:
            sees[m.group(1)] = {m.group(1), *m.group(2).split()}

# The simulated adapters and modules are libraries of their own with their own
# include folders; the probe and the program may run them.
sim_headers = {n for _, _, fs in os.walk(os.path.join(root, "tests", "sim")) for n in fs if n.endswith(".h")}

include = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
faults = []
for layer, allowed in sorted(sees.items()):
    top = os.path.join(root, layer)
    for folder, _, files in os.walk(top):
        # The program's entry (app/) is a Qt program as a whole.
        gui = layer == "app" or "gui" in os.path.relpath(folder, top).split(os.sep)
        for name in files:
            if not name.endswith((".h", ".hpp", ".cpp", ".c")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in include.finditer(text):
                kind, target = m.group(1), m.group(2)
                line = text.count("\n", 0, m.start()) + 1
                first = target.split("/")[0]
                if kind == "<":
                    if not gui and re.match(r"^Q[A-Za-z]*(/|$)", target):
                        faults.append(f"{rel}:{line}: Qt header <{target}> in a core target")
                    continue
                if "/" not in target:
                    if first not in files and not (layer in ("probe", "app") and first in sim_headers):
                        faults.append(f'{rel}:{line}: "{target}" does not name its folder from the repository root')
                    continue
                if first in sees and first not in allowed:
                    faults.append(f'{rel}:{line}: "{target}" reaches {first}/, above or beside {layer}/')
                elif first in sees and not gui and "/gui/" in target:
                    faults.append(f'{rel}:{line}: "{target}" is a gui header in a core target')

for fault in faults:
    print(fault)
if faults:
    print(f"check_layers: {len(faults)} include(s) break the layers", file=sys.stderr)
    sys.exit(1)
print("check_layers: every include stays within its layer")
