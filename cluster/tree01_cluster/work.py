"""What runs on the workers: sampling a range, sorting a range into pieces, merging a
partition's pieces. The driver ships this module to the workers with its tasks, so a worker
needs only Dask and the tree01-sort command, not this package.

No task shares a directory with another machine. A sort's pieces are its result, held and
moved to the merging worker by Dask itself (spilled to the worker's own directory when its
memory fills). What a task writes on its way lives in a directory of its own inside the
worker's local directory, removed when the task ends however it ends; a part written to a
destination appears there whole under its final name, or not at all."""

import contextlib
import errno
import mmap
import os
import shutil
import subprocess
import tempfile
import threading
import uuid

from .sources import SourceError, is_url, open_source

BLOCK = 4 * 1024 * 1024
# A read that looks for a line's end takes at first FIRST_PROBE, then twice as much each time,
# up to PROBE.
FIRST_PROBE = 256
PROBE = 64 * 1024


class TaskFailure(RuntimeError):
    """A failure that running the task again would not mend, named after its worker."""


def worker_name():
    try:
        from distributed import get_worker
        worker = get_worker()
        return worker.name if isinstance(worker.name, str) else worker.address
    except Exception:
        return "local"


def fail(text):
    raise TaskFailure(f"worker {worker_name()}: {text}")


def describe_failure(error, what="write failed"):
    if isinstance(error, SourceError):
        return error.strerror
    if error.filename:
        return f"{what}: {error.filename}: {error.strerror}"
    return error.strerror or str(error)


@contextlib.contextmanager
def task_directory():
    """A directory for this task alone, in the worker's own local directory (which the
    worker clears when it stops), removed when the task ends."""
    try:
        from distributed import get_worker
        parent = get_worker().local_directory
    except Exception:
        parent = tempfile.gettempdir()
    path = tempfile.mkdtemp(prefix="tree01-task-", dir=parent)
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


@contextlib.contextmanager
def opened(location, shipped):
    try:
        source = open_source(location, shipped)
    except SourceError as error:
        fail(error.strerror)
    try:
        yield source
    finally:
        source.close()


def next_line_start(source, position):
    """The first line start at or after `position`: `position` itself if a line ends just
    before it."""
    if position <= 0:
        return 0
    at = position - 1
    size = FIRST_PROBE
    while at < source.size:
        block = source.pread(size, at)
        if not block:
            break
        newline = block.find(b"\n")
        if newline >= 0:
            return at + newline + 1
        at += len(block)
        size = min(2 * size, PROBE)
    return source.size


def line_bounds(source, start, end):
    last = next_line_start(source, end) if end < source.size else source.size
    return next_line_start(source, start), last


def line_after(source, position, last):
    """The line that begins first at or after `position` and before `last`, without its
    newline, or None. Read in blocks that start small and double, so that a sample of short
    lines from a remote source costs one small request."""
    at = max(0, position - 1)
    data = b""
    start = 0 if position <= 0 else None
    block = FIRST_PROBE
    while True:
        if start is None:
            newline = data.find(b"\n")
            if newline >= 0:
                start = newline + 1
        if start is not None:
            if at + start >= last:
                return None
            stop = data.find(b"\n", start)
            if stop >= 0:
                return data[start:stop]
        if at + len(data) >= last:
            return None if start is None else data[start:last - at]
        more = source.pread(min(block, last - at - len(data)), at + len(data))
        if not more:
            return None if start is None else data[start:]
        data += more
        block = min(2 * block, PROBE)


def sample_range(location, shipped, start, end, count):
    """Up to `count` distinct lines of the range, each the line that begins first at or
    after one of `count` evenly spaced positions."""
    with opened(location, shipped) as source:
        try:
            first, last = line_bounds(source, start, end)
            lines = set()
            step = (last - first) / count
            for k in range(count if first < last else 0):
                line = line_after(source, first + int(k * step), last)
                if line is None:
                    break
                lines.add(line)
            return lines
        except OSError as error:
            fail(describe_failure(error, "read failed"))


def first_at_or_after(lines, splitter, low, high):
    """In lines[low:high], whole lines in order each ending with a newline (a bytes-like
    object or a mapped file), the offset of the first line not below `splitter`, by
    bisection over byte offsets."""
    while low < high:
        middle = (low + high) // 2
        start = lines.rfind(b"\n", low, middle)
        start = low if start < 0 else start + 1
        stop = lines.find(b"\n", start, high)
        if lines[start:stop] < splitter:
            low = stop + 1
        else:
            high = start
    return low


def cut_offsets(path, splitters):
    """Where each partition starts in a sorted output, and where the last one ends."""
    size = os.path.getsize(path)
    offsets = [0]
    if size == 0:
        return offsets + [0] * len(splitters) + [0]
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as lines:
        for splitter in splitters:
            offsets.append(first_at_or_after(lines, splitter, offsets[-1], size))
    return offsets + [size]


def read_pieces(sorted_path, splitters):
    """The sorted output cut at the splitters: one bytes object per partition, empty where
    the range has none of its lines."""
    offsets = cut_offsets(sorted_path, splitters)
    with open(sorted_path, "rb") as sorted_file:
        return [os.pread(sorted_file.fileno(), stop - start, start) if stop > start else b""
                for start, stop in zip(offsets, offsets[1:])]


