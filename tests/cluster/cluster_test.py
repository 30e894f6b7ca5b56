#!/usr/bin/env python3
"""Checks of tree01-sort-cluster on clusters of three worker processes on the loopback
interface, with `LC_ALL=C sort -u` as the oracle.

Usage: cluster_test.py GROUP --program PATH --command PATH

GROUP is one of: outputs (input shapes to standard output, on a running cluster and on the
program's own), parts (the same into an output directory, with the balance of the parts),
installed (the program installed under a prefix), faults (a worker killed while sorting and while
merging, the program interrupted), interrupts (signals at many moments, the scheduler killed),
sources (HTTP, fsspec and shipped inputs, parts to a URL, the caps), errors. Every run is bounded
in time.
"""

import contextlib
import os
import pty
import random
import select
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_kit  # noqa: E402
import storage_server  # noqa: E402
from e2e_inputs import chosen_seed, random_bytes  # noqa: E402
from e2e_kit import Workspace, base_env, run, shorten, sorted_output  # noqa: E402

SYSTEM_PYTHON = "/usr/bin/python3"
WORKERS = 3
PARTITIONS = 6
TIMEOUT = 120


class RunningCluster:
    """A scheduler and three worker processes, started as a user of several machines would
    start them, here all on 127.0.0.1. The options of `scheduler` and `workers` are added to
    each one's command line, and `env` is the environment of all, and of the client that
    waits for the workers (Dask's configuration of TLS, for one)."""

    def __init__(self, directory, scheduler=(), workers=(), env=None, local=None):
        self.file = os.path.join(directory, f"scheduler-{time.monotonic_ns()}.json")
        # The workers' own directory, where their tasks' temporary files go.
        self.local = local or os.path.join(directory, f"workers-{time.monotonic_ns()}")
        os.makedirs(self.local, exist_ok=True)
        common = ["--no-dashboard", "--host", "127.0.0.1"]
        env = base_env() if env is None else env
        self.processes = [subprocess.Popen(
            [SYSTEM_PYTHON, "-m", "distributed.cli.dask_scheduler", "--port", "0",
             "--scheduler-file", self.file, *common, *scheduler],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
            env=env)]
        self.processes.append(subprocess.Popen(
            [SYSTEM_PYTHON, "-m", "distributed.cli.dask_worker", "--scheduler-file", self.file,
             "--nworkers", str(WORKERS), "--nthreads", "1", "--local-directory", self.local,
             *common, *workers],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
            env=env))
        waiting = (f"from distributed import Client\n"
                   f"c = Client(scheduler_file={self.file!r}, timeout=60)\n"
                   f"c.wait_for_workers({WORKERS}, timeout=60)\n"
                   f"print(c.scheduler.address)\n")
        deadline = time.time() + 60
        while not os.path.exists(self.file) and time.time() < deadline:
            time.sleep(0.1)
        found = run([SYSTEM_PYTHON, "-c", waiting], env=env, timeout=90)
        if found.returncode != 0:
            self.close()
            raise RuntimeError("the test cluster did not start")
        self.address = found.stdout.decode().strip()

    def task_files(self, patience=30):
        """What the tasks left in the workers' directories, once those still running when
        the program ended have ended too."""
        deadline = time.time() + patience
        while True:
            left = [os.path.join(top, name) for top, directories, files in os.walk(self.local)
                    for name in directories + files if name.startswith("tree01")]
            if not left or time.time() > deadline:
                return left
            time.sleep(0.2)

    def close(self):
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(timeout=20)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


@contextlib.contextmanager
def space_and_cluster():
    """A Space with a running cluster, both gone at the end."""
    space = Space()
    try:
        cluster = RunningCluster(space.path)
        try:
            yield space, cluster
        finally:
            cluster.close()
    finally:
        space.close()


class Space(Workspace):
    """Inputs, scratch and output directories of one group, removed at the end."""

    def __init__(self):
        super().__init__(prefix="tree01-cluster-test-")
        self.scratch = os.path.join(self.path, "scratch")
        os.mkdir(self.scratch)

    def scratch_left(self):
        return os.listdir(self.scratch)


def oracle(paths):
    return sorted_output(paths)


def run_program(args, space, argv):
    return run([args.program, "--scratch", space.scratch, *argv], timeout=TIMEOUT)


