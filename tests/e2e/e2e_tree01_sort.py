#!/usr/bin/env python3
"""End-to-end checks of tree01-sort, and of loading tree01.fas with `ecl --shell`, with
`LC_ALL=C sort -u` as the oracle for output and, where the two should agree, for messages.

Usage: e2e_tree01_sort.py GROUP --command PATH --fas PATH --ecl PATH --build-dir PATH

GROUP is one of: oracle, ecl-shell, errors, locate, long-line, heap-limit. Random inputs are seeded from
E2E_SEED when it is set, otherwise from the clock; a failing random case prints its seed.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120
BUFFER = 64 * 1024  # the command's read buffer: lines around this size cross a refill


class Report:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name}: {detail}", flush=True)

    def skip(self, name, why):
        print(f"skip {name}: {why}", flush=True)

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def shorten(data, limit=200):
    return repr(data if len(data) <= limit else data[:limit] + b"...")


def base_env(**changes):
    """The environment the checks run in: C locale, and no module or heap override unless
    one is asked for."""
    env = dict(os.environ)
    env["LC_ALL"] = "C"
    env.pop("TREE01_FAS", None)
    env.pop("TREE01_HEAP_SIZE", None)
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


# The built module, named explicitly for every group but the one that checks finding it.
MODULE_ENV = None


def run(argv, stdin=subprocess.DEVNULL, input_bytes=None, env=None, preexec=None):
    return subprocess.run(argv, stdin=None if input_bytes is not None else stdin,
                          input=input_bytes, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env or MODULE_ENV, timeout=TIMEOUT, preexec_fn=preexec)


class Workspace:
    """A scratch directory for input files, removed at the end."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tree01-e2e-")
        self.count = 0

    def file(self, data, name=None):
        self.count += 1
        path = os.path.join(self.path, name or f"input{self.count}")
        with open(path, "wb") as out:
            out.write(data)
        return path

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def strace_usable():
    """Why faults cannot be injected into the command here, or None."""
    if shutil.which("strace") is None:
        return "no strace"
    probe = subprocess.run(["strace", "-f", "-o", "/dev/null", "true"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
    return None if probe.returncode == 0 else "strace cannot trace here"


def sort_oracle(files, stdin_data=b""):
    result = run(["sort", "-u", *files], input_bytes=stdin_data)
    assert result.returncode == 0, result.stderr
    return result.stdout


# Inputs an `ecl --shell` route can also take: valid UTF-8 text.
TEXT_CASES = [
    ("empty input", b""),
    ("b a b", b"b\na\nb\n"),
    ("no final newline", b"b\na"),
    ("two empty lines", b"\n\n"),
    ("B and a", b"B\na\n"),
    ("abc and ab", b"abc\nab\n"),
    ("empty line among others", b"b\n\na\n\n"),
    ("surrounding blanks kept", b" a\na \n\ta\na\n"),
    ("multibyte UTF-8", "é\nz\nä\n€\n𝄞\n".encode()),
]

# Inputs only a byte-transparent route can take.
BYTE_CASES = [
    ("NUL bytes", b"a\0b\na\n\0\n\0\n\0\0\n"),
    ("CR kept", b"a\r\na\nb\r\n\r\n"),
    ("CR without LF", b"a\rb\nb\n"),
    ("invalid UTF-8", b"\xff\xfe\n\xc3\n\xc3\xa9\n\xed\xa0\x80\n\xc3\n"),
    ("high bytes as unsigned", b"\x80\n\x7f\n\xff\na\n\x01\n"),
    ("megabyte line", b"x" * 1_000_000 + b"\nb\n" + b"x" * 999_999 + b"\n"),
    ("lines around the buffer size",
     b"".join(b"%c" % c * n + b"\n" for c, n in
              ((65, BUFFER - 1), (66, BUFFER), (67, BUFFER + 1), (65, BUFFER - 1)))),
    ("newline as the buffer's last byte", b"p" * (BUFFER - 1) + b"\n" + b"q\n"),
    ("long last line without newline", b"a\n" + b"z" * 200_000),
]


def check_single_input(report, command, name, data, work):
    """One input given as a FILE operand, through a pipe and by redirect."""
    expected = sort_oracle([], data)
    path = work.file(data)
    with open(path, "rb") as redirected:
        results = {
            "as FILE": run([command, path]),
            "through a pipe": run([command], input_bytes=data),
            "by redirect": run([command], stdin=redirected),
        }
    for mode, result in results.items():
        ok = result.returncode == 0 and result.stdout == expected and result.stderr == b""
        report.check(f"{name} ({mode})", ok,
                     f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                     f"got {shorten(result.stdout)}, expected {shorten(expected)}")


def random_text(rng):
    alphabet = ["a", "b", "c", "A", "B", " ", "é", "€", "z"]
    lines = ["".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 6)))
             for _ in range(rng.randrange(0, 3000))]
    text = "\n".join(lines)
    if lines and rng.random() < 0.7:
        text += "\n"
    return text.encode()


