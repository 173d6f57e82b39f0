#!/usr/bin/env python3
"""Runs clang-tidy (the checks of .clang-tidy) on the lines a change touches.

The change is what differs from the merge-base with main, or, on main itself,
from the commit before; a clone without that history checks nothing. Only
sources the build's compile_commands.json knows are compiled; the lines of
headers they include count when those headers changed too.

Usage: scripts/check_tidy.py [build folder]   (build/ by default)
"""
import atexit
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))


def git(*args):
    r = subprocess.run(["git", "-C", root, *args], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else None


def base_commit():
    head = git("rev-parse", "HEAD")
    if head is None:
        return None
    main = git("rev-parse", "--verify", "-q", "main")
    if main:
        base = git("merge-base", "HEAD", "main")
        if base and base != head:
            return base
    return git("rev-parse", "--verify", "-q", "HEAD~1")


base = base_commit()
if base is None:
    print("check_tidy: no earlier commit to compare with; nothing checked")
    sys.exit(0)

# Changed lines per file, from a diff without context (working tree included).
diff = git("diff", "-U0", "--no-color", "--diff-filter=AM", base, "--", "*.cpp", "*.h", "*.c") or ""
lines = {}
current = None
for line in diff.splitlines():
    if line.startswith("+++ "):
        current = line[6:] if line.startswith("+++ b/") else None
    elif line.startswith("@@") and current:
        m = re.match(r"^@@ -\S+ \+(\d+)(?:,(\d+))? @@", line)
        start, count = int(m.group(1)), int(m.group(2) or "1")
        if count:
            lines.setdefault(current, []).append([start, start + count - 1])

database = os.path.join(build, "compile_commands.json")
if not os.path.exists(database):
    print(f"check_tidy: {database} is missing; configure the build first", file=sys.stderr)
    sys.exit(2)
with open(database, encoding="utf-8") as f:
    entries = json.load(f)
known = {os.path.realpath(e["file"]) for e in entries}

# clang-tidy parses with clang, which refuses some of GCC's own flags: it
# reads a copy of the database without them.
GCC_ONLY = ("-fno-gnu-unique",)
for e in entries:
    if "command" in e:
        e["command"] = " ".join(w for w in e["command"].split(" ") if w not in GCC_ONLY)
    if "arguments" in e:
        e["arguments"] = [w for w in e["arguments"] if w not in GCC_ONLY]
tidy_db = tempfile.mkdtemp(prefix="check_tidy.")
atexit.register(shutil.rmtree, tidy_db, True)
with open(os.path.join(tidy_db, "compile_commands.json"), "w", encoding="utf-8") as f:
    json.dump(entries, f)

sources = [p for p in lines if p.endswith((".cpp", ".c")) and os.path.realpath(os.path.join(root, p)) in known]
if not sources:
    print("check_tidy: no changed source to check")
    sys.exit(0)

# A name matches the end of a path, so headers seen through the layer views count too.
line_filter = []
for path, ranges in lines.items():
    line_filter.append({"name": path, "lines": ranges})
line_filter = json.dumps(line_filter)


def tidy(path):
    r = subprocess.run(["clang-tidy", "-p", tidy_db, "--quiet", f"--line-filter={line_filter}", path],
                       cwd=root, capture_output=True, text=True)
    return path, r.returncode, r.stdout


failed = False
jobs = int(os.environ.get("QDEK_JOBS", os.cpu_count() or 1))
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for path, code, out in pool.map(tidy, sources):
        if code != 0:
            failed = True
            sys.stdout.write(out)
if failed:
    print("check_tidy: clang-tidy found faults in changed lines", file=sys.stderr)
    sys.exit(1)
print(f"check_tidy: {len(sources)} changed source(s) clean")