def read_parts(directory):
    names = sorted(os.listdir(directory))
    parts = [name for name in names if name.startswith("part-")]
    data = []
    for name in parts:
        with open(os.path.join(directory, name), "rb") as part:
            data.append(part.read())
    return names, parts, data


def lines_of(rng, count, low, high, alphabet=b"abcdefghijklmnopqrstuvwxyz0123456789"):
    return [bytes(rng.choice(alphabet) for _ in range(rng.randrange(low, high)))
            for _ in range(count)]


def joined(lines, final_newline=True):
    text = b"\n".join(lines)
    return text + b"\n" if final_newline and lines else text


def shuffled(rng, lines):
    lines = list(lines)
    rng.shuffle(lines)
    return lines


def output_cases(rng):
    """(name, inputs, range size, whether its parts must be balanced). Range sizes are small,
    so that lines cross range boundaries and ranges fall inside lines."""
    words = lines_of(rng, 6000, 5, 30)
    return [
        ("random lines", [joined(words)], 8000, True),
        ("random bytes with NUL, CR and 0xff", [random_bytes(rng) for _ in range(3)], 3000,
         False),
        ("sorted input", [joined(sorted(set(words)))], 8000, True),
        ("few distinct lines", [joined(shuffled(rng, [b"alpha", b"bravo", b"delta",
                                                      b"gamma"] * 3000))], 6000, True),
        ("one line repeated most of the time",
         [joined(shuffled(rng, [b"the same line again"] * 20000 + words[:3000]))], 40000, True),
        ("empty input", [b""], 1000, False),
        ("one line", [b"only\n"], 1000, False),
        ("one line without newline", [b"only"], 1000, False),
        ("last line without newline", [joined(words[:2000], final_newline=False)], 4000, False),
        ("empty lines", [b"\n" * 500 + b"b\n\na\n"], 64, False),
        ("lines longer than a range", [joined(lines_of(rng, 10, 2000, 6000, b"ab"))], 1500,
         False),
        ("several files", [joined(words[:1000]), b"", joined(words[500:1500], False),
                           joined(words[:1000])], 3000, False),
    ]


def check_parts(report, name, directory, expected, balanced):
    names, parts, data = read_parts(directory)
    report.check(f"{name}: parts in order, then _SUCCESS",
                 b"".join(data) == expected and "_SUCCESS" in names and
                 set(names) == set(parts) | {"_SUCCESS"},
                 f"names {names}, got {shorten(b''.join(data))}, expected {shorten(expected)}")
    if balanced:
        # As many parts as asked for, or as there are distinct lines: a line repeated most
        # of the time must not draw the splitters together.
        sizes = [len(part) for part in data]
        mean = sum(sizes) / len(sizes)
        wanted = min(PARTITIONS, expected.count(b"\n"))
        report.check(f"{name}: {wanted} parts, each within twice the mean",
                     len(sizes) == wanted and max(sizes) <= 2 * mean, f"part sizes {sizes}")


def check_clean_run(report, name, result, expected, space):
    report.check(name, result.returncode == 0 and result.stdout == expected and
                 result.stderr == b"" and space.scratch_left() == [],
                 f"status {result.returncode}, stderr {shorten(result.stderr)}, got "
                 f"{shorten(result.stdout)}, expected {shorten(expected)}, scratch left "
                 f"{space.scratch_left()}")


def group_outputs(args, report):
    """Every input shape to standard output on a running cluster; one on the program's own
    local cluster, and one with progress shown on a terminal."""
    rng = random.Random(chosen_seed())
    with space_and_cluster() as (space, cluster):
        on_cluster = ["--scheduler", cluster.address, "--partitions", str(PARTITIONS)]
        for name, inputs, range_size, _ in output_cases(rng):
            paths = [space.file(data) for data in inputs]
            result = run_program(args, space, [*on_cluster, "--range-size", str(range_size),
                                               *paths])
            check_clean_run(report, name, result, oracle(paths), space)

        paths = [space.file(data) for data in output_cases(rng)[0][1]]
        expected = oracle(paths)
        result = run_program(args, space, ["--workers", str(WORKERS), "--range-size", "5000",
                                           *paths])
        check_clean_run(report, "a local cluster of its own", result, expected, space)
        check_progress(args, report, space, on_cluster, paths, expected)


