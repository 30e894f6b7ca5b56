"""Where a FILE's bytes are read from, on a worker or on the driver: a path on this machine,
an http:// or https:// URL served with range requests, a URL of a file system of the fsspec
family (s3://, gs://, file://... whichever clients are installed), or bytes the driver has
shipped. Every source answers the same two questions, its size and the bytes at an offset,
so the tasks need not know which one they read.

This module is shipped to the workers with the tasks, like the tasks themselves."""

import http.client
import os
import urllib.parse

# Schemes read through plain HTTP range requests, without fsspec.
HTTP_SCHEMES = ("http", "https")
# An answer slower than this from a storage server is a failure, not a wait.
HTTP_TIMEOUT = 60


class SourceError(OSError):
    """A failure to read a source, with a message that names it."""


def is_url(text):
    scheme = urllib.parse.urlsplit(text).scheme
    return len(scheme) > 1 and "://" in text


def location_of(name):
    """A FILE operand as the tasks receive it: a URL unchanged, a path made absolute."""
    return name if is_url(name) else os.path.abspath(name)


class LocalSource:
    def __init__(self, path):
        self.name = path
        try:
            self.fd = os.open(path, os.O_RDONLY)
        except OSError as error:
            raise SourceError(error.errno, f"cannot read: {path}: {error.strerror}")
        self.size = os.fstat(self.fd).st_size

    def pread(self, count, offset):
        return os.pread(self.fd, count, offset)

    def fileno(self):
        return self.fd

    def close(self):
        os.close(self.fd)


class BytesSource:
    """A range the driver read on its own machine and shipped with the task."""

    def __init__(self, name, data):
        self.name = name
        self.data = data
        self.size = len(data)

    def pread(self, count, offset):
        return self.data[offset:offset + count]

    def fileno(self):
        return None

    def close(self):
        self.data = None


class HttpSource:
    """One keep-alive connection to the server, reconnected once if it drops between two
    reads. A server that ignores ranges is refused, as the whole file would come back for
    every read."""

    def __init__(self, url):
        self.name = url
        parts = urllib.parse.urlsplit(url)
        self.secure = parts.scheme == "https"
        self.host = parts.netloc
        self.target = (parts.path or "/") + (f"?{parts.query}" if parts.query else "")
        self.connection = None
        first = self.request("bytes=0-0")
        self.size = self.total_from(first)

    def connect(self):
        kind = http.client.HTTPSConnection if self.secure else http.client.HTTPConnection
        self.connection = kind(self.host, timeout=HTTP_TIMEOUT)

    def request(self, byte_range):
        for attempt in (1, 2):
            if self.connection is None:
                self.connect()
            try:
                self.connection.request("GET", self.target, headers={"Range": byte_range})
                response = self.connection.getresponse()
                body = response.read()
                break
            except (http.client.HTTPException, ConnectionError, TimeoutError) as error:
                self.connection.close()
                self.connection = None
                if attempt == 2:
                    raise SourceError(0, f"read failed: {self.name}: {error or type(error).__name__}")
            except OSError as error:
                self.connection.close()
                self.connection = None
                raise SourceError(error.errno, f"read failed: {self.name}: {error.strerror or error}")
        if response.status == 416 or (response.status == 200 and not body):
            return response, b""
        if response.status == 404:
            raise SourceError(2, f"cannot read: {self.name}: No such file or directory")
        if response.status != 206:
            raise SourceError(0, f"cannot read: {self.name}: server answered {response.status} "
                                 f"{response.reason} to a range request")
        return response, body

    @staticmethod
    def total_from(answer):
        response, body = answer
        if response.status == 200 and not body:  # an empty file, whole
            return 0
        if response.status == 416:  # an empty file has no byte 0
            content_range = response.getheader("Content-Range", "*/0")
        else:
            content_range = response.getheader("Content-Range", "")
        try:
            return int(content_range.rsplit("/", 1)[1])
        except (IndexError, ValueError):
            raise SourceError(0, "no size in the server's Content-Range")

    def pread(self, count, offset):
        if count <= 0 or offset >= self.size:
            return b""
        _, body = self.request(f"bytes={offset}-{min(self.size, offset + count) - 1}")
        return body

    def fileno(self):
        return None

    def close(self):
        if self.connection is not None:
            self.connection.close()


class FsspecSource:
    def __init__(self, url):
        self.name = url
        try:
            import fsspec
        except ImportError:
            raise SourceError(0, f"cannot read: {url}: fsspec is not installed here")
        try:
            self.fs, self.path = fsspec.core.url_to_fs(url)
            self.size = self.fs.size(self.path)
        except (ImportError, ValueError) as error:
            raise SourceError(0, f"cannot read: {url}: {error}")
        except FileNotFoundError:
            raise SourceError(2, f"cannot read: {url}: No such file or directory")
        except OSError as error:
            raise SourceError(error.errno, f"cannot read: {url}: {error.strerror or error}")
        self.file = None

    def pread(self, count, offset):
        try:
            if self.file is None:
                self.file = self.fs.open(self.path, "rb")
            self.file.seek(offset)
            return self.file.read(count)
        except OSError as error:
            raise SourceError(error.errno, f"read failed: {self.name}: {error.strerror or error}")

    def fileno(self):
        return None

    def close(self):
        if self.file is not None:
            self.file.close()


def open_source(location, shipped=None):
    """The source of a FILE: `shipped` bytes if the driver sent them, else what its location
    names."""
    if shipped is not None:
        return BytesSource(location, shipped)
    if not is_url(location):
        return LocalSource(location)
    if urllib.parse.urlsplit(location).scheme in HTTP_SCHEMES:
        return HttpSource(location)
    return FsspecSource(location)
