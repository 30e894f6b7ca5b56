"""The line-sorting benchmark: every program on every shape at every size, several runs each,
interleaved so that a drift of the machine's speed spreads over all programs alike.

A program whose run exceeds the time budget stops there for that shape: its larger sizes are
marked skipped. So is a size its earlier sizes predict to exceed the budget, so that a
quadratic case costs one budget at most, not one per remaining size."""

import dataclasses
import math
import os
import statistics
import sys

from . import measure, programs as programs_module, shapes


@dataclasses.dataclass
class Cell:
    shape: str
    size: int
    lines: int
    input_bytes: int
    program: str
    status: str = "ok"  # ok, timeout, skipped, failed, mismatch
    note: str = ""
    runs: list = dataclasses.field(default_factory=list)
    ratio: float = math.nan

    @property
    def wall(self):
        return statistics.median(r.wall for r in self.runs) if self.runs else math.nan

    @property
    def cpu(self):
        return statistics.median(r.cpu for r in self.runs) if self.runs else math.nan

    @property
    def max_rss_kb(self):
        return max(r.max_rss_kb for r in self.runs) if self.runs else 0

    @property
    def measured(self):
        return self.status == "ok" and bool(self.runs)

    @property
    def failed(self):
        return self.status in ("failed", "mismatch")


def predicted_time(history, lines):
    """The time a program is expected to take on `lines` lines, from its (lines, seconds)
    at the smaller sizes of this shape: the growth between the last two sizes, taken as
    at least linear, or linear growth from a single point."""
    if not history:
        return 0.0
    last_lines, last_time = history[-1]
    exponent = 1.0
    if len(history) >= 2:
        first_lines, first_time = history[-2]
        if first_time > 0 and last_lines > first_lines and last_time > first_time:
            exponent = math.log(last_time / first_time) / math.log(last_lines / first_lines)
        exponent = min(max(exponent, 1.0), 3.0)
    return last_time * (lines / last_lines) ** exponent


def count_lines(path):
    with open(path, "rb") as f:
        return sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 20), b""))


def _run_into(cell, program, path, out_dir, budget, reference_digest):
    """One run of program on path, recorded in cell or ending it as a timeout, a failure or
    a mismatch."""
    output = os.path.join(out_dir, f"{program.name}.out")
    run = measure.run_once(
        program.argv(path),
        path if program.reads_stdin else None,
        output,
        programs_module.run_env(program),
        budget,
    )
    if run.timed_out:
        cell.status = "timeout"
        cell.note = f"a run exceeded the {budget:g} s budget"
        cell.runs.clear()
    elif run.exit_status != 0:
        cell.status = "failed"
        cell.note = f"exit status {run.exit_status}: {run.stderr_tail.strip()[-300:]}"
    elif reference_digest is not None and run.output_digest != reference_digest:
        cell.status = "mismatch"
        cell.note = f"output differs from sort -u's (kept in {output}.mismatch)"
        os.replace(output, output + ".mismatch")
    else:
        cell.runs.append(run)


def run_shape(shape, sizes, programs, args, progress):
    data_dir = os.path.join(args.out, "data")
    run_dir = os.path.join(args.out, "runs")
    os.makedirs(run_dir, exist_ok=True)
    stopped = {}  # program name -> why its larger sizes are skipped
    history = {p.name: [] for p in programs}
    cells = []
    for size in sizes:
        path = shapes.data_file(data_dir, shape, size, args.seed)
        lines = count_lines(path)
        row = {
            p.name: Cell(shape, size, lines, os.path.getsize(path), p.name) for p in programs
        }
        # The reference runs first, as its first output is what the others must write.
        active = []
        for p in sorted(programs, key=lambda p: p.name != programs_module.REFERENCE):
            cell = row[p.name]
            guess = predicted_time(history[p.name], lines)
            if p.name == programs_module.REFERENCE:
                active.append(p)
            elif p.name in stopped:
                cell.status, cell.note = "skipped", stopped[p.name]
            elif guess > args.budget:
                cell.status = "skipped"
                cell.note = f"predicted {guess:.0f} s > {args.budget:g} s budget"
                stopped[p.name] = "a smaller size was predicted over budget"
            else:
                active.append(p)
        reference = row[programs_module.REFERENCE]
        for _ in range(args.runs):
            for p in active:
                cell = row[p.name]
                if cell.status != "ok":
                    continue
                digest = reference.runs[0].output_digest if reference.runs else None
                _run_into(cell, p, path, run_dir, args.budget, digest)
                if p.name == programs_module.REFERENCE and cell.status != "ok":
                    raise SystemExit(f"bench: the reference failed on {path}: {cell.note}")
        for p in programs:
            cell = row[p.name]
            if cell.status == "timeout":
                stopped[p.name] = "a smaller size exceeded the budget"
            if cell.measured:
                history[p.name].append((lines, cell.wall))
                cell.ratio = cell.wall / reference.wall if reference.wall > 0 else math.nan
            progress(cell)
        cells.extend(row[p.name] for p in programs)
    return cells


def run_all(args, programs):
    cells = []

    def progress(cell):
        if cell.measured:
            figure = f"{cell.wall:8.3f} s  x{cell.ratio:.2f}"
        else:
            figure = f"{cell.status}: {cell.note}"
        print(f"  {cell.shape:12} {cell.lines:>9} {cell.program:10} {figure}", file=sys.stderr)

    for shape in args.cases:
        print(f"bench: {shape}", file=sys.stderr)
        cells.extend(run_shape(shape, args.sizes, programs, args, progress))
    return cells
