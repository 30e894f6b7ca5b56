#!/usr/bin/env python3
"""The cluster route against the command alone and against what a Dask user would write:
tree01-sort-cluster on a local cluster of 1, 2, 4 and 8 worker processes, the same clusters
running dask.bag (read lines, distinct, sorted) and dask.dataframe (drop_duplicates, then
sort_values) through bench/cluster/dask_peer.py, tree01-sort alone and `LC_ALL=C sort -u`,
on the same file of random 40-byte lines.

    python3 bench/cluster/cluster_bench.py                 # 1 GB (25M lines), 3 rounds
    python3 bench/cluster/cluster_bench.py --lines 2M --runs 1 --workers 1 2
    python3 bench/cluster/cluster_bench.py --peers bag     # without dask.dataframe

The programs take turns within each round, so a noisy machine affects them alike; medians
are reported with each row's ratio to tree01-sort alone and to the cluster's one-worker case
from the same rounds. The cluster writes to standard output, as the others do, and every
output is checked against sort's. One more run at the largest worker count writes parts
(-o) to report how even the partitions are, and so does one on each of four shapes of
input (random, sorted, few distinct lines, one line repeated most of the time). Results go to build-bench/out/cluster.md with a
plot of wall time against workers, cluster-scaling.png, drawn by gnuplot where it is
installed."""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys

BENCH_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, BENCH_DIR)

from harness import measure, programs  # noqa: E402
from spill import count, make_input  # noqa: E402

TIME_LIMIT = 3600


def run(argv, input_path, out_dir, name):
    result = measure.run_once(argv, None, os.path.join(out_dir, name + ".out"),
                              programs.run_env(), TIME_LIMIT)
    if result.exit_status != 0:
        sys.exit(f"{name} failed with status {result.exit_status}: {result.stderr_tail}")
    for suffix in (".out", ".out.stderr", ".out.rss"):
        if os.path.exists(os.path.join(out_dir, name + suffix)):
            os.unlink(os.path.join(out_dir, name + suffix))
    return result


