#!/usr/bin/env python3
"""tree01-sort at the limits a user can meet: descriptor limits, named pipes, an endless line,
resource limits at start-up, malformed settings, wrong or unreadable modules and borrowed
signals. Each case is run beside `LC_ALL=C sort -u` under the same conditions where the two
should agree. Every run is bounded in time: a hang is a failure, not a stuck test.

Usage: e2e_limits.py GROUP --command PATH --fas PATH --ecl PATH --build-dir PATH
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

import e2e_kit
from e2e_kit import (Workspace, as_nobody, base_env, like_sort_message, outcome, run,
                     runnable_as_nobody, shorten, sorted_output, strace_usable, with_limit)

# A case that hangs is cut off after this long and fails.
BOUND = 30


def run_bounded(argv, env, **options):
    """Runs argv; returns (status, stdout, stderr), with status None when it had to be killed."""
    return outcome(run(argv, env=env, timeout=BOUND, **options))


def like_sort(report, name, args, operands, preexec=None, stdin_path=None):
    """The command and sort, run alike, must end alike: same status, output and message."""
    def run_one(argv, env):
        if stdin_path is None:
            return run_bounded(argv, env, preexec=preexec)
        with open(stdin_path, "rb") as stdin:
            return run_bounded(argv, env, stdin=stdin, preexec=preexec)
    oracle = run_one(["sort", "-u", *operands], base_env())
    got = run_one([args.command, *operands], args.module_env)
    expected_err = like_sort_message(oracle[2])
    report.check(name, got[0] == oracle[0] and got[1] == oracle[1] and got[2] == expected_err,
                 f"status {got[0]} (sort {oracle[0]}), stderr {shorten(got[2])} "
                 f"(sort {shorten(oracle[2])}), stdout {shorten(got[1])}")


def group_descriptors(args, report):
    """Inputs are opened one at a time, and booting needs no descriptor of its own beyond the
    module's, so the command works wherever sort does."""
    work = Workspace()
    try:
        small = work.file(b"b\na\nb\n")
        many = [work.file(b"line %d\nshared\n" % i) for i in range(300)]
        nofile = resource.RLIMIT_NOFILE
        like_sort(report, "one FILE, 4 descriptors", args, [small],
                  with_limit(nofile, 4))
        like_sort(report, "standard input, 4 descriptors", args, [],
                  with_limit(nofile, 4), stdin_path=small)
        like_sort(report, "300 FILEs, 32 descriptors", args, many,
                  with_limit(nofile, 32))
        like_sort(report, "one FILE 3000 times, 16 descriptors", args, [small] * 3000,
                  with_limit(nofile, 16))
        like_sort(report, "a missing FILE after 300, 32 descriptors", args,
                  many + [os.path.join(work.path, "missing")], with_limit(nofile, 32))
    finally:
        work.close()


def fifo_case(report, name, args, work, fifos, writer_script, operands, expect):
    """Runs the command on named pipes fed by a shell writer; the writer is killed at the end
    wherever it is blocked."""
    for fifo in fifos:
        os.mkfifo(os.path.join(work.path, fifo))
    writer = subprocess.Popen(["sh", "-c", writer_script], cwd=work.path,
                              start_new_session=True)
    try:
        got = run_bounded([args.command, *operands], args.module_env, cwd=work.path)
    finally:
        try:
            os.killpg(writer.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        writer.wait()
    report.check(name, got == expect, f"got {got[0]}, {shorten(got[1])}, {shorten(got[2])}; "
                 f"expected {expect[0]}, {shorten(expect[1])}, {shorten(expect[2])}")


def group_named_pipes(args, report):
    """Named pipes are opened in their turn, after the inputs before them have been read, and
    a missing FILE is reported without waiting for any pipe's writer."""
    work = Workspace()
    try:
        # Far more than a pipe holds, so that the writer cannot get to the second pipe before
        # the first has been read.
        lines = b"".join(b"%d\n" % i for i in range(200_000))
        work.file(lines, name="lines")
        expected = b"".join(line + b"\n" for line in sorted(set(lines.split(b"\n")[:-1]
                                                                 + [b"zz"])))
        fifo_case(report, "a full pipe before a second one", args, work, ["A", "B"],
                  "cat lines > A; printf 'zz\\n' > B", ["A", "B"], (0, expected, b""))
        fifo_case(report, "a pipe without a writer, then a missing FILE", args, work,
                  ["C"], "true", ["C", "missing"],
                  (2, b"", b"tree01-sort: cannot read: missing: No such file or directory\n"))
    finally:
        work.close()


def peak_rss_kib(argv, env, stdin):
    """Runs argv to its end; returns its status, standard error and peak resident size."""
    child = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=env)
    stderr = child.stderr.read()
    child.stderr.close()
    # Reaped here rather than by child.wait(), for the resource usage.
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode, stderr, usage.ru_maxrss