def group_parts(args, report):
    """Every input shape into an output directory: the parts in order, and balanced."""
    rng = random.Random(chosen_seed())
    with space_and_cluster() as (space, cluster):
        on_cluster = ["--scheduler", cluster.address, "--partitions", str(PARTITIONS)]
        for name, inputs, range_size, balanced in output_cases(rng):
            paths = [space.file(data) for data in inputs]
            output = space.fresh("output")
            result = run_program(args, space, [*on_cluster, "--range-size", str(range_size),
                                               "-o", output, *paths])
            check_clean_run(report, f"{name} (-o)", result, b"", space)
            if result.returncode == 0:
                check_parts(report, name, output, oracle(paths), balanced)


def check_progress(args, report, space, on_cluster, paths, expected):
    """With a terminal as standard error, the program tells how far it is there; standard
    output is unchanged."""
    controller, terminal = pty.openpty()
    # Into a file: a pipe left unread while the terminal is would stall the program.
    output_path = space.fresh("stdout")
    try:
        with open(output_path, "wb") as output_file:
            process = subprocess.Popen([args.program, "--scratch", space.scratch, *on_cluster,
                                        "--range-size", "5000", *paths],
                                       stdin=subprocess.DEVNULL, stdout=output_file,
                                       stderr=terminal, env=base_env())
        os.close(terminal)
        terminal = -1
        shown = b""
        while True:
            ready, _, _ = select.select([controller], [], [], TIMEOUT)
            if not ready:
                break
            try:
                block = os.read(controller, 4096)
            except OSError:
                break
            if not block:
                break
            shown += block
        status = process.wait(timeout=TIMEOUT)
        with open(output_path, "rb") as output_file:
            output = output_file.read()
    finally:
        os.close(controller)
        if terminal >= 0:
            os.close(terminal)
    report.check("progress on a terminal", status == 0 and output == expected and
                 b"ranges sorted" in shown and b"partitions merged" in shown,
                 f"status {status}, shown {shorten(shown)}")


WRAPPER = """#!/bin/sh
# Stands in for tree01-sort in the tests: the first run of one kind (a sort, or a merge with
# -m) records its parent, the worker process, and then does what the test asks.
case "$1" in -m) kind=merge ;; *) kind=sort ;; esac
if [ "$kind" = "{kind}" ] && mkdir "{mark}" 2>/dev/null; then
    echo $PPID > "{mark}/pid.tmp" && mv "{mark}/pid.tmp" "{mark}/pid"
    {action}
fi
exec "{command}" "$@"
"""


def wrapper(space, args, kind, action):
    """A stand-in command, and the file in which its first run of `kind` leaves its worker's
    process id."""
    mark = space.fresh("mark")
    path = space.fresh("wrapper")
    with open(path, "w") as out:
        out.write(WRAPPER.format(kind=kind, mark=mark, action=action, command=args.command))
    os.chmod(path, 0o755)
    return path, os.path.join(mark, "pid")


def wait_for(path, process):
    deadline = time.time() + TIMEOUT
    while time.time() < deadline and process.poll() is None:
        if os.path.exists(path):
            with open(path) as file:
                return int(file.read())
        time.sleep(0.05)
    return None


def start_program(args, space, argv):
    return subprocess.Popen([args.program, "--scratch", space.scratch, *argv],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=base_env())


def group_faults(args, report):
    rng = random.Random(chosen_seed())
    space = Space()
    try:
        paths = [space.file(joined(lines_of(rng, 20000, 5, 30))), space.file(random_bytes(rng))]
        expected = oracle(paths)
        sizing = ["--workers", str(WORKERS), "--range-size", "40000", "--partitions", "5"]
        for kind in ("sort", "merge"):
            name = f"a worker killed while it runs a {kind}"
            command, pid_file = wrapper(space, args, kind, "sleep 2")
            process = start_program(args, space, [*sizing, "--command", command, *paths])
            worker = wait_for(pid_file, process)
            if worker is not None and worker != process.pid:
                os.kill(worker, signal.SIGKILL)
            output, errors = process.communicate(timeout=TIMEOUT)
            report.check(name, worker is not None and process.returncode == 0 and
                         output == expected and errors == b"" and space.scratch_left() == [],
                         f"worker {worker}, status {process.returncode}, stderr "
                         f"{errors.decode(errors='replace')[-3000:]}, "
                         f"scratch left {space.scratch_left()}")

        for number in (signal.SIGINT, signal.SIGTERM):
            name = f"interrupted by {signal.Signals(number).name} while sorting"
            command, pid_file = wrapper(space, args, "sort", "sleep 20")
            output_dir = space.fresh("output")
            process = start_program(args, space, [*sizing, "--command", command, "-o",
                                                  output_dir, *paths])
            started = wait_for(pid_file, process) is not None
            process.send_signal(number)
            process.communicate(timeout=TIMEOUT)
            report.check(name, started and process.returncode == -number and
                         space.scratch_left() == [] and not os.path.exists(output_dir),
                         f"status {process.returncode}, scratch left {space.scratch_left()}, "
                         f"output left {os.path.exists(output_dir)}")
    finally:
        space.close()


