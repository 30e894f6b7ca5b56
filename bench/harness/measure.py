"""Runs one program once on one input and measures it: wall time, user+system time and peak
resident memory of the child, with a time limit, and a digest of what it wrote."""

import dataclasses
import hashlib
import os
import shutil
import signal
import subprocess
import threading
import time


@dataclasses.dataclass
class Run:
    wall: float  # seconds
    cpu: float  # user + system seconds of the child
    max_rss_kb: int
    exit_status: int  # as os.waitstatus_to_exitcode: negative for a signal
    timed_out: bool
    output_digest: str
    stderr_tail: str


def digest_file(path):
    hasher = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            hasher.update(block)
    return hasher.hexdigest()


# GNU time reports the peak memory of the program alone. A child forked from this Python
# process would instead report at least this process's own peak, as the kernel carries the
# peak of the image an exec replaces.
GNU_TIME = shutil.which("time", path="/usr/bin:/bin")


def _peak_rss_kb(path):
    try:
        with open(path) as f:
            return int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        return 0


def run_once(argv, stdin_path, output_path, env, time_limit):
    """Runs argv with stdin from stdin_path (or /dev/null) and stdout to output_path.

    The launcher is reaped with wait4 so that the times are this run's alone; they include
    GNU time's own start-up, well under a millisecond. A timer kills the run (and anything it
    started, through its process group) once time_limit seconds have passed. Without GNU
    time, the peak memory is reported as 0: unknown."""
    stderr_path = output_path + ".stderr"
    rss_path = output_path + ".rss"
    if GNU_TIME:
        argv = [GNU_TIME, "--format=%M", f"--output={rss_path}", "--"] + list(argv)
    with open(stdin_path or os.devnull, "rb") as stdin, open(output_path, "wb") as stdout, open(
        stderr_path, "wb"
    ) as stderr:
        start = time.perf_counter()
        child = subprocess.Popen(
            argv, stdin=stdin, stdout=stdout, stderr=stderr, env=env, start_new_session=True
        )
        reaped = threading.Event()
        expired = threading.Event()

        def expire():
            if not reaped.is_set():
                expired.set()
                try:
                    os.killpg(child.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

        timer = threading.Timer(time_limit, expire)
        timer.start()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        reaped.set()
        timer.cancel()
        # Popen must not try to reap the child a second time.
        child.returncode = os.waitstatus_to_exitcode(status)
    # A child that finished just as the timer fired was not cut short.
    timed_out = expired.is_set() and child.returncode == -signal.SIGKILL
    with open(stderr_path, "rb") as f:
        stderr_tail = f.read()[-2000:].decode("latin-1")
    return Run(
        wall=wall,
        cpu=usage.ru_utime + usage.ru_stime,
        max_rss_kb=_peak_rss_kb(rss_path) if GNU_TIME and not timed_out else 0,
        exit_status=child.returncode,
        timed_out=timed_out,
        output_digest="" if timed_out else digest_file(output_path),
        stderr_tail=stderr_tail,
    )
