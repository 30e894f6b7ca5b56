#!/usr/bin/env python3
"""End-to-end checks of tree01-sort on inputs bigger than its memory budget (-S), which it
sorts in runs written to temporary files and then merges, with `LC_ALL=C sort -u` as the
oracle.

Usage: e2e_runs.py GROUP --command PATH --fas PATH

GROUP is one of: runs, options, temp-failures, signals, huge. `huge` sorts a 5 GB input under
a 1 GiB heap limit (slow; its scratch space is taken from E2E_HUGE_DIR, else the system's
temporary directory, and needs about 15 GB free).
"""

import atexit
import hashlib
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_tree01_sort import (BYTE_CASES, Workspace, base_env, chosen_seed,  # noqa: E402
                             group_arguments, run_group, shorten)

TIMEOUT = 300

# What the command reckons a line of N bytes costs while its run is held (cli/run_cutter.h):
# a run ends with the line that brings its total to the -S budget. A line is held as its
# bytes, its terminator and a 16-byte record.
LINE_COST = 16


def line_cost(length):
    return length + 1 + LINE_COST


class Runner:
    """Runs the command with its temporary files in a directory of their own, which must be
    empty again after every run that ended by itself, whether it succeeded or failed."""

    def __init__(self, command, fas):
        self.command = command
        self.temporary = tempfile.mkdtemp(prefix="tree01-e2e-tmp-")
        atexit.register(shutil.rmtree, self.temporary, True)
        self.env = base_env(TREE01_FAS=os.path.abspath(fas), TMPDIR=self.temporary)

    def leftovers(self):
        return os.listdir(self.temporary)

    def run(self, args, data=b"", env=None):
        return subprocess.run([self.command, *args], input=data, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env or self.env, timeout=TIMEOUT)


def oracle(data):
    result = subprocess.run(["sort", "-u"], input=data, stdout=subprocess.PIPE,
                            env=base_env(), check=True)
    return result.stdout


def check_sorted(report, runner, name, args, data):
    expected = oracle(data)
    result = runner.run(args, data)
    report.check(name, result.returncode == 0 and result.stdout == expected,
                 f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                 f"stdout {shorten(result.stdout)}, expected {shorten(expected)}")


def fixed_lines(count, length, rng):
    return [bytes(rng.choice(b"abcdefghij") for _ in range(length)) for _ in range(count)]


def group_runs(args, report):
    """Outputs for inputs that need one, two and many runs, and the cases around the ends of
    runs."""
    runner = Runner(args.command, args.fas)
    seed = chosen_seed()
    rng = random.Random(seed)
    print(f"seed {seed}")
    cost8 = line_cost(8)
    eight = fixed_lines(10, 8, rng)
    cases = [
        ("one run", ["-S", "1M"], b"".join(line + b"\n" for line in eight)),
        ("two runs", ["-S", f"{cost8 * 6}b"], b"".join(line + b"\n" for line in eight)),
        ("a budget of 0: a line per run", ["-S", "0"], b"c\nb\na\nb\nc\n"),
        ("last line without newline, in the last run", ["-S", f"{cost8 * 3}b"],
         b"".join(line + b"\n" for line in eight) + b"zzzzzzzz"),
        ("last line without newline ends the first run", ["-S", f"{line_cost(1) * 2}b"],
         b"b\na"),
        ("duplicates across runs", ["-S", f"{cost8 * 2}b"],
         b"".join(eight[i % 3] + b"\n" for i in range(40))),
        ("many runs, merged in several passes", ["-S", "1K", "--batch-size=3"],
         b"".join(b"%d\n" % rng.randrange(2000) for _ in range(3000))),
        ("many runs, one merge", ["-S", "1K", "--batch-size", "1000"],
         b"".join(b"%d\n" % rng.randrange(2000) for _ in range(1500))),
        ("empty lines and prefixes across runs", ["-S", "1b"], b"ab\n\nabc\na\n\nab\n"),
        # The merge compares lines by their first 8 bytes, zero-padded, before the rest.
        ("lines alike in their first 8 bytes, across runs", ["-S", "1b", "--batch-size=3"],
         b"".join(line + b"\n" for line in rng.sample(
             [b"abcdefgh", b"abcdefghi", b"abcdefgh\0", b"abcdefgg\xff", b"abcdefghXYZ1",
              b"abcdefghXYZ0", b"ab", b"ab\0", b"ab\0\0\0\0\0\0", b"ab\0\0\0\0\0\0\0",
              b"ab\0\0\0\0\0\0\0", b"ab\0", b"abcdefgh", b""], 14))),
        ("long lines across runs", ["-S", "100K"],
         b"".join(b"%c" % rng.choice(b"xyz") * rng.randrange(60_000, 200_000) + b"\n"
                  for _ in range(12))),
    ]
    cases += [(f"{name}, a line per run", ["-S", "1b"], data)
              for name, data in BYTE_CASES if len(data) < 1_000_000]
    for name, argv, data in cases:
        check_sorted(report, runner, name, argv, data)
    check_run_ends(report, runner, eight, cost8)
    check_file_operands(report, runner, rng)
    left = runner.leftovers()
    report.check("no temporary file left", left == [], str(left))