def group_errors(args, report):
    with space_and_cluster() as (space, cluster):
        good = space.file(b"b\na\n" * 1000)
        missing = os.path.join(space.path, "missing")
        full = space.fresh("full")
        os.mkdir(full)
        open(os.path.join(full, "other"), "wb").close()
        # Each fails its first sort only.
        failing, again, local = [wrapper(space, args, "sort", 'echo "tree01-sort: read failed: '
                                         '-: Input/output error" >&2; exit 2')[0]
                                 for _ in range(3)]
        # Its first merge waits for the others to finish, then fails.
        failing_merge = wrapper(space, args, "merge", 'sleep 3; echo "tree01-sort: write '
                                'failed: part: No space left on device" >&2; exit 2')[0]
        words = space.file(joined(lines_of(random.Random(chosen_seed()), 8000, 5, 30)))
        on_cluster = ["--scheduler", cluster.address]
        cases = [
            ("missing FILE", [*on_cluster, good, missing],
             f"cannot read: {missing}: No such file or directory"),
            ("directory FILE", [*on_cluster, good, space.scratch],
             f"read failed: {space.scratch}: Is a directory"),
            ("standard input as FILE", [*on_cluster, "-"], "standard input"),
            ("unreachable scheduler", ["--scheduler", f"tcp://127.0.0.1:{closed_port()}",
                                       "--timeout", "2", good], "cannot reach scheduler"),
            ("output directory not empty", [*on_cluster, "-o", full, good], "not empty"),
            ("missing scratch directory", [*on_cluster, "--scratch", missing, good],
             f"cannot create directory '{missing}/"),
            ("tree01-sort failing on a worker", [*on_cluster, "--command", failing, good],
             "worker "),
            ("the same, with an output directory",
             [*on_cluster, "--command", again, "-o", os.path.join(space.path, "new"),
              good], "read failed: -: Input/output error"),
            ("the same, on a local cluster",
             ["--workers", "2", "--command", local, good], "Input/output error"),
            ("a merge failing after others finished", [*on_cluster, "--partitions", "6",
                                                       "--command", failing_merge, words],
             "write failed: "),
        ]
        for name, argv, message in cases:
            result = run_program(args, space, argv)
            lines = result.stderr.decode(errors="replace").splitlines()
            report.check(name, result.returncode == 2 and result.stdout == b"" and
                         len(lines) == 1 and message in lines[0] and
                         lines[0].startswith("tree01-sort-cluster: ") and
                         space.scratch_left() == [] and
                         not os.path.exists(os.path.join(space.path, "new")) and
                         os.listdir(full) == ["other"],
                         f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                         f"scratch left {space.scratch_left()}")
        result = run([args.program, "--scheduler", cluster.address, "--ship",
                      "http://127.0.0.1:1/a"], timeout=TIMEOUT)
        report.check("--ship with a URL", result.returncode == 2 and
                     b"--ship" in result.stderr and result.stdout == b"",
                     f"status {result.returncode}, stderr {shorten(result.stderr)}")
        report.check("nothing left in the workers' directories", cluster.task_files() == [],
                     f"left {cluster.task_files()}")


SLOW = """#!/bin/sh
# Stands in for tree01-sort: every run waits a little first, so that a job lasts long
# enough to be interrupted in each of its phases.
sleep {pause}
exec "{command}" "$@"
"""


def slow_command(space, args, pause):
    path = space.fresh("slow")
    with open(path, "w") as out:
        out.write(SLOW.format(pause=pause, command=args.command))
    os.chmod(path, 0o755)
    return path


