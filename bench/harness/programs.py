"""The programs the line-sorting benchmark runs: the routes to our sorter and its peers.

Each program sorts one input file into distinct lines in byte order. `sort` (LC_ALL=C sort -u
with its default threads) is the reference: every other program's output must equal its
output, and every ratio in the report is to its time on the same file in the same run."""

import dataclasses
import functools
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH_DIR = os.path.dirname(HERE)
REPO_DIR = os.path.dirname(BENCH_DIR)
PEERS_DIR = os.path.join(BENCH_DIR, "peers")

DEFAULT_MODULE = os.path.join(REPO_DIR, "build", "tree01.fas")
# Where a build from the top-level directory puts the command, in the order looked at.
COMMAND_CANDIDATES = [
    os.path.join(REPO_DIR, "build", "cli", "tree01-sort"),
    os.path.join(REPO_DIR, "build", "tree01-sort"),
]


# The floor program, built by bench/CMakeLists.txt beside the command.
FLOOR_CANDIDATES = [
    os.path.join(REPO_DIR, "build", "bench", "floor-sort"),
]
FLOOR = "floor"
# The thread count of the floor program's parallel form, as the module's sort splits among
# at most eight.
FLOOR_THREADS = 8


def default_floor():
    for candidate in FLOOR_CANDIDATES:
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def floor_programs(floor):
    """The byte-level lower bound for the command, on eight threads and on one; left out,
    with a note in the report, until it is built."""
    if floor is None or not os.access(floor, os.X_OK):
        return []
    return [
        Program(
            FLOOR,
            f"floor-sort --threads={FLOOR_THREADS} FILE: byte-level radix sort of 16-byte "
            "records, output gathered in parallel (bench/floor/)",
            lambda path: [floor, f"--threads={FLOOR_THREADS}", path],
            False,
        ),
        Program(
            "floor-1",
            "floor-sort --threads=1 FILE",
            lambda path: [floor, "--threads=1", path],
            False,
        ),
    ]


def default_command():
    for candidate in COMMAND_CANDIDATES:
        if os.access(candidate, os.X_OK):
            return candidate
    return COMMAND_CANDIDATES[0]


REFERENCE = "sort"


@dataclasses.dataclass
class Program:
    name: str
    description: str
    # argv for sorting the file at the given path; stdin is that file when reads_stdin.
    command: object
    reads_stdin: bool
    ours: bool = False
    # Variables set for this program only, on top of run_env().
    extra_env: dict = dataclasses.field(default_factory=dict)

    def argv(self, input_path):
        return self.command(input_path)


def run_env(program=None):
    """One environment for every child: the C locale, so that sort orders bytes; and the
    program's own variables, if any."""
    env = dict(os.environ)
    env["LC_ALL"] = "C"
    if program is not None:
        env.update(program.extra_env)
    return env


def ecl_executable():
    found = shutil.which("ecl")
    if not found:
        raise SystemExit("bench: ecl is not on PATH (scripts/install-deps.sh installs it)")
    return found


def ours_programs(route, module, command):
    """Our routes, as chosen by --ours: the tree01-sort command once it is built, the module
    loaded by ecl --shell until then, or both."""
    have_command = command is not None and os.access(command, os.X_OK)
    if route == "auto":
        route = "cli" if have_command else "shell"
    wanted = {"cli", "shell"} if route == "both" else {route}
    programs = []
    if "cli" in wanted:
        if not have_command:
            raise SystemExit(f"bench: no tree01-sort command at {command}")
        programs.append(
            Program("ours-cli", f"{command} FILE", lambda path: [command, path], False, True)
        )
        # The same command held to one thread, beside the floor program's one-thread form.
        programs.append(
            Program(
                "ours-cli-p1",
                f"{command} --parallel=1 FILE",
                lambda path: [command, "--parallel=1", path],
                False,
                True,
            )
        )
        # The same command handing the module each line as a Lisp string, the route before
        # the lines stayed bytes in the command's buffers.
        programs.append(
            Program(
                "ours-cli-strings",
                f"{command} FILE, lines as Lisp strings (TREE01_STRING_LINES=1)",
                lambda path: [command, path],
                False,
                True,
                {"TREE01_STRING_LINES": "1"},
            )
        )
        # The same command with the module built to insert its lines into the set one at a
        # time, the route the bulk sort replaced; built beside tree01.fas.
        by_insertion = os.path.join(os.path.dirname(module), "tree01-by-insertion.fas")
        if os.path.exists(by_insertion):
            programs.append(
                Program(
                    "ours-cli-by-insertion",
                    f"{command} FILE, module inserting line by line (tree01-by-insertion.fas)",
                    lambda path: [command, path],
                    False,
                    True,
                    {"TREE01_FAS": by_insertion},
                )
            )
    if "shell" in wanted:
        if not os.path.exists(module):
            raise SystemExit(f"bench: no module at {module} (build it with cmake first)")
        ecl = ecl_executable()
        programs.append(
            Program(
                "ours-shell",
                "ecl --norc --shell tree01.fas < FILE",
                lambda path: [ecl, "--norc", "--shell", module],
                True,
                True,
            )
        )
    return programs