def make_shapes(work_dir, lines, seed):
    """Inputs of the shapes that test the splitters: random, sorted, few distinct lines (1000,
    each repeated), and skewed (seven lines in ten the same line, the rest random)."""
    rng = random.Random(seed)
    table = bytes(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64]
                  for i in range(256))

    def random_lines(count):
        raw = rng.randbytes(count * 40).translate(table)
        return [raw[i:i + 40] for i in range(0, len(raw), 40)]

    base = random_lines(lines)
    few = random_lines(1000)
    skewed = base[:lines * 3 // 10] + [b"the same line, over and over"] * (lines * 7 // 10)
    rng.shuffle(skewed)
    shapes = {"random": base, "sorted": sorted(base),
              "few distinct": [rng.choice(few) for _ in range(lines)], "skewed": skewed}
    paths = {}
    for name, content in shapes.items():
        paths[name] = os.path.join(work_dir, f"shape-{name.replace(' ', '-')}.txt")
        with open(paths[name], "wb") as out:
            out.write(b"\n".join(content) + b"\n")
    return paths


def part_balance(program, workers, input_path, work_dir):
    """Part sizes of one run into an output directory: (count, smallest/mean, largest/mean)."""
    output = os.path.join(work_dir, "parts")
    shutil.rmtree(output, ignore_errors=True)
    subprocess.run([program, "--workers", str(workers), "--scratch", work_dir, "-o", output,
                    input_path], check=True, env=programs.run_env())
    sizes = [os.path.getsize(os.path.join(output, name))
             for name in sorted(os.listdir(output)) if name.startswith("part-")]
    shutil.rmtree(output)
    mean = sum(sizes) / len(sizes)
    return len(sizes), min(sizes) / mean, max(sizes) / mean


PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dask_peer.py")
PEER_TITLES = {"bag": "dask.bag", "dataframe": "dask.dataframe"}


def plot(out_dir, worker_counts, medians, peers):
    data = os.path.join(out_dir, "cluster-scaling.dat")
    with open(data, "w") as f:
        f.write("workers cluster tree01-sort sort " + " ".join(peers) + "\n")
        for n in worker_counts:
            f.write(f"{n} {medians[f'cluster-{n}']:.3f} {medians['tree01-sort']:.3f} "
                    f"{medians['sort']:.3f}" +
                    "".join(f" {medians[f'dask-{peer}-{n}']:.3f}" for peer in peers) + "\n")
    colours = ["#1f77b4", "#2ca02c"]
    peer_lines = "".join(
        f", \\\n     '{data}' using 1:{5 + k} with linespoints lw 2 lc rgb '{colours[k]}' "
        f"title '{PEER_TITLES[peer]} (same cluster)'" for k, peer in enumerate(peers))
    script = os.path.join(out_dir, "cluster-scaling.gp")
    with open(script, "w") as f:
        f.write(f"""set terminal pngcairo size 800,500 noenhanced
set output '{os.path.join(out_dir, "cluster-scaling.png")}'
set title 'Distinct sorted lines of the same file: wall time (median)'
set xlabel 'worker processes of the local cluster'
set ylabel '{"seconds (log scale)" if peers else "seconds"}'
set logscale x 2
set xtics ({", ".join(str(n) for n in worker_counts)})
set xrange [{min(worker_counts) / 1.2}:{max(worker_counts) * 1.2}]
{"set logscale y" if peers else "set yrange [0:*]"}
set offsets 0, 0, graph 0.1, 0
set key top right
plot '{data}' using 1:2 with linespoints lw 2 lc rgb '#d62728' title 'tree01-sort-cluster', \\
     '{data}' using 1:3 with lines dt 2 lw 2 lc rgb '#ff7f0e' title 'tree01-sort alone', \\
     '{data}' using 1:4 with lines dt 3 lw 2 lc rgb 'black' title 'LC_ALL=C sort -u'{peer_lines}
""")
    if shutil.which("gnuplot"):
        subprocess.run(["gnuplot", script], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=count, default=25_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--peers", nargs="*", choices=sorted(PEER_TITLES),
                        default=["bag", "dataframe"],
                        help="the Dask-native jobs to run beside it (default: both)")
    parser.add_argument("--shape-lines", type=count, default=2_000_000,
                        help="lines of each input of the balance table")
    parser.add_argument("--command", default=programs.default_command())
    parser.add_argument("--program", help="tree01-sort-cluster (default: beside --command)")
    parser.add_argument("--work-dir", help="input, scratch and outputs (default: in --out)")
    parser.add_argument("--out", default=os.path.join(programs.REPO_DIR, "build-bench", "out"))
    args = parser.parse_args()
    program = args.program or os.path.join(os.path.dirname(args.command), "tree01-sort-cluster")
    os.makedirs(args.out, exist_ok=True)
    work_dir = args.work_dir or os.path.join(args.out, "cluster-work")
    os.makedirs(work_dir, exist_ok=True)
    input_path = os.path.join(work_dir, f"random-{args.lines}.txt")
    if not os.path.exists(input_path):
        make_input(input_path, args.lines, args.seed)
    size = os.path.getsize(input_path)

    rows = {"sort": ["sort", "-u", input_path],
            "tree01-sort": [args.command, input_path]}
    for n in args.workers:
        rows[f"cluster-{n}"] = [program, "--workers", str(n), "--scratch", work_dir,
                                "--command", args.command, input_path]
        for peer in args.peers:
            rows[f"dask-{peer}-{n}"] = ["/usr/bin/python3", PEER, peer, str(n), input_path]
    walls = {name: [] for name in rows}
    digests = {}
    for round_number in range(args.runs):
        for name, argv in rows.items():
            result = run(argv, input_path, work_dir, name)
            walls[name].append(result.wall)
            digests.setdefault(name, set()).add(result.output_digest)
            print(f"round {round_number + 1}: {name} {result.wall:.2f} s", flush=True)
    wrong = [name for name in rows if digests[name] != digests["sort"]]
    if wrong:
        sys.exit(f"outputs differ from sort's: {', '.join(wrong)}")
    medians = {name: statistics.median(values) for name, values in walls.items()}
    balance = part_balance(program, max(args.workers), input_path, work_dir)
    shapes = {name: part_balance(program, max(args.workers), path, work_dir)
              for name, path in make_shapes(work_dir, args.shape_lines, args.seed).items()}

    lines = [f"# Cluster route: {args.lines} random 40-byte lines ({size / 1e9:.2f} GB)", "",
             f"Medians of {args.runs} rounds; each round runs every row once, in this order. "
             "Ratios are against rows of the same rounds.", "",
             "| program | wall (s) | runs (s) | / tree01-sort alone | / cluster, 1 worker | "
             "cluster / this |",
             "|---|---|---|---|---|---|"]
    one = medians.get("cluster-1")
    for name in rows:
        runs = " ".join(f"{w:.2f}" for w in walls[name])
        to_one = f"{medians[name] / one:.2f}" if one else "-"
        # A Dask-native row against the cluster route on the same number of workers.
        peer_of = name.rsplit("-", 1)[-1] if name.startswith("dask-") else None
        against = f"{medians[f'cluster-{peer_of}'] / medians[name]:.2f}" if peer_of else ""
        lines.append(f"| {name} | {medians[name]:.2f} | {runs} | "
                     f"{medians[name] / medians['tree01-sort']:.2f} | {to_one} | {against} |")
    parts, smallest, largest = balance
    lines += ["", f"Parts of one run with {max(args.workers)} workers (-o): {parts} parts, "
              f"smallest {smallest:.2f}x and largest {largest:.2f}x the mean size.", "",
              f"The same for other shapes of {args.shape_lines} lines:", "",
              "| shape | parts | smallest / mean | largest / mean |", "|---|---|---|---|"]
    for name, (parts, smallest, largest) in shapes.items():
        lines.append(f"| {name} | {parts} | {smallest:.2f} | {largest:.2f} |")
    lines.append("")
    report = os.path.join(args.out, "cluster.md")
    with open(report, "w") as f:
        f.write("\n".join(lines))
    print("\n".join(lines))
    plot(args.out, args.workers, medians, args.peers)
    shutil.rmtree(work_dir) if not args.work_dir else None


if __name__ == "__main__":
    main()
