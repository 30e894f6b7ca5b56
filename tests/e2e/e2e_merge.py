#!/usr/bin/env python3
"""End-to-end checks of tree01-sort -m (--merge) on inputs that are each already sorted, with
`LC_ALL=C sort -m -u` as the oracle.

Usage: e2e_merge.py GROUP --command PATH --fas PATH

GROUP is one of: merge (outputs against the oracle), output (-o, onto an input too, and -z),
errors.
"""

import os
import random
import re
import resource
import sys
import tempfile

import e2e_kit
from e2e_inputs import BYTE_CASES, TEXT_CASES, chosen_seed, random_bytes
from e2e_kit import Workspace, run, shorten, sort_result, sorted_output, with_limit


def sorted_bytes(data, unique=True):
    """`data`'s lines in byte order, as a sorted input to merge."""
    return sorted_output([], data, unique)


def merge_cases(rng):
    """(name, sorted inputs, extra options, standard input)."""
    byte_inputs = [sorted_bytes(data) for _, data in BYTE_CASES + TEXT_CASES]
    randoms = [sorted_bytes(random_bytes(rng)) for _ in range(5)]
    many = [sorted_bytes(random_bytes(rng)) for _ in range(40)]
    return [
        ("no input but an empty one", [b""], [], b""),
        ("one input", [b"a\nb\nc\n"], [], b""),
        ("repeats across inputs", [b"a\nc\ne\n", b"a\nb\nc\n", b"c\nd\n"], [], b""),
        ("repeats within an input", [sorted_bytes(b"b\na\nb\nb\n\n\n", unique=False),
                                     b"a\nb\n"], [], b""),
        ("last lines without newline", [b"a\nc", b"b\nc", b"d"], [], b""),
        ("empty inputs among others", [b"", b"b\n", b"", b"a\n"], [], b""),
        ("NUL, CR, high and long lines", byte_inputs, [], b""),
        ("random bytes", randoms, [], b""),
        ("more inputs than one merge takes", many, [], b""),
        ("groups of two through temporary files", many, ["--batch-size", "2"], b""),
        ("standard input among files", randoms[:2] + ["-"], [], randoms[2]),
        ("standard input only", [], [], randoms[3]),
    ]


def group_merge(args, report):
    rng = random.Random(chosen_seed())
    work = Workspace()
    temporary = tempfile.mkdtemp(prefix="tree01-e2e-merge-tmp-")
    try:
        for name, inputs, options, stdin_data in merge_cases(rng):
            paths = [data if data == "-" else work.file(data) for data in inputs]
            expected = sort_result(["-m", *paths], stdin_data).stdout
            for spelling in ("-m", "--merge"):
                result = run([args.command, spelling, "-T", temporary, *options, *paths],
                             stdin_data, env=args.module_env)
                ok = (result.returncode == 0 and result.stdout == expected and
                      result.stderr == b"")
                report.check(f"{name} ({spelling})", ok,
                             f"status {result.returncode}, stderr {shorten(result.stderr)}, "
                             f"got {shorten(result.stdout)}, expected {shorten(expected)}")
            kept = all(path == "-" or os.path.exists(path) for path in paths)
            report.check(f"{name}: inputs kept, no temporary file left",
                         kept and os.listdir(temporary) == [], f"{os.listdir(temporary)}")
    finally:
        work.close()
        os.rmdir(temporary)


