"""The command line of tree01-sort-cluster, the cluster it runs on, and how it ends: status
0, or 2 with one line on standard error; a signal that ends it ends it only after the
scratch files are gone."""

import argparse
import contextlib
import logging
import os
import signal
import sys
import tempfile
import warnings

from .job import Job, JobFailure, check_inputs

PROGRAM = "tree01-sort-cluster"


class Interrupted(BaseException):
    def __init__(self, number):
        super().__init__(number)
        self.number = number


def on_signal(number, _frame):
    raise Interrupted(number)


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
                    "tree01-sort tasks on a Dask cluster. Every FILE, the scratch directory and "
                    "an output directory must be reachable by the same path from every worker.")
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="use the running cluster of this scheduler (needs --scratch)")
    parser.add_argument("--workers", type=positive, default=os.cpu_count() or 1, metavar="N",
                        help="without --scheduler: worker processes of the local cluster "
                             "(default: the number of cores)")
    parser.add_argument("--partitions", type=positive, metavar="P",
                        help="most output partitions (default: 2 per worker)")
    parser.add_argument("--scratch", metavar="DIR",
                        help="shared directory for the pieces between the two steps "
                             "(default with a local cluster: $TMPDIR or /tmp)")
    parser.add_argument("-o", "--output", metavar="DIR",
                        help="write part-00000... and _SUCCESS into DIR (new or empty) "
                             "instead of standard output")
    parser.add_argument("--range-size", type=positive, metavar="BYTES",
                        help="bytes of input per sorting task (default: a quarter of each "
                             "worker's share, at least 8 MiB)")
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
    if options.scheduler and not options.scratch:
        parser.error("--scheduler needs --scratch DIR on storage every worker shares")
    if not options.scratch:
        options.scratch = tempfile.gettempdir()
    return options


def prepare_output(directory):
    """Makes DIR, or takes it empty. Returns whether it was made here."""
    try:
        os.mkdir(directory)
        return True
    except FileExistsError:
        if not os.path.isdir(directory):
            raise JobFailure(f"cannot create directory '{directory}': File exists")
        if os.listdir(directory):
            raise JobFailure(f"output directory '{directory}' is not empty")
        return False
    except OSError as error:
        raise JobFailure(f"cannot create directory '{directory}': {error.strerror}")


def remove_output(directory, made):
    for name in os.listdir(directory):
        if name.startswith("part-") or name == "_SUCCESS":
            os.unlink(os.path.join(directory, name))
    if made:
        os.rmdir(directory)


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


def run(options):
    sizes = check_inputs(options.files)
    # The workers of a running cluster may have it at that path where this machine does not.
    if not options.scheduler and not (os.path.isfile(options.command) and
                                      os.access(options.command, os.X_OK)):
        raise JobFailure(f"cannot run '{options.command}'")
    made = prepare_output(options.output) if options.output else False
    client = cluster = None
    finished = False
    try:
        quiet_engine()
        import cloudpickle
        from . import work
        # Shipped with the tasks, so workers need no copy of this package.
        cloudpickle.register_pickle_by_value(work)
        with contextlib.ExitStack() as silenced:
            if not options.scheduler:
                silenced.enter_context(EngineSilenced())
            try:
                client, cluster, workers = connect(options)
                Job(client, options, workers).run(sizes)
                finished = True
            finally:
                if client is not None:
                    client.close()
                if cluster is not None:
                    cluster.close()
    finally:
        if options.output and not finished:
            remove_output(options.output, made)


def one_line(error):
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__


def main(argv, default_command):
    options = parse(argv, default_command)
    for number in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, on_signal)
    try:
        run(options)
        sys.stdout.flush()
        return 0
    except Interrupted as interruption:
        # Ends the way the signal would have, now that nothing is left behind.
        signal.signal(interruption.number, signal.SIG_DFL)
        os.kill(os.getpid(), interruption.number)
        return 128 + interruption.number
    except BrokenPipeError:
        sys.stderr.write(f"{PROGRAM}: write failed: standard output: Broken pipe\n")
    except JobFailure as failure:
        sys.stderr.write(f"{PROGRAM}: {failure}\n")
    except Exception as error:
        sys.stderr.write(f"{PROGRAM}: {one_line(error)}\n")
    return 2
