"""Where the parts go, and what is left when the job fails: nothing. Three places, one
interface: `destination(p)` tells a merge where to write part p itself (None: return it to
the driver), `take(p, part)` keeps a part the driver received, `commit(partitions)` ends a
job that succeeded, `abandon()` removes whatever a job that did not succeed wrote."""

import contextlib
import os
import shutil
import socket
import sys
import uuid

from .sources import is_url

SUCCESS = "_SUCCESS"


class OutputFailure(Exception):
    """Ends the job with one line on standard error."""


def part_name(partition):
    return f"part-{partition:05d}"


def on_driver(text):
    return f"driver {socket.gethostname()}: {text}"


def write_whole(path, data):
    """`data` at `path`, appearing only once it is all there."""
    temporary = f"{path}.{uuid.uuid4().hex}.tmp"
    try:
        with open(temporary, "wb") as out:
            out.write(data)
        os.replace(temporary, path)
    except OSError as error:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise OutputFailure(on_driver(f"write failed: {error.filename or path}: "
                                      f"{error.strerror}"))


class HeldOutput:
    """Standard output, which receives nothing until every part is merged: the parts are
    held in the driver's scratch directory, as sort holds its output, and written out in
    order once the job has succeeded. With a local cluster the workers write them there
    themselves; the workers of another machine send them."""

    def __init__(self, scratch, workers_see_driver):
        self.scratch = scratch
        self.workers_see_driver = workers_see_driver

    def prepare(self):
        pass

    def destination(self, partition):
        path = os.path.join(self.scratch, part_name(partition))
        return path if self.workers_see_driver else None

    def take(self, partition, part):
        if isinstance(part, bytes):
            write_whole(os.path.join(self.scratch, part_name(partition)), part)

    def commit(self, partitions):
        out = sys.stdout.buffer
        out.flush()
        for partition in range(partitions):
            path = os.path.join(self.scratch, part_name(partition))
            with open(path, "rb") as part:
                copy_to(part, out)
            os.unlink(path)

    def abandon(self):
        pass  # the parts go with the scratch directory


class DirectoryOutput:
    """-o DIR on the driver's machine: made if missing, refused unless empty."""

    def __init__(self, directory, workers_see_driver):
        self.directory = directory
        self.workers_see_driver = workers_see_driver
        self.made = False

    def prepare(self):
        try:
            os.mkdir(self.directory)
            self.made = True
        except FileExistsError:
            if not os.path.isdir(self.directory):
                raise OutputFailure(f"cannot create directory '{self.directory}': File exists")
            if os.listdir(self.directory):
                raise OutputFailure(f"output directory '{self.directory}' is not empty")
        except OSError as error:
            raise OutputFailure(f"cannot create directory '{self.directory}': "
                                f"{error.strerror}")

    def destination(self, partition):
        path = os.path.join(os.path.abspath(self.directory), part_name(partition))
        return path if self.workers_see_driver else None

    def take(self, partition, part):
        if isinstance(part, bytes):
            write_whole(os.path.join(self.directory, part_name(partition)), part)

    def commit(self, _partitions):
        remove_temporaries(self.directory)
        write_whole(os.path.join(self.directory, SUCCESS), b"")

    def abandon(self):
        with contextlib.suppress(OSError):
            for name in os.listdir(self.directory):
                # Temporary names too: a signal may have come in the middle of a write.
                if name.startswith("part-") or name.startswith(SUCCESS):
                    os.unlink(os.path.join(self.directory, name))
            if self.made:
                os.rmdir(self.directory)


class UrlOutput:
    """-o URL of the fsspec family, written by the workers themselves: each part appears
    whole under its name, and `_SUCCESS` after all of them."""

    def __init__(self, url):
        self.url = url.rstrip("/")
        self.fs = None
        self.root = None
        self.made = False

    def prepare(self):
        try:
            import fsspec
            self.fs, self.root = fsspec.core.url_to_fs(self.url)
        except ImportError as error:
            raise OutputFailure(f"cannot write to {self.url}: {error}")
        except ValueError as error:
            raise OutputFailure(f"cannot write to {self.url}: {error}")
        try:
            if self.fs.exists(self.root):
                if not self.fs.isdir(self.root):
                    raise OutputFailure(f"cannot create directory '{self.url}': File exists")
                if self.fs.ls(self.root, detail=False):
                    raise OutputFailure(f"output directory '{self.url}' is not empty")
            else:
                self.fs.makedirs(self.root, exist_ok=True)
                self.made = True
        except OSError as error:
            raise OutputFailure(f"cannot create directory '{self.url}': "
                                f"{error.strerror or error}")

    def destination(self, partition):
        return f"{self.url}/{part_name(partition)}"

    def take(self, partition, part):
        pass

    def commit(self, _partitions):
        try:
            for name in self.names():
                if name.endswith(".tmp"):
                    self.fs.rm(name)
            self.fs.pipe_file(f"{self.root}/{SUCCESS}", b"")
        except OSError as error:
            raise OutputFailure(f"write failed: {self.url}/{SUCCESS}: {error.strerror or error}")

    def names(self):
        return self.fs.ls(self.root, detail=False)

    def abandon(self):
        with contextlib.suppress(Exception):
            for name in self.names():
                base = name.rstrip("/").rsplit("/", 1)[-1]
                if base.startswith("part-") or base.startswith(SUCCESS):
                    self.fs.rm(name)
            if self.made:
                self.fs.rmdir(self.root)


def output_for(options, scratch, workers_see_driver):
    if not options.output:
        return HeldOutput(scratch, workers_see_driver)
    if is_url(options.output):
        return UrlOutput(options.output)
    return DirectoryOutput(options.output, workers_see_driver)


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
