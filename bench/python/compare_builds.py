"""Side by side: every figure the benches print, for the build of a base commit
against the build of the current tree, as new/old ratios of medians.

Usage: .venv/bin/python bench/python/compare_builds.py [--base 7aee87b] [--rounds 5]
           [--cores 2,3] [--bench memory,kernel_bench] [--figure REGEX]
           [--args 'memory=--large 100000'] [--no-build]

What it does:
  1. Builds the base commit in a git worktree under build/ (build/base-<commit>,
     its release build in build/base-<commit>/build/release) and the current
     tree in build/release, both configured as scripts/test configures its
     release build and through the shared ccache; only the module and the
     Google benchmarks below are built.
  2. Runs each selected bench against both builds, old and new processes
     alternating (the old one first in even rounds, the new one first in odd
     ones), each pinned with taskset to the same cores, for --rounds rounds.
     The Python benches are this tree's scripts in both cases, importing the
     module of one build or the other; the Google benchmarks are each build's
     own binaries.
  3. Prints, per figure, the median of each build's values and their ratio.
     A figure is any number printed with a unit (ns, us, ms, s, B, bytes, KB,
     MB, GB, x, /s) and the value of every goal line; its name is its line
     with the figure shown as "@" and the line's other figures as "#".
     Throughputs (/s) are shown as old/new, so that every ratio above 1 is a
     cost that grew. Then the goals (GOALS below), each beside its figure, and the
     figures that grew past 1.03x. The figures of the floors and peers the
     benches measure beside the module (pure-Python stores, networkx,
     rustworkx, hashlib, json, PyYAML) do not depend on the build: how far
     their ratios stray from 1 shows the noise of the machine in that run.

Benches (--bench, comma-separated; default all): memory, knowledge, folders,
runs, config, state (bench/python/bench_*.py) and kernel_bench, bench_knowledge,
bench_governance, bench_engine_store (the Google benchmarks). --figure keeps
the figures whose name matches the regular expression (e.g. 'recall|build
per entity'). --args NAME=ARGS passes ARGS to one bench, e.g. 'memory=--large
100000', 'knowledge=--only add,edge,scale --sizes 1000,100000',
'memory=--only full-log', 'kernel_bench=--benchmark_filter=MemRead' (the
kernel benchmark's large size comes from QEL_BENCH_KERNEL_PACKETS, which
passes through).

The Python benches run with the benchmark environment's interpreter (.venv-bench
of this checkout, else of the checkout it was cloned from, else this
interpreter; --python chooses another), which holds networkx, rustworkx,
sortedcontainers and PyYAML for the comparisons some benches print.
"""
import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
PY_BENCHES = {"memory": "bench_memory.py", "knowledge": "bench_knowledge.py",
              "folders": "bench_folders.py", "runs": "bench_runs.py",
              "config": "bench_config.py", "state": "bench_state.py"}
CC_BENCHES = {"kernel_bench": "bench_kernel", "bench_knowledge": "bench_knowledge",
              "bench_governance": "bench_governance", "bench_engine_store": "bench_engine_store"}
TARGETS = ["qel_ffi", *CC_BENCHES.values()]

# The goals this comparison was made for: (what, figure name pattern, how, goal). "new/old" reads
# the ratio of the two builds' medians; "new" the current build's own value
# (a ratio measured within one run).
GOALS = [
    ("memory_write at 1k packets", r"^memory: write cost at 1,000 packets @ us", "new/old", 1.03),
    ("memory_write at 1M packets", r"^memory: write cost at \d,\d{3},\d{3} packets @ us",
     "new/old", 1.03),
    ("memory_recall at 1k packets", r"^memory: recall cost at 1,000 packets @ us", "new/old",
     1.03),
    ("memory_recall at 1M packets", r"^memory: recall cost at \d,\d{3},\d{3} packets @ us",
     "new/old", 1.03),
    ("knowledge_add_entity", r"^knowledge: knowledge_add_entity: @/s", "new/old", 1.03),
    ("knowledge_add_edge", r"^knowledge: knowledge_add_edge: @/s", "new/old", 1.03),
    ("graph build per entity at 100k",
     r"^knowledge: build per entity at 100,000: qel_ffi @ us", "new/old", 1.03),
    ("graph build per entity at 1M",
     r"^knowledge: build per entity at 1,000,000: qel_ffi @ us", "new/old", 1.03),
    ("graph build at 100k / rustworkx",
     r"^knowledge: build per entity at 100,000 / rustworkx: @x", "new", 0.95),
    ("graph build at 1M / rustworkx",
     r"^knowledge: build per entity at 1,000,000 / rustworkx: @x", "new", 0.55),
    ("memory_recall, full audit log / not yet full",
     r"^memory: goal: recall at a full log / not yet full <=", "new", 1.05),
    ("the same, heap warmed first",
     r"^memory: goal: recall at a full log / not yet full, warm heap <=", "new", 1.05),
    ("config load 100 kB", r"^config: config load 100 kB: Korvane\.from_config_str @ ms", "new/old",
     1.05),
    ("config load 4 MiB", r"^config: config load 4 MiB: Korvane\.from_config_str @ ms", "new/old",
     1.05),
]
MEMORY_UNITS = {"B", "bytes", "KB", "MB", "GB"}
SLOWER = 1.03

