#!/usr/bin/env python3
"""Runs every benchmark that has a goal in bench/goals.txt and prints each
figure beside its goal; exits 1 when a goal is missed or a figure is missing.

Usage: scripts/bench_goals.py [--large] [--runs N] [--only REGEX] [--bin DIR]
  --large   also the goals marked "large" (files of a GiB: many minutes)
  --runs N  runs every program N times, one after the other, and takes the
            median of each figure (ratios are taken within each run first)
  --only    only the goals whose program or benchmark matches REGEX
  --bin     where the benchmark programs are (build-bench/bin)
  --list    prints the programs the chosen goals need and ends

bench.sh --goals builds the programs optimised first and then runs this.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOALS = os.path.join(ROOT, "bench", "goals.txt")
# Parts of a benchmark's name that say how it ran, not what it measures.
RUN_SUFFIX = re.compile(r"^(iterations|repeats|threads|min_time|min_warmup_time):|^(manual_time|real_time|process_time)$")
# Units of the time fields of a result, in milliseconds.
UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


class Goal:
    def __init__(self, line_no, fields):
        if len(fields) < 4:
            raise ValueError(f"goals.txt:{line_no}: program, benchmark, figure and goal expected")
        self.line_no = line_no
        self.program, self.bench, self.figure, goal = fields[:4]
        rest = fields[4:]
        self.floor = None
        self.large = False
        for word in rest:
            if word == "large":
                self.large = True
            elif word.startswith("over="):
                self.floor = word[5:]
            else:
                raise ValueError(f"goals.txt:{line_no}: unknown field {word!r}")
        match = re.fullmatch(r"(<=|>=|<|>)([-+0-9.eE]+)", goal)
        if not match:
            raise ValueError(f"goals.txt:{line_no}: goal like <70, <=1.5 or >=3e7 expected, not {goal!r}")
        self.op, self.limit = match.group(1), float(match.group(2))
        self.goal_text = goal

    def names(self):
        return [self.bench] + ([self.floor] if self.floor else [])

    def met(self, value):
        return {"<": value < self.limit, "<=": value <= self.limit,
                ">": value > self.limit, ">=": value >= self.limit}[self.op]

    def label(self):
        what = self.figure if not self.floor else f"{self.figure} / {self.floor}"
        return f"{self.program} {self.bench}: {what}"


def read_goals():
    goals = []
    with open(GOALS, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if line:
                goals.append(Goal(n, line.split()))
    return goals


def base_name(run_name):
    parts = run_name.split("/")
    return "/".join(p for p in parts if not RUN_SUFFIX.search(p))


def regex_escape(text):
    # std::regex takes no escapes of ordinary characters such as ":" or "/".
    return re.sub(r"([.^$|()\[\]{}*+?\\])", r"\\\1", text)


def run_program(binary, names):
    """Runs the benchmarks named and answers {name: {figure: value}}."""
    pattern = "^(" + "|".join(regex_escape(n) for n in sorted(set(names))) + ")(/|$)"
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    try:
        command = [binary, f"--benchmark_filter={pattern}", f"--benchmark_out={path}",
                   "--benchmark_out_format=json"]
        started = time.monotonic()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        seconds = time.monotonic() - started
        try:
            with open(path, encoding="utf-8") as f:
                report = json.load(f)
        except (OSError, ValueError):
            report = {"benchmarks": []}
    finally:
        os.unlink(path)
    if done.returncode != 0:
        sys.stderr.write(done.stderr[-2000:])
    runs, medians = {}, {}
    for b in report.get("benchmarks", []):
        name = base_name(b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            print(f"  {name}: {b.get('error_message', 'error')}", file=sys.stderr)
            continue
        figures = dict(b)
        scale = UNIT_MS.get(b.get("time_unit", "ns"), 1.0)
        figures["ms"] = b.get("real_time", 0) * scale
        figures["cpu_ms"] = b.get("cpu_time", 0) * scale
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = figures
        else:
            runs.setdefault(name, []).append(figures)
    results = {}
    for name, figures in runs.items():
        if name in medians:
            results[name] = medians[name]
        elif len(figures) == 1:
            results[name] = figures[0]
        else:
            keys = set.intersection(*(set(f) for f in figures))
            results[name] = {k: statistics.median(f[k] for f in figures) for k in keys
                             if all(isinstance(f[k], (int, float)) for f in figures)}
    return results, seconds, done.returncode


def figure_of(goal, results):
    def value(name):
        figures = results.get(name)
        if figures is None or not isinstance(figures.get(goal.figure), (int, float)):
            return None
        return float(figures[goal.figure])

    v = value(goal.bench)
    if v is None or not goal.floor:
        return v
    floor = value(goal.floor)
    return v / floor if floor else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--large", action="store_true")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--only")
    parser.add_argument("--bin", default=os.path.join(ROOT, "build-bench", "bin"))
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()

    goals = [g for g in read_goals() if args.large or not g.large]
    if args.only:
        goals = [g for g in goals if re.search(args.only, g.program) or re.search(args.only, g.bench)]
    programs = list(dict.fromkeys(g.program for g in goals))
    if args.list:
        print(" ".join(programs))
        return 0

    figures = {id(g): [] for g in goals}
    for run in range(max(1, args.runs)):
        for program in programs:
            binary = os.path.join(args.bin, program)
            mine = [g for g in goals if g.program == program]
            if not os.access(binary, os.X_OK):
                print(f"{program}: not built", file=sys.stderr)
                continue
            names = [n for g in mine for n in g.names()]
            print(f"[{run + 1}/{args.runs}] {program} ...", file=sys.stderr, flush=True)
            results, seconds, _ = run_program(binary, names)
            print(f"    {seconds:.0f} s", file=sys.stderr, flush=True)
            for g in mine:
                v = figure_of(g, results)
                if v is not None:
                    figures[id(g)].append(v)

    try:
        load = os.getloadavg()[0]
    except OSError:
        load = float("nan")
    print(f"Goals of bench/goals.txt ({'all sizes' if args.large else 'without the large sizes'}; "
          f"{args.runs} run(s), medians; load average {load:.1f} on {os.cpu_count()} cores)")
    missed = 0
    width = max((len(g.label()) for g in goals), default=0)
    for g in goals:
        values = figures[id(g)]
        if not values:
            verdict, text = "MISSING", "-"
            missed += 1
        else:
            v = statistics.median(values)
            ok = g.met(v)
            verdict = "ok" if ok else "MISSED"
            missed += 0 if ok else 1
            text = f"{v:.4g}"
        print(f"  {g.label():<{width}}  {text:>10}  goal {g.goal_text:<8} {verdict}")
    print(f"{len(goals) - missed} of {len(goals)} goals met" if missed else f"all {len(goals)} goals met")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
