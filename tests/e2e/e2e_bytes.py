#!/usr/bin/env python3
"""End-to-end checks of how tree01-sort hands its lines to the module: as bytes in the
command's own buffers (the default), or as one Lisp string per line (TREE01_STRING_LINES=1,
the route before). Both must write, say and exit alike, and as `LC_ALL=C sort -u` does;
reads as small as TREE01_READ_BLOCK bytes cut lines anywhere. Also -z and -o, beside `sort`
given the same options.

Usage: e2e_bytes.py GROUP --command PATH --fas PATH

GROUP is one of: routes, route-choice, spill-blocks, long-lines, line-scan, options.
"""

import os
import random
import re
import shutil
import sys
import tempfile
import threading

import e2e_kit
from e2e_inputs import BYTE_CASES, chosen_seed
from e2e_kit import Workspace, module_env, outcome, run, shorten, sort_result, sorted_output

TIMEOUT = 120

# The ways the command can be asked to read: bytes in default and tiny reads, and strings.
ROUTES = {
    "bytes": {},
    "bytes, 1-byte reads": {"TREE01_READ_BLOCK": "1"},
    "bytes, 7-byte reads": {"TREE01_READ_BLOCK": "7"},
    "strings": {"TREE01_STRING_LINES": "1"},
}


class Runner:
    def __init__(self, args):
        self.command = args.command
        self.fas = args.fas
        self.temporary = tempfile.mkdtemp(prefix="tree01-e2e-bytes-")

    def env(self, **changes):
        return module_env(self.fas, **({"TMPDIR": self.temporary} | changes))

    def run(self, argv, data=b"", env=None):
        return run([self.command, *argv], data, env=env or self.env(), timeout=TIMEOUT)

    def close(self):
        left = os.listdir(self.temporary)
        shutil.rmtree(self.temporary, ignore_errors=True)
        return left


def check_routes(report, runner, name, argv, data=b"", expected=None, prepare=None, env=None):
    """Every route gives the same status, output and messages; with `expected` (status,
    output), that is what they give. `env` adds to the environment. `prepare`, when given,
    is called before each run and returns a cleanup to call after it (for inputs a run uses
    up, like a FIFO)."""
    results = {}
    for route, changes in ROUTES.items():
        cleanup = prepare() if prepare else None
        try:
            results[route] = outcome(runner.run(argv, data, runner.env(**(env or {}), **changes)))
        finally:
            if cleanup:
                cleanup()
    first = results["strings"]
    for route, got in results.items():
        ok = got == first and (expected is None or got[:2] == expected)
        report.check(f"{name} ({route})", ok,
                     f"status {got[0]}, stderr {shorten(got[2])}, stdout {shorten(got[1])}; "
                     f"strings: status {first[0]}, stderr {shorten(first[2])}")


def sorted_unique(data, terminator=b"\n"):
    return sorted_output(["-z"] if terminator == b"\0" else [], data)


def block_edge_input(block):
    """Lines of every length up to three blocks, each after every shift within a block, so
    that a read of `block` bytes ends at every offset of a line, on its terminator and just
    past it."""
    lines = []
    for shift in range(block + 1):
        lines.append(b"s" * shift)
        for length in range(3 * block + 2):
            lines.append(bytes(97 + (length + shift) % 3 for _ in range(length)))
    return b"".join(line + b"\n" for line in lines)