def random_bytes(rng):
    # Few distinct byte values, so that duplicates and shared prefixes are common.
    alphabet = [0x00, 0x0a, 0x0a, 0x0d, 0x41, 0x61, 0x7f, 0x80, 0xc3, 0xff]
    return bytes(rng.choice(alphabet) for _ in range(rng.randrange(0, 20000)))


def chosen_seed():
    return int(os.environ.get("E2E_SEED") or time.time_ns() % 1_000_000_007)


def group_oracle(args, report):
    work = Workspace()
    command = args.command
    try:
        for name, data in TEXT_CASES + BYTE_CASES:
            check_single_input(report, command, name, data, work)

        # Several inputs in order; each input's end also ends its last line.
        first_unterminated = work.file(b"x")
        second = work.file(b"y\nb\n")
        overlapping = work.file(b"b\na\nc\n")
        empty = work.file(b"")
        dash_named = work.file(b"dash\n", name="-x")
        cases = [
            ("first FILE without final newline", [first_unterminated, second], b""),
            ("FILEs sharing lines, one empty", [second, empty, overlapping], b""),
            ("same FILE twice", [overlapping, overlapping], b""),
            ("- between FILEs", [second, "-", overlapping], b"stdin\na\n"),
            ("operand after --", ["--", dash_named, second], b""),
        ]
        for name, operands, stdin_data in cases:
            expected = sort_oracle(operands, stdin_data)
            result = run([command, *operands], input_bytes=stdin_data)
            report.check(name, result.returncode == 0 and result.stdout == expected
                         and result.stderr == b"",
                         f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                         f"got {shorten(result.stdout)}, expected {shorten(expected)}")

        seed = chosen_seed()
        rng = random.Random(seed)
        for index in range(24):
            data = random_text(rng) if index % 2 == 0 else random_bytes(rng)
            expected = sort_oracle([], data)
            result = run([command], input_bytes=data)
            report.check(f"random input {index} (seed {seed})",
                         result.returncode == 0 and result.stdout == expected,
                         f"rerun with E2E_SEED={seed}; status {result.returncode}, "
                         f"stderr {shorten(result.stderr)}")
    finally:
        work.close()


def group_ecl_shell(args, report):
    """The module loaded by the ecl program itself, on its default (UTF-8) standard input."""
    work = Workspace()
    try:
        seed = chosen_seed()
        rng = random.Random(seed)
        cases = TEXT_CASES + [(f"random text {i} (seed {seed})", random_text(rng))
                              for i in range(6)]
        for name, data in cases:
            expected = sort_oracle([], data)
            with open(work.file(data), "rb") as redirected:
                result = run([args.ecl, "--norc", "--shell", args.fas], stdin=redirected)
            report.check(f"ecl --shell: {name}",
                         result.returncode == 0 and result.stdout == expected,
                         f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                         f"got {shorten(result.stdout)}, expected {shorten(expected)}")
    finally:
        work.close()


