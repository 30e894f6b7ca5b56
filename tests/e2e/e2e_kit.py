"""What every end-to-end driver shares: the report of its checks, a scratch workspace, the
environment the command runs in, one way to run a program under a time bound, one way to
drop to an unprivileged user, the `LC_ALL=C sort` oracle, and the command line of a driver
of groups.

A driver defines each group GROUP as a function group_GROUP (dashes in the name become
underscores) and ends with `sys.exit(e2e_kit.main(__doc__, e2e_kit.groups_in(globals())))`.
Each group is called as group(args, report); args.module_env is the environment that names
the module given by --fas, built once and handed to the group, never kept in a global, so
that no driver changes what another runs with.
"""

import argparse
import os
import re
import resource
import shutil
import subprocess
import tempfile

# How long one run may take unless its caller bounds it otherwise.
TIMEOUT = 120
NOBODY = 65534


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


class Workspace:
    """A scratch directory for input files, removed at the end."""

    def __init__(self, prefix="tree01-e2e-"):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.count = 0

    def file(self, data, name=None):
        self.count += 1
        path = os.path.join(self.path, name or f"input{self.count}")
        with open(path, "wb") as out:
            out.write(data)
        return path

    def fresh(self, name):
        """A path inside the workspace that nothing uses yet."""
        self.count += 1
        return os.path.join(self.path, f"{name}{self.count}")

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def base_env(**changes):
    """The environment the checks run in: C locale, and no module or heap override unless
    one is asked for. A change to None removes the variable."""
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


def module_env(fas, **changes):
    """base_env with the built module named explicitly."""
    return base_env(**({"TREE01_FAS": os.path.abspath(fas)} | changes))


def run(argv, data=None, *, env=None, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        preexec=None, cwd=None, timeout=TIMEOUT):
    """Runs argv to its end with `data` as its standard input (else `stdin`). A run that
    outlives `timeout` is killed and comes back with returncode None and what it wrote, so
    that a hang fails its check instead of stopping the group."""
    try:
        return subprocess.run(argv, input=data, stdin=None if data is not None else stdin,
                              stdout=stdout, stderr=subprocess.PIPE,
                              env=base_env() if env is None else env, timeout=timeout,
                              preexec_fn=preexec, cwd=cwd)
    except subprocess.TimeoutExpired as expired:
        return subprocess.CompletedProcess(argv, None, expired.stdout or b"",
                                           expired.stderr or b"")


def outcome(result):
    return (result.returncode, result.stdout, result.stderr)


def with_limit(which, soft, hard=None):
    """A preexec that lowers one resource limit."""
    def preexec():
        resource.setrlimit(which, (soft, soft if hard is None else hard))
    return preexec


def as_nobody(then=None):
    """A preexec that drops to the unprivileged user when root, whom file modes and the
    process limit do not bind, and then runs `then`."""
    def preexec():
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
        if then is not None:
            then()
    return preexec


def runnable_as_nobody(argv, env):
    """Whether argv succeeds as the unprivileged user: the build tree may lie where that user
    cannot reach it."""
    try:
        return run(argv, env=env, preexec=as_nobody()).returncode == 0
    except PermissionError:
        return False


def sort_result(argv=(), data=b"", unique=True, **options):
    """`LC_ALL=C sort -u` (or without -u) on argv, run as `run` runs anything."""
    return run(["sort", *(["-u"] if unique else []), *argv], data, env=base_env(), **options)


def sorted_output(argv=(), data=b"", unique=True):
    """What sort writes for an input it must accept."""
    result = sort_result(argv, data, unique)
    assert result.returncode == 0, result.stderr
    return result.stdout


def like_sort_message(stderr):
    """sort's message with the program's name changed: the wording the command promises."""
    return (re.sub(rb"(?m)^sort: ", b"tree01-sort: ", stderr)
            .replace(b"'sort --help'", b"'tree01-sort --help'"))


def strace_usable():
    """Why faults cannot be injected into the command here, or None."""
    if shutil.which("strace") is None:
        return "no strace"
    probe = subprocess.run(["strace", "-f", "-o", "/dev/null", "true"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
    return None if probe.returncode == 0 else "strace cannot trace here"


def groups_in(namespace):
    """The groups a driver defines, by the names its command line takes."""
    return {name[len("group_"):].replace("_", "-"): value for name, value in namespace.items()
            if name.startswith("group_") and callable(value)}


def module_arguments(parser):
    """The arguments of a driver of the command and its module."""
    parser.add_argument("--fas", required=True)
    parser.add_argument("--ecl", default="ecl")
    parser.add_argument("--build-dir")


def main(doc, groups, add_arguments=module_arguments):
    """Runs the group the command line names and returns the driver's exit status."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("group", choices=sorted(groups))
    parser.add_argument("--command", required=True)
    add_arguments(parser)
    args = parser.parse_args()
    args.command = os.path.abspath(args.command)
    if getattr(args, "fas", None):
        args.fas = os.path.abspath(args.fas)
        args.module_env = module_env(args.fas)
    report = Report()
    groups[args.group](args, report)
    return report.finish()