def ended_cleanly(number, process, output, expected, space, output_dir):
    """Either the signal ended the program and it left nothing anywhere, or the job had
    already succeeded. Standard output receives the parts only once all are merged; a signal
    while they are being written out cuts them short, as it would cut sort's output. An
    output directory is either gone or complete with its _SUCCESS."""
    if process.returncode == -number:
        if space.scratch_left() != [] or not expected.startswith(output):
            return False
        # A signal while the program stops its cluster, after _SUCCESS: the parts stand.
        if os.path.isdir(output_dir):
            names, _, data = read_parts(output_dir)
            return "_SUCCESS" in names and b"".join(data) == expected
        return True
    if process.returncode == 0:
        _, _, data = read_parts(output_dir) if os.path.isdir(output_dir) else (0, 0, [output])
        return b"".join(data) == expected and space.scratch_left() == []
    return False


def group_interrupts(args, report):
    """A signal at many moments of a job, the last part included, and the scheduler killed in
    the middle of one: standard output has nothing unless the job succeeded, and the scratch,
    an output directory and the workers' directories are left empty; the program ends
    within seconds of the signal."""
    rng = random.Random(chosen_seed())
    with space_and_cluster() as (space, cluster):
        paths = [space.file(joined(lines_of(rng, 30000, 5, 30)))]
        expected = oracle(paths)
        sizing = ["--scheduler", cluster.address, "--range-size", "100000", "--partitions",
                  "6", "--command", slow_command(space, args, 0.4)]
        began = time.monotonic()
        whole = run_program(args, space, [*sizing, *paths])
        length = time.monotonic() - began
        report.check("the slowed job", whole.returncode == 0 and whole.stdout == expected,
                     f"status {whole.returncode}, stderr {shorten(whole.stderr)}")
        moments = [length * k / 10 for k in range(1, 10)] + [length - 0.3, length - 0.1]
        numbers = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
        for k, moment in enumerate(moments):
            number = numbers[k % len(numbers)]
            output_dir = space.fresh("output")
            to_directory = ["-o", output_dir] if k % 2 else []
            process = start_program(args, space, [*sizing, *to_directory, *paths])
            time.sleep(moment)
            process.send_signal(number)
            sent = time.monotonic()
            output, errors = process.communicate(timeout=TIMEOUT)
            took = time.monotonic() - sent
            report.check(f"{signal.Signals(number).name} after {moment:.1f} s of {length:.1f} s"
                         f"{' (-o)' if to_directory else ''}",
                         ended_cleanly(number, process, output, expected, space, output_dir)
                         and took < 10,
                         f"status {process.returncode}, {took:.1f} s to end, stdout "
                         f"{shorten(output)}, stderr {shorten(errors)}, scratch left "
                         f"{space.scratch_left()}, output left "
                         f"{os.listdir(output_dir) if os.path.isdir(output_dir) else None}")
        report.check("nothing left in the workers' directories", cluster.task_files() == [],
                     f"left {cluster.task_files()}")

        # A driver killed outright cannot clean up after itself; its tasks on the workers
        # still clear their own directories when they end.
        command, pid_file = wrapper(space, args, "sort", "sleep 2")
        process = start_program(args, space, [*sizing[:-1], command, *paths])
        started = wait_for(pid_file, process) is not None
        process.kill()
        process.communicate(timeout=TIMEOUT)
        report.check("a driver killed by SIGKILL leaves nothing on the workers",
                     started and cluster.task_files() == [], f"left {cluster.task_files()}")
        for name in space.scratch_left():
            shutil.rmtree(os.path.join(space.scratch, name), ignore_errors=True)

        doomed = RunningCluster(space.path)
        try:
            command, pid_file = wrapper(space, args, "sort", "sleep 3")
            process = start_program(args, space, ["--scheduler", doomed.address, "--timeout",
                                                  "3", "--command", command,
                                                  "--range-size", "100000", *paths])
            started = wait_for(pid_file, process) is not None
            doomed.processes[0].kill()
            output, errors = process.communicate(timeout=TIMEOUT)
            lines = errors.decode(errors="replace").splitlines()
            report.check("the scheduler killed in the middle of a job",
                         started and process.returncode == 2 and output == b"" and
                         len(lines) == 1 and "scheduler" in lines[0] and
                         space.scratch_left() == [],
                         f"status {process.returncode}, stderr {shorten(errors)}, scratch "
                         f"left {space.scratch_left()}")
        finally:
            doomed.close()


