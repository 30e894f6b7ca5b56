#!/usr/bin/env python3
"""End-to-end checks of tree01-sort, and of loading tree01.fas with `ecl --shell`, with
`LC_ALL=C sort -u` as the oracle for output and, where the two should agree, for messages.

Usage: e2e_tree01_sort.py GROUP --command PATH --fas PATH --ecl PATH --build-dir PATH

GROUP is one of: oracle, ecl-shell, errors, locate, long-line, heap-limit. Random inputs come
from a fixed seed, or from E2E_SEED when it is set; each group prints the seed it drew from.
"""

import os
import random
import re
import shutil
import signal
import subprocess
import sys

import e2e_kit
from e2e_inputs import BYTE_CASES, TEXT_CASES, chosen_seed, random_bytes, random_text
from e2e_kit import (TIMEOUT, Workspace, as_nobody, base_env, like_sort_message, module_env,
                     run, runnable_as_nobody, shorten, sort_result, sorted_output)


def check_single_input(report, args, name, data, work):
    """One input given as a FILE operand, through a pipe and by redirect."""
    expected = sorted_output([], data)
    path = work.file(data)
    command, env = args.command, args.module_env
    with open(path, "rb") as redirected:
        results = {
            "as FILE": run([command, path], env=env),
            "through a pipe": run([command], data, env=env),
            "by redirect": run([command], env=env, stdin=redirected),
        }
    for mode, result in results.items():
        ok = result.returncode == 0 and result.stdout == expected and result.stderr == b""
        report.check(f"{name} ({mode})", ok,
                     f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                     f"got {shorten(result.stdout)}, expected {shorten(expected)}")


def group_oracle(args, report):
    work = Workspace()
    command, env = args.command, args.module_env
    try:
        for name, data in TEXT_CASES + BYTE_CASES:
            check_single_input(report, args, name, data, work)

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
            expected = sorted_output(operands, stdin_data)
            result = run([command, *operands], stdin_data, env=env)
            report.check(name, result.returncode == 0 and result.stdout == expected
                         and result.stderr == b"",
                         f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                         f"got {shorten(result.stdout)}, expected {shorten(expected)}")

        seed = chosen_seed()
        rng = random.Random(seed)
        for index in range(24):
            data = random_text(rng) if index % 2 == 0 else random_bytes(rng)
            expected = sorted_output([], data)
            result = run([command], data, env=env)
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
            expected = sorted_output([], data)
            with open(work.file(data), "rb") as redirected:
                result = run([args.ecl, "--norc", "--shell", args.fas], env=args.module_env,
                             stdin=redirected)
            report.check(f"ecl --shell: {name}",
                         result.returncode == 0 and result.stdout == expected,
                         f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                         f"got {shorten(result.stdout)}, expected {shorten(expected)}")
    finally:
        work.close()


def close_stdout():
    os.close(1)


def close_stdin():
    os.close(0)


# Code given as the module by the failures below, by file name.
LOADED_CODE = {
    "junk.fas": b"not a compiled module\n",
    "boom.lsp": b'(error "boom~%on two lines")\n',
    "deep.lsp": b"(defun deep (n) (1+ (deep n)))\n(deep 0)\n",
    "quit.lsp": b'(write-line "partial")\n(ext:quit 5)\n',
    # Standard output as loaded code sees it: columns for fresh-line and ~&, sequences,
    # strings of full characters, and what it refuses.
    "writing.lsp": b'(write-string "abc") (fresh-line) (fresh-line)\n'
                   b'(format t "x~&y~%")\n'
                   b'(write-sequence (list #\\p #\\q) *standard-output*)\n'
                   b'(write-sequence (vector #\\r) *standard-output*)\n'
                   b'(write-line (make-string 2 :initial-element (code-char 233)))\n'
                   b'(write-string (make-string 70000 :initial-element #\\x))\n'
                   b'(fresh-line) (write-string "y") (finish-output) (fresh-line)\n'
                   b'(finish-output)\n',
    "wide.lsp": b'(write-string "ok")\n(write-char (code-char 955))\n',
    "closed.lsp": b'(close *standard-output*)\n(write-line "late")\n',
    # A handler for error around a read that fails: what it is handed, then the same
    # condition signalled on.
    "handler.lsp": b'(handler-case (read-line)\n'
                   b'  (error (c)\n'
                   b'    (format t "~S ~S ~S ~S ~S~%" (type-of c) (and (typep c (quote error)) t)\n'
                   b'            (tree01-sort::command-failure-error-number c)\n'
                   b'            (tree01-sort::command-failure-exit-status c)\n'
                   b'            (and (typep (tree01-sort::command-failure-name c)\n'
                   b'                        (quote si:foreign-data)) t))\n'
                   b'    (write-line (princ-to-string c))\n'
                   b'    (error c)))\n',
}