def check_run_ends(report, runner, lines, cost):
    """A run ends with the line that brings its estimate to the budget. An input that ends
    there needs no temporary file; one line more does: a -T that cannot be used tells the two
    apart."""
    missing = ["-T", "/nonexistent-tree01-directory"]
    cases = [
        # (name, budget, lines in the input, whether a temporary file is needed)
        ("input ends exactly at the budget", cost * 4, 4, False),
        ("one line past the budget", cost * 4, 5, True),
        ("budget a byte past a line's end", cost * 4 + 1, 5, False),
        ("budget a byte past, a line more", cost * 4 + 1, 6, True),
    ]
    for name, budget, count, spills in cases:
        part = b"".join(line + b"\n" for line in lines[:count])
        result = runner.run(["-S", f"{budget}b", *missing], part)
        if spills:
            ok = (result.returncode == 2 and result.stdout == b"" and
                  b"cannot create temporary file in '/nonexistent-tree01-directory'"
                  in result.stderr)
        else:
            ok = result.returncode == 0 and result.stdout == oracle(part)
        report.check(name, ok, f"status {result.returncode}, stderr {shorten(result.stderr)}")
        check_sorted(report, runner, f"{name}, sorted", ["-S", f"{budget}b"], part)


def check_file_operands(report, runner, rng):
    """Runs cut across several FILE operands, each without a final newline."""
    work = Workspace()
    try:
        parts = [b"\n".join(b"%d" % rng.randrange(50) for _ in range(30)) for _ in range(4)]
        paths = [work.file(part) for part in parts]
        expected = oracle(b"\n".join(parts) + b"\n")
        result = runner.run(["-S", "2K", *paths])
        report.check("FILE operands without final newlines", result.returncode == 0 and
                     result.stdout == expected, f"status {result.returncode}, "
                     f"stderr {shorten(result.stderr)}")
    finally:
        work.close()


