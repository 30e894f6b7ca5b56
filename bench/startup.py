#!/usr/bin/env python3
"""Start-up: the CPU time (user + system) of tree01-sort on empty and small inputs, of known
size (files) and unknown size (/dev/null, pipes), against a bare boot of the runtime with the
same settings (bench/floor/bare_boot.cpp: the command's boot options, one collector marker,
the initial heap the command would choose for that input).

    python3 bench/startup.py --command build/tree01-sort --bare build/bench/bare-boot
    python3 bench/startup.py --rounds 41

The cases take turns within each round; medians are reported, each with its ratio to the bare
boot with the same initial heap in the same rounds."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import programs  # noqa: E402

MIB = 1 << 20
# The initial heap the command starts with (cli/memory/heap_policy.cpp, memory_plan.cpp): 8 MiB
# and the input's size for inputs of known size, 32 MiB when the size is unknown.
KNOWN_HEAP = 8 * MIB
UNKNOWN_HEAP = 32 * MIB


def cpu_seconds(argv, env, stdin_data=None, stdin_path=None):
    """Runs argv to its end, its output discarded; returns its user + system time."""
    stdin = subprocess.PIPE if stdin_data is not None else open(stdin_path or os.devnull, "rb")
    child = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=env)
    if stdin_data is not None:
        child.stdin.write(stdin_data)
        child.stdin.close()
    else:
        stdin.close()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"startup: {argv} exited with {child.returncode}")
    return usage.ru_utime + usage.ru_stime


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--command", default=programs.default_command())
    parser.add_argument("--bare", default=os.path.join(programs.REPO_DIR, "build", "bench",
                                                       "bare-boot"))
    parser.add_argument("--rounds", type=int, default=25)
    args = parser.parse_args(argv)
    env = programs.run_env()
    for name in ("GC_MARKERS", "GC_INITIAL_HEAP_SIZE", "TREE01_STRING_LINES"):
        env.pop(name, None)
    small = b"".join(b"line %d\n" % (i * 7919 % 100) for i in range(100))
    tens = b"".join(b"%08x\n" % (i * 2654435761 % (1 << 32)) for i in range(10_000))
    with tempfile.TemporaryDirectory(prefix="tree01-startup-") as scratch:
        files = {}
        for name, data in (("empty", b""), ("small", small), ("tens", tens)):
            files[name] = os.path.join(scratch, name)
            with open(files[name], "wb") as f:
                f.write(data)

        def bare(heap):
            return lambda: cpu_seconds([args.bare], dict(env, GC_MARKERS="1",
                                                         GC_INITIAL_HEAP_SIZE=str(heap)))

        cases = {
            "bare boot, 8 MiB heap": (bare(KNOWN_HEAP), None),
            "bare boot, 32 MiB heap": (bare(UNKNOWN_HEAP), None),
            "empty file": (lambda: cpu_seconds([args.command, files["empty"]], env),
                           "bare boot, 8 MiB heap"),
            "100-line file": (lambda: cpu_seconds([args.command, files["small"]], env),
                              "bare boot, 8 MiB heap"),
            "10k-line file": (lambda: cpu_seconds([args.command, files["tens"]], env),
                              "bare boot, 8 MiB heap"),
            "/dev/null": (lambda: cpu_seconds([args.command, "/dev/null"], env),
                          "bare boot, 32 MiB heap"),
            "empty pipe": (lambda: cpu_seconds([args.command], env, stdin_data=b""),
                           "bare boot, 32 MiB heap"),
            "100 lines, pipe": (lambda: cpu_seconds([args.command], env, stdin_data=small),
                                "bare boot, 32 MiB heap"),
            "10k lines, pipe": (lambda: cpu_seconds([args.command], env, stdin_data=tens),
                                "bare boot, 32 MiB heap"),
        }
        times = {name: [] for name in cases}
        for _ in range(args.rounds):
            for name, (run, _) in cases.items():
                times[name].append(run())
    print(f"| input | CPU ms (median of {args.rounds}) | x bare boot |")
    print("|---|---|---|")
    for name, (_, peer) in cases.items():
        median = statistics.median(times[name])
        ratio = f"{median / statistics.median(times[peer]):.2f}" if peer else ""
        print(f"| {name} | {median * 1000:.1f} | {ratio} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