# Stands for the expectation of a failure the command and sort meet alike: sort's status 2
# and its message, with the program's name changed.
LIKE_SORT = "like sort"


def error_cases(work):
    """(name, operands, how, expected): `how` may give the input ("input", None for none),
    a file to open as standard input ("stdin", with "flags"), a preexec, a file as standard
    output ("stdout") and changes to the environment ("env"); `expected` is LIKE_SORT or
    (status, pattern of standard error, standard output)."""
    good = work.file(b"b\na\n")
    directory = os.path.join(work.path, "a directory")
    os.mkdir(directory)
    write_only = work.file(b"")
    code = {name: work.file(text, name=name) for name, text in LOADED_CODE.items()}
    # One line bigger than the whole heap fails at once; many small lines would reach the
    # limit only after the collector has thrashed near it for a long time.
    huge_line = b"a\n" + b"x" * 50_000_000 + b"\n"
    # A FILE whose read fails, named with two blanks in a row, which a message must keep.
    spaced = os.path.join(work.path, "mem  link")
    os.symlink("/proc/self/mem", spaced)
    spaced_failure = f"tree01-sort: read failed: '{spaced}': Input/output error"
    write_failed = "tree01-sort: write failed: 'standard output': "
    no_space = re.escape(write_failed + "No space left on device") + r"\n"
    return [
        ("missing FILE", [os.path.join(work.path, "missing")], {}, LIKE_SORT),
        ("missing FILE after a good one", [good, os.path.join(work.path, "nope")], {},
         LIKE_SORT),
        ("missing FILE with an apostrophe", [os.path.join(work.path, "it's")], {}, LIKE_SORT),
        ("missing FILE with a newline", [os.path.join(work.path, "a\nb")], {}, LIKE_SORT),
        ("FILE is a directory", [good, directory], {}, LIKE_SORT),
        ("standard input is a directory", [], {"stdin": directory}, LIKE_SORT),
        ("read fails on standard input", [], {"stdin": write_only, "flags": os.O_WRONLY},
         LIKE_SORT),
        ("read fails on a FILE", ["/proc/self/mem"], {}, LIKE_SORT),
        ("read fails on a FILE named with two blanks in a row", [spaced], {}, LIKE_SORT),
        ("standard input closed", [], {"preexec": close_stdin, "input": None}, LIKE_SORT),
        ("unknown long option", ["--bogus"], {}, LIKE_SORT),
        ("unknown short option", ["-q", good], {}, LIKE_SORT),
        # Failures sort words differently or cannot have: the command's own messages.
        ("output to a full device", [good], {"stdout": "/dev/full"}, (2, no_space, b"")),
        ("standard output closed", [good], {"preexec": close_stdout},
         (2, re.escape(write_failed + "Bad file descriptor") + r"\n", b"")),
        ("standard output closed, nothing to write", [],
         {"preexec": close_stdout, "input": b""}, (0, r"", b"")),
        ("--help to a full device", ["--help"], {"stdout": "/dev/full"}, (2, no_space, b"")),
        ("module is not a fasl", [good], {"env": {"TREE01_FAS": code["junk.fas"]}},
         (2, r"tree01-sort: cannot load the module .*junk\.fas: it is not a shared object\n",
          b"")),
        ("module missing", [good],
         {"env": {"TREE01_FAS": os.path.join(work.path, "gone.fas")}},
         (2, r"tree01-sort: .*gone\.fas.*\n", b"")),
        ("error during load, report on one line", [good],
         {"env": {"TREE01_FAS": code["boom.lsp"]}}, (2, r"tree01-sort: boom on two lines\n", b"")),
        ("stack overflow during load", [good], {"env": {"TREE01_FAS": code["deep.lsp"]}},
         (2, r"tree01-sort: .*(stack|STACK).*\n", b"")),
        ("heap limit reached", [], {"input": huge_line, "env": {"TREE01_HEAP_SIZE": "24M"}},
         (2, r"tree01-sort: memory exhausted\n", b"")),
        ("malformed heap limit", [good], {"env": {"TREE01_HEAP_SIZE": "lots"}},
         (2, r"tree01-sort: invalid TREE01_HEAP_SIZE 'lots'.*\n", b"")),
        # Below a few megabytes the runtime could not even boot.
        ("heap limit too small to boot", [good], {"env": {"TREE01_HEAP_SIZE": "4M"}},
         (2, r"tree01-sort: invalid TREE01_HEAP_SIZE '4M': .*at least.*\n", b"")),
        ("ext:quit keeps its status and the output before it", [],
         {"env": {"TREE01_FAS": code["quit.lsp"]}}, (5, r"", b"partial\n")),
        ("loaded code writing to standard output", [],
         {"env": {"TREE01_FAS": code["writing.lsp"]}},
         (0, r"", b"abc\nx\ny\npqr\xe9\xe9\n" + b"x" * 70_000 + b"\ny\n")),
        ("a character beyond a byte", [], {"env": {"TREE01_FAS": code["wide.lsp"]}},
         (2, re.escape("tree01-sort: cannot write character U+03BB: output is bytes") + r"\n",
          b"ok")),
        ("the loaded code's handler for error sees the command's failure, which ends the run",
         [spaced], {"env": {"TREE01_FAS": code["handler.lsp"]}},
         (2, re.escape(spaced_failure) + r"\n",
          b"TREE01-SORT::COMMAND-FAILURE T 5 2 T\n"
          + spaced_failure.removeprefix("tree01-sort: ").encode() + b"\n")),
        ("writing after closing standard output", [],
         {"env": {"TREE01_FAS": code["closed.lsp"]}},
         (2, r"tree01-sort: cannot write to .*: it is closed\n", b"")),
    ]