def copy_range(source, target, offset, count):
    """In the kernel where the file systems allow it."""
    while count > 0:
        try:
            moved = os.copy_file_range(source, target, count, offset_src=offset)
        except OSError as error:
            if error.errno not in (errno.EXDEV, errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
                raise
            moved = os.write(target, os.pread(source, min(BLOCK, count), offset))
        if moved == 0:
            raise OSError(errno.EIO, "short copy")
        offset += moved
        count -= moved


def write_pieces(sorted_path, splitters, directory, range_index):
    """The sorted output cut at the splitters into one file per non-empty piece in
    `directory`, each under a temporary name first: a path per partition, None where the
    range has none of its lines."""
    offsets = cut_offsets(sorted_path, splitters)
    pieces = []
    with open(sorted_path, "rb") as sorted_file:
        for partition, (start, stop) in enumerate(zip(offsets, offsets[1:])):
            if stop == start:
                pieces.append(None)
                continue
            final = os.path.join(directory, f"piece-{range_index:05d}-{partition:05d}")
            temporary = f"{final}.{uuid.uuid4().hex}.tmp"
            target = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            try:
                copy_range(sorted_file.fileno(), target, start, stop - start)
            finally:
                os.close(target)
            os.replace(temporary, final)
            pieces.append(final)
    return pieces


def feed(source, start, end, pipe, problems):
    """Copies the range into the sort's standard input, in the kernel where it can."""
    position = start
    fd = source.fileno()
    spliced = fd is not None
    try:
        while position < end:
            if spliced:
                try:
                    moved = os.splice(fd, pipe.fileno(), end - position, offset_src=position)
                except OSError as error:
                    if error.errno not in (errno.EINVAL, errno.ENOSYS):
                        raise
                    spliced = False
                    continue
            else:
                block = source.pread(min(BLOCK, end - position), position)
                pipe.write(block)
                moved = len(block)
            if moved == 0:
                break
            position += moved
    except BrokenPipeError:
        pass  # the sort ended early; its status tells why
    except OSError as error:
        problems.append(error)
    finally:
        try:
            pipe.close()
        except OSError:
            pass


def read_failure(location, error):
    if isinstance(error, SourceError):
        return error.strerror
    return f"read failed: {location}: {error.strerror}"


def sorter_message(command, stderr):
    text = stderr.decode("utf-8", "replace").strip().splitlines()
    return text[-1] if text else f"{os.path.basename(command)} failed"


def sort_range(command, location, shipped, start, end, splitters, piece_directory=None,
               range_index=0):
    """Sorts the range with `command` and cuts its output at the splitters. Returns one
    bytes object per partition; or, given a `piece_directory` that the merging workers see
    too (the driver's scratch, on a local cluster), one path there per partition, so that
    the pieces are copied in the kernel and never pass through the workers' memory."""
    with opened(location, shipped) as source, task_directory() as directory:
        sorted_path = (os.path.join(directory, "sorted") if piece_directory is None else
                       os.path.join(piece_directory,
                                    f"sorted-{range_index:05d}.{uuid.uuid4().hex}.tmp"))
        process = None
        feeder = None
        try:
            first, last = line_bounds(source, start, end)
            process = subprocess.Popen([command, "-T", directory, "-o", sorted_path],
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
            problems = []
            feeder = threading.Thread(target=feed,
                                      args=(source, first, last, process.stdin, problems))
            feeder.start()
            stderr = process.stderr.read()
            status = process.wait()
            feeder.join()
            if problems:
                fail(read_failure(location, problems[0]))
            if status != 0:
                fail(sorter_message(command, stderr))
            if piece_directory is None:
                return read_pieces(sorted_path, splitters)
            return write_pieces(sorted_path, splitters, piece_directory, range_index)
        except OSError as error:
            fail(describe_failure(error))
        finally:
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
            if feeder is not None:
                feeder.join()
            if piece_directory is not None and os.path.exists(sorted_path):
                os.unlink(sorted_path)


def piece_of(pieces, partition):
    """One partition's piece of a sorted range: a task of its own, so that only this piece
    travels to the worker that merges the partition."""
    return pieces[partition]


def merge_partition(command, pieces, destination):
    """Merges a partition's pieces with `command -m`. With no destination, returns the part;
    otherwise writes it to `destination` (a path this worker sees, or a URL), whole or not
    at all, and returns its size in bytes."""
    with task_directory() as directory:
        try:
            names = []
            for k, piece in enumerate(pieces):
                if isinstance(piece, str):
                    names.append(piece)
                elif piece:
                    names.append(os.path.join(directory, f"piece-{k:05d}"))
                    with open(names[-1], "wb") as out:
                        out.write(piece)
            del pieces
            local = destination is not None and not is_url(destination)
            target = (f"{destination}.{uuid.uuid4().hex}.tmp" if local else
                      os.path.join(directory, "part"))
            try:
                result = subprocess.run(
                    [command, "-m", "--batch-size", str(max(16, len(names))), "-T", directory,
                     "-o", target, *(names or ["/dev/null"])],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                if result.returncode != 0:
                    fail(sorter_message(command, result.stderr))
                size = os.path.getsize(target)
                if destination is None:
                    with open(target, "rb") as part:
                        return part.read()
                if local:
                    os.replace(target, destination)
                else:
                    upload(target, destination)
                return size
            finally:
                if local and os.path.exists(target):
                    os.unlink(target)
        except OSError as error:
            fail(describe_failure(error))


def upload(path, url):
    """Copies a file to a URL of the fsspec family under a temporary name, then moves it to
    its own: on a file system the move is a rename; on object storage each object appears
    whole anyway, and the move is a copy of one."""
    import fsspec
    fs, target = fsspec.core.url_to_fs(url)
    temporary = f"{target}.{uuid.uuid4().hex}.tmp"
    try:
        fs.put_file(path, temporary)
        fs.mv(temporary, target)
    except Exception as error:
        with contextlib.suppress(Exception):
            fs.rm(temporary)
        raise OSError(errno.EIO, f"write failed: {url}: {error}") from None
