"""The report of a benchmark run: a Markdown document (also printed) and CSV files, with the
conditions of the run at the top so that two reports can be told apart."""

import csv
import datetime
import math
import os
import platform
import subprocess
import sys

from . import measure, programs as programs_module, shapes


def seconds(value):
    if math.isnan(value):
        return ""
    return f"{value:.3f}" if value < 10 else f"{value:.1f}"


def megabytes(kilobytes):
    return f"{kilobytes / 1024:.1f}" if kilobytes else ""


def _output(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def _first_line(argv):
    out = _output(argv)
    return out.splitlines()[0] if out else "unknown"


def _cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def _identify(path):
    """A built file by content and time, since the commit alone does not say what was built."""
    try:
        stamp = datetime.datetime.fromtimestamp(os.path.getmtime(path), datetime.timezone.utc)
    except OSError:
        return f"{path} (missing)"
    digest = measure.digest_file(path)[:12]
    return f"{path} (sha256 {digest}..., built {stamp.strftime('%Y-%m-%d %H:%M UTC')})"


def conditions(args, programs):
    commit = _first_line(["git", "-C", programs_module.REPO_DIR, "rev-parse", "--short", "HEAD"])
    missing = programs_module.missing_sorts()
    dirty = _output(["git", "-C", programs_module.REPO_DIR, "status", "--porcelain"])
    rows = [
        ("date", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")),
        ("source tree", f"HEAD {commit}" + (" with uncommitted changes" if dirty else "")),
        ("machine", f"{_cpu_model()}, {os.cpu_count()} CPUs"),
        ("ecl", _first_line(["ecl", "--version"])),
        ("sort", _first_line(["sort", "--version"])),
        *(
            (name, _first_line([binary, *version]) if name not in missing
             else "not installed (scripts/install-deps.sh --bench)")
            for name, (binary, _, version) in programs_module.OTHER_SORTS.items()
        ),
        ("python", sys.version.split()[0]),
        ("seed", str(args.seed)),
        ("runs per case", f"{args.runs} (median reported)"),
        ("time budget per run", f"{args.budget:g} s"),
        ("programs", "; ".join(f"{p.name} = {p.description}" for p in programs)),
    ]
    names = {p.name for p in programs}
    if "ours-shell" in names or "micro" in args.parts:
        rows.append(("module", _identify(args.module)))
    if "ours-cli" in names:
        rows.append(("command", _identify(args.command)))
    if "micro" in args.parts:
        rows.append(
            (
                "micro benchmark",
                f"{args.micro_count:,} keys of each kind, {args.micro_budget:g} s budget per "
                f"loop, median of {getattr(args, 'micro_runs', 1)} run(s), timed with "
                "get-internal-real-time, bytes from the runtime's allocation count",
            )
        )
    return rows


def _cell_summary(cell):
    if cell.measured:
        memory = f", {megabytes(cell.max_rss_kb)} MB" if cell.max_rss_kb else ""
        if cell.program == programs_module.REFERENCE:
            return seconds(cell.wall) + memory
        return f"{seconds(cell.wall)} (x{cell.ratio:.2f}){memory}"
    return {"mismatch": "**MISMATCH**", "failed": "**FAILED**"}.get(cell.status, cell.status)


def _markdown_table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(v) for v in row) + " |" for row in rows]
    return "\n".join(lines)