SWALLOWED = """
import os, signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
from tree01_cluster.main import Interrupted, Signals
signals = Signals()
signals.install()
class Finalized:
    def __del__(self):
        began = time.monotonic()
        while time.monotonic() - began < 1.0:
            pass
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGTERM)).start()
try:
    doomed = Finalized()
    del doomed
    time.sleep(5)
    print("lost")
except Interrupted as interruption:
    print("raised", interruption.number)
"""


def group_signals(args, report):
    """A signal that lands while a finalizer runs (a future released by the collector, in the
    driver), where Python swallows what the handler raises, still ends the job."""
    package = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cluster")
    result = run([SYSTEM_PYTHON, "-c", SWALLOWED, package], timeout=30)
    report.check("a signal inside a finalizer", result.stdout.strip() ==
                 f"raised {int(signal.SIGTERM)}".encode() and result.stderr == b"",
                 f"stdout {shorten(result.stdout)}, stderr {shorten(result.stderr)}")


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def group_sources(args, report):
    """Inputs read over HTTP with range requests from nginx, through an fsspec URL and shipped
    from the driver; parts written to an fsspec URL by the workers; the caps on the number of
    partitions and on the range size."""
    rng = random.Random(chosen_seed())
    with space_and_cluster() as (space, cluster):
        on_cluster = ["--scheduler", cluster.address, "--partitions", str(PARTITIONS)]
        served = os.path.join(space.path, "served")
        os.mkdir(served)
        names = ["words", "empty", "bytes", "tail"]
        words = lines_of(rng, 6000, 5, 30)
        inputs = [joined(words), b"", random_bytes(rng), joined(words[:500], False)]
        paths = [space.file(data, os.path.join("served", name))
                 for name, data in zip(names, inputs)]
        expected = oracle(paths)
        if storage_server.available():
            server = storage_server.StorageServer(space.fresh("nginx"), served, free_port())
            try:
                urls = [f"{server.url}/{name}" for name in names]
                result = run_program(args, space, [*on_cluster, "--range-size", "5000", *urls])
                check_clean_run(report, "FILEs over HTTP", result, expected, space)
                missing = f"{server.url}/missing"
                result = run_program(args, space, [*on_cluster, urls[0], missing])
                report.check("a URL the server does not have", result.returncode == 2 and
                             result.stderr.decode() == "tree01-sort-cluster: cannot read: "
                             f"{missing}: No such file or directory\n",
                             f"status {result.returncode}, stderr {shorten(result.stderr)}")
            finally:
                server.close()
        else:
            report.skip("FILEs over HTTP", "no nginx")

        file_urls = [f"file://{path}" for path in paths]
        result = run_program(args, space, [*on_cluster, "--range-size", "5000", *file_urls])
        check_clean_run(report, "FILEs as fsspec URLs", result, expected, space)
        result = run_program(args, space, [*on_cluster, "--ship", "--range-size", "5000",
                                           *paths])
        check_clean_run(report, "FILEs shipped from the driver", result, expected, space)

        target = os.path.join(space.path, "target")
        result = run_program(args, space, [*on_cluster, "--range-size", "5000", "-o",
                                           f"file://{target}", *paths])
        check_clean_run(report, "parts to an fsspec URL", result, b"", space)
        if result.returncode == 0:
            check_parts(report, "parts to an fsspec URL", target, expected, False)
        failing = wrapper(space, args, "merge", 'sleep 2; exit 2')[0]
        target = os.path.join(space.path, "target-failed")
        result = run_program(args, space, [*on_cluster, "--command", failing, "-o",
                                           f"file://{target}", *paths])
        report.check("a failed job writes nothing to its URL", result.returncode == 2 and
                     not os.path.exists(target) and space.scratch_left() == [],
                     f"status {result.returncode}, stderr {shorten(result.stderr)}, left "
                     f"{os.listdir(target) if os.path.exists(target) else None}")

        big = [space.file(joined(lines_of(rng, 20000, 5, 40)))]
        expected = oracle(big)
        for name, argv, most_parts in [
                ("--partitions 20000", ["--partitions", "20000"], os.path.getsize(big[0]) // 4096),
                ("--range-size 1", ["--range-size", "1"], None)]:
            output_dir = space.fresh("output")
            began = time.monotonic()
            result = run_program(args, space, ["--scheduler", cluster.address, *argv, "-o",
                                               output_dir, *big])
            took = time.monotonic() - began
            parts = read_parts(output_dir)[1] if result.returncode == 0 else []
            report.check(f"{name} is capped", result.returncode == 0 and took < 60 and
                         b"".join(read_parts(output_dir)[2]) == expected and
                         (most_parts is None or len(parts) <= most_parts),
                         f"status {result.returncode}, {took:.1f} s, {len(parts)} parts, "
                         f"stderr {shorten(result.stderr)}")
        shown = run([args.program, "--help"]).stdout
        shown = b" ".join(shown.split())
        report.check("--help states the caps", b"never more than" in shown and
                     b"never below" in shown, shorten(shown))
        report.check("nothing left in the workers' directories", cluster.task_files() == [],
                     f"left {cluster.task_files()}")


@contextlib.contextmanager
def small_disk(path, size):
    """A file system of `size` bytes mounted at `path` (made), or None where this process
    cannot mount one."""
    os.makedirs(path, exist_ok=True)
    if os.geteuid() != 0 or run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs",
                                 path]).returncode != 0:
        yield None
        return
    try:
        yield path
    finally:
        run(["umount", "-l", path])


