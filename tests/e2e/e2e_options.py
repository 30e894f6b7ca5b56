#!/usr/bin/env python3
"""End-to-end checks of the options of `sort` that tree01-sort takes, takes with no effect or
refuses, with `LC_ALL=C sort -u` given the same options as the oracle.

Usage: e2e_options.py GROUP --command PATH --fas PATH

GROUP is one of: accepted, refused, threads.
"""

import os
import random
import subprocess
import sys
import threading
import time

import e2e_kit
from e2e_kit import Workspace, like_sort_message, run, shorten, sort_result

TIMEOUT = 300
# Inputs from this many lines up are sorted by several threads unless --parallel says not.
THREADED_LINES = 1 << 16


def inputs(rng):
    """A small input with repeats and one big enough to be sorted by several threads."""
    small = b"b\na\nb\n\nc\x00\na\xff\n"
    big = b"".join(b"%x\n" % rng.randrange(1 << 40) for _ in range(THREADED_LINES * 2))
    return [("small", small), ("threaded", big + big[: len(big) // 3])]


def group_accepted(args, report):
    """Options scripts pass to `sort -u`, alone and bundled: the same output as sort's."""
    env = args.module_env
    work = Workspace()
    try:
        temporary = os.path.join(work.path, "tmp")
        os.mkdir(temporary)
        option_sets = [
            ["-u"], ["--unique"], ["--uniq"], ["-u", "-u"],
            ["-uS", "1M"], ["-uS1M"], ["-S", "1M", "-u"], ["-usS", "1M"], ["-s"], ["--stable"],
            [f"-uT{temporary}"], ["-suT", temporary, "-S1M"],
            ["--parallel=1"], ["--parallel=2"], ["--parallel", "3"], ["--parallel=+2"],
            ["--para=1"], ["--parallel=64"], ["-u", "--parallel=1", "-S", "1M"],
            ["--parallel=1", "--parallel=4"],
            # -y takes an argument and ignores it; a separate one only when all digits.
            ["-y0"], ["-y", "0"], ["-uy5"], ["-y", "12", "-u"], ["-y", ""],
        ]
        for label, data in inputs(random.Random(3)):
            path = work.file(data)
            for options in option_sets:
                for argv in (options + [path], [path] + options, options + ["--", path]):
                    expected = sort_result(argv, timeout=TIMEOUT)
                    result = run([args.command, *argv], b"", env=env, timeout=TIMEOUT)
                    report.check(f"{label}: {' '.join(argv)}",
                                 expected.returncode == 0 and result.returncode == 0 and
                                 result.stdout == expected.stdout and result.stderr == b"",
                                 f"status {result.returncode}, stderr {shorten(result.stderr)}")
        report.check("no temporary file left", os.listdir(temporary) == [],
                     str(os.listdir(temporary)))

        # More threads than can be counted is no limit, where sort runs out of memory.
        result = run([args.command, "--parallel=99999999999999999999999"], b"b\na\n",
                     env=env, timeout=TIMEOUT)
        report.check("--parallel beyond any count", result.returncode == 0 and
                     result.stdout == b"a\nb\n", f"status {result.returncode}")

        # A bad count, and options mistyped or abbreviated past telling, worded as sort
        # words them.
        mistakes = [[f"--parallel={value}", "-u"] for value in (
            "0", "00", "+0", "abc", "-1", "-0", "", "+", " ", "1x", "1k", "2 ", "0x10")]
        mistakes += [
            ["-y"], ["-uy"], ["-k"], ["-uk"], ["--key"], ["-x"], ["-ux"], ["-xu"], ["--y"],
            ["--h"], ["--v"], ["--ver"], ["--s"], ["--c"], ["--f"], ["--b"], ["--m"],
            ["--d"], ["--i"], ["--ignore-"], ["--r"], ["--ra"], ["--h=3"], ["--b=1M"], ["--="],
            ["--help=x"], ["--version=1"], ["--uniq=x"], ["--st=3"], ["--merge=1"],
            ["--debug=1"], ["--zero-terminated="], ["--unique", "-qu"], ["--nothing"],
        ]
        for argv in mistakes:
            expected = sort_result(argv, b"a\n", unique=False, timeout=TIMEOUT)
            result = run([args.command, *argv], b"a\n", env=env, timeout=TIMEOUT)
            wanted = like_sort_message(expected.stderr)
            report.check(" ".join(argv),
                         expected.returncode == 2 and result.returncode == 2 and
                         result.stdout == b"" and result.stderr == wanted,
                         f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                         f"expected {shorten(wanted)}")
        expected = sort_result(["--parallel"], b"a\n", unique=False, timeout=TIMEOUT)
        result = run([args.command, "--parallel"], b"a\n", env=env, timeout=TIMEOUT)
        report.check("--parallel without its argument", result.returncode == 2 and
                     result.stderr == like_sort_message(expected.stderr), shorten(result.stderr))
    finally:
        work.close()


ORDERING = "tree01-sort sorts whole lines in byte order only"
CHECKING = "tree01-sort sorts; it does not check whether input is sorted"


def group_refused(args, report):
    """Options of sort that change what is written, which the command cannot honour: one
    line naming the option as it was given and why, status 2, nothing written, before any
    FILE is looked at (FILE-AFTER does not exist)."""
    env = args.module_env
    cases = [(["-" + letter], "-" + letter, ORDERING) for letter in "bdfghiMnRrV"]
    cases += [
        (["-k", "2"], "-k", ORDERING),
        (["-k2,2n"], "-k", ORDERING),
        (["-t", ":"], "-t", ORDERING),
        (["-un"], "-n", ORDERING),
        (["-uS", "1M", "-r"], "-r", ORDERING),
        (["--reverse"], "--reverse", ORDERING),
        (["--rev"], "--reverse", ORDERING),
        (["--numeric-sort"], "--numeric-sort", ORDERING),
        (["--key=1.2"], "--key=1.2", ORDERING),
        (["--field-separator=,"], "--field-separator=,", ORDERING),
        (["--sort=version"], "--sort=version", ORDERING),
        (["--random-source=/dev/null"], "--random-source=/dev/null", ORDERING),
        (["--ignore-case"], "--ignore-case", ORDERING),
        (["FILE-AFTER", "-f"], "-f", ORDERING),
        (["-c"], "-c", CHECKING),
        (["-C"], "-C", CHECKING),
        (["--check"], "--check", CHECKING),
        (["--check=quiet"], "--check=quiet", CHECKING),
        (["--debug"], "--debug", "tree01-sort has no keys or locale rules to annotate"),
        (["--compress-program=gzip"], "--compress-program=gzip",
         "tree01-sort does not compress its temporary files"),
        (["--files0-from=-"], "--files0-from=-",
         "tree01-sort reads only the files named as operands"),
    ]
    for argv, named, reason in cases:
        result = run([args.command, *argv], b"b\na\n", env=env, timeout=TIMEOUT)
        expected = f"tree01-sort: option '{named}' is not supported: {reason}\n".encode()
        report.check(" ".join(argv), result.returncode == 2 and result.stdout == b"" and
                     result.stderr == expected,
                     f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                     f"expected {shorten(expected)}")

    result = run([args.command, "--help"], b"", env=env, timeout=TIMEOUT)
    listed = [b"--merge", b"--output=FILE", b"--parallel=N", b"--buffer-size=SIZE",
              b"--temporary-directory=DIR", b"--zero-terminated", b"--batch-size", b"--unique",
              b"--stable", b"--sort", b"--check"]
    missing = [option for option in listed if option not in result.stdout]
    report.check("--help lists what is taken and what is refused",
                 result.returncode == 0 and not missing, f"missing {missing}")


def most_threads(argv, data, env):
    """Runs argv on data through a pipe, watching its threads; returns its result and the
    most threads seen at once."""
    process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    tasks = f"/proc/{process.pid}/task"
    most = 0
    writer = threading.Thread(target=lambda: (process.stdin.write(data), process.stdin.close()))
    writer.start()
    output = []
    reader = threading.Thread(target=lambda: output.append(process.stdout.read()))
    reader.start()
    deadline = time.monotonic() + TIMEOUT
    while process.poll() is None and time.monotonic() < deadline:
        try:
            most = max(most, len(os.listdir(tasks)))
        except OSError:
            pass
        time.sleep(0.0005)
    writer.join()
    reader.join()
    stderr = process.stderr.read()
    process.stderr.close()
    return process.wait(), (output[0] if output else b""), stderr, most


def group_threads(args, report):
    """--parallel=N: at most N threads sort, at most N gather the output (the input has more
    distinct lines than the output is split from) and at most N mark for the collector, the
    main thread being one of each (none of them works at once with another), so --parallel=1
    runs a single thread. Without it an input read through a pipe is sorted by several."""
    env = args.module_env
    rng = random.Random(11)
    data = b"".join(b"%x\n" % rng.randrange(1 << 40) for _ in range(THREADED_LINES * 8))
    expected = sort_result([], data, timeout=TIMEOUT).stdout
    runs = [("--parallel=1", 1), ("--parallel=2", 2)]
    if (os.cpu_count() or 1) > 1:
        runs.append(("no --parallel", None))
    for label, limit in runs:
        argv = [args.command] + ([label] if limit else [])
        status, output, stderr, most = most_threads(argv, data, env)
        within = most > 1 if limit is None else 1 <= most <= 2 * limit - 1
        report.check(label, status == 0 and output == expected and within,
                     f"status {status}, most threads {most}, stderr {shorten(stderr)}")


if __name__ == "__main__":
    sys.exit(e2e_kit.main(__doc__, e2e_kit.groups_in(globals())))
