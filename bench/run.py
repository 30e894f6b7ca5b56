#!/usr/bin/env python3
"""Runs the benchmarks and writes their report: the line sorter against its peers on inputs
generated from a seed, and the set objects' operations against a hash table.

    python3 bench/run.py                 # everything, at every size (takes a while)
    python3 bench/run.py --quick         # 10k, 100k and 1M lines, one run each
    python3 bench/run.py --cases random,sorted --sizes 10k,100k --runs 5

See docs/benchmarks.md for what is measured and how to read the results."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import micro, plot, programs, report, shapes, sort_suite  # noqa: E402

FULL_SIZES = [10_000, 30_000, 100_000, 300_000, 1_000_000]
# Presets fill in whatever was not given on the command line.
PRESETS = {
    "full": dict(sizes=FULL_SIZES, runs=3, budget=60.0, micro_count=1_000_000, micro_budget=30.0,
                 micro_runs=3),
    # Up to 1M lines: on random lines the command overtakes sort between 300k and 1M.
    "quick": dict(
        sizes=[10_000, 100_000, 1_000_000], runs=1, budget=30.0, micro_count=100_000,
        micro_budget=10.0, micro_runs=1,
    ),
    "smoke": dict(sizes=[200, 1000], runs=1, budget=20.0, micro_count=2_000, micro_budget=5.0,
                  micro_runs=1),
}
PARTS = ("sort", "micro")


def count(text):
    """A count such as 30000, 30k or 1M."""
    scale = {"k": 1_000, "m": 1_000_000}.get(text[-1:].lower(), 1)
    number = text[:-1] if scale != 1 else text
    try:
        value = int(float(number) * scale)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a count: {text}")
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a positive count: {text}")
    return value


def listing(item_type=str):
    return lambda text: [item_type(item) for item in text.split(",") if item]


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    preset = parser.add_mutually_exclusive_group()
    preset.add_argument("--quick", action="store_const", dest="preset", const="quick",
                        help="sizes 10k, 100k and 1M, one run, a smaller micro benchmark")
    preset.add_argument("--smoke", action="store_const", dest="preset", const="smoke",
                        help="tiny sizes, one run: checks that the harness works")
    parser.add_argument("--sizes", type=listing(count), help="sizes, e.g. 10k,30k,1M")
    parser.add_argument("--cases", type=listing(), default=list(shapes.SHAPES),
                        help="shapes to run: " + ",".join(shapes.SHAPES))
    parser.add_argument("--runs", type=int, help="runs per case; the median is reported")
    parser.add_argument("--budget", type=float,
                        help="seconds one run may take before the case stops growing")
    parser.add_argument("--seed", type=int, default=1, help="seed of every input")
    parser.add_argument("--ours", choices=["auto", "cli", "shell", "both"], default="auto",
                        help="our route: the tree01-sort command, ecl --shell with the module, "
                             "or both; auto takes the command when it is built")
    parser.add_argument("--module", default=programs.DEFAULT_MODULE, help="the built tree01.fas")
    parser.add_argument("--command", default=programs.default_command(),
                        help="the built tree01-sort command (default: build/cli/tree01-sort "
                             "or build/tree01-sort, whichever exists)")
    parser.add_argument("--floor", default=programs.default_floor(),
                        help="the built floor program, bench/floor/ (default: "
                             "build/bench/floor-sort when it exists)")
    parser.add_argument("--programs", type=listing(),
                        help="run only these programs (sort always runs: it is the reference)")
    parser.add_argument("--parts", type=listing(), default=list(PARTS),
                        help="which benchmarks: sort, micro, or both")
    parser.add_argument("--micro-count", type=count, help="keys per micro benchmark")
    parser.add_argument("--micro-budget", type=float,
                        help="seconds one micro benchmark loop may take")
    parser.add_argument("--micro-runs", type=int,
                        help="runs of the micro benchmark; each row reports the median")
    parser.add_argument("--build-dir", default=os.path.join(programs.REPO_DIR, "build-bench"),
                        help="where the compiled Lisp peer goes")
    parser.add_argument("--out", help="where data and results go (default BUILD_DIR/out)")
    parser.add_argument("--no-plot", action="store_true", help="do not draw the plot")
    args = parser.parse_args(argv)
    for name, value in PRESETS[args.preset or "full"].items():
        if getattr(args, name) is None:
            setattr(args, name, value)
    unknown = set(args.cases) - set(shapes.SHAPES)
    if unknown:
        parser.error(f"unknown cases: {', '.join(sorted(unknown))}")
    if set(args.parts) - set(PARTS) or not args.parts:
        parser.error(f"--parts takes {' and/or '.join(PARTS)}")
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    args.sizes = sorted(set(args.sizes))
    args.module = os.path.abspath(args.module)
    args.command = os.path.abspath(args.command) if args.command else None
    args.floor = os.path.abspath(args.floor) if args.floor else None
    args.build_dir = os.path.abspath(args.build_dir)
    args.out = os.path.abspath(args.out or os.path.join(args.build_dir, "out"))
    return args


def main(argv):
    args = parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    # Results of an earlier run must not pass for this one's.
    for name in ("results.md", "sort-results.csv", "micro-results.csv", plot.PNG_NAME):
        if os.path.exists(os.path.join(args.out, name)):
            os.remove(os.path.join(args.out, name))
    chosen = programs.all_programs(args) if "sort" in args.parts else []
    cells = sort_suite.run_all(args, chosen) if chosen else []
    micro_results = micro.run(args) if "micro" in args.parts else []

    plot_name = None
    if cells:
        report.write_sort_csv(os.path.join(args.out, "sort-results.csv"), cells)
        if not args.no_plot:
            plot_name = plot.draw(args.out, cells, chosen, args.budget)
    if micro_results:
        report.write_micro_csv(os.path.join(args.out, "micro-results.csv"), micro_results)
    text = report.markdown(args, chosen, cells, micro_results, plot_name)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    print(text)

    failures = [c for c in cells if c.failed]
    for c in failures:
        print(f"bench: {c.status.upper()}: {c.program} on {c.shape} ({c.lines} lines): {c.note}",
              file=sys.stderr)
    print(f"bench: results in {args.out}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