def group_routes(args, report):
    """The byte route against the string route, on the inputs that cut lines at reads."""
    runner = Runner(args)
    work = Workspace()
    try:
        data = block_edge_input(7)
        check_routes(report, runner, "lines ending at every offset of a read", [], data,
                     (0, sorted_unique(data)))
        long_lines = b"".join(b"%c" % c * n + b"\n" for c, n in ((66, 3000), (65, 5000),
                                                                  (66, 3000), (65, 4999)))
        check_routes(report, runner, "lines many reads long", [], long_lines,
                     (0, sorted_unique(long_lines)))
        for name, data in BYTE_CASES:
            if len(data) < 300_000:
                check_routes(report, runner, name, [], data, (0, sorted_unique(data)))

        parts = [b"b\na", b"", b"a\nc", b"\n", b"c", b"", b"b\nd\0\xff\r"]
        paths = [work.file(part) for part in parts]
        check_routes(report, runner, "FILEs without final newlines, empty FILEs", paths,
                     expected=(0, sorted_unique(b"\n".join(parts) + b"\n")))
        check_routes(report, runner, "only empty FILEs", [work.file(b""), work.file(b"")],
                     expected=(0, b""))

        fifo = os.path.join(work.path, "fifo")
        os.mkfifo(fifo)

        def feed_fifo(data):
            def prepare():
                writer = threading.Thread(target=lambda: open(fifo, "wb").write(data))
                writer.start()
                return writer.join
            return prepare

        check_routes(report, runner, "a FIFO between FILEs", [paths[0], fifo, paths[2]],
                     expected=(0, sorted_unique(b"b\na\nx\ny\na\nc\n")),
                     prepare=feed_fifo(b"x\ny"))
        # The reading ahead meets these while the runtime boots; they are reported in their
        # turn, after the lines before them have been read, with nothing written.
        check_routes(report, runner, "a FILE whose read fails", [paths[0], "/proc/self/mem"],
                     expected=(2, b""))
        doomed = work.file(b"gone\n", "doomed")

        def remove_behind_fifo():
            # The FIFO is opened once the checks are done; the FILE after it is gone by then.
            def go():
                with open(fifo, "wb") as writer:
                    os.remove(doomed)
                    writer.write(b"x\n")
            writer = threading.Thread(target=go)
            writer.start()

            def cleanup():
                writer.join()
                work.file(b"gone\n", "doomed")
            return cleanup

        check_routes(report, runner, "a FILE removed before its turn", [fifo, doomed],
                     expected=(2, b""), prepare=remove_behind_fifo)
    finally:
        work.close()
        left = runner.close()
        report.check("no temporary file left", left == [], str(left))


# Lisp sources given as the module: each changes something before it loads the module, so
# that the byte route must not be taken.
ROUTE_CHOICES = [
    ("a read-line method added",
     """(defmethod gray:stream-read-line :around ((stream tree01-sort::byte-line-input))
          (multiple-value-bind (line missing) (call-next-method)
            (values (if line (string-upcase line) line) missing)))""",
     lambda lines: sorted(set(line.upper() for line in lines))),
    ("output through a stream of the loaded code's own",
     """(defclass upcasing (gray:fundamental-character-output-stream)
          ((target :initarg :target)))
        (defmethod gray:stream-write-char ((stream upcasing) char)
          (write-char (char-upcase char) (slot-value stream 'target)))
        (setf *standard-output* (make-instance 'upcasing :target *standard-output*))""",
     lambda lines: [line.upper() for line in sorted(set(lines))]),
    ("string< redefined",
     """(let ((builtin (fdefinition 'string>)) (si:*ignore-package-locks* t))
          (setf (fdefinition 'string<) (lambda (a b &rest more) (apply builtin a b more))))""",
     lambda lines: sorted(set(lines), reverse=True)),
]


def group_route_choice(args, report):
    """When the loaded code changes what the module would rely on before it loads the module,
    the module goes on the way it always did, in both routes, also in runs."""
    runner = Runner(args)
    work = Workspace()
    rng = random.Random(chosen_seed())
    try:
        lines = [bytes(rng.choice(b"abcXYZ") for _ in range(rng.randrange(6))) for _ in
                 range(300)]
        data = b"".join(line + b"\n" for line in lines)
        for name, forms, expected_lines in ROUTE_CHOICES:
            source = work.file(f"""{forms}
(load "{runner.fas}" :verbose nil)
""".encode(), f"{len(os.listdir(work.path))}.lisp")
            expected = b"".join(line + b"\n" for line in expected_lines(lines))
            env = {"TREE01_FAS": source}
            check_routes(report, runner, name, [], data, (0, expected), env=env)
            # In runs, each run is the loaded code's; the merge is the command's own.
            check_routes(report, runner, f"{name}, in runs", ["-S", "1K"], data, env=env)
    finally:
        work.close()
        left = runner.close()
        report.check("no temporary file left", left == [], str(left))