def group_line_budget(args, report):
    """A line without end counts against the heap limit: it fails with "memory exhausted"
    while the process stays near the limit, instead of growing with the input."""
    limit_mib = 32
    env = args.module_env | {"TREE01_HEAP_SIZE": f"{limit_mib}M"}
    _, _, baseline = peak_rss_kib([args.command], env, subprocess.DEVNULL)
    # 512 MiB of zeros: the generator ends of itself, and dies of SIGPIPE when the command
    # stops reading.
    generator = subprocess.Popen(["head", "-c", "512M", "/dev/zero"], stdout=subprocess.PIPE)
    try:
        status, stderr, peak = peak_rss_kib([args.command], env, generator.stdout)
    finally:
        generator.stdout.close()
        generator.kill()
        generator.wait()
    report.check("an endless line under a 32M heap limit",
                 status == 2 and stderr == b"tree01-sort: memory exhausted\n"
                 and peak <= baseline + limit_mib * 1024,
                 f"status {status}, stderr {shorten(stderr)}, peak RSS {peak} KiB "
                 f"(with no input {baseline} KiB)")


def under_address_sanitizer():
    """The sanitized build runs with its runtime preloaded, which reserves far more address
    space than any limit here and needs a bigger stack."""
    return "asan" in os.environ.get("LD_PRELOAD", "")


def check_outcome(report, name, got, status, stdout, stderr_start):
    report.check(name, got[0] == status and got[1] == stdout and got[2].startswith(stderr_start)
                 and got[2].count(b"\n") == (1 if stderr_start else 0),
                 f"status {got[0]} (expected {status}), stderr {shorten(got[2])}, "
                 f"stdout {shorten(got[1])}")


def group_boot_limits(args, report):
    """Under a small address space, stack or process limit the command starts as small as it
    can, and refuses with one line where it cannot start at all."""
    work = Workspace()
    try:
        small = work.file(b"b\na\nb\n")
        # About 75 MB of heap: more than fits in 64 MiB of address space.
        big = work.file(b"".join(b"%040d\n" % (i * 7919 % 300_007) for i in range(300_000)))
        env = args.module_env
        os.chmod(work.path, 0o755)
        os.chmod(small, 0o644)
        MiB = 1 << 20
        if under_address_sanitizer():
            report.skip("address space and stack limits", "the sanitizer runtime needs more")
        else:
            address = resource.RLIMIT_AS
            check_outcome(report, "a FILE in 64 MiB of address space",
                          run_bounded([args.command, small], env,
                                      preexec=with_limit(address, 64 * MiB)), 0, b"a\nb\n", b"")
            with open(small, "rb") as stdin:
                check_outcome(report, "a pipe in 64 MiB of address space",
                              run_bounded([args.command], env, stdin=stdin,
                                          preexec=with_limit(address, 64 * MiB)),
                              0, b"a\nb\n", b"")
            # The memory budget follows the heap the address space leaves room for, so the
            # lines are sorted in runs through temporary files rather than exhausting it.
            check_outcome(report, "more lines than 64 MiB of address space hold",
                          run_bounded([args.command, big], env,
                                      preexec=with_limit(address, 64 * MiB)), 0,
                          sorted_output([big]), b"")
            check_outcome(report, "too little address space to start",
                          run_bounded([args.command, small], env,
                                      preexec=with_limit(address, 24 * MiB)), 2, b"",
                          b"tree01-sort: cannot start: the address space limit (ulimit -v)")
            check_outcome(report, "too small a data segment to start",
                          run_bounded([args.command, small], env,
                                      preexec=with_limit(resource.RLIMIT_DATA, 24 * MiB)), 2,
                          b"", b"tree01-sort: cannot start: the data size limit (ulimit -d)")
            check_outcome(report, "too small a stack to start",
                          run_bounded([args.command, small], env,
                                      preexec=with_limit(resource.RLIMIT_STACK, 80 * 1024)),
                          2, b"", b"tree01-sort: cannot start: the stack limit (ulimit -s)")
        # Root is exempt from the process limit.
        if not runnable_as_nobody([args.command, small], env):
            report.skip("one process allowed", "the command is not runnable as nobody here")
        else:
            check_outcome(report, "one process allowed",
                          run_bounded([args.command, small], env,
                                      preexec=as_nobody(with_limit(resource.RLIMIT_NPROC, 1))),
                          0, b"a\nb\n", b"")
    finally:
        work.close()


