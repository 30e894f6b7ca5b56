#!/usr/bin/env python3
"""End-to-end checks of the output gathered by several threads: on inputs with enough
distinct lines for the command to split its output, every thread count writes what
`LC_ALL=C sort -u` writes (shapes, -z, lines at the edges of the output blocks, runs and
their merge); and the peak memory of a run under -S stays within what -S gives.

Usage: e2e_parallel_output.py GROUP --command PATH --fas PATH

GROUP is one of: output, memory.
"""

import os
import random
import subprocess
import sys

import e2e_kit
from e2e_kit import TIMEOUT, Workspace, run, shorten, sort_result

# Enough distinct lines that the output is split among threads (the command splits it from
# 65536 lines up).
LINES = 120_000
THREAD_SETTINGS = [["--parallel=1"], ["--parallel=3"], []]


def random_lines(rng, count, low, high, alphabet=bytes(range(0x21, 0x7F))):
    return [bytes(rng.choice(alphabet) for _ in range(rng.randint(low, high)))
            for _ in range(count)]


def shapes(rng):
    """(name, lines) of the inputs, each line without its newline."""
    base = random_lines(rng, LINES, 4, 24)
    # Lines around the size from which a line is written from where it lies rather than
    # copied, and lines long enough that a block of copies fills before its slice ends.
    edges = [b"e%07d" % i + b"x" * (2040 + i % 6) for i in range(6000)]
    filling = [b"f%07d" % i + b"y" * (120 + i % 40) for i in range(LINES // 2)]
    high = random_lines(rng, LINES, 0, 10, bytes([0, 1, 0x7F, 0x80, 0xC3, 0xFF, 0x41]))
    return [
        ("random", base),
        ("sorted", sorted(base)),
        ("descending", sorted(base, reverse=True)),
        ("repeats read late", base + base[::3]),
        ("block and copy edges", filling + edges + base[:LINES // 2]),
        ("NUL and high bytes", high),
    ]


def check_all_thread_counts(report, args, name, data, options=()):
    """The command on `data` under each thread setting, against sort with the same options."""
    expected = sort_result(list(options), data, timeout=TIMEOUT).stdout
    for threads in THREAD_SETTINGS:
        result = run([args.command, *options, *threads], data, env=args.module_env)
        label = " ".join([*options, *threads]) or "default threads"
        report.check(f"{name} ({label})",
                     result.returncode == 0 and result.stdout == expected,
                     f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                     f"{len(result.stdout)} bytes written of {len(expected)}")


def group_output(args, report):
    rng = random.Random(31)
    work = Workspace()
    try:
        for name, lines in shapes(rng):
            data = b"".join(line + b"\n" for line in lines)
            check_all_thread_counts(report, args, name, data)
        # -z: NUL ends a line, and a newline is one more byte of it.
        zero = b"".join(line.replace(b"\0", b"\n") + b"\0"
                        for line in random_lines(rng, LINES, 0, 12, b"ab\n\x00c"))
        check_all_thread_counts(report, args, "-z", zero, ["-z"])
        # Runs: each run's output goes to its file through the same writer, then the merge.
        runs_data = b"".join(line + b"\n" for line in random_lines(rng, 4 * LINES, 8, 30))
        check_all_thread_counts(report, args, "runs of 2M", runs_data, ["-S", "2M"])
        # -m on two outputs written in parallel.
        halves = []
        for half in (runs_data[: len(runs_data) // 2], runs_data[len(runs_data) // 2:]):
            start = half.find(b"\n") + 1
            halves.append(work.file(run([args.command], half[start:],
                                        env=args.module_env).stdout))
        merged = run([args.command, "-m", *halves], env=args.module_env)
        expected = sort_result(["-m", *halves], timeout=TIMEOUT).stdout
        report.check("-m of outputs written in parallel",
                     merged.returncode == 0 and merged.stdout == expected,
                     f"status {merged.returncode}, stderr {shorten(merged.stderr)}")
    finally:
        work.close()


def group_memory(args, report):
    """-S SIZE bounds the whole process, the runtime's own memory included: checked against
    the peak on an input several times SIZE (a bound, not a timing)."""
    if "asan" in os.environ.get("LD_PRELOAD", "") or "ASAN_OPTIONS" in os.environ:
        # The sanitizer's shadow memory and quarantine are the process's too.
        report.skip("-S against the peak", "under AddressSanitizer")
        return
    rng = random.Random(33)
    work = Workspace()
    try:
        path = work.fresh("input")
        printable = bytes(0x21 + b % 94 for b in range(256))
        with open(path, "wb") as out:
            # 3M lines of 32 bytes, about 100 MB: several times either size.
            for _ in range(30):
                block = bytearray(rng.randbytes(100_000 * 33).translate(printable))
                block[32::33] = b"\n" * 100_000
                out.write(block)
        for size_mib in (64, 128):
            argv = [args.command, "-S", f"{size_mib}M"]
            # Popen keeps the child's usage for wait4 only if it has not reaped it itself.
            child = subprocess.Popen(argv, stdin=open(path, "rb"), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env=args.module_env)
            _, status, usage = os.wait4(child.pid, 0)
            child.returncode = os.waitstatus_to_exitcode(status)
            bound = size_mib * 1024 * 105 // 100
            report.check(f"-S {size_mib}M: peak within the size and 5%",
                         child.returncode == 0 and usage.ru_maxrss <= bound,
                         f"status {child.returncode}, peak {usage.ru_maxrss} KiB, "
                         f"bound {bound} KiB")
    finally:
        work.close()


if __name__ == "__main__":
    sys.exit(e2e_kit.main(__doc__, e2e_kit.groups_in(globals())))