NUMBER = r"-?(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?"
FIGURE = re.compile(rf"(?<![\w.,+(-])\+?({NUMBER})\s?(ops/s|/s|ns|us|µs|ms|s|B|bytes|KB|MB|GB|x)"
                    r"(?![\w/])")
GOAL_LINE = re.compile(rf"^(goal:|GOAL)\s+(.*?)\s+({NUMBER})\s+(?:\(goal [^)]*\)\s+)?(met|NOT met)$")
GOAL_NOTE = re.compile(r"\s*\(goal(?:[^()]|\([^()]*\))*\)")  # "(goal: O(1))" too
COLOUR = re.compile(r"\x1b\[[0-9;]*m")  # the Google benchmarks' reporter colours its rows


def number(text):
    return float(text.replace(",", ""))


def figures_of(bench, text):
    """{name: (value, unit)} of every figure in a bench's output."""
    found = {}
    for raw in text.splitlines():
        line = " ".join(COLOUR.sub("", raw).split())
        if not line or line.startswith("BM_"):  # Google benchmark rows come from its JSON
            continue
        goal = GOAL_LINE.match(line)
        if goal:
            found[f"{bench}: {goal[1]} {goal[2]}"] = (number(goal[3]), "x")
            continue
        line = GOAL_NOTE.sub("", line)
        matches = list(FIGURE.finditer(line))
        for i, match in enumerate(matches):
            name, last = [], 0
            for j, other in enumerate(matches):
                name += [line[last:other.start(1)], "@" if i == j else "#"]
                last = other.end(1)
            name.append(line[last:])
            found[f"{bench}: {''.join(name)}"] = (number(match[1]), match[2])
    return found


def google_figures(bench, path):
    """{name: (value, unit)}: each benchmark's real time and its counters."""
    import json
    with open(path) as f:
        report = json.load(f)
    standard = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
                "repetitions", "repetition_index", "threads", "iterations", "real_time",
                "cpu_time", "time_unit", "aggregate_name", "aggregate_unit", "label",
                "error_occurred", "error_message"}
    found = {}
    for row in report.get("benchmarks", []):
        found[f"{bench}: {row['name']} real time"] = (row["real_time"], row["time_unit"])
        for key, value in row.items():
            if key not in standard and isinstance(value, (int, float)):
                unit = ("/s" if key.endswith("per_second")
                        else "B" if re.search(r"(^|_)B(_|$)", key) else "")
                found[f"{bench}: {row['name']} {key}"] = (float(value), unit)
    return found


# ---- builds -----------------------------------------------------------------

def run(command, **kwargs):
    print("+", " ".join(str(c) for c in command), file=sys.stderr, flush=True)
    return subprocess.run(command, check=True, **kwargs)


def build(tree, tests):
    """Configures (once) and builds the module and the benchmarks of `tree`
    in tree/build/release; returns that directory."""
    build_dir = tree / "build" / "release"
    env = dict(os.environ)
    env.setdefault("CCACHE_DIR", str(pathlib.Path.home() / ".cache" / "qel-ccache"))
    env.setdefault("CCACHE_MAXSIZE", "4G")  # as scripts/test bounds the shared cache
    env.update(CCACHE_BASEDIR=str(tree), CCACHE_NOHASHDIR="1")
    if not (build_dir / "CMakeCache.txt").exists():
        run(["cmake", "-S", tree, "-B", build_dir, "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_C_COMPILER=gcc",
             "-DCMAKE_CXX_COMPILER=g++", "-DQEL_WERROR=ON", "-DQEL_PYTHON=ON",
             f"-DQEL_TESTS={'ON' if tests else 'OFF'}",
             f"-DPython3_EXECUTABLE={ROOT / '.venv' / 'bin' / 'python'}",
             "-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"],
            env=env, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "-j", "4", "--target", *TARGETS], env=env,
        stdout=subprocess.DEVNULL)
    return build_dir


def base_tree(base):
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short=7", f"{base}^{{commit}}"],
                            check=True, capture_output=True, text=True).stdout.strip()
    tree = ROOT / "build" / f"base-{commit}"
    if not tree.exists():
        run(["git", "-C", ROOT, "worktree", "add", "--detach", tree, commit])
    return tree


def bench_python():
    candidates = [ROOT / ".venv-bench"]
    origin = subprocess.run(["git", "-C", ROOT, "config", "remote.origin.url"],
                            capture_output=True, text=True).stdout.strip()
    if origin and os.path.isdir(origin):
        candidates.append(pathlib.Path(origin) / ".venv-bench")
    for venv in candidates:
        if (venv / "bin" / "python").exists():
            return str(venv / "bin" / "python")
    return sys.executable