def group_options(args, report):
    """-S, -T and --batch-size in their spellings, and their errors in sort's words."""
    runner = Runner(args.command, args.fas)
    data = b"".join(b"%d\n" % (i * 7919 % 1000) for i in range(1000))
    expected = oracle(data)
    work = Workspace()
    try:
        spellings = [["-S", "1K"], ["-S1K"], ["--buffer-size=1K"], ["--buffer-size", "1K"],
                     ["--buf=1k"], ["-S", "1%"], ["-S", "2000b"], ["-S", "1", "-T", work.path],
                     ["-T", work.path, "-T", work.path, "-S1"], [f"-T{work.path}", "-S1"],
                     [f"--temporary-directory={work.path}", "-S1"], ["-S1", "--batch-size=2"]]
        for argv in spellings:
            result = runner.run(argv, data)
            report.check(" ".join(argv), result.returncode == 0 and result.stdout == expected,
                         f"status {result.returncode}, stderr {shorten(result.stderr)}")
        report.check("-T directory left empty", os.listdir(work.path) == [],
                     str(os.listdir(work.path)))
    finally:
        work.close()
    errors = [
        (["-S", "x"], "invalid -S argument 'x'"),
        (["-S", "1Q"], "invalid suffix in -S argument '1Q'"),
        (["-S", "-1"], "invalid -S argument '-1'"),
        (["--buffer-size=x"], "invalid --buffer-size argument 'x'"),
        (["-S", "99999999999999999999"], "-S argument '99999999999999999999' too large"),
        (["-S", "1Y"], "-S argument '1Y' too large"),
        (["--batch-size=1"],
         "invalid --batch-size argument '1'\ntree01-sort: minimum --batch-size argument is '2'"),
        (["--batch-size=x"], "invalid --batch-size argument 'x'"),
        (["-S"], "option requires an argument -- 'S'"),
        (["--temporary-directory"], "option '--temporary-directory' requires an argument"),
    ]
    for argv, message in errors:
        result = runner.run(argv, data)
        report.check(f"error {' '.join(argv)}", result.returncode == 2 and result.stdout == b""
                     and result.stderr.decode().startswith(f"tree01-sort: {message}\n"),
                     f"status {result.returncode}, stderr {shorten(result.stderr)}")
    result = runner.run(["--help"])
    report.check("--help lists the options", all(
        option in result.stdout for option in (b"--buffer-size", b"--temporary-directory",
                                               b"--batch-size")), shorten(result.stdout))


def mount_tmpfs(path, size):
    """A tmpfs of `size` at `path`, or None and why it cannot be had here."""
    try:
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tree01-e2e", path],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except FileNotFoundError:
        return "no mount command"
    return None if result.returncode == 0 else result.stderr.decode().strip() or "mount failed"


def group_temp_failures(args, report):
    """A temporary directory that cannot be used ends the command with status 2, one line and
    no output; nothing is left in it."""
    runner = Runner(args.command, args.fas)
    data = b"".join(b"%06d\n" % (i * 7919 % 100_000) for i in range(100_000))
    work = Workspace()
    try:
        missing = os.path.join(work.path, "missing")
        result = runner.run(["-S", "100K", "-T", missing], data)
        report.check("missing directory", result.returncode == 2 and result.stdout == b"" and
                     re.fullmatch(rb"tree01-sort: cannot create temporary file in '.*/missing': "
                                  rb"No such file or directory\n", result.stderr) is not None,
                     f"status {result.returncode}, stderr {shorten(result.stderr)}")
        check_unwritable_directory(report, runner, data, work)
        full = os.path.join(work.path, "full")
        os.mkdir(full)
        why = mount_tmpfs(full, "64k")
        if why is not None:
            report.skip("full directory", f"cannot mount a small tmpfs here ({why})")
            return
        try:
            result = runner.run(["-S", "100K", "-T", full], data)
            report.check("full directory", result.returncode == 2 and result.stdout == b"" and
                         re.fullmatch(rb"tree01-sort: write failed: .*/full/tree01-sort\.\w+: "
                                      rb"No space left on device\n", result.stderr) is not None,
                         f"status {result.returncode}, stderr {shorten(result.stderr)}")
            report.check("full directory left empty", os.listdir(full) == [],
                         str(os.listdir(full)))
        finally:
            subprocess.run(["umount", full])
    finally:
        work.close()


def check_unwritable_directory(report, runner, data, work):
    readonly = os.path.join(work.path, "readonly")
    os.mkdir(readonly, 0o555)
    if os.geteuid() == 0:
        # File modes do not bind root; a read-only mount would.
        why = mount_tmpfs(readonly, "1m")
        if why is not None:
            report.skip("unwritable directory", f"root ignores modes and {why}")
            return
        subprocess.run(["mount", "-o", "remount,ro", readonly], check=True)
    try:
        result = runner.run(["-S", "100K", "-T", readonly], data)
        report.check("unwritable directory", result.returncode == 2 and result.stdout == b"" and
                     re.fullmatch(rb"tree01-sort: cannot create temporary file in '.*/readonly': "
                                  rb"(Permission denied|Read-only file system)\n",
                                  result.stderr) is not None,
                     f"status {result.returncode}, stderr {shorten(result.stderr)}")
    finally:
        if os.geteuid() == 0:
            subprocess.run(["umount", readonly])


