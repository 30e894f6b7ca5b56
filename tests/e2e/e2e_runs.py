#!/usr/bin/env python3
"""End-to-end checks of tree01-sort on inputs bigger than its memory budget (-S), which it
sorts in runs written to temporary files and then merges, with `LC_ALL=C sort -u` as the
oracle.

Usage: e2e_runs.py GROUP --command PATH --fas PATH

GROUP is one of: runs, options, temp-failures, signals, run-files, huge, huge-interrupted.
`huge` sorts a 5 GB input under a 1 GiB heap limit (slow; its scratch space is taken from
E2E_HUGE_DIR, else the system's temporary directory, and needs about 15 GB free;
E2E_HUGE_BYTES makes the input smaller). A SIGINT or SIGTERM stops it, and what it started,
and removes its scratch directory; `huge-interrupted` checks that on a small input.
"""

import atexit
import hashlib
import math
import os
import pathlib
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import e2e_kit
from e2e_inputs import BYTE_CASES, chosen_seed
from e2e_kit import (Workspace, base_env, like_sort_message, module_env, run, shorten,
                     sort_result, sorted_output, strace_usable, with_limit)

TIMEOUT = 300


def held_key_bytes():
    """The width of a held line's record, as the command and the module agree on it."""
    contract = pathlib.Path(__file__).resolve().parents[2] / "base" / "command_contract.h"
    found = re.search(r"kHeldKeyBytes = (\d+);", contract.read_text())
    return int(found.group(1))


# What the command reckons a line of N bytes costs while its run is held (cli/runs/run_cutter.h):
# a run ends with the line that brings its total to the -S budget, which is never below
# the smallest run's. A line is held as its bytes, its terminator and its record.
LINE_COST = held_key_bytes()
SMALLEST_RUN = 16 * 1024


def line_cost(length):
    return length + 1 + LINE_COST


class Runner:
    """Runs the command with its temporary files in a directory of their own, which must be
    empty again after every run that ended by itself, whether it succeeded or failed."""

    def __init__(self, command, fas):
        self.command = command
        self.temporary = tempfile.mkdtemp(prefix="tree01-e2e-tmp-")
        atexit.register(shutil.rmtree, self.temporary, True)
        self.env = module_env(fas, TMPDIR=self.temporary)

    def leftovers(self):
        return os.listdir(self.temporary)

    def run(self, args, data=b"", env=None):
        return run([self.command, *args], data, env=env or self.env, timeout=TIMEOUT)