def run_case(program, operands, how, env):
    """Runs program on operands as `how` (see error_cases) sets it up."""
    env = env | how.get("env", {})
    argv = [program, *operands]
    preexec = how.get("preexec")
    if "stdin" in how:
        fd = os.open(how["stdin"], how.get("flags", os.O_RDONLY))
        try:
            return run(argv, env=env, stdin=fd, preexec=preexec)
        finally:
            os.close(fd)
    target = how.get("stdout")
    with open(target or os.devnull, "wb") as sink:
        return run(argv, how.get("input", b"c\nd\n"), env=env, preexec=preexec,
                   stdout=sink if target else subprocess.PIPE)


def check_error_case(report, args, name, operands, how, expected):
    result = run_case(args.command, operands, how, args.module_env)
    stdout = result.stdout or b""
    if expected == LIKE_SORT:
        oracle = run_case("sort", operands, how, args.module_env)
        message = like_sort_message(oracle.stderr)
        report.check(name, result.returncode == 2 and oracle.returncode == 2
                     and result.stderr == message and stdout == b"",
                     f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                     f"expected {shorten(message)}, stdout {shorten(stdout)}")
        return
    status, stderr_pattern, wanted_stdout = expected
    report.check(name, result.returncode == status and stdout == wanted_stdout
                 and re.fullmatch(stderr_pattern.encode(), result.stderr, re.S) is not None
                 and result.stderr.count(b"\n") <= 1,
                 f"status {result.returncode} (expected {status}), "
                 f"stderr {shorten(result.stderr)}, stdout {shorten(stdout)}")


def group_errors(args, report):
    work = Workspace()
    try:
        for case in error_cases(work):
            check_error_case(report, args, *case)
        check_unreadable_file(report, args, work)
        check_closed_pipe(report, args, work)
        check_informational_options(report, args)
    finally:
        work.close()