def group_output(args, report):
    """-o FILE where FILE is also an input: the merge must read that input as it was, as sort
    does, although its output starts before the inputs are read to their ends; and -z."""
    work = Workspace()
    temporary = tempfile.mkdtemp(prefix="tree01-e2e-merge-tmp-")
    try:
        # Far more than the merge reads of an input, or writes, at once.
        first = b"".join(b"%08d\n" % i for i in range(0, 400_000, 2))
        second = b"".join(b"%08d\n" % i for i in range(1, 400_000, 6))
        cases = [
            # (name, the files' contents, the inputs as indices into them, which file is the
            # output (None: a new one), options)
            ("-o onto the first input", [first, second], [0, 1], 0, []),
            ("-o onto the last input", [second, first], [0, 1], 1, []),
            ("-o onto an input named twice", [first, second], [0, 1, 0], 0, []),
            ("-o to a new file", [first, second], [0, 1], None, []),
            ("-z", [b"a\0c\nx\0", b"b\0c\nx"], [0, 1], None, ["-z"]),
        ]
        for name, contents, order, output_index, options in cases:
            outcomes = []
            for program in ("sort", "tree01-sort"):
                files = [work.file(data) for data in contents]
                paths = [files[i] for i in order]
                output = files[output_index] if output_index is not None else \
                    os.path.join(work.path, f"out-{program}-{len(outcomes)}")
                if program == "sort":
                    result = sort_result(["-m", *options, "-o", output, *paths], b"")
                else:
                    result = run([args.command, "-m", *options, "-T", temporary, "-o", output,
                                  *paths], b"", env=args.module_env)
                with open(output, "rb") as written:
                    outcomes.append((result.returncode, result.stdout, written.read()))
            report.check(name, outcomes[0] == outcomes[1] and outcomes[0][0] == 0 and
                         os.listdir(temporary) == [],
                         f"sort {shorten(repr(outcomes[0]).encode())}, "
                         f"tree01-sort {shorten(repr(outcomes[1]).encode())}")
    finally:
        work.close()
        os.rmdir(temporary)


def group_errors(args, report):
    work = Workspace()
    try:
        good = work.file(b"a\nb\n")
        missing = os.path.join(work.path, "missing")
        cases = [
            ("missing input", [good, missing], f"cannot read: {missing}: No such file"),
            ("directory input", [good, work.path], f"read failed: {work.path}: Is a directory"),
            ("bad batch size", ["--batch-size", "1", good], "invalid --batch-size argument"),
        ]
        for name, argv, message in cases:
            result = run([args.command, "-m", *argv], b"", env=args.module_env)
            lines = result.stderr.decode(errors="replace").splitlines()
            ok = (result.returncode == 2 and result.stdout == b"" and lines and
                  message in lines[0])
            report.check(name, ok, f"status {result.returncode}, stdout "
                         f"{shorten(result.stdout)}, stderr {shorten(result.stderr)}")

        # Too few descriptors to merge two inputs beside the output: the message names an
        # input that could not be opened, as sort's does, never the merge's temporary file.
        inputs = [work.file(b"line %d\n" % i) for i in range(200)]
        temporary = os.path.join(work.path, "tmp")
        os.mkdir(temporary)
        for limit in (4, 5):
            for options in ([], ["-o", os.path.join(work.path, "out")]):
                name = f"200 inputs, {limit} descriptors {' '.join(options)}"
                argv = ["-m", *options, "-T", temporary, *inputs]
                ours = run([args.command, *argv], b"", env=args.module_env,
                           preexec=with_limit(resource.RLIMIT_NOFILE, limit))
                theirs = sort_result(argv, preexec=with_limit(resource.RLIMIT_NOFILE, limit))
                named = re.fullmatch(rb"tree01-sort: open failed: (.*): Too many open files\n",
                                     ours.stderr)
                report.check(name, ours.returncode == theirs.returncode == 2 and
                             ours.stdout == b"" and named is not None and
                             named.group(1).decode() in inputs and
                             b"open failed: " in theirs.stderr and
                             os.listdir(temporary) == [],
                             f"status {ours.returncode}, stderr {shorten(ours.stderr)}, "
                             f"sort {shorten(theirs.stderr)}, left {os.listdir(temporary)}")
    finally:
        work.close()


if __name__ == "__main__":
    sys.exit(e2e_kit.main(__doc__, e2e_kit.groups_in(globals())))
