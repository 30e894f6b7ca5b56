"""The driver: plans the ranges, runs the sampling, sorting and merging tasks on the cluster,
and puts the parts where they belong. The job's scratch directory is removed however the job
ends; the parts of an output directory are removed unless the job succeeded."""

import os
import shutil
import stat
import sys
import time
import uuid

from . import plan, work


class JobFailure(Exception):
    """Ends the job with one line on standard error."""


class Progress:
    """A line on standard error, rewritten in place, when it is a terminal."""

    def __init__(self, enabled):
        self.enabled = enabled
        self.shown = False

    def show(self, text):
        if self.enabled:
            sys.stderr.write("\r" + text + "\033[K")
            sys.stderr.flush()
            self.shown = True

    def finish(self):
        if self.shown:
            sys.stderr.write("\n")
            sys.stderr.flush()
            self.shown = False


def check_inputs(paths):
    """The size of each FILE, after the checks the command makes, in its order: every FILE
    is readable, then none is a directory."""
    sizes = []
    for path in paths:
        if path == "-":
            raise JobFailure("standard input cannot be shared with the workers: name a file")
        try:
            with open(path, "rb") as file:
                status = os.fstat(file.fileno())
        except IsADirectoryError:
            status = os.stat(path)
        except OSError as error:
            raise JobFailure(f"cannot read: {path}: {error.strerror}")
        sizes.append(status)
    for path, status in zip(paths, sizes):
        if stat.S_ISDIR(status.st_mode):
            raise JobFailure(f"read failed: {path}: Is a directory")
    return [status.st_size for status in sizes]


def human(size):
    for unit in ("B", "KiB", "MiB", "GiB"):
        if size < 1024 or unit == "GiB":
            return f"{size:.0f} {unit}" if unit == "B" else f"{size:.1f} {unit}"
        size /= 1024


def remove_scratch(path, patience=10.0):
    """Removes the job's scratch directory. A task that was already running on a worker when
    the job ended may still create a file in it while it is being removed, which leaves the
    directory behind; it is removed again until it is gone. Once it is, no task can write
    there: none of them makes the directory."""
    deadline = time.monotonic() + patience
    while True:
        shutil.rmtree(path, ignore_errors=True)
        if not os.path.lexists(path) or time.monotonic() > deadline:
            return
        time.sleep(0.05)


class Job:
    def __init__(self, client, options, workers):
        self.client = client
        self.options = options
        self.workers = workers
        self.progress = Progress(sys.stderr.isatty())
        self.futures = []

    def gather(self, futures):
        return [future.result() for future in futures]

    def run(self, sizes):
        options = self.options
        scratch = os.path.join(options.scratch, f"tree01-cluster-{uuid.uuid4().hex}")
        try:
            os.mkdir(scratch, 0o700)
        except OSError as error:
            raise JobFailure(f"cannot create directory '{scratch}': {error.strerror}")
        try:
            self.run_in(scratch, sizes)
        finally:
            for future in self.futures:
                future.cancel()
            self.progress.finish()
            remove_scratch(scratch)

    def submit(self, function, *args, key):
        future = self.client.submit(function, *args, key=key, pure=False, retries=0)
        self.futures.append(future)
        return future

    def run_in(self, scratch, sizes):
        options = self.options
        files = [os.path.abspath(path) for path in options.files]
        ranges = plan.cut_ranges(sizes, self.workers, options.range_size)
        partitions = options.partitions or max(1, 2 * self.workers)
        job = os.path.basename(scratch)

        per_range = plan.samples_per_range(partitions, len(ranges))
        samples = self.gather([
            self.submit(work.sample_range, files[index], start, end, per_range,
                        key=f"sample-{job}-{k}")
            for k, (index, start, end) in enumerate(ranges)])
        splitters = plan.choose_splitters(samples, partitions)
        partitions = len(splitters) + 1

        sorts = [self.submit(work.sort_range, options.command, files[index], start, end,
                             splitters, scratch, k, key=f"sort-{job}-{k}")
                 for k, (index, start, end) in enumerate(ranges)]
        results = self.watch_sorts(sorts)

        pieces = [[] for _ in range(partitions)]
        for range_pieces, _ in results:
            for partition, path, _ in range_pieces:
                pieces[partition].append(path)
        destination = options.output or scratch
        merges = [self.submit(work.merge_partition, options.command, pieces[p],
                              os.path.join(destination, f"part-{p:05d}"), scratch,
                              key=f"merge-{job}-{p}")
                  for p in range(partitions)]
        if options.output:
            self.watch_merges(merges)
            remove_temporaries(options.output)
            with open(os.path.join(options.output, "_SUCCESS"), "wb"):
                pass
        else:
            self.stream(merges, scratch)

    def watch_sorts(self, sorts):
        from distributed import as_completed
        done = 0
        total = 0
        for future in as_completed(sorts):
            _, size = future.result()
            done += 1
            total += size
            self.progress.show(f"ranges sorted {done}/{len(sorts)}, {human(total)}")
        return self.gather(sorts)

    def watch_merges(self, merges):
        from distributed import as_completed
        done = 0
        total = 0
        for future in as_completed(merges):
            total += future.result()
            done += 1
            self.progress.show(f"partitions merged {done}/{len(merges)}, {human(total)}")

    def stream(self, merges, scratch):
        """Each part to standard output as soon as it and those before it are merged."""
        out = sys.stdout.buffer
        out.flush()
        total = 0
        for p, future in enumerate(merges):
            total += future.result()
            path = os.path.join(scratch, f"part-{p:05d}")
            with open(path, "rb") as part:
                copy_to(part, out)
            os.unlink(path)
            self.progress.show(f"partitions merged {p + 1}/{len(merges)}, {human(total)}")


def remove_temporaries(directory):
    """What merges cut short by a dying worker left under temporary names beside the
    parts."""
    for name in os.listdir(directory):
        if name.startswith("part-") and name.endswith(".tmp"):
            os.unlink(os.path.join(directory, name))


def copy_to(source, out):
    size = os.fstat(source.fileno()).st_size
    offset = 0
    try:
        while offset < size:
            sent = os.sendfile(out.fileno(), source.fileno(), offset, size - offset)
            if sent == 0:
                break
            offset += sent
    except OSError as error:
        if offset > 0 or error.errno not in (22, 38):  # EINVAL, ENOSYS: no sendfile here
            raise
        shutil.copyfileobj(source, out, 1024 * 1024)
        out.flush()