def check_unreadable_file(report, args, work):
    os.chmod(work.path, 0o755)
    secret = work.file(b"hidden\n", name="secret")
    os.chmod(secret, 0)
    if not runnable_as_nobody([args.command, "--version"], args.module_env):
        report.skip("unreadable FILE", "the command is not runnable as another user here")
        return
    oracle = sort_result([secret], preexec=as_nobody())
    result = run([args.command, secret], env=args.module_env, preexec=as_nobody())
    expected = like_sort_message(oracle.stderr)
    report.check("unreadable FILE", result.returncode == 2 and result.stderr == expected
                 and b"Permission denied" in result.stderr and result.stdout == b"",
                 f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                 f"expected {shorten(expected)}")


def check_closed_pipe(report, args, work):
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
        child = subprocess.Popen([args.command, data], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=args.module_env,
                                 preexec_fn=preexec)
        first = child.stdout.readline()
        child.stdout.close()
        stderr = child.stderr.read()
        child.wait(timeout=TIMEOUT)
        report.check(name, child.returncode == status and stderr == message
                     and first == b"line 00000000 of a closed pipe\n",
                     f"status {child.returncode} (expected {status}), stderr {shorten(stderr)}")


def check_informational_options(report, args):
    result = run([args.command, "--help"], env=args.module_env)
    report.check("--help", result.returncode == 0 and result.stderr == b""
                 and result.stdout.startswith(b"Usage: tree01-sort [OPTION]... [FILE]...\n"),
                 f"status {result.returncode}, stdout {shorten(result.stdout)}")
    result = run([args.command, "--version"], env=args.module_env)
    report.check("--version", result.returncode == 0 and result.stderr == b""
                 and re.fullmatch(rb"tree01-sort \d+\.\d+\.\d+\n", result.stdout) is not None,
                 f"status {result.returncode}, stdout {shorten(result.stdout)}")


def expect_sorted(report, name, argv, env):
    result = run(argv, b"b\na\nb\n", env=env)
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
        os.symlink(args.command, link)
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
        result = run([os.path.join(alone, "tree01-sort")], b"a\n", env=env)
        report.check("no module to be found", result.returncode == 2 and result.stdout == b""
                     and result.stderr.startswith(b"tree01-sort: cannot find tree01.fas")
                     and result.stderr.count(b"\n") == 1,
                     f"status {result.returncode}, stderr {shorten(result.stderr)}")
        expect_sorted(report, "TREE01_FAS points the lone command at a module",
                      [os.path.join(alone, "tree01-sort")],
                      args.module_env)
    finally:
        work.close()


def group_long_line(args, report):
    """A 100 MB line among short ones, in every way of giving input."""
    work = Workspace()
    try:
        data = b"m\n" + b"L" * 100_000_000 + b"\na\n" + b"L" * 99_999_999 + b"\nm"
        check_single_input(report, args, "100 MB line", data, work)
    finally:
        work.close()


def collections_and_outcome(args, data, limit_mib):
    """Runs the command under a heap limit with the collector's statistics on; returns the
    status, the number of collections, the output and the last line of standard error."""
    env = module_env(args.fas, TREE01_HEAP_SIZE=f"{limit_mib}M", GC_PRINT_STATS="1")
    result = run([args.command], data, env=env)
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
        if collections_and_outcome(args, distinct_input, middle)[0] == 0:
            high = middle
        else:
            low = middle
    if high == 1024:
        report.check("the distinct lines fit in 1 GiB", False, "they never sorted")
        return

    # Without a stop, a heap this full took over 400 collections here; with it, under 10.
    status, collections, output, last = collections_and_outcome(
        args, distinct_input + repeats, high)
    outcome_ok = (status == 0 and output == expected) or (
        status == 2 and last == b"tree01-sort: memory exhausted" and output == b"")
    report.check(f"repeats in a nearly full heap ({high}M) stop early", outcome_ok
                 and collections < 200,
                 f"status {status}, {collections} collections, last message {shorten(last)}")

    status, collections, output, last = collections_and_outcome(
        args, distinct_input + repeats, 2 * high)
    report.check(f"repeats with room to spare ({2 * high}M) sort", status == 0
                 and output == expected,
                 f"status {status}, {collections} collections, last message {shorten(last)}")


if __name__ == "__main__":
    sys.exit(e2e_kit.main(__doc__, e2e_kit.groups_in(globals())))