def group_signals(args, report):
    """A signal that arrives while the runs are merged ends the command as it would end any
    filter, and takes the temporary files with it. The command is held in the merge by an
    output pipe nobody reads."""
    runner = Runner(args.command, args.fas)
    data = b"".join(b"%07d\n" % (i * 7919 % 1_000_003) for i in range(400_000))
    work = Workspace()
    try:
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
            name = signal.Signals(signal_number).name
            temporary = os.path.join(work.path, name)
            os.mkdir(temporary)
            source = work.file(data)
            process = subprocess.Popen([runner.command, "-S", "2M", "-T", temporary, source],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=runner.env,
                                       # Python ignores SIGPIPE; the command must not inherit it.
                                       preexec_fn=lambda: signal.signal(signal.SIGPIPE,
                                                                        signal.SIG_DFL))
            ready, _, _ = select.select([process.stdout], [], [], TIMEOUT)
            # Output begins only with the merge, and is far more than a pipe holds.
            time.sleep(0.2)
            files_during = os.listdir(temporary)
            if signal_number == signal.SIGPIPE:
                process.stdout.close()
                # The blocked write fails once the pipe has no reader.
            else:
                process.send_signal(signal_number)
            try:
                process.wait(TIMEOUT)
            finally:
                process.kill()
            report.check(f"{name}: merging when signalled", bool(ready) and files_during != [],
                         f"ready {bool(ready)}, files {files_during}")
            report.check(f"{name}: ended by it", process.returncode == -signal_number,
                         f"status {process.returncode}, stderr {shorten(process.stderr.read())}")
            report.check(f"{name}: no temporary file left", os.listdir(temporary) == [],
                         str(os.listdir(temporary)))
            if not process.stdout.closed:
                process.stdout.close()
            process.stderr.close()
    finally:
        work.close()


def digest_output(argv, env):
    """Runs argv; returns its status, the SHA-256 of its output and its standard error."""
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    hasher = hashlib.sha256()
    for block in iter(lambda: process.stdout.read(1 << 20), b""):
        hasher.update(block)
    stderr = process.stderr.read()
    return process.wait(), hasher.hexdigest(), stderr


def group_huge(args, report):
    """5 GB of lines (a tenth of them repeated) under a 1 GiB heap limit."""
    runner = Runner(args.command, args.fas)
    base = os.environ.get("E2E_HUGE_DIR") or tempfile.gettempdir()
    work = tempfile.mkdtemp(prefix="tree01-huge-", dir=base)
    try:
        source = os.path.join(work, "input")
        rng = random.Random(5)
        with open(source, "wb") as out:
            written = 0
            while written < 5_000_000_000:
                block = b"".join(b"%016x%024d\n" % (rng.getrandbits(64), rng.randrange(10**6))
                                 for _ in range(100_000))
                out.write(block)
                written += len(block)
        env = dict(runner.env, TREE01_HEAP_SIZE="1G")
        ours = digest_output([runner.command, "-T", work, source], env)
        report.check("5 GB under a 1 GiB heap", ours[0] == 0,
                     f"status {ours[0]}, stderr {shorten(ours[2])}")
        theirs = digest_output(["sort", "-u", "-T", work, source], base_env())
        report.check("5 GB output identical to sort -u", ours[1] == theirs[1], "outputs differ")
    finally:
        shutil.rmtree(work, ignore_errors=True)


GROUPS = {
    "runs": group_runs,
    "options": group_options,
    "temp-failures": group_temp_failures,
    "signals": group_signals,
    "huge": group_huge,
}


def main():
    return run_group(GROUPS, group_arguments(__doc__.splitlines()[0], GROUPS))


if __name__ == "__main__":
    sys.exit(main())
