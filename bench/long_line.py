#!/usr/bin/env python3
"""One long line: tree01-sort against `LC_ALL=C sort -u` on a single line of 100 MB and of
400 MB, read from a file and through a pipe.

    python3 bench/long_line.py                    # 100 MB and 400 MB, 5 rounds
    python3 bench/long_line.py --sizes 10M --runs 3

A line longer than any read is read in many pieces; its cost should grow with its length
alone, as sort's does, whatever the pieces. The programs take turns within each round, so a
noisy machine affects them alike; medians are reported, each with its ratio to `sort -u` on
the same input and source from the same rounds (the target is at most 1.5). Through a pipe,
both read from `cat FILE |`. The route where lines are Lisp strings
(TREE01_STRING_LINES=1) is measured beside the default. Results go to
build-bench/out/long-line.md."""

import argparse
import os
import shlex
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import measure, programs  # noqa: E402

MB = 1_000_000


def size(text):
    scale = {"k": 1_000, "m": MB, "g": 1000 * MB}.get(text[-1:].lower(), 1)
    return int(float(text[:-1] if scale != 1 else text) * scale)


def make_line(path, length):
    """One line of `length` bytes and its newline: a repeating pattern, so that its first
    bytes say nothing about its end."""
    block = bytes(range(33, 127)) * (MB // 94 + 1)
    with open(path, "wb") as out:
        left = length
        while left > 0:
            piece = block[:min(left, MB)]
            out.write(piece)
            left -= len(piece)
        out.write(b"\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="100M,400M", help="line lengths, comma-separated")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--command", default=programs.default_command())
    parser.add_argument("--module", default=programs.DEFAULT_MODULE)
    parser.add_argument("--out", default=os.path.join(programs.REPO_DIR, "build-bench", "out"))
    parser.add_argument("--time-limit", type=float, default=600.0)
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    env = programs.run_env()
    env["TREE01_FAS"] = os.path.abspath(args.module)
    strings = dict(env, TREE01_STRING_LINES="1")
    peer = "LC_ALL=C sort -u"
    programs_run = [(peer, ["sort", "-u"], env),
                    ("tree01-sort", [args.command], env),
                    ("tree01-sort, lines as strings", [args.command], strings)]
    output = os.path.join(args.out, "long-line-output")
    table = [f"One line, median of {args.runs} rounds; ratios against `{peer}` on the same "
             "input and source from the same rounds.",
             "",
             "| line | source | program | wall s | cpu s | peak RSS MB | wall ratio |",
             "|---|---|---|---|---|---|---|"]
    for length in (size(text) for text in args.sizes.split(",")):
        data = os.path.join(args.out, f"long-line-{length}.txt")
        if not os.path.exists(data) or os.path.getsize(data) != length + 1:
            make_line(data, length)
        for source in ("file", "pipe"):
            results = {name: [] for name, _, _ in programs_run}
            digests = set()
            for round_number in range(args.runs):
                for name, command, row_env in programs_run:
                    if source == "file":
                        argv = [*command, data]
                    else:
                        argv = ["sh", "-c", f"cat {shlex.quote(data)} | "
                                f"{' '.join(shlex.quote(part) for part in command)}"]
                    run = measure.run_once(argv, None, output, row_env, args.time_limit)
                    if run.exit_status != 0 or run.timed_out:
                        sys.exit(f"{name} failed with status {run.exit_status}: "
                                 f"{run.stderr_tail}")
                    digests.add(run.output_digest)
                    results[name].append(run)
                    print(f"{length / MB:.0f} MB, {source}, round {round_number + 1}: {name}: "
                          f"{run.wall:.2f} s wall, {run.cpu:.2f} s cpu", flush=True)
            if len(digests) != 1:
                sys.exit(f"the outputs differ on the {length / MB:.0f} MB line, {source}")

            def median(name, field):
                return statistics.median(getattr(run, field) for run in results[name])

            for name, _, _ in programs_run:
                wall = median(name, "wall")
                table.append(f"| {length / MB:.0f} MB | {source} | `{name}` | {wall:.2f} | "
                             f"{median(name, 'cpu'):.2f} | "
                             f"{median(name, 'max_rss_kb') / 1024:.0f} | "
                             f"{wall / median(peer, 'wall'):.2f} |")
    os.unlink(output)
    text = "\n".join(table) + "\n"
    with open(os.path.join(args.out, "long-line.md"), "w") as out:
        out.write(text)
    print(text)


if __name__ == "__main__":
    main()