def group_spill_blocks(args, report):
    """Runs cut where reads cut lines: budgets of a few lines, reads of a few bytes."""
    runner = Runner(args)
    work = Workspace()
    rng = random.Random(chosen_seed())
    try:
        words = [b"".join(bytes([rng.choice(b"ab\0\xff\r")]) for _ in range(rng.randrange(20)))
                 for _ in range(400)]
        data = b"".join(word + b"\n" for word in words) + b"tail"
        expected = (0, sorted_unique(data))
        for budget in ("1b", "100b", "1K", "2K"):
            check_routes(report, runner, f"-S {budget}", ["-S", budget, "--batch-size=3"],
                         data, expected)
        halves = [work.file(data[:len(data) // 2]), work.file(data[len(data) // 2:])]
        check_routes(report, runner, "-S 1K, two FILEs", ["-S", "1K", *halves],
                     expected=(0, sorted_unique(data[:len(data) // 2] + b"\n" +
                                                data[len(data) // 2:])))
        zero = data.replace(b"\n", b"\0")
        check_routes(report, runner, "-z -S 1K", ["-z", "-S", "1K"], zero,
                     (0, sorted_unique(zero, b"\0")))
    finally:
        work.close()
        left = runner.close()
        report.check("no temporary file left", left == [], str(left))


def group_long_lines(args, report):
    """Lines too long to be held together under the heap limit: each starts a run of its
    own and the input sorts; a line the limit cannot hold at all fails before anything is
    written."""
    runner = Runner(args)
    mib = 1 << 20
    cases = [
        # (name, lines, -S, outcome)
        ("three 12M lines under a 32M heap limit", [b"b" * 12 * mib, b"a" * 12 * mib,
                                                     b"c" * 12 * mib], [], 0),
        ("three 12M lines, -S 1M", [b"b" * 12 * mib, b"a" * 12 * mib, b"b" * 12 * mib],
         ["-S", "1M"], 0),
        ("short lines around two 12M lines", [b"x", b"a" * 12 * mib, b"y", b"a" * 12 * mib,
                                              b"b"] * 2, ["-S", "1M"], 0),
        ("a 40M line under a 32M heap limit", [b"a", b"z" * 40 * mib, b"b"], [], 2),
        # Past 16M a record no longer holds the line's length itself.
        ("lines past 16M sharing their first 16M", [b"a" * 16 * mib + tail for tail in (
            b"b", b"", b"a", b"b", b"\0", b"a" * 2)] + [b"a"], [], 0, "1G"),
    ]
    for name, lines, budget, status, *heap in cases:
        data = b"".join(line + b"\n" for line in lines)
        result = runner.run(budget, data, runner.env(TREE01_HEAP_SIZE=(heap or ["32M"])[0]))
        if status == 0:
            ok = result.returncode == 0 and result.stdout == sorted_unique(data)
        else:
            ok = (result.returncode == 2 and result.stdout == b"" and
                  result.stderr == b"tree01-sort: memory exhausted\n")
        report.check(name, ok, f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                     f"{len(result.stdout)} bytes written")
    left = runner.close()
    report.check("no temporary file left", left == [], str(left))


def scanned_bytes(stderr):
    """The count TREE01_SCAN_COUNT asks the command to report at its end, or None."""
    found = re.fullmatch(rb"tree01-sort: scanned (\d+) bytes for line ends\n", stderr)
    return int(found.group(1)) if found else None


def group_line_scan(args, report):
    """Each byte read is searched for a line end once, however many reads a line takes: on
    the byte route (reading ahead during the boot, and not, with --parallel=1), the string
    route and in runs, from a FILE, a pipe and a FIFO, at reads of 1, 7 and 4096 bytes and
    the default. The count of bytes searched comes from the command itself
    (TREE01_SCAN_COUNT): the reads a tracer sees grow with the line either way, the search
    restarted after each read does not show outside. It must be the input's length, plus
    the terminator the last line lacked; restarted, it grows with the square of the line."""
    runner = Runner(args)
    work = Workspace()
    long_line = 200_000
    inputs = [
        ("one long line", b"q" * long_line + b"\n"),
        ("long lines between short ones, no final newline",
         b"a\n" + b"y" * long_line + b"\nb\n" + b"x" * (long_line // 2) + b"\nc\n" +
         b"y" * long_line),
    ]
    routes = [
        ("bytes", [], {}),
        ("bytes, no reading ahead", ["--parallel=1"], {}),
        ("strings", [], {"TREE01_STRING_LINES": "1"}),
        ("runs", ["-S", "1K"], {}),
    ]
    fifo = os.path.join(work.path, "fifo")
    os.mkfifo(fifo)
    try:
        for label, data in inputs:
            path = work.file(data)
            expected = sorted_unique(data)
            searched = len(data) + (0 if data.endswith(b"\n") else 1)
            for source in ("FILE", "pipe", "FIFO"):
                for block in ("1", "7", "4096", None):
                    for route, options, changes in routes:
                        env = runner.env(TREE01_SCAN_COUNT="1", TREE01_READ_BLOCK=block,
                                         **changes)
                        writer = None
                        if source == "FIFO":
                            writer = threading.Thread(
                                target=lambda: open(fifo, "wb").write(data))
                            writer.start()
                        operands = {"FILE": [path], "pipe": [], "FIFO": [fifo]}[source]
                        result = runner.run([*options, *operands],
                                            data if source == "pipe" else b"", env)
                        if writer:
                            # A command that never opened the FIFO leaves the writer waiting
                            # for a reader: this one lets it go.
                            if writer.is_alive():
                                os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
                            writer.join()
                        got = scanned_bytes(result.stderr)
                        report.check(f"{label}, {source}, reads of {block or 'default'}, "
                                     f"{route}",
                                     result.returncode == 0 and result.stdout == expected and
                                     got == searched,
                                     f"status {result.returncode}, {got} bytes searched of "
                                     f"{searched}, stderr {shorten(result.stderr)}")
    finally:
        work.close()
        left = runner.close()
        report.check("no temporary file left", left == [], str(left))


def check_like_sort(report, runner, name, argv, data=b"", output=None, setup=None):
    """The command and sort -u, given the same options, each in a fresh copy of the files:
    the same status, output (to standard output or to the file `output`) and message."""
    results = []
    for program in ("tree01", "sort"):
        place = tempfile.mkdtemp(prefix="tree01-e2e-options-")
        try:
            if setup:
                setup(place)
            here = [arg.replace("@", place) for arg in argv]
            if program == "tree01":
                result = runner.run(here, data)
            else:
                result = sort_result(here, data, timeout=TIMEOUT)
            written = None
            if output and os.path.isfile(os.path.join(place, output)):
                with open(os.path.join(place, output), "rb") as f:
                    written = f.read()
            message = result.stderr.replace(place.encode(), b"@")
            message = message.split(b"\n")[0].split(b": ", 1)[-1]
            results.append((result.returncode, result.stdout, written, message))
        finally:
            shutil.rmtree(place, ignore_errors=True)
    ours, theirs = results
    report.check(name, ours == theirs, f"tree01-sort {ours!r:.300}, sort {theirs!r:.300}")


def group_options(args, report):
    """-o and -z, beside sort -u with the same options."""
    runner = Runner(args)
    data = b"b\na\nc\nb\n"

    def with_input(place):
        with open(os.path.join(place, "in"), "wb") as f:
            f.write(data)

    cases = [
        ("-o onto its own input", ["-o", "@/in", "@/in"], b"", "in"),
        ("--output= onto one of two inputs", ["--output=@/in", "-", "@/in"], b"z\nb\n", "in"),
        ("-o a new file, empty input", ["-o", "@/out", "/dev/null"], b"", "out"),
        ("-o the same file twice", ["-o", "@/out", "-o", "@/out", "@/in"], b"", "out"),
        ("-o two files", ["-o", "@/out", "-o", "@/other", "@/in"], b"", "out"),
        ("-o a directory", ["-o", "@", "@/in"], b"", None),
        ("-o in a missing directory", ["-o", "@/missing/out", "@/in"], b"", None),
        ("-o with a missing input", ["-o", "@/out", "@/missing"], b"", "out"),
        ("-o and runs", ["-S", "1b", "-o", "@/in", "@/in"], b"", "in"),
        ("-o without its argument", ["-o"], b"", None),
        ("-z: newlines inside records, last record without NUL",
         ["-z"], b"b\nx\0a\0b\nx\0\n\0a", None),
        ("-z bundled with -o", ["-zo", "@/out"], b"b\0a\0b", "out"),
        ("--zero-terminated with NUL-only records", ["--zero-terminated"], b"\0\0\0a\0", None),
    ]
    for name, argv, stdin_data, output in cases:
        check_like_sort(report, runner, name, argv, stdin_data or data, output, with_input)

    # A full device: the status and the reason agree with sort, whose verb for the same
    # failure depends on when its buffer goes out.
    for name, argv in (("-o /dev/full", ["-o", "/dev/full"]),
                       ("-z -o /dev/full", ["-z", "-o", "/dev/full"])):
        ours, theirs = runner.run(argv, data), sort_result(argv, data, timeout=TIMEOUT)
        reason = b": /dev/full: No space left on device"
        report.check(name, ours.returncode == theirs.returncode == 2 and ours.stdout == b"" and
                     ours.stderr == b"tree01-sort: write failed" + reason + b"\n" and
                     reason in theirs.stderr,
                     f"status {ours.returncode}, stderr {shorten(ours.stderr)}")
    left = runner.close()
    report.check("no temporary file left", left == [], str(left))


if __name__ == "__main__":
    sys.exit(e2e_kit.main(__doc__, e2e_kit.groups_in(globals())))
