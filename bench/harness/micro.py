"""The micro benchmark of set objects: bench/micro/set_ops.lisp run in ECL with the module
loaded, on keys written here from the seed, turned into nanoseconds per operation, beside an
EQUAL hash table and a red-black tree in compiled Lisp measured in the same run."""

import dataclasses
import os
import random
import statistics
import subprocess

from . import programs as programs_module, shapes

DRIVER = os.path.join(programs_module.BENCH_DIR, "micro", "set_ops.lisp")
# Measurements in the order of the report. The hash table's peer of delete-min is remhash of
# the known minimum.
RANDOM_OPERATIONS = ["loop only", "insert", "lookup", "delete", "delete-min"]
# Ascending keys show how insertion, lookup in order and delete-min cope with ordered input.
ASCENDING_OPERATIONS = ["loop only", "insert", "lookup", "delete-min"]
KEY_KINDS = {
    "random strings": RANDOM_OPERATIONS,
    "random integers": RANDOM_OPERATIONS,
    "random doubles": RANDOM_OPERATIONS,
    "ascending integers": ASCENDING_OPERATIONS,
    "ascending strings": ASCENDING_OPERATIONS,
}


@dataclasses.dataclass
class MicroResult:
    keys: str
    operation: str
    count: int
    set_ns: float = None
    hash_ns: float = None
    set_status: str = "-"
    hash_status: str = "-"
    # Bytes the runtime allocated per operation (median over the runs); None if not reported.
    set_bytes: float = None
    hash_bytes: float = None
    runs: int = 0
    # The red-black tree's row ("loop only" has none).
    tree_ns: float = None
    tree_status: str = "-"
    tree_bytes: float = None


def write_keys(directory, count, seed):
    """Distinct random strings and integers, and one shuffled order of their indices; the set
    must hold every key once, so duplicates are drawn again."""
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(f"tree01-bench:{seed}:micro:{count}")
    strings = list(dict.fromkeys(shapes.random_lines(count, seed)))
    while len(strings) < count:
        more = shapes.random_lines_from(rng, count - len(strings), 32, 48)
        strings = list(dict.fromkeys(strings + more))
    integers = rng.sample(range(1 << 40), count)
    order = list(range(count))
    rng.shuffle(order)
    paths = {}
    for name, lines in (
        ("strings", strings),
        ("integers", [str(i).encode() for i in integers]),
        ("probes", [str(i).encode() for i in order]),
    ):
        paths[name] = os.path.join(directory, f"micro-{name}-{count}-s{seed}.txt")
        with open(paths[name], "wb") as f:
            f.write(b"".join(line + b"\n" for line in lines))
    return paths


def _lisp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def run(args):
    paths = write_keys(os.path.join(args.out, "data"), args.micro_count, args.seed)
    load_module = (
        '(let ((*standard-input* (make-string-input-stream ""))) '
        f"(load {_lisp_string(args.module)}))"
    )
    call = (
        f"(run-micro :strings {_lisp_string(paths['strings'])}"
        f" :integers {_lisp_string(paths['integers'])}"
        f" :probes {_lisp_string(paths['probes'])}"
        f" :budget-seconds {args.micro_budget:g}"
        f" :ascending-count {args.micro_count}"
        f" :runs {getattr(args, 'micro_runs', 1)}"
        f" :work-directory {_lisp_string(os.path.join(os.path.abspath(args.out), 'data') + '/')})"
    )
    argv = [
        programs_module.ecl_executable(),
        "--norc",
        "--eval", load_module,
        "--load", DRIVER,
        "--eval", call,
        "--eval", "(ext:quit 0)",
    ]
    # Every timed loop stops at its budget; the rest is reading keys and building sets.
    limit = (30 * args.micro_budget + 300) * getattr(args, "micro_runs", 1)
    done = subprocess.run(
        argv,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        env=programs_module.run_env(),
        timeout=limit,
    )
    text = done.stdout.decode("latin-1")
    if done.returncode != 0 or "\nerror\t" in "\n" + text:
        raise SystemExit(f"bench: the micro benchmark failed:\n{text[-3000:]}")
    return parse(text, args.micro_count)


def parse(text, count):
    """Rows of the report from the driver's output; a row measured in several runs gets the
    median of its times and of its bytes, and is skipped if any run did not finish."""
    units_per_second = None
    runs = {}
    for line in text.splitlines():
        fields = line.split("\t")
        if fields[0] == "units":
            units_per_second = int(fields[1])
        elif fields[0] == "result":
            keys, operation, subject, _, units, done = fields[1:7]
            bytes_ = int(fields[7]) if len(fields) > 7 else None
            runs.setdefault((keys, operation, subject), []).append((int(units), int(done), bytes_))
    by_row = {}
    for (keys, operation, subject), measured in runs.items():
        row = by_row.setdefault((keys, operation), MicroResult(keys, operation, count))
        row.runs = max(row.runs, len(measured))
        short = [done for _, done, _ in measured if done < count]
        if short:
            value, status = None, f"skipped ({min(short):,} of {count:,} in budget)"
        else:
            units = statistics.median(u for u, _, _ in measured)
            value, status = units * 1e9 / units_per_second / count, ""
        reported = [b for _, _, b in measured if b is not None]
        per_op = statistics.median(reported) / count if reported else None
        if subject == "hash":
            row.hash_ns, row.hash_status, row.hash_bytes = value, status, per_op
        elif subject == "rbtree":
            row.tree_ns, row.tree_status, row.tree_bytes = value, status, per_op
        else:
            row.set_ns, row.set_status, row.set_bytes = value, status, per_op
    results = []
    for keys, operations in KEY_KINDS.items():
        for operation in operations:
            # The driver stops timing a kind of keys when their set could not be built.
            missing = MicroResult(keys, operation, count, set_status="skipped (insert was)")
            results.append(by_row.get((keys, operation), missing))
    return results