def sort_tables(cells, programs):
    """The summary (one row per input, one column per program) and the full detail."""
    names = [p.name for p in programs]
    by_input = {}
    for cell in cells:
        by_input.setdefault((cell.shape, cell.size), {})[cell.program] = cell
    summary_rows = []
    for (shape, _), row in by_input.items():
        any_cell = next(iter(row.values()))
        summary_rows.append(
            [shape, f"{any_cell.lines:,}"]
            + [_cell_summary(row[n]) if n in row else "" for n in names]
        )
    summary = _markdown_table(["shape", "lines"] + names, summary_rows)

    def to_floor(cell):
        floor = by_input[(cell.shape, cell.size)].get(programs_module.FLOOR)
        if floor is None or not (floor.measured and cell.measured) or floor.wall <= 0:
            return ""
        return f"{cell.wall / floor.wall:.2f}"

    detail_rows = []
    for cell in cells:
        detail_rows.append(
            [
                cell.shape,
                f"{cell.lines:,}",
                f"{cell.input_bytes / 1e6:.1f}",
                cell.program,
                len(cell.runs),
                seconds(cell.wall),
                seconds(cell.cpu),
                megabytes(cell.max_rss_kb),
                f"{cell.ratio:.2f}" if not math.isnan(cell.ratio) else "",
                to_floor(cell),
                f"**{cell.status.upper()}**" if cell.failed else cell.status,
                cell.note.replace("|", "/").replace("\n", " "),
            ]
        )
    detail = _markdown_table(
        [
            "shape",
            "lines",
            "MB",
            "program",
            "runs",
            "wall s (median)",
            "user+sys s",
            "peak RSS MB",
            "x sort",
            "x floor",
            "status",
            "note",
        ],
        detail_rows,
    )
    return summary, detail


def micro_table(results):
    rows = []
    for r in results:
        rows.append(
            [
                r.keys,
                r.operation,
                f"{r.count:,}",
                f"{r.set_ns:.0f}" if r.set_ns is not None else r.set_status,
                f"{r.hash_ns:.0f}" if r.hash_ns is not None else r.hash_status,
                f"{r.set_ns / r.hash_ns:.2f}" if r.set_ns and r.hash_ns else "",
                _bytes(r.set_bytes),
                _bytes(r.hash_bytes),
            ]
        )
    return _markdown_table(
        ["keys", "operation", "n", "set ns/op", "hash table ns/op", "set / hash",
         "set bytes/op", "hash bytes/op"],
        rows,
    )


def _bytes(per_op):
    return "" if per_op is None else f"{per_op:.1f}"


def write_sort_csv(path, cells):
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(
            [
                "shape",
                "size",
                "lines",
                "input_bytes",
                "program",
                "status",
                "runs",
                "median_wall_s",
                "median_user_sys_s",
                "peak_rss_kb",
                "ratio_to_sort",
                "walls_s",
                "note",
            ]
        )
        for c in cells:
            out.writerow(
                [
                    c.shape,
                    c.size,
                    c.lines,
                    c.input_bytes,
                    c.program,
                    c.status,
                    len(c.runs),
                    f"{c.wall:.6f}" if c.runs else "",
                    f"{c.cpu:.6f}" if c.runs else "",
                    c.max_rss_kb or "",
                    f"{c.ratio:.4f}" if not math.isnan(c.ratio) else "",
                    ";".join(f"{r.wall:.6f}" for r in c.runs),
                    c.note,
                ]
            )


def write_micro_csv(path, results):
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        header = ["keys", "operation", "n", "set_ns_per_op", "hash_ns_per_op"]
        out.writerow(header + ["set_status", "hash_status", "set_bytes_per_op",
                               "hash_bytes_per_op", "runs"])
        for r in results:
            out.writerow(
                [
                    r.keys,
                    r.operation,
                    r.count,
                    "" if r.set_ns is None else f"{r.set_ns:.1f}",
                    "" if r.hash_ns is None else f"{r.hash_ns:.1f}",
                    r.set_status,
                    r.hash_status,
                    "" if r.set_bytes is None else f"{r.set_bytes:.1f}",
                    "" if r.hash_bytes is None else f"{r.hash_bytes:.1f}",
                    r.runs,
                ]
            )


def markdown(args, programs, cells, micro_results, plot_name):
    parts = ["# Benchmark results", ""]
    parts += [f"- {name}: {value}" for name, value in conditions(args, programs)]
    if cells:
        summary, detail = sort_tables(cells, programs)
        parts += ["", "## Sorting lines: median wall seconds (x ratio to sort), peak RSS", "",
                  summary]
        parts += ["", "Shapes:"]
        parts += [
            f"- {name}: {desc}" for name, (_, desc) in shapes.SHAPES.items() if name in args.cases
        ]
        if plot_name:
            parts += ["", f"![time against lines]({plot_name})"]
        parts += ["", "## Sorting lines: every case", "", detail]
    if micro_results:
        parts += ["", "## Set operations from Lisp, nanoseconds per operation", ""]
        parts += [micro_table(micro_results)]
    return "\n".join(parts) + "\n"