def oracle(data):
    return sorted_output([], data)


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
    rng = random.Random(chosen_seed())
    cost8 = line_cost(8)
    eight = fixed_lines(10, 8, rng)
    # Runs of this many 8-byte lines take a budget above the smallest.
    per_run = SMALLEST_RUN // cost8 + 6
    many = fixed_lines(per_run * 3, 8, rng)

    def spread(lines, count=3000):
        """Lines drawn at random from `lines`, enough for many of the smallest runs, so that
        the runs hold different mixes of them."""
        return b"".join(rng.choice(lines) + b"\n" for _ in range(count))

    cases = [
        ("one run", ["-S", "1M"], b"".join(line + b"\n" for line in eight)),
        ("two runs", ["-S", f"{cost8 * per_run}b"],
         b"".join(line + b"\n" for line in many[:per_run + per_run // 2])),
        ("a budget of 0: the smallest runs", ["-S", "0"], spread([b"c", b"b", b"a"])),
        ("last line without newline, in the last run", ["-S", f"{cost8 * per_run}b"],
         b"".join(line + b"\n" for line in many[:per_run * 2]) + b"zzzzzzzz"),
        ("last line without newline ends the first run",
         ["-S", f"{line_cost(1) * (per_run + 1)}b"], b"b\n" * per_run + b"a"),
        ("duplicates across runs", ["-S", f"{cost8 * per_run}b"],
         b"".join(eight[i % 3] + b"\n" for i in range(per_run * 4))),
        ("many runs, merged in several passes", ["-S", "1K", "--batch-size=3"],
         b"".join(b"%d\n" % rng.randrange(2000) for _ in range(3000))),
        ("many runs, one merge", ["-S", "1K", "--batch-size", "1000"],
         b"".join(b"%d\n" % rng.randrange(2000) for _ in range(1500))),
        ("empty lines and prefixes across runs", ["-S", "1b"],
         spread([b"ab", b"", b"abc", b"a"])),
        # The merge compares lines by their first 8 bytes, zero-padded, before the rest.
        ("lines alike in their first 8 bytes, across runs", ["-S", "1b", "--batch-size=3"],
         spread([b"abcdefgh", b"abcdefghi", b"abcdefgh\0", b"abcdefgg\xff", b"abcdefghXYZ1",
                 b"abcdefghXYZ0", b"ab", b"ab\0", b"ab\0\0\0\0\0\0", b"ab\0\0\0\0\0\0\0",
                 b"ab\0\0\0\0\0\0\0", b"ab\0", b"abcdefgh", b""])),
        ("long lines across runs", ["-S", "100K"],
         b"".join(b"%c" % rng.choice(b"xyz") * rng.randrange(60_000, 200_000) + b"\n"
                  for _ in range(12))),
    ]
    cases += [(f"{name}, in the smallest runs", ["-S", "1b"], data)
              for name, data in BYTE_CASES if len(data) < 1_000_000]
    for name, argv, data in cases:
        check_sorted(report, runner, name, argv, data)
    check_run_ends(report, runner, many, cost8, per_run)
    check_zero_budget(report, runner, rng)
    check_file_operands(report, runner, rng)
    left = runner.leftovers()
    report.check("no temporary file left", left == [], str(left))


def check_run_ends(report, runner, lines, cost, count):
    """A run ends with the line that brings its estimate to the budget. An input that ends
    there needs no temporary file; one line more does: a -T that cannot be used tells the two
    apart."""
    missing = ["-T", "/nonexistent-tree01-directory"]
    cases = [
        # (name, budget, lines in the input, whether a temporary file is needed)
        ("input ends exactly at the budget", cost * count, count, False),
        ("one line past the budget", cost * count, count + 1, True),
        ("budget a byte past a line's end", cost * count + 1, count + 1, False),
        ("budget a byte past, a line more", cost * count + 1, count + 2, True),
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


def check_zero_budget(report, runner, rng):
    """A budget of 0 is the smallest run, not "no limit": under a heap limit that the input
    does not fit in, it still sorts in runs."""
    data = b"".join(b"%030d\n" % rng.randrange(10**12) for _ in range(150_000))
    env = dict(runner.env, TREE01_HEAP_SIZE="24M")
    expected = oracle(data)
    for budget in ("0", "0b"):
        result = runner.run(["-S", budget], data, env=env)
        report.check(f"-S {budget} under a 24M heap limit", result.returncode == 0 and
                     result.stdout == expected, f"status {result.returncode}, "
                     f"stderr {shorten(result.stderr)}")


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
    # Past what the descriptor limit allows, sort names the most it would take.
    most = resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 3
    for argv in (["--batch-size=99999999999999999999"], [f"--batch-size={most + 1}"],
                 [f"--batch-size={most}"]):
        ours = runner.run(argv, data)
        theirs = sort_result(argv, data, timeout=TIMEOUT)
        report.check(f"{' '.join(argv)} as with sort", ours.returncode == theirs.returncode and
                     ours.stdout == theirs.stdout and
                     ours.stderr == like_sort_message(theirs.stderr),
                     f"status {ours.returncode} (sort {theirs.returncode}), stderr "
                     f"{shorten(ours.stderr)} (sort {shorten(theirs.stderr)})")
    result = runner.run(["--help"])
    report.check("--help lists the options", all(
        option in result.stdout for option in (b"--buffer-size", b"--temporary-directory",
                                               b"--batch-size")), shorten(result.stdout))


def mount_tmpfs(path, size):
    """A tmpfs of `size` at `path`, or None and why it cannot be had here."""
    try:
        result = run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tree01-e2e", path])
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
            run(["umount", full])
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
        remounted = run(["mount", "-o", "remount,ro", readonly])
        assert remounted.returncode == 0, remounted.stderr
    try:
        result = runner.run(["-S", "100K", "-T", readonly], data)
        report.check("unwritable directory", result.returncode == 2 and result.stdout == b"" and
                     re.fullmatch(rb"tree01-sort: cannot create temporary file in '.*/readonly': "
                                  rb"(Permission denied|Read-only file system)\n",
                                  result.stderr) is not None,
                     f"status {result.returncode}, stderr {shorten(result.stderr)}")
    finally:
        if os.geteuid() == 0:
            run(["umount", readonly])


def group_signals(args, report):
    """A signal that arrives while the runs are merged ends the command as it would end any
    filter, and takes the temporary files with it. The command is held in the merge by an
    output pipe nobody reads. Then every such signal while the runs are written."""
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
        check_signals_during_runs(report, runner, work)
    finally:
        work.close()


def start(runner, argv, temporary, preexec=None, stdin=subprocess.DEVNULL):
    """The command on `argv` with its temporary files in `temporary`, output to a pipe."""
    def setup():
        # Python ignores SIGPIPE; the command must not inherit that. No core files either.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if preexec is not None:
            preexec()
    return subprocess.Popen([runner.command, "-T", temporary, *argv], stdin=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=runner.env,
                            preexec_fn=setup)


def finish(process):
    """Reads the process's output to its end; returns its status, output and errors."""
    try:
        stdout, stderr = process.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        stdout, stderr = process.communicate()
    return process.returncode, stdout, stderr


def wait_for_files(temporary, process, count=2):
    """Waits until the running command has `count` temporary files; False if it ended first."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline and process.poll() is None:
        if len(os.listdir(temporary)) >= count:
            return True
        time.sleep(0.002)
    return False


def alive_bound(batch, runs):
    """The most temporary files the command may hold at once with `runs` runs: merging starts
    at twice the batch, and from then on each level of merged runs keeps fewer than a
    batch, one file more while a merge writes."""
    levels = max(1, math.ceil(math.log(runs, batch)))
    return max(2 * batch, (batch - 1) * levels + 1) + 1


def group_run_files(args, report):
    """The temporary files alive at once stay few however small the budget; one that cannot be
    removed gets sort's warning and changes nothing else; a run removed from under the
    command fails it as sort fails."""
    runner = Runner(args.command, args.fas)
    work = Workspace()
    try:
        lines = 100_000
        data = b"".join(b"%07d\n" % (i * 7919 % 1_000_003) for i in range(lines))
        source = work.file(data)
        expected = oracle(data)
        temporary = os.path.join(work.path, "alive")
        os.mkdir(temporary)
        batch = 4
        bound = alive_bound(batch, lines)
        process = start(runner, ["-S", "1b", f"--batch-size={batch}", source], temporary)
        # Read on a thread, so that the pipe never holds the command up.
        output = {}
        reader = threading.Thread(target=lambda: output.update(zip(
            ("status", "stdout", "stderr"), finish(process))))
        reader.start()
        most = 0
        while reader.is_alive():
            most = max(most, len(os.listdir(temporary)))
            if most > bound:
                process.kill()
                break
            time.sleep(0.001)
        reader.join()
        report.check(f"-S 1b on {lines} lines: at most {bound} files at once", most <= bound
                     and output["status"] == 0 and output["stdout"] == expected,
                     f"most {most}, status {output['status']}, "
                     f"stderr {shorten(output['stderr'])}")
        report.check("-S 1b: no temporary file left", os.listdir(temporary) == [],
                     str(os.listdir(temporary)[:5]))
        check_removed_runs(report, runner, work, source)
        check_unremovable_run(report, runner, work, source, expected)
    finally:
        work.close()


def check_removed_runs(report, runner, work, source):
    """Runs removed while the input is still being read: the merge cannot open them."""
    temporary = os.path.join(work.path, "removed")
    os.mkdir(temporary)
    process = start(runner, ["-S", "1b", source], temporary)
    started = wait_for_files(temporary, process, 3)
    for name in os.listdir(temporary):
        try:
            os.unlink(os.path.join(temporary, name))
        except FileNotFoundError:
            pass
    status, stdout, stderr = finish(process)
    report.check("runs removed from under the command", started and status == 2 and
                 stdout == b"" and re.fullmatch(rb"tree01-sort: open failed: .*/removed/"
                                                rb"tree01-sort\.\w{6}: No such file or "
                                                rb"directory\n", stderr) is not None,
                 f"started {started}, status {status}, stderr {shorten(stderr)}")


def check_unremovable_run(report, runner, work, source, expected):
    """The first removal fails (injected): sort's warning, and sort's status, output and
    leftover file."""
    why = strace_usable()
    if why is not None:
        report.skip("a run that cannot be removed", why)
        return
    outcomes = {}
    for program, argv, env in (("sort", ["sort", "-u", "-S", "1b"], base_env()),
                               ("tree01-sort", [runner.command, "-S", "1b"], runner.env)):
        temporary = os.path.join(work.path, f"unremovable-{program}")
        os.mkdir(temporary)
        result = run(["strace", "-f", "-o", "/dev/null", "-e", "trace=unlink",
                      "-e", "inject=unlink:error=EIO:when=1", *argv, "-T", temporary, source],
                     env=env, timeout=TIMEOUT)
        # The name, which the program chose, goes; the rest of the message stays.
        message = re.sub(rb"/(sort|tree01-sort)\w{6}", b"/NAME", result.stderr)
        message = re.sub(rb"/tree01-sort\.\w{6}", b"/NAME", message)
        outcomes[program] = (result.returncode, result.stdout == expected,
                             message.replace(temporary.encode(), b"DIR"),
                             len(os.listdir(temporary)))
    want = outcomes["sort"]
    want = (want[0], want[1], like_sort_message(want[2]), want[3])
    report.check("a run that cannot be removed, as with sort", outcomes["tree01-sort"] == want
                 and want[2] == b"tree01-sort: warning: cannot remove: DIR/NAME: "
                                b"Input/output error\n", f"{outcomes}")


# Signals whose default action does not end a process, and those the runtime takes for its
# own (memory faults, its thread interrupts, the collector's stop and resume).
NOT_ENDING = {signal.SIGKILL, signal.SIGSTOP, signal.SIGCHLD, signal.SIGCONT, signal.SIGTSTP,
              signal.SIGTTIN, signal.SIGTTOU, signal.SIGURG, signal.SIGWINCH}
RUNTIME_OWN = {signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE,
               signal.SIGRTMIN + 2, signal.SIGRTMIN + 5, signal.SIGRTMIN + 6}


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"SIGRTMIN+{number - signal.SIGRTMIN}"


def check_signals_during_runs(report, runner, work):
    """Every signal that ends a process, sent while the runs are being written, ends the
    command as it would end any filter, and takes the temporary files with it; so do the CPU
    and file-size limits. A signal ignored at start stays ignored."""
    lines = 400_000
    data = b"".join(b"%07d\n" % (i * 7919 % 1_000_003) for i in range(lines))
    source = work.file(data)
    ending = sorted(set(signal.valid_signals()) - NOT_ENDING - RUNTIME_OWN)
    cases = [(signal_name(number), number, None, number) for number in ending]
    cases += [
        # (name, signal sent or None, limit, the signal expected to end it, 0 for success)
        ("ulimit -t 1", None, with_limit(resource.RLIMIT_CPU, 1, 30), signal.SIGXCPU),
        ("ulimit -f 64", None, with_limit(resource.RLIMIT_FSIZE, 64 * 1024),
         signal.SIGXFSZ),
        ("SIGHUP ignored at start", signal.SIGHUP,
         lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN), 0),
    ]
    for name, sent, preexec, ends_by in cases:
        temporary = os.path.join(work.path, f"runs-{name.replace(' ', '-')}")
        os.mkdir(temporary)
        endless = None
        if name.startswith("ulimit -t"):
            # Sorting the file may take less than the CPU second; an endless input never does.
            endless = subprocess.Popen(["yes", "0123456"], stdout=subprocess.PIPE)
            process = start(runner, ["-S", "1b", "-"], temporary, preexec, endless.stdout)
            endless.stdout.close()
        else:
            process = start(runner, ["-S", "1b", source], temporary, preexec)
        started = wait_for_files(temporary, process, 3) if sent is not None else True
        if started and sent is not None:
            process.send_signal(sent)
        status, stdout, stderr = finish(process)
        if endless is not None:
            endless.kill()
            endless.wait()
        ended = status == -ends_by if ends_by else status == 0 and stdout == oracle(data)
        report.check(f"{name}: ended as it ends a filter", started and ended,
                     f"started {started}, status {status}, stderr {shorten(stderr)}")
        report.check(f"{name}: no temporary file left", os.listdir(temporary) == [],
                     f"{len(os.listdir(temporary))} left")


# The processes `huge` has running, stopped with it when it is signalled.
RUNNING = []


class Stopped(Exception):
    def __init__(self, signal_number):
        super().__init__(signal.Signals(signal_number).name)
        self.signal_number = signal_number


def stop_on_signals():
    def handler(signal_number, _frame):
        raise Stopped(signal_number)

    for signal_number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signal_number, handler)


def digest_output(argv, env):
    """Runs argv; returns its status, the SHA-256 of its output and its standard error."""
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    RUNNING.append(process)
    hasher = hashlib.sha256()
    for block in iter(lambda: process.stdout.read(1 << 20), b""):
        hasher.update(block)
    stderr = process.stderr.read()
    status = process.wait()
    RUNNING.remove(process)
    return status, hasher.hexdigest(), stderr


def group_huge(args, report):
    """5 GB of lines (a tenth of them repeated) under a 1 GiB heap limit."""
    runner = Runner(args.command, args.fas)
    base = os.environ.get("E2E_HUGE_DIR") or tempfile.gettempdir()
    size = int(float(os.environ.get("E2E_HUGE_BYTES") or 5e9))
    stop_on_signals()
    work = tempfile.mkdtemp(prefix="tree01-huge-", dir=base)
    try:
        source = os.path.join(work, "input")
        rng = random.Random(5)
        with open(source, "wb") as out:
            written = 0
            while written < size:
                block = b"".join(b"%016x%024d\n" % (rng.getrandbits(64), rng.randrange(10**6))
                                 for _ in range(100_000))
                out.write(block)
                written += len(block)
        env = dict(runner.env, TREE01_HEAP_SIZE="1G")
        ours = digest_output([runner.command, "-T", work, source], env)
        report.check(f"{size / 1e9:g} GB under a 1 GiB heap", ours[0] == 0,
                     f"status {ours[0]}, stderr {shorten(ours[2])}")
        theirs = digest_output(["sort", "-u", "-T", work, source], base_env())
        report.check(f"{size / 1e9:g} GB output identical to sort -u", ours[1] == theirs[1],
                     "outputs differ")
    except Stopped as stopped:
        # Ended as the signal would have ended it, once its children and scratch are gone.
        for process in RUNNING:
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)
        signal.signal(stopped.signal_number, signal.SIG_DFL)
        os.kill(os.getpid(), stopped.signal_number)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if entry.isdigit() and int(fields[1]) == pid:
            found.append(int(entry))
    return found


def group_huge_interrupted(args, report):
    """`huge`, signalled while it writes its input and while the command sorts it, stops what
    it started, leaves no scratch behind and ends by the signal."""
    work = Workspace()
    try:
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            for moment in ("writing the input", "sorting"):
                name = f"{signal.Signals(signal_number).name} while {moment}"
                base = os.path.join(work.path, f"{signal_number}-{moment[0]}")
                os.mkdir(base)
                env = dict(base_env(), E2E_HUGE_DIR=base, E2E_HUGE_BYTES="100e6")
                driver = subprocess.Popen(
                    [sys.executable, os.path.abspath(__file__), "huge", "--command",
                     args.command, "--fas", args.fas], env=env, stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE, start_new_session=True)
                deadline = time.monotonic() + TIMEOUT
                children = []
                while driver.poll() is None and time.monotonic() < deadline:
                    children = children_of(driver.pid)
                    started = any(os.listdir(os.path.join(base, d)) for d in os.listdir(base))
                    if started and (bool(children) == (moment == "sorting")):
                        break
                    time.sleep(0.01)
                driver.send_signal(signal_number)
                try:
                    status = driver.wait(TIMEOUT)
                finally:
                    driver.kill()
                    driver.wait()
                stderr = driver.stderr.read()
                driver.stderr.close()
                alive = [pid for pid in children if os.path.exists(f"/proc/{pid}")]
                report.check(name, status == -signal_number and os.listdir(base) == [] and
                             not alive and (moment != "sorting" or bool(children)),
                             f"status {status}, left {os.listdir(base)}, children {children}, "
                             f"alive {alive}, stderr {shorten(stderr)}")
    finally:
        work.close()


if __name__ == "__main__":
    sys.exit(e2e_kit.main(__doc__, e2e_kit.groups_in(globals())))