@functools.cache
def compile_lisp_peer(build_dir):
    """Compiles the Lisp peer with ECL's compiler, once per change of its source; only when
    the peer is selected, so a run without it does not need the compiler."""
    source = os.path.join(PEERS_DIR, "sort_peer.lisp")
    output = os.path.join(build_dir, "peers", "sort_peer.fas")
    if os.path.exists(output) and os.path.getmtime(output) >= os.path.getmtime(source):
        return output
    os.makedirs(os.path.dirname(output), exist_ok=True)
    form = f'(compile-file "{source}" :output-file "{output}")'
    result = subprocess.run(
        [ecl_executable(), "--norc", "--eval", form, "--eval", "(ext:quit 0)"],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        env=run_env(),
    )
    if result.returncode != 0 or not os.path.exists(output):
        sys.stderr.write(result.stdout.decode("latin-1"))
        raise SystemExit("bench: compiling the Lisp peer failed")
    return output


# Other implementations of `sort -u`, from Debian's rust-coreutils and busybox packages
# (scripts/install-deps.sh --bench): run when installed, named in the report when not.
# Each is (binary, description, arguments that print its version first).
OTHER_SORTS = {
    "rust-sort": ("coreutils", "rust-coreutils: LC_ALL=C coreutils sort -u FILE",
                  ["sort", "--version"]),
    "busybox-sort": ("busybox", "LC_ALL=C busybox sort -u FILE", []),
}


def missing_sorts():
    """The other sorts that are not installed here, by name."""
    return [name for name, (binary, _, _) in OTHER_SORTS.items() if not shutil.which(binary)]


def other_sort_programs():
    found = []
    for name, (binary, description, _) in OTHER_SORTS.items():
        path = shutil.which(binary)
        if path:
            found.append(
                Program(name, description, lambda file, path=path: [path, "sort", "-u", file], False)
            )
    return found


def peer_programs(build_dir, floor=None):
    sort = shutil.which("sort")
    python = sys.executable
    python_peer = os.path.join(PEERS_DIR, "sort_peer.py")
    ecl = ecl_executable()
    return [
        Program(REFERENCE, "LC_ALL=C sort -u FILE", lambda path: [sort, "-u", path], False),
        Program(
            "sort-p1",
            "LC_ALL=C sort -u --parallel=1 FILE",
            lambda path: [sort, "-u", "--parallel=1", path],
            False,
        ),
        *floor_programs(floor),
        *other_sort_programs(),
        Program(
            "python",
            "python3: sorted(set(lines)) on bytes",
            lambda path: [python, python_peer],
            True,
        ),
        Program(
            "ecl-lisp",
            "compiled Lisp: read-line, stable-sort string<, drop duplicates",
            lambda path: [ecl, "--norc", "--shell", compile_lisp_peer(build_dir)],
            True,
        ),
    ]


def all_programs(args):
    """The reference first, then our routes, then the other peers, filtered by --programs."""
    peers = peer_programs(args.build_dir, getattr(args, "floor", None))
    programs = [peers[0]] + ours_programs(args.ours, args.module, args.command) + peers[1:]
    if args.programs:
        wanted = set(args.programs) | {REFERENCE}
        unknown = wanted - {p.name for p in programs}
        if unknown:
            raise SystemExit(f"bench: unknown programs: {', '.join(sorted(unknown))}")
        programs = [p for p in programs if p.name in wanted]
    if any(p.name == "ecl-lisp" for p in programs):
        # Compile before the first timed run rather than during it.
        compile_lisp_peer(args.build_dir)
    return programs
