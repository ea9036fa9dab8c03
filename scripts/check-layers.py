#!/usr/bin/env python3
"""Checks the layer table of docs/DESIGN.md against the #include lines under src/.

Each row of the table names a folder of src/ and the layers its code may include; a
quoted include of another layer's header ("restore/plan.h") that its row does not
allow is printed, and the script exits 1. Tests (*_test.cpp) may include whatever
they check, and "vedo/version.h" (generated) counts as core.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
layers = {p.name for p in (root / "src").iterdir() if p.is_dir()}
allowed = {}
in_table = False
for line in (root / "docs" / "DESIGN.md").read_text(encoding="utf-8").splitlines():
    if line.startswith("| Layer |"):
        in_table = True
        continue
    if in_table and not line.startswith("|"):
        break
    if not in_table or line.startswith("|---"):
        continue
    cells = [c.strip() for c in line.strip("|").split("|")]
    name = re.search(r"`src/(\w+)/`", cells[0]) or re.fullmatch(r"(\w+)", cells[0])
    if not name or name.group(1) not in layers:
        continue
    words = set(re.findall(r"[a-z]+", re.sub(r"\([^)]*\)", "", cells[2])))
    allowed[name.group(1)] = layers if "every" in words else words & layers

problems = []
missing = sorted(layers - allowed.keys())
if missing:
    problems.append(f"docs/DESIGN.md: no row in the layer table for src/{', src/'.join(missing)}")
include = re.compile(r'^\s*#\s*include\s+"(\w+)/')
for layer in sorted(allowed):
    for f in sorted((root / "src" / layer).rglob("*")):
        if f.suffix not in (".cpp", ".h") or f.name.endswith("_test.cpp"):
            continue
        for n, text in enumerate(f.read_text(encoding="utf-8").splitlines(), 1):
            m = include.match(text)
            if not m:
                continue
            target = "core" if m.group(1) == "vedo" else m.group(1)
            if target != layer and target in layers and target not in allowed[layer]:
                problems.append(f"{f.relative_to(root)}:{n}: {layer} includes {target}: {text.strip()}")
for p in problems:
    print(p)
if problems:
    print(f"{len(problems)} include(s) outside the layer table of docs/DESIGN.md")
    sys.exit(1)
print(f"layers: the includes of {len(allowed)} libraries follow docs/DESIGN.md")