def as_other_user():
    """A way to run a command as a user that file modes bind, or None."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]


def expected_like_sort(sort_result):
    """sort's message with the program's name changed: the wording the command promises."""
    return (sort_result.stderr.replace(b"sort: ", b"tree01-sort: ", 1)
            .replace(b"'sort --help'", b"'tree01-sort --help'"))


def close_stdout():
    os.close(1)


def close_stdin():
    os.close(0)


def group_errors(args, report):
    work = Workspace()
    command = args.command
    try:
        good = work.file(b"b\na\n")
        directory = os.path.join(work.path, "a directory")
        os.mkdir(directory)
        write_only = work.file(b"")

        # Cases where the command and sort should fail alike: same status, same message.
        like_sort = [
            ("missing FILE", [os.path.join(work.path, "missing")], {}),
            ("missing FILE after a good one", [good, os.path.join(work.path, "nope")], {}),
            ("missing FILE with an apostrophe", [os.path.join(work.path, "it's")], {}),
            ("missing FILE with a newline", [os.path.join(work.path, "a\nb")], {}),
            ("FILE is a directory", [good, directory], {}),
            ("standard input is a directory", [], {"stdin": directory}),
            ("read fails on standard input", [], {"stdin": write_only,
                                                  "flags": os.O_WRONLY}),
            ("read fails on a FILE", ["/proc/self/mem"], {}),
            ("standard input closed", [], {"preexec": close_stdin}),
            ("unknown long option", ["--bogus"], {}),
            ("unknown short option", ["-q", good], {}),
        ]
        for name, operands, how in like_sort:
            def invoke(program):
                if "stdin" in how:
                    fd = os.open(how["stdin"], how.get("flags", os.O_RDONLY))
                    try:
                        return run([program, *operands], stdin=fd)
                    finally:
                        os.close(fd)
                if "preexec" in how:
                    return run([program, *operands], preexec=how["preexec"])
                return run([program, *operands], input_bytes=b"x\n")
            oracle, result = invoke("sort"), invoke(command)
            expected = expected_like_sort(oracle)
            report.check(name, result.returncode == 2 and oracle.returncode == 2
                         and result.stderr == expected and result.stdout == b"",
                         f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                         f"expected {shorten(expected)}, stdout {shorten(result.stdout)}")

        check_unreadable_file(report, command, work)

        # Failures sort words differently or cannot have: the command's own messages.
        junk = work.file(b"not a compiled module\n", name="junk.fas")
        failing = work.file(b'(error "boom~%on two lines")\n', name="boom.lsp")
        recursing = work.file(b"(defun deep (n) (1+ (deep n)))\n(deep 0)\n", name="deep.lsp")
        quitting = work.file(b'(write-line "partial")\n(ext:quit 5)\n', name="quit.lsp")
        # Standard output as loaded code sees it: columns for fresh-line and ~&, sequences,
        # strings of full characters, and what it refuses.
        writing = work.file(b'(write-string "abc") (fresh-line) (fresh-line)\n'
                            b'(format t "x~&y~%")\n'
                            b'(write-sequence (list #\\p #\\q) *standard-output*)\n'
                            b'(write-sequence (vector #\\r) *standard-output*)\n'
                            b'(write-line (make-string 2 :initial-element (code-char 233)))\n'
                            b'(write-string (make-string 70000 :initial-element #\\x))\n'
                            b'(fresh-line) (write-string "y") (finish-output) (fresh-line)\n'
                            b'(finish-output)\n', name="writing.lsp")
        too_wide = work.file(b'(write-string "ok")\n(write-char (code-char 955))\n',
                             name="wide.lsp")
        after_close = work.file(b'(close *standard-output*)\n(write-line "late")\n',
                                name="closed.lsp")
        # One line bigger than the whole heap fails at once; many small lines would reach the
        # limit only after the collector has thrashed near it for a long time.
        huge_line = b"a\n" + b"x" * 50_000_000 + b"\n"
        write_failed = "tree01-sort: write failed: 'standard output': "
        own = [
            ("output to a full device", [good], {"stdout": "/dev/full"}, 2,
             re.escape(write_failed + "No space left on device") + r"\n", b""),
            ("standard output closed", [good], {"preexec": close_stdout}, 2,
             re.escape(write_failed + "Bad file descriptor") + r"\n", b""),
            ("standard output closed, nothing to write", [],
             {"preexec": close_stdout, "input": b""}, 0,
             r"", b""),
            ("--help to a full device", ["--help"], {"stdout": "/dev/full"}, 2,
             re.escape(write_failed + "No space left on device") + r"\n", b""),
            ("module is not a fasl", [good], {"TREE01_FAS": junk}, 2,
             r"tree01-sort: cannot load the module .*junk\.fas: it is not a shared object\n",
             b""),
            ("module missing", [good], {"TREE01_FAS": os.path.join(work.path, "gone.fas")},
             2, r"tree01-sort: .*gone\.fas.*\n", b""),
            ("error during load, report on one line", [good], {"TREE01_FAS": failing}, 2,
             r"tree01-sort: boom on two lines\n", b""),
            ("stack overflow during load", [good], {"TREE01_FAS": recursing}, 2,
             r"tree01-sort: .*(stack|STACK).*\n", b""),
            ("heap limit reached", [], {"input": huge_line, "TREE01_HEAP_SIZE": "24M"}, 2,
             r"tree01-sort: memory exhausted\n", b""),
            ("malformed heap limit", [good], {"TREE01_HEAP_SIZE": "lots"}, 2,
             r"tree01-sort: invalid TREE01_HEAP_SIZE 'lots'.*\n", b""),
            # Below a few megabytes the runtime could not even boot.
            ("heap limit too small to boot", [good], {"TREE01_HEAP_SIZE": "4M"}, 2,
             r"tree01-sort: invalid TREE01_HEAP_SIZE '4M': .*at least.*\n", b""),
            ("ext:quit keeps its status and the output before it", [],
             {"TREE01_FAS": quitting}, 5, r"", b"partial\n"),
            ("loaded code writing to standard output", [], {"TREE01_FAS": writing}, 0, r"",
             b"abc\nx\ny\npqr\xe9\xe9\n" + b"x" * 70_000 + b"\ny\n"),
            ("a character beyond a byte", [], {"TREE01_FAS": too_wide}, 2,
             re.escape("tree01-sort: cannot write character U+03BB: output is bytes") + r"\n",
             b"ok"),
            ("writing after closing standard output", [], {"TREE01_FAS": after_close}, 2,
             r"tree01-sort: cannot write to .*: it is closed\n", b""),
        ]
        for name, operands, how, status, stderr_pattern, stdout in own:
            env = base_env(TREE01_FAS=how.get("TREE01_FAS", args.fas),
                           TREE01_HEAP_SIZE=how.get("TREE01_HEAP_SIZE"))
            stdout_target = how.get("stdout")
            with open(stdout_target or os.devnull, "wb") as sink:
                result = subprocess.run(
                    [command, *operands], input=how.get("input", b"c\nd\n"),
                    stdout=sink if stdout_target else subprocess.PIPE, stderr=subprocess.PIPE,
                    env=env, timeout=TIMEOUT, preexec_fn=how.get("preexec"))
            got_stdout = result.stdout or b""
            report.check(name, result.returncode == status and got_stdout == stdout
                         and re.fullmatch(stderr_pattern.encode(), result.stderr, re.S)
                         is not None and result.stderr.count(b"\n") <= 1,
                         f"status {result.returncode} (expected {status}), "
                         f"stderr {shorten(result.stderr)}, stdout {shorten(got_stdout)}")

        check_closed_pipe(report, command, work)
        check_informational_options(report, command)
    finally:
        work.close()


def check_unreadable_file(report, command, work):
    prefix = as_other_user()
    if prefix is None:
        report.skip("unreadable FILE", "running as root without setpriv")
        return
    os.chmod(work.path, 0o755)
    secret = work.file(b"hidden\n", name="secret")
    os.chmod(secret, 0)
    probe = run([*prefix, command, "--version"])
    if probe.returncode != 0:
        report.skip("unreadable FILE", "the command is not runnable as another user here")
        return
    oracle = run([*prefix, "sort", "-u", secret])
    result = run([*prefix, command, secret])
    expected = expected_like_sort(oracle)
    report.check("unreadable FILE", result.returncode == 2 and result.stderr == expected
                 and b"Permission denied" in result.stderr and result.stdout == b"",
                 f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                 f"expected {shorten(expected)}")


def check_closed_pipe(report, command, work):
    """A reader that goes away early: quiet death by SIGPIPE, or, when SIGPIPE is ignored,
    the write failure sort reports too. The output is far bigger than a pipe holds."""
    lines = [b"line %08d of a closed pipe\n" % i for i in range(40_000)]
    # Shuffled, so that the check does not hang on how the set copes with sorted input.
    random.Random(1).shuffle(lines)
    data = work.file(b"".join(lines))
    for name, ignore, status, message in (
            ("reader closes the pipe", False, -signal.SIGPIPE, b""),
            ("reader closes the pipe, SIGPIPE ignored", True, 2,
             b"tree01-sort: write failed: 'standard output': Broken pipe\n")):
        def preexec(ignore=ignore):
            if ignore:
                signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        child = subprocess.Popen([command, data], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, preexec_fn=preexec)
        first = child.stdout.readline()
        child.stdout.close()
        stderr = child.stderr.read()
        child.wait(timeout=TIMEOUT)
        report.check(name, child.returncode == status and stderr == message
                     and first == b"line 00000000 of a closed pipe\n",
                     f"status {child.returncode} (expected {status}), stderr {shorten(stderr)}")


def check_informational_options(report, command):
    result = run([command, "--help"])
    report.check("--help", result.returncode == 0 and result.stderr == b""
                 and result.stdout.startswith(b"Usage: tree01-sort [OPTION]... [FILE]...\n"),
                 f"status {result.returncode}, stdout {shorten(result.stdout)}")
    result = run([command, "--version"])
    report.check("--version", result.returncode == 0 and result.stderr == b""
                 and re.fullmatch(rb"tree01-sort \d+\.\d+\.\d+\n", result.stdout) is not None,
                 f"status {result.returncode}, stdout {shorten(result.stdout)}")


def expect_sorted(report, name, argv, env):
    result = run(argv, input_bytes=b"b\na\nb\n", env=env)
    report.check(name, result.returncode == 0 and result.stdout == b"a\nb\n",
                 f"status {result.returncode}, stderr {shorten(result.stderr)}")


def group_locate(args, report):
    """The command finds its module without TREE01_FAS: in the build tree, through a
    symbolic link, and installed under a prefix, even after the prefix is moved."""
    work = Workspace()
    try:
        env = base_env()
        expect_sorted(report, "build tree", [args.command], env)
        link = os.path.join(work.path, "linked-tree01-sort")
        os.symlink(os.path.abspath(args.command), link)
        expect_sorted(report, "symbolic link to the build tree's command", [link], env)

        # Staged under DESTDIR, as the install also links the Lisp library into the
        # runtime's own directory, outside the prefix.
        stage = os.path.join(work.path, "stage")
        install = run(["cmake", "--install", args.build_dir, "--prefix", "/tree01-e2e"],
                      env=base_env(DESTDIR=stage))
        report.check("cmake --install", install.returncode == 0, shorten(install.stderr))
        prefix = os.path.join(stage, "tree01-e2e")
        installed = [os.path.join(root, name) for root, _, names in os.walk(prefix)
                     for name in names if name == "tree01-sort"]
        report.check("command installed once", len(installed) == 1, repr(installed))
        if len(installed) != 1:
            return
        expect_sorted(report, "installed command", installed, env)
        moved = os.path.join(work.path, "moved")
        os.rename(prefix, moved)
        moved_command = installed[0].replace(prefix, moved, 1)
        expect_sorted(report, "installed command after moving the prefix", [moved_command], env)

        alone = os.path.join(work.path, "alone")
        os.mkdir(alone)
        shutil.copy(moved_command, alone)
        result = run([os.path.join(alone, "tree01-sort")], input_bytes=b"a\n", env=env)
        report.check("no module to be found", result.returncode == 2 and result.stdout == b""
                     and result.stderr.startswith(b"tree01-sort: cannot find tree01.fas")
                     and result.stderr.count(b"\n") == 1,
                     f"status {result.returncode}, stderr {shorten(result.stderr)}")
        expect_sorted(report, "TREE01_FAS points the lone command at a module",
                      [os.path.join(alone, "tree01-sort")],
                      base_env(TREE01_FAS=os.path.abspath(args.fas)))
    finally:
        work.close()


def group_long_line(args, report):
    """A 100 MB line among short ones, in every way of giving input."""
    work = Workspace()
    try:
        data = b"m\n" + b"L" * 100_000_000 + b"\na\n" + b"L" * 99_999_999 + b"\nm"
        check_single_input(report, args.command, "100 MB line", data, work)
    finally:
        work.close()


def collections_and_outcome(command, data, limit_mib):
    """Runs the command under a heap limit with the collector's statistics on; returns the
    status, the number of collections, the output and the last line of standard error."""
    env = base_env(TREE01_FAS=MODULE_ENV["TREE01_FAS"], TREE01_HEAP_SIZE=f"{limit_mib}M",
                   GC_PRINT_STATS="1")
    result = subprocess.run([command], input=data, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, timeout=TIMEOUT)
    lines = result.stderr.strip().split(b"\n")
    return (result.returncode, sum(line.startswith(b"GC #") for line in lines), result.stdout,
            lines[-1] if lines else b"")


def group_heap_limit(args, report):
    """Many repeated lines after a set that nearly fills the heap: every collection frees only
    the few repeats read since the last one. Near the limit the command must stop with
    "memory exhausted" instead of collecting hundreds of times; with room to spare it must
    not stop at all. How much a line costs depends on the module, so the limit at which the
    distinct lines alone just fit is found first."""
    rng = random.Random(6)
    distinct = [b"%024x" % rng.getrandbits(96) for _ in range(150_000)]
    distinct_input = b"\n".join(distinct) + b"\n"
    repeats = b"\n".join(rng.choice(distinct) for _ in range(3_000_000)) + b"\n"
    expected = b"".join(line + b"\n" for line in sorted(distinct))

    low, high = 16, 1024
    while high - low > 1:
        middle = (low + high) // 2
        if collections_and_outcome(args.command, distinct_input, middle)[0] == 0:
            high = middle
        else:
            low = middle
    if high == 1024:
        report.check("the distinct lines fit in 1 GiB", False, "they never sorted")
        return

    # Without a stop, a heap this full took over 400 collections here; with it, under 10.
    status, collections, output, last = collections_and_outcome(
        args.command, distinct_input + repeats, high)
    outcome_ok = (status == 0 and output == expected) or (
        status == 2 and last == b"tree01-sort: memory exhausted" and output == b"")
    report.check(f"repeats in a nearly full heap ({high}M) stop early", outcome_ok
                 and collections < 200,
                 f"status {status}, {collections} collections, last message {shorten(last)}")

    status, collections, output, last = collections_and_outcome(
        args.command, distinct_input + repeats, 2 * high)
    report.check(f"repeats with room to spare ({2 * high}M) sort", status == 0
                 and output == expected,
                 f"status {status}, {collections} collections, last message {shorten(last)}")


GROUPS = {
    "oracle": group_oracle,
    "ecl-shell": group_ecl_shell,
    "errors": group_errors,
    "locate": group_locate,
    "long-line": group_long_line,
    "heap-limit": group_heap_limit,
}


def group_arguments(description, groups):
    """The arguments every driver of groups takes: the group, the command and its module."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("group", choices=sorted(groups))
    parser.add_argument("--command", required=True)
    parser.add_argument("--fas", required=True)
    parser.add_argument("--ecl", default="ecl")
    parser.add_argument("--build-dir")
    return parser.parse_args()


def run_group(groups, args):
    report = Report()
    groups[args.group](args, report)
    return report.finish()


def main():
    args = group_arguments(__doc__.splitlines()[0], GROUPS)
    global MODULE_ENV
    MODULE_ENV = base_env(TREE01_FAS=os.path.abspath(args.fas))
    return run_group(GROUPS, args)


if __name__ == "__main__":
    sys.exit(main())
