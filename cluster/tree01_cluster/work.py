"""What runs on the workers: sampling a range, sorting a range into pieces, merging a
partition's pieces. The driver ships this module to the workers with its tasks, so a worker
needs only Dask and the tree01-sort command, not this package.

Every file a task leaves is written under a temporary name and renamed into place: a task
that a dead worker's successor runs again replaces the same names with the same bytes, and a
task cut short leaves only a temporary name, never half a piece under its real one."""

import errno
import mmap
import os
import subprocess
import threading
import uuid

BLOCK = 1024 * 1024
# A read that looks for a line's end takes this much at a time.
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


def describe_os_error(what, path, error):
    return f"{what}: {path}: {error.strerror}"


def describe_failure(error):
    """An error of the task's own files: the scratch or output directory full or gone."""
    if error.filename:
        return describe_os_error("write failed", error.filename, error)
    return error.strerror or str(error)


def next_line_start(fd, position, size):
    """The first line start at or after `position`: `position` itself if a line ends just
    before it."""
    if position <= 0:
        return 0
    at = position - 1
    while at < size:
        block = os.pread(fd, PROBE, at)
        if not block:
            break
        newline = block.find(b"\n")
        if newline >= 0:
            return at + newline + 1
        at += len(block)
    return size


def line_bounds(fd, start, end):
    size = os.fstat(fd).st_size
    return next_line_start(fd, start, size), next_line_start(fd, end, size) if end < size else size


def read_line_at(fd, position, end):
    """The line starting at `position`, without its newline, reading no further than the
    line's own end."""
    parts = []
    while position < end:
        block = os.pread(fd, min(PROBE, end - position), position)
        if not block:
            break
        newline = block.find(b"\n")
        if newline >= 0:
            parts.append(block[:newline])
            break
        parts.append(block)
        position += len(block)
    return b"".join(parts)


def sample_range(path, start, end, count):
    """Up to `count` distinct lines of the range, each the line that begins first at or
    after one of `count` evenly spaced positions."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError as error:
        fail(describe_os_error("cannot read", path, error))
    try:
        first, last = line_bounds(fd, start, end)
        lines = set()
        if first >= last:
            return lines
        step = (last - first) / count
        size = os.fstat(fd).st_size
        for k in range(count):
            at = next_line_start(fd, first + int(k * step), size)
            if at >= last:
                break
            lines.add(read_line_at(fd, at, last))
        return lines
    except OSError as error:
        fail(describe_os_error("read failed", path, error))
    finally:
        os.close(fd)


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
    """The sorted output cut at the splitters: one file per non-empty piece, as
    (partition, path, bytes)."""
    offsets = cut_offsets(sorted_path, splitters)
    pieces = []
    source = os.open(sorted_path, os.O_RDONLY)
    try:
        for partition in range(len(offsets) - 1):
            start, stop = offsets[partition], offsets[partition + 1]
            if stop == start:
                continue
            final = os.path.join(directory, f"piece-{range_index:05d}-{partition:05d}")
            temporary = f"{final}.{uuid.uuid4().hex}.tmp"
            target = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            try:
                copy_range(source, target, start, stop - start)
            finally:
                os.close(target)
            os.replace(temporary, final)
            pieces.append((partition, final, stop - start))
    finally:
        os.close(source)
    return pieces


def feed(fd, start, end, pipe, problems):
    """Copies the range into the sort's standard input, in the kernel where it can."""
    position = start
    spliced = True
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
                block = os.pread(fd, min(BLOCK, end - position), position)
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


def sorter_message(command, stderr):
    text = stderr.decode("utf-8", "replace").strip().splitlines()
    return text[-1] if text else f"{os.path.basename(command)} failed"


def sort_range(command, path, start, end, splitters, directory, range_index):
    """Sorts the range with `command` into a file of its own and cuts that into pieces.
    Returns the pieces as (partition, path, bytes) and the range's size in bytes."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError as error:
        fail(describe_os_error("cannot read", path, error))
    sorted_path = os.path.join(directory, f"sorted-{range_index:05d}.{uuid.uuid4().hex}.tmp")
    process = None
    feeder = None
    try:
        first, last = line_bounds(fd, start, end)
        with open(sorted_path, "wb") as out:
            process = subprocess.Popen([command], stdin=subprocess.PIPE, stdout=out,
                                       stderr=subprocess.PIPE)
        problems = []
        feeder = threading.Thread(target=feed, args=(fd, first, last, process.stdin, problems))
        feeder.start()
        stderr = process.stderr.read()
        status = process.wait()
        feeder.join()
        if problems:
            fail(describe_os_error("read failed", path, problems[0]))
        if status != 0:
            fail(sorter_message(command, stderr))
        return write_pieces(sorted_path, splitters, directory, range_index), last - first
    except OSError as error:
        fail(describe_failure(error))
    finally:
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
        if feeder is not None:
            feeder.join()
        os.close(fd)
        if os.path.exists(sorted_path):
            os.unlink(sorted_path)


def merge_partition(command, pieces, destination, temporary_directory):
    """Merges a partition's pieces with `command -m` into `destination`, written under a
    temporary name first. Returns the part's size in bytes."""
    temporary = destination + f".{uuid.uuid4().hex}.tmp"
    try:
        with open(temporary, "wb") as out:
            # One merge for all pieces where descriptors allow: more than the command's
            # default width would first be merged in groups through temporary files.
            width = str(max(16, len(pieces)))
            result = subprocess.run([command, "-m", "--batch-size", width, "-T",
                                     temporary_directory, *pieces] if pieces else
                                    [command, "-m", "/dev/null"],
                                    stdout=out, stderr=subprocess.PIPE)
        if result.returncode != 0:
            fail(sorter_message(command, result.stderr))
        size = os.path.getsize(temporary)
        os.replace(temporary, destination)
        return size
    except OSError as error:
        fail(describe_failure(error))
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)