def group_full_disks(args, report):
    """A full disk on a worker and on the driver: one line naming the file and the host."""
    rng = random.Random(chosen_seed())
    space = Space()
    try:
        words = space.file(joined(lines_of(rng, 40000, 5, 30)))
        with small_disk(os.path.join(space.path, "small-workers"), 256 * 1024) as workers_disk:
            if workers_disk is None:
                report.skip("full disks", "cannot mount a small file system here")
                return
            cluster = RunningCluster(space.path, local=workers_disk)
            try:
                result = run_program(args, space, ["--scheduler", cluster.address, words])
                lines = result.stderr.decode(errors="replace").splitlines()
                report.check("a worker's disk full", result.returncode == 2 and
                             result.stdout == b"" and len(lines) == 1 and
                             "worker tcp://127.0.0.1:" in lines[0] and
                             f"{workers_disk}/" in lines[0] and
                             "No space left on device" in lines[0],
                             f"status {result.returncode}, stderr {shorten(result.stderr)}")
            finally:
                cluster.close()
        with space_and_cluster() as (other, cluster), \
                small_disk(os.path.join(space.path, "small-driver"), 64 * 1024) as driver_disk:
            result = run([args.program, "--scheduler", cluster.address, "--scratch",
                          driver_disk, words], timeout=TIMEOUT)
            lines = result.stderr.decode(errors="replace").splitlines()
            report.check("the driver's disk full", result.returncode == 2 and
                         result.stdout == b"" and len(lines) == 1 and
                         lines[0].startswith(f"tree01-sort-cluster: driver {socket.gethostname()}: "
                                             f"write failed: {driver_disk}/") and
                         "No space left on device" in lines[0] and os.listdir(driver_disk) == [],
                         f"status {result.returncode}, stderr {shorten(result.stderr)}")
    finally:
        space.close()


def closed_port():
    """A loopback port nothing listens on: bound, then closed."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def group_installed(args, report):
    """Installed under a prefix of its own, the program finds its package there and the
    installed tree01-sort beside it."""
    space = Space()
    try:
        # Staged, as a package build would: the install also links the module into the
        # runtime's own directory, which must not come to point into this test's files.
        stage = os.path.join(space.path, "stage")
        prefix = os.path.join(space.path, "prefix")
        install = run([args.cmake, "--install", args.build_dir, "--prefix", prefix],
                      stdout=subprocess.DEVNULL, timeout=TIMEOUT, env=base_env(DESTDIR=stage))
        assert install.returncode == 0, install.stderr
        program = stage + os.path.join(prefix, "bin", "tree01-sort-cluster")
        paths = [space.file(b"b\na\nb\n"), space.file(b"c\na")]
        result = run([program, "--workers", "2", "--scratch", space.scratch, *paths],
                     timeout=TIMEOUT, cwd="/")
        check_clean_run(report, "the installed program", result, oracle(paths), space)
    finally:
        space.close()


def cluster_arguments(parser):
    parser.add_argument("--program", required=True)
    parser.add_argument("--build-dir", help="installed from, by the installed group")
    parser.add_argument("--cmake", default="cmake")


if __name__ == "__main__":
    sys.exit(e2e_kit.main(__doc__, e2e_kit.groups_in(globals()), cluster_arguments))
