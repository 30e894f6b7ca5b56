#!/usr/bin/env python3
"""The set micro benchmark on its own, with its third peer in the table: the set, an EQUAL
hash table and a red-black tree in compiled Lisp, measured in the same run (interleaved, the
median of the runs), in nanoseconds per operation, with the set's ratio to each.

    python3 bench/micro/compare_sets.py --module build/tree01.fas --count 1M --runs 3

It also prints the real keys against the fixnums: the set's time on the random integers as
doubles over its time on the same integers."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import micro  # noqa: E402


def count(text):
    scale = {"k": 1_000, "m": 1_000_000}.get(text[-1:].lower(), 1)
    return int(float(text[:-1] if scale != 1 else text) * scale)


def cell(ns, status):
    return f"{ns:.0f}" if ns is not None else status


def ratio(a, b):
    return f"{a / b:.2f}" if a and b else ""


def table(results):
    lines = [
        "| keys | operation | set ns/op | hash ns/op | red-black ns/op | set/hash | set/red-black |",
        "|---|---|---:|---:|---:|---:|---:|",
    ]
    for r in results:
        lines.append(
            f"| {r.keys} | {r.operation} | {cell(r.set_ns, r.set_status)}"
            f" | {cell(r.hash_ns, r.hash_status)} | {cell(r.tree_ns, r.tree_status)}"
            f" | {ratio(r.set_ns, r.hash_ns)} | {ratio(r.set_ns, r.tree_ns)} |"
        )
    rows = {(r.keys, r.operation): r for r in results}
    lines += ["", "| operation | doubles/fixnums (set) |", "|---|---:|"]
    for operation in ("insert", "lookup", "delete", "delete-min"):
        fixnums = rows.get(("random integers", operation))
        doubles = rows.get(("random doubles", operation))
        if fixnums and doubles:
            lines.append(f"| {operation} | {ratio(doubles.set_ns, fixnums.set_ns)} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module", default="build/tree01.fas")
    parser.add_argument("--count", type=count, default=1_000_000)
    parser.add_argument("--budget", type=float, default=30.0, help="seconds per timed loop")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", default="build-bench/micro")
    options = parser.parse_args()
    args = argparse.Namespace(
        module=os.path.abspath(options.module), micro_count=options.count,
        micro_budget=options.budget, micro_runs=options.runs, seed=options.seed,
        out=options.out,
    )
    print(table(micro.run(args)))


if __name__ == "__main__":
    main()
