"""The driver: checks the inputs, plans the ranges, runs the sampling, sorting and merging
tasks on the cluster, and hands the parts to the output. The pieces between the sorting
and the merging step travel through Dask itself, so no two machines need to share a
directory."""

import os
import stat
import sys
import uuid

from . import plan, work
from .sources import SourceError, is_url, location_of, open_source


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
    is readable, then none is a directory. A URL is asked for its size."""
    statuses = []
    for path in paths:
        if path == "-":
            raise JobFailure("standard input cannot be shared with the workers: name a file")
        if is_url(path):
            try:
                source = open_source(path)
            except SourceError as error:
                raise JobFailure(error.strerror)
            source.close()
            statuses.append(source.size)
            continue
        try:
            with open(path, "rb") as file:
                status = os.fstat(file.fileno())
        except IsADirectoryError:
            status = os.stat(path)
        except OSError as error:
            raise JobFailure(f"cannot read: {path}: {error.strerror}")
        statuses.append(status)
    for path, status in zip(paths, statuses):
        if isinstance(status, os.stat_result) and stat.S_ISDIR(status.st_mode):
            raise JobFailure(f"read failed: {path}: Is a directory")
    return [status if isinstance(status, int) else status.st_size for status in statuses]


def human(size):
    for unit in ("B", "KiB", "MiB", "GiB"):
        if size < 1024 or unit == "GiB":
            return f"{size:.0f} {unit}" if unit == "B" else f"{size:.1f} {unit}"
        size /= 1024


class Job:
    def __init__(self, client, options, workers, output, piece_directory=None):
        self.client = client
        # Where the sorts leave their pieces as files, if the workers share one: None
        # sends them through Dask.
        self.piece_directory = piece_directory
        self.options = options
        self.workers = workers
        self.output = output
        self.progress = Progress(sys.stderr.isatty())
        self.name = f"tree01-{uuid.uuid4().hex}"
        self.count = 0

    def key(self, kind):
        self.count += 1
        return f"{kind}-{self.name}-{self.count}"

    def submit(self, function, *args, kind):
        return self.client.submit(function, *args, key=self.key(kind), pure=False, retries=0)

    def lost(self):
        return JobFailure(f"lost the scheduler {self.options.scheduler or ''}".strip())

    def result(self, future):
        """A task's result; a scheduler that went away ends the job with one line, not with
        the error a task met for it (a cancellation is turned into that line by run)."""
        try:
            return future.result()
        except Exception:
            if self.client.status not in ("running", "newly-created"):
                raise self.lost() from None
            raise

    def completed(self, futures):
        from distributed import as_completed
        for future in as_completed(futures):
            yield future, self.result(future)

    def run(self, sizes):
        from distributed.client import CancelledError
        try:
            self.run_in(sizes)
        except CancelledError:
            # The job cancels none of its tasks while it runs: the scheduler dropped them. Met
            # in a result or in a submission naming a dropped task, its text only a key.
            raise self.lost() from None
        finally:
            self.progress.finish()

    def run_in(self, sizes):
        options = self.options
        locations = [location_of(name) for name in options.files]
        ranges = plan.cut_ranges(sizes, self.workers, options.range_size)
        partitions = plan.cap_partitions(options.partitions or 2 * self.workers, sum(sizes),
                                         len(ranges))
        if options.ship:
            ranges, shipped = self.ship(locations, ranges)
        else:
            shipped = [None] * len(ranges)

        per_range = plan.samples_per_range(partitions, len(ranges))
        samples = [self.submit(work.sample_range, locations[index], shipped[k], start, end,
                               per_range, kind="sample")
                   for k, (index, start, end) in enumerate(ranges)]
        splitters = plan.choose_splitters([self.result(f) for f in samples], partitions)
        del samples
        partitions = len(splitters) + 1

        sorts = [self.submit(work.sort_range, options.command, locations[index], shipped[k],
                             start, end, splitters, self.piece_directory, k, kind="sort")
                 for k, (index, start, end) in enumerate(ranges)]
        del shipped
        pieces = [[self.submit(work.piece_of, sort, p, kind="piece") for sort in sorts]
                  for p in range(partitions)]
        merges = {self.submit(work.merge_partition, options.command, pieces[p],
                              self.output.destination(p), kind="merge"): p
                  for p in range(partitions)}
        del pieces
        self.watch_sorts(sorts, [end - start for _, start, end in ranges])
        del sorts

        done = 0
        total = 0
        for future, part in self.completed(list(merges)):
            partition = merges.pop(future)
            self.output.take(partition, part)
            done += 1
            total += part if isinstance(part, int) else len(part)
            del future, part
            self.progress.show(f"partitions merged {done}/{partitions}, {human(total)}")
        self.output.commit(partitions)

    def watch_sorts(self, sorts, sizes):
        done = 0
        total = 0
        index = {future: k for k, future in enumerate(sorts)}
        for future, _ in self.completed_without_results(sorts):
            done += 1
            total += sizes[index[future]]
            self.progress.show(f"ranges sorted {done}/{len(sorts)}, {human(total)}")

    def completed_without_results(self, futures):
        """Each future as it finishes, its result left on its worker (a sort's pieces go to
        the merges from there, never through the driver)."""
        from distributed import as_completed
        for future in as_completed(futures):
            if future.status in ("error", "cancelled"):
                self.result(future)
            yield future, None

    def ship(self, locations, ranges):
        """For FILEs only this machine has: each range cut at line starts here and sent to
        the cluster. Returns the ranges as the tasks then see them (all of their bytes)
        and the futures of their bytes."""
        exact = []
        shipped = []
        for index, start, end in ranges:
            try:
                source = open_source(locations[index])
                try:
                    first, last = work.line_bounds(source, start, end)
                    data = source.pread(last - first, first) if last > first else b""
                finally:
                    source.close()
            except SourceError as error:
                raise JobFailure(error.strerror)
            except OSError as error:
                raise JobFailure(f"read failed: {self.options.files[index]}: {error.strerror}")
            shipped.append(self.client.scatter(data, hash=False))
            exact.append((index, 0, len(data)))
        return exact, shipped