def booted(pid):
    """Whether the runtime has installed its thread-interrupt handler (SIGRTMIN+2), which it
    does after the collector has set up its own signals."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("SigCgt:"):
                return int(line.split()[1], 16) >> (signal.SIGRTMIN + 2 - 1) & 1
    return False


def group_signals(args, report):
    """Signals the collector would otherwise borrow keep their default actions: SIGPWR ends
    the process, and so does the soft CPU limit's SIGXCPU, as they end sort."""
    for sig in (signal.SIGPWR, signal.SIGXCPU):
        outcomes = {}
        for program, env in (("sort", base_env()), (args.command, args.module_env)):
            child = subprocess.Popen([program], stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=env)
            try:
                for _ in range(BOUND * 10):
                    if program == "sort" or booted(child.pid):
                        break
                    time.sleep(0.1)
                time.sleep(0.2)
                child.send_signal(sig)
                outcomes[program] = child.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                child.kill()
                outcomes[program] = None
                child.wait()
            finally:
                child.stdin.close()
        report.check(f"{sig.name} while reading", outcomes[args.command] == -sig
                     and outcomes["sort"] == -sig, repr(outcomes))

    # An endless input of one repeated line costs CPU and no memory; the hard limit ends a
    # run that ignores the soft one.
    outcomes = {}
    for program, env in (("sort", base_env()), (args.command, args.module_env)):
        generator = subprocess.Popen(["yes"], stdout=subprocess.PIPE)
        try:
            outcomes[program] = run_bounded(
                [program], env, stdin=generator.stdout,
                preexec=with_limit(resource.RLIMIT_CPU, 1, 4))[0]
        finally:
            generator.stdout.close()
            generator.kill()
            generator.wait()
    report.check("the soft CPU limit", outcomes[args.command] == -signal.SIGXCPU
                 and outcomes["sort"] == -signal.SIGXCPU, repr(outcomes))


def fail_call(argv, env, syscall, pattern, work):
    """Runs argv with the first `syscall` call whose traced line matches `pattern` failing with
    EIO; returns (status, stdout, stderr), or None when no call matches."""
    log = os.path.join(work.path, "trace")
    run(["strace", "-f", "-o", log, "-e", f"trace={syscall}", *argv], env=env,
        stdout=subprocess.DEVNULL, timeout=BOUND)
    position = 0
    with open(log, errors="replace") as trace:
        for line in trace:
            if f" {syscall}(" not in line:
                continue
            position += 1
            if re.search(pattern, line):
                return run_bounded(["strace", "-f", "-o", "/dev/null", "-e", f"trace={syscall}",
                                    "-e", f"inject={syscall}:error=EIO:when={position}", *argv],
                                   env)
    return None


def ecl_namestring(args, pathname_form):
    """The namestring of a pathname as the runtime itself works it out."""
    form = f"(progn (princ (namestring {pathname_form})) (ext:quit 0))"
    return run([args.ecl, "--norc", "--eval", form], timeout=BOUND).stdout.decode()


