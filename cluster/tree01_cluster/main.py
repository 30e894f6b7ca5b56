"""The command line of tree01-sort-cluster, the cluster it runs on, and how it ends: status
0, or 2 with one line on standard error; a signal that ends it ends it only after the
scratch files are gone."""

import argparse
import contextlib
import logging
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import uuid
import warnings

from . import plan
from .job import Job, JobFailure, check_inputs
from .output import OutputFailure, output_for
from .sources import is_url

PROGRAM = "tree01-sort-cluster"
# How long a signal swallowed by a finalizer waits before it is sent again.
RESEND_DELAY = 0.05
# How long closing the client or the local cluster may take before the program goes on.
CLOSE_TIMEOUT = 5


class Interrupted(BaseException):
    def __init__(self, number):
        super().__init__(number)
        self.number = number


class Signals:
    """SIGHUP, SIGINT and SIGTERM end the job: the first one raises Interrupted where the
    driver is, and every later one is only noted, so that nothing interrupts the cleanup.
    A signal that arrives while the cleanup of a job ending otherwise runs waits for it to
    finish. Where the driver is may be a finalizer (a future released by the collector),
    which swallows what it raises: there the signal is sent again, to be raised where it
    can travel."""

    NUMBERS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)

    def __init__(self):
        self.caught = None
        self.holding = False
        self.resent = False
        self.previous_hook = None

    def install(self):
        for number in self.NUMBERS:
            if signal.getsignal(number) != signal.SIG_IGN:
                signal.signal(number, self.handle)
        self.previous_hook = sys.unraisablehook
        sys.unraisablehook = self.unraisable

    def handle(self, number, _frame):
        if self.caught is not None and not self.resent:
            return
        self.caught = number
        self.resent = False
        if not self.holding:
            raise Interrupted(number)

    def unraisable(self, unraisable):
        if isinstance(unraisable.exc_value, Interrupted):
            # From another thread, a moment later: once the finalizer has returned.
            self.resent = True
            resend = threading.Timer(RESEND_DELAY, os.kill,
                                     (os.getpid(), unraisable.exc_value.number))
            resend.daemon = True
            resend.start()
            return
        self.previous_hook(unraisable)

    @contextlib.contextmanager
    def held(self):
        already = self.caught
        self.holding = True
        try:
            yield
        finally:
            self.holding = False
        if already is None and self.caught is not None:
            raise Interrupted(self.caught)


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not a positive number")
    return value


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write(f"{PROGRAM}: {message}\nTry '{PROGRAM} --help' for more information.\n")
        sys.exit(2)


def parse(argv, default_command):
    parser = Parser(
        prog=PROGRAM,
        description="Write the distinct lines of all FILEs in ascending byte order, sorted by "
                    "tree01-sort tasks on a Dask cluster. A FILE is a path every worker sees, "
                    "an http(s):// URL served with range requests, or a URL of a file system "
                    "whose fsspec client is installed on the workers (s3://, gs://...); with "
                    "--ship, a path on this machine only. The machines share no directory.")
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="use the running cluster of this scheduler")
    parser.add_argument("--workers", type=positive, default=os.cpu_count() or 1, metavar="N",
                        help="without --scheduler: worker processes of the local cluster "
                             "(default: the number of cores)")
    parser.add_argument("--partitions", type=positive, metavar="P",
                        help="most output partitions (default: 2 per worker; never more than "
                             f"one per {plan.SMALLEST_PARTITION // 1024} KiB of input, nor "
                             f"more than {plan.PIECES_ALWAYS_ALLOWED} or one per "
                             f"{plan.INPUT_PER_PIECE // 1024} KiB of input across all ranges)")
    parser.add_argument("--range-size", type=positive, metavar="BYTES",
                        help="bytes of input per sorting task (default: a quarter of each "
                             "worker's share, at least 8 MiB; never below "
                             f"{plan.SMALLEST_ASKED_RANGE // 1024} KiB nor 1/"
                             f"{plan.MOST_RANGES} of the input)")
    parser.add_argument("--ship", action="store_true",
                        help="read the FILEs here and send their bytes to the workers")
    parser.add_argument("--scratch", metavar="DIR",
                        help="where this machine holds the parts until all are merged "
                             "(default: $TMPDIR or /tmp)")
    parser.add_argument("-o", "--output", metavar="DIR|URL",
                        help="write part-00000... and _SUCCESS into DIR on this machine (new "
                             "or empty), or into URL (written by the workers through fsspec), "
                             "instead of standard output")
    parser.add_argument("--command", default=default_command, metavar="PATH",
                        help="tree01-sort as the workers reach it (default: %(default)s)")
    parser.add_argument("--timeout", type=float, default=10.0, metavar="SECONDS",
                        help="how long to wait for the scheduler (default: 10)")
    tls = parser.add_argument_group(
        "TLS, for a tls:// scheduler (default: Dask's distributed.comm.tls.* configuration)")
    tls.add_argument("--tls-ca-file", metavar="FILE",
                     help="the CA certificate that signed the cluster's certificates (PEM)")
    tls.add_argument("--tls-cert", metavar="FILE",
                     help="this program's certificate, signed by that CA (PEM)")
    tls.add_argument("--tls-key", metavar="FILE",
                     help="the key of --tls-cert (PEM), unless that file holds it")
    options = parser.parse_args(argv)
    if options.ship and any(is_url(name) for name in options.files):
        parser.error("--ship sends files of this machine; the workers read URLs themselves")
    if not options.scratch:
        options.scratch = tempfile.gettempdir()
    return options