# ---- runs --------------------------------------------------------------------

def run_bench(name, build_dir, python, cores, extra):
    """One process of bench `name` against the build in build_dir; its figures."""
    pin = ["taskset", "-c", cores]
    if name in PY_BENCHES:
        env = dict(os.environ, PYTHONPATH=str(build_dir / "src" / "python"))
        out = subprocess.run(pin + [python, ROOT / "bench" / "python" / PY_BENCHES[name], *extra],
                             env=env, check=True, capture_output=True, text=True).stdout
        return figures_of(name, out)
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        out = subprocess.run(pin + [build_dir / "benchmarks" / CC_BENCHES[name],
                                    f"--benchmark_out={report.name}",
                                    "--benchmark_out_format=json", *extra],
                             check=True, capture_output=True, text=True).stdout
        return {**figures_of(name, out), **google_figures(name, report.name)}


def cost_ratio(old, new, unit):
    if old == 0 or new == 0:
        return float("nan")
    return old / new if unit.endswith("/s") else new / old


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", default="7aee87b", help="the commit built as the old side")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cores", default="2,3", help="the cores both sides are pinned to")
    parser.add_argument("--bench", default=",".join([*PY_BENCHES, *CC_BENCHES]))
    parser.add_argument("--figure", default="", help="keep the figures whose name matches")
    parser.add_argument("--args", action="append", default=[], metavar="NAME=ARGS",
                        help="arguments for one bench")
    parser.add_argument("--python", default=None, help="the interpreter of the Python benches")
    parser.add_argument("--no-build", action="store_true", help="use the builds as they are")
    args = parser.parse_args()

    benches = [b for b in args.bench.split(",") if b]
    for b in benches:
        if b not in PY_BENCHES and b not in CC_BENCHES:
            parser.error(f"unknown bench {b!r}")
    extra = {b: [] for b in benches}
    for item in args.args:
        name, _, rest = item.partition("=")
        if name not in extra:
            parser.error(f"--args names a bench not selected: {name!r}")
        extra[name] += rest.split()
    python = args.python or bench_python()
    old_tree = base_tree(args.base)
    if args.no_build:
        builds = {"old": old_tree / "build" / "release", "new": ROOT / "build" / "release"}
    else:
        builds = {"old": build(old_tree, tests=False), "new": build(ROOT, tests=True)}

    values = {}  # (name, side) -> [values]; units by name
    units = {}
    for round_no in range(args.rounds):
        for bench in benches:
            order = ("old", "new") if round_no % 2 == 0 else ("new", "old")
            for side in order:
                print(f"round {round_no + 1}/{args.rounds}: {bench} ({side})", file=sys.stderr,
                      flush=True)
                for name, (value, unit) in run_bench(bench, builds[side], python, args.cores,
                                                     extra[bench]).items():
                    values.setdefault((name, side), []).append(value)
                    units[name] = unit

    keep = re.compile(args.figure)
    medians = {}
    for name in units:
        if keep.search(name) and (name, "old") in values and (name, "new") in values:
            medians[name] = (statistics.median(values[name, "old"]),
                             statistics.median(values[name, "new"]))
    print(f"base {args.base} against the current tree, {args.rounds} rounds, cores {args.cores},"
          f" medians; ratio = new/old cost (old/new for /s)")
    width = max((len(n) for n in medians), default=10)
    for name, (old, new) in medians.items():
        ratio = cost_ratio(old, new, units[name])
        flag = "  slower" if ratio > SLOWER else ""
        print(f"{name:<{width}}  {old:14.6g} {new:14.6g} {units[name]:<5} {ratio:6.3f}x{flag}")

    print("\ngoals:")
    for what, pattern, how, goal in GOALS:
        names = [n for n in medians if re.search(pattern, n)]
        if not names:
            print(f"  {what:<46} not measured")
            continue
        old, new = medians[names[0]]
        value = cost_ratio(old, new, units[names[0]]) if how == "new/old" else new
        met = "met" if value <= goal else "NOT met"
        note = f"(new {new:.3g}, old {old:.3g})" if how == "new" else ""
        print(f"  {what:<46} {how:<7} {value:6.3f}x  goal <= {goal}  {met}  {note}")
    memory = [n for n in medians if units[n] in MEMORY_UNITS]
    larger = [n for n in memory if cost_ratio(*medians[n], units[n]) > 1.0]
    print(f"  memory figures larger than at the base: {len(larger)} of {len(memory)}")
    for n in larger:
        print(f"    {n}  {cost_ratio(*medians[n], units[n]):.3f}x")
    slower = [n for n in medians if units[n] not in MEMORY_UNITS and units[n] != "x"
              and cost_ratio(*medians[n], units[n]) > SLOWER]
    print(f"  times and rates slower than {SLOWER}x the base: {len(slower)}")
    for n in slower:
        print(f"    {n}  {cost_ratio(*medians[n], units[n]):.3f}x")


if __name__ == "__main__":
    main()
