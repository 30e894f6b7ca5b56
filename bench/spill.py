#!/usr/bin/env python3
"""Sorting in runs: tree01-sort with a run budget (-S) against sort with the same budget,
and tree01-sort with its default budget, on random 40-byte lines.

    python3 bench/spill.py                     # 10M lines (410 MB), 3 runs of each program
    python3 bench/spill.py --lines 1M --runs 1 # a quicker look
    python3 bench/spill.py --baseline DIR      # and the build in DIR (its tree01-sort and
                                               # tree01.fas), -S only, in the same rounds;
                                               # may be given more than once

The programs take turns within each round, so a noisy machine affects them alike; medians are
reported, with each row's ratio to `LC_ALL=C sort -u -S BUDGET` from the same rounds (sort
with one thread is there too: tree01-sort sorts its runs one after another). The
default-budget row runs with a -T that does not exist: had it needed a temporary file, it
would have failed. Results go to build-bench/out/spill.md (see docs/benchmarks.md)."""

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import measure, programs  # noqa: E402

LINE_BYTES = 40
ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def count(text):
    scale = {"k": 1_000, "m": 1_000_000}.get(text[-1:].lower(), 1)
    return int(float(text[:-1] if scale != 1 else text) * scale)


def make_input(path, lines, seed):
    """`lines` random lines of LINE_BYTES characters, each followed by a newline."""
    rng = random.Random(seed)
    table = bytes(ALPHABET[i % len(ALPHABET)] for i in range(256))
    with open(path, "wb") as out:
        left = lines
        while left > 0:
            block = min(left, 100_000)
            raw = rng.randbytes(block * LINE_BYTES).translate(table)
            out.write(b"".join(raw[i:i + LINE_BYTES] + b"\n"
                               for i in range(0, len(raw), LINE_BYTES)))
            left -= block


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=count, default=10_000_000)
    parser.add_argument("--budget", default="100M", help="the -S both programs get")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--command", default=programs.default_command())
    parser.add_argument("--module", default=programs.DEFAULT_MODULE)
    parser.add_argument("--out", default=os.path.join(programs.REPO_DIR, "build-bench", "out"))
    parser.add_argument("--time-limit", type=float, default=900.0)
    parser.add_argument("--baseline", action="append", default=[],
                        help="a directory with another build's tree01-sort and tree01.fas, "
                        "to compare with -S in the same rounds")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    data = os.path.join(args.out, f"spill-random-{args.lines}.txt")
    if not os.path.exists(data):
        make_input(data, args.lines, args.seed)
    env = programs.run_env()
    env["TREE01_FAS"] = os.path.abspath(args.module)
    missing = os.path.join(tempfile.gettempdir(), "tree01-bench-no-such-directory")
    rows = [
        (f"LC_ALL=C sort -u -S {args.budget}", ["sort", "-u", "-S", args.budget, data], env),
        (f"LC_ALL=C sort -u -S {args.budget} --parallel=1",
         ["sort", "-u", "-S", args.budget, "--parallel=1", data], env),
        (f"tree01-sort -S {args.budget}", [args.command, "-S", args.budget, data], env),
        ("LC_ALL=C sort -u", ["sort", "-u", data], env),
        ("tree01-sort (default budget, no temporary file)", [args.command, "-T", missing, data],
         env),
    ]
    for position, baseline in enumerate(args.baseline, start=3):
        baseline_env = dict(env, TREE01_FAS=os.path.join(os.path.abspath(baseline),
                                                         "tree01.fas"))
        rows.insert(position, (f"tree01-sort -S {args.budget} ({baseline})",
                               [os.path.join(baseline, "tree01-sort"), "-S", args.budget, data],
                               baseline_env))
    results = {name: [] for name, _, _ in rows}
    digests = set()
    output = os.path.join(args.out, "spill-output")
    for round_number in range(args.runs):
        for name, argv, row_env in rows:
            run = measure.run_once(argv, None, output, row_env, args.time_limit)
            if run.exit_status != 0:
                sys.exit(f"{name} failed with status {run.exit_status}: {run.stderr_tail}")
            digests.add(run.output_digest)
            results[name].append(run)
            print(f"round {round_number + 1}: {name}: {run.wall:.2f} s wall, "
                  f"{run.cpu:.2f} s cpu, {run.max_rss_kb / 1024:.0f} MB", flush=True)
    os.unlink(output)
    if len(digests) != 1:
        sys.exit("the programs' outputs differ")

    def median(name, field):
        return statistics.median(getattr(run, field) for run in results[name])

    peer = rows[0][0]
    size_mb = os.path.getsize(data) / 1e6
    lines = [f"{args.lines:,} random {LINE_BYTES}-byte lines ({size_mb:.0f} MB), "
             f"median of {args.runs} rounds; ratios against `{peer}` from the same rounds.",
             "",
             "| program | wall s | cpu s | peak RSS MB | wall ratio | RSS ratio |",
             "|---|---|---|---|---|---|"]
    for name, _, _ in rows:
        wall, cpu, rss = (median(name, field) for field in ("wall", "cpu", "max_rss_kb"))
        lines.append(f"| `{name}` | {wall:.2f} | {cpu:.2f} | {rss / 1024:.0f} | "
                     f"{wall / median(peer, 'wall'):.2f} | "
                     f"{rss / median(peer, 'max_rss_kb'):.2f} |")
    text = "\n".join(lines) + "\n"
    with open(os.path.join(args.out, "spill.md"), "w") as out:
        out.write(text)
    print(text)


if __name__ == "__main__":
    main()