def make_scratch(parent):
    path = os.path.join(parent, f"tree01-cluster-{uuid.uuid4().hex}")
    try:
        os.mkdir(path, 0o700)
    except OSError as error:
        raise JobFailure(f"cannot create directory '{path}': {error.strerror}")
    return path


def remove_scratch(path, patience=10.0):
    """Removes the driver's scratch directory. With a local cluster, a merge that was already
    running when the job ended may still rename its part into it while it is being removed,
    which leaves the directory behind; it is removed again until it is gone. Once it is,
    nothing can write there: no task makes it."""
    deadline = time.monotonic() + patience
    while True:
        shutil.rmtree(path, ignore_errors=True)
        if not os.path.lexists(path) or time.monotonic() > deadline:
            return
        time.sleep(0.05)


def quiet_engine():
    """The engine's own reports (a worker restarted, a task retried) are not for the user."""
    logging.disable(logging.CRITICAL)
    # Such as the scheduler's HTTP port taken by another cluster, and another one chosen.
    warnings.simplefilter("ignore")
    import dask
    dask.config.set({"distributed.logging.distributed": "critical"})


class EngineSilenced:
    """While a local cluster runs, the processes it starts (and restarts, after a worker
    dies) write to a standard error that goes nowhere: a worker's dying words, even the
    engine's own tracebacks at shutdown, are not the user's business, and the program's own
    messages and progress go to the real one through `sys.stderr`."""

    def __enter__(self):
        sys.stderr.flush()
        self.saved = os.dup(2)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 2)
        os.close(null)
        self.original = sys.stderr
        sys.stderr = open(self.saved, "w", closefd=False)
        return self

    def __exit__(self, *_):
        sys.stderr.flush()
        sys.stderr = self.original
        os.dup2(self.saved, 2)
        os.close(self.saved)
        return False


def connect(options):
    from .security import connect_to_scheduler, given_tls_files, start_local_cluster
    tls_files = given_tls_files(options)
    if options.scheduler:
        client = connect_to_scheduler(options.scheduler, tls_files, options.timeout)
        workers = len(client.scheduler_info()["workers"])
        if workers == 0:
            client.close()
            raise JobFailure(f"scheduler {options.scheduler} has no workers")
        return client, None, workers
    client, cluster = start_local_cluster(options.workers)
    return client, cluster, options.workers


def disconnect(client, cluster):
    """Closes what connect opened, within bounds, whatever state the scheduler is in (gone,
    or still running tasks the job no longer wants: closing the client releases them)."""
    with contextlib.suppress(Exception):
        if client is not None:
            client.close(timeout=CLOSE_TIMEOUT)
    with contextlib.suppress(Exception):
        if cluster is not None:
            cluster.close(timeout=CLOSE_TIMEOUT)


def run(options, signals):
    sizes = check_inputs(options.files)
    # The workers of a running cluster may have it at that path where this machine does not.
    if not options.scheduler and not (os.path.isfile(options.command) and
                                      os.access(options.command, os.X_OK)):
        raise JobFailure(f"cannot run '{options.command}'")
    scratch = output = None
    prepared = finished = False
    try:
        # Whatever is made here is removed below, even if a signal comes in between.
        with signals.held():
            scratch = make_scratch(options.scratch)
            output = output_for(options, scratch, workers_see_driver=not options.scheduler)
            output.prepare()
            prepared = True
        quiet_engine()
        import cloudpickle
        from . import sources, work
        # Shipped with the tasks, so workers need no copy of this package.
        cloudpickle.register_pickle_by_value(sources)
        cloudpickle.register_pickle_by_value(work)
        with contextlib.ExitStack() as silenced:
            if not options.scheduler:
                silenced.enter_context(EngineSilenced())
            client = cluster = None
            try:
                client, cluster, workers = connect(options)
                # A local cluster's workers share this machine's disk with each other.
                pieces = None if options.scheduler else scratch
                Job(client, options, workers, output, pieces).run(sizes)
                finished = True
            finally:
                with signals.held():
                    disconnect(client, cluster)
    finally:
        with signals.held():
            if prepared and not finished:
                output.abandon()
            if scratch is not None:
                remove_scratch(scratch)


def one_line(error):
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__


def main(argv, default_command):
    options = parse(argv, default_command)
    signals = Signals()
    signals.install()
    try:
        run(options, signals)
        sys.stdout.flush()
        return 0
    except Interrupted as interruption:
        # Ends the way the signal would have, now that nothing is left behind.
        signal.signal(interruption.number, signal.SIG_DFL)
        os.kill(os.getpid(), interruption.number)
        return 128 + interruption.number
    except BrokenPipeError:
        sys.stderr.write(f"{PROGRAM}: write failed: standard output: Broken pipe\n")
    except (JobFailure, OutputFailure) as failure:
        sys.stderr.write(f"{PROGRAM}: {failure}\n")
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        sys.stderr.write(f"{PROGRAM}: {where}{error.strerror or one_line(error)}\n")
    except Exception as error:
        sys.stderr.write(f"{PROGRAM}: {one_line(error)}\n")
    return 2