def check_read_errors(report, args, work, small):
    """A read of the module and a stat of the runtime's own library directory while it boots,
    each failing with EIO: one line naming the failure, status 2."""
    why = strace_usable()
    if why is not None:
        report.skip("EIO reading the module, and while booting", why)
        return
    fas = args.fas
    got = fail_call([args.command, small], args.module_env, "pread64", r'"\\177ELF', work)
    report.check("EIO reading the module", got == (
        2, b"", f"tree01-sort: cannot read the module: {fas}: Input/output error\n".encode()),
        repr(got))
    library = ecl_namestring(args, "(si::get-library-pathname)")
    # The runtime finds the true name of its library directory one component at a time.
    got = fail_call([args.command, small], args.module_env, "newfstatat",
                    re.escape(f'"{library}"') + ".*AT_SYMLINK_NOFOLLOW", work)
    if got is None:
        report.skip("EIO while booting", f"no newfstatat of {library} traced")
        return
    check_outcome(report, "EIO while booting", got, 2, b"", b"tree01-sort: cannot start: ")


def group_module_file(args, report):
    """The module is loaded as the operating system names it, whatever its path holds and
    whatever it is called; a file that is not the module fails with one line."""
    work = Workspace()
    try:
        with open(args.fas, "rb") as module_file:
            module = module_file.read()
        awkward = os.path.join(work.path, "a*b?c\\d [x]")
        os.mkdir(awkward)
        for directory in (awkward, work.path):
            for name in ("tree01.fas", "x.so", "x.FAS", "x"):
                with open(os.path.join(directory, name), "wb") as copy:
                    copy.write(module)
        shutil.copy(args.command, awkward)
        small = work.file(b"b\na\nb\n")
        sorted_small = (0, b"a\nb\n", b"")

        def expect(name, argv, env, outcome, cwd=None):
            got = run_bounded(argv, env, cwd=cwd)
            if isinstance(outcome[2], re.Pattern):
                ok = (got[0], got[1]) == outcome[:2] and outcome[2].fullmatch(got[2])
            else:
                ok = got == outcome
            report.check(name, ok, f"got {got[0]}, {shorten(got[1])}, {shorten(got[2])}")

        expect("the command beside its module in a directory named a*b?c\\d [x]",
               [os.path.join(awkward, "tree01-sort"), small], base_env(), sorted_small)
        expect("a relative TREE01_FAS under such a directory",
               [args.command, small], base_env(TREE01_FAS="tree01.fas"), sorted_small,
               cwd=awkward)
        for directory in (awkward, work.path):
            for name in ("x.so", "x.FAS", "x"):
                path = os.path.join(directory, name)
                expect(f"a module at {path}", [args.command, small],
                       base_env(TREE01_FAS=path), sorted_small)

        one_line = lambda text: re.compile(rb"tree01-sort: " + text + rb"\n")
        truncated = work.file(module[: len(module) // 2], name="truncated.fas")
        wrong = [("an empty file (/dev/null)", "/dev/null",
                  one_line(rb"cannot load the module /dev/null: it is not a shared object")),
                 ("half of the module", truncated,
                  one_line(rb"cannot load the module .*truncated\.fas: it is truncated")),
                 ("a directory", work.path,
                  one_line(rb"cannot load the module .*: it is a directory"))]
        compiler = shutil.which("cc") or shutil.which("gcc")
        if compiler is None:
            report.skip("a shared object with an empty entry point", "no C compiler")
        else:
            source = work.file(b"void init_fas_CODE(void *block) { (void)block; }\n",
                               name="empty.c")
            empty = os.path.join(work.path, "empty.fas")
            compiled = run([compiler, "-shared", "-fPIC", "-o", empty, source])
            assert compiled.returncode == 0, compiled.stderr
            wrong.append(("a shared object with an empty entry point", empty,
                          one_line(rb".*empty\.fas is not the tree01 module: loading it "
                                   rb"defined no pull-data function")))
        # Another fasl of the runtime's own, which loads cleanly and defines other things.
        ecl_library = ecl_namestring(args, '(translate-logical-pathname "SYS:deflate.fas")')
        if os.path.exists(ecl_library):
            wrong.append(("another fasl (ECL's deflate.fas)", ecl_library,
                          one_line(rb".*deflate\.fas is not the tree01 module: .*")))
        else:
            report.skip("another fasl", "ECL's deflate.fas not found")
        for name, path, message in wrong:
            expect(name, [args.command, small], base_env(TREE01_FAS=path), (2, b"", message))
        check_read_errors(report, args, work, small)
    finally:
        work.close()


def group_settings(args, report):
    """Size settings are decimal digits with at most a K, M or G: no sign, no blanks, nothing
    that wraps around or outgrows any heap. The collector's own settings obey the same
    rules and the heap limit; each refusal is one line and status 2."""
    work = Workspace()
    try:
        small = work.file(b"b\na\nb\n")
        invalid = rb"tree01-sort: invalid "
        malformed = rb": expected bytes, or a number with K, M or G\n"
        too_large = rb": at most 262144G\n"
        cases = [
            ({"TREE01_HEAP_SIZE": " -1"}, invalid + rb"TREE01_HEAP_SIZE ' -1'" + malformed),
            ({"TREE01_HEAP_SIZE": "+100M"}, invalid + rb"TREE01_HEAP_SIZE '\+100M'" + malformed),
            ({"TREE01_HEAP_SIZE": " 100M"}, invalid + rb"TREE01_HEAP_SIZE ' 100M'" + malformed),
            ({"TREE01_HEAP_SIZE": "100MB"}, invalid + rb"TREE01_HEAP_SIZE '100MB'" + malformed),
            ({"TREE01_HEAP_SIZE": "18446744073709551615"},
             invalid + rb"TREE01_HEAP_SIZE '18446744073709551615'" + too_large),
            ({"TREE01_HEAP_SIZE": "9223372036854775808"},
             invalid + rb"TREE01_HEAP_SIZE '9223372036854775808'" + too_large),
            ({"TREE01_HEAP_SIZE": "17179869183G"},
             invalid + rb"TREE01_HEAP_SIZE '17179869183G'" + too_large),
            ({"TREE01_HEAP_SIZE": "0"},
             invalid + rb"TREE01_HEAP_SIZE '0': the Lisp heap needs at least 16M\n"),
            ({"GC_INITIAL_HEAP_SIZE": "100G", "TREE01_HEAP_SIZE": "1G"},
             invalid + rb"GC_INITIAL_HEAP_SIZE '100G': more than the heap limit of 1024M\n"),
            ({"GC_INITIAL_HEAP_SIZE": "1G", "TREE01_HEAP_SIZE": "64M"},
             invalid + rb"GC_INITIAL_HEAP_SIZE '1G': more than the heap limit of 64M\n"),
            ({"GC_INITIAL_HEAP_SIZE": "lots"}, invalid + rb"GC_INITIAL_HEAP_SIZE 'lots'"
             + malformed),
            ({"GC_MAXIMUM_HEAP_SIZE": "10M"},
             invalid + rb"GC_MAXIMUM_HEAP_SIZE '10M': the Lisp heap needs at least 16M\n"),
            ({"GC_INITIAL_HEAP_SIZE": "32M", "GC_MAXIMUM_HEAP_SIZE": "20M"},
             invalid + rb"GC_INITIAL_HEAP_SIZE '32M': more than the heap limit of 20M\n"),
        ]
        for changes, message in cases:
            got = run_bounded([args.command, small], args.module_env | changes)
            report.check(f"refused: {changes}", got[0] == 2 and got[1] == b""
                         and re.fullmatch(message, got[2]) is not None,
                         f"status {got[0]}, stderr {shorten(got[2])}")
        for changes in ({"TREE01_HEAP_SIZE": "262144G"}, {"TREE01_HEAP_SIZE": "64m"},
                        {"GC_INITIAL_HEAP_SIZE": "32M", "TREE01_HEAP_SIZE": "64M"}):
            got = run_bounded([args.command, small], args.module_env | changes)
            report.check(f"accepted: {changes}", got == (0, b"a\nb\n", b""),
                         f"status {got[0]}, stderr {shorten(got[2])}")
    finally:
        work.close()


if __name__ == "__main__":
    sys.exit(e2e_kit.main(__doc__, e2e_kit.groups_in(globals())))
