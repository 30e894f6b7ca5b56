"""The plot of a run: median wall time against lines, one panel per shape, and the peak
resident memory against lines in one more panel; every program a line with its own colour
and marker, both axes logarithmic. Drawn by gnuplot when it is installed; the data and script
are written either way so that the plot can be redrawn elsewhere."""

import math
import os
import shutil
import subprocess

PNG_NAME = "sort-times.png"
# The shape whose peak memory is drawn, when it was run; else the first shape run.
MEMORY_SHAPE = "random"
# Each program keeps its colour and marker (a gnuplot point type) in every panel: ours in
# warm colours and drawn thicker, the reference black, the other sorts greys and purples, the
# floor program cyan, the language peers blue and green.
STYLES = {
    "ours-cli": ("#d62728", 7),  # filled circle
    "ours-shell": ("#ff7f0e", 5),  # filled square
    "ours-cli-by-insertion": ("#8c564b", 9),  # filled triangle
    "ours-cli-p1": ("#d62728", 6),  # open circle
    "sort": ("black", 6),  # open circle
    "sort-p1": ("#7f7f7f", 4),  # open square
    "rust-sort": ("#9467bd", 13),  # filled diamond
    "busybox-sort": ("#e377c2", 11),  # filled down triangle
    "python": ("#1f77b4", 2),  # cross
    "ecl-lisp": ("#2ca02c", 1),  # plus
    "floor": ("#17becf", 12),  # open diamond
    "floor-1": ("#17becf", 10),  # open down triangle
}
FALLBACK_STYLE = ("#17becf", 3)


def style(name):
    return STYLES.get(name, FALLBACK_STYLE)


def _data_file(path, shape_cells, names, figure):
    """Writes one column per program, NaN where it has no figure; returns the programs with
    at least one figure, as gnuplot warns about a column with none, and the figures."""
    sizes = sorted({c.lines for c in shape_cells})
    values = {(c.lines, c.program): figure(c) for c in shape_cells if c.measured and figure(c)}
    with open(path, "w") as f:
        f.write("lines " + " ".join(names) + "\n")
        for lines in sizes:
            row = [f"{values[(lines, n)]:.6f}" if (lines, n) in values else "NaN" for n in names]
            f.write(f"{lines} " + " ".join(row) + "\n")
    present = [name for name in names if any((lines, name) in values for lines in sizes)]
    return present, list(values.values())


def fitted_range(figures):
    """A logarithmic axis range around the figures, with a little room either side."""
    if not figures:
        return 0.1, 10.0
    low, high = min(figures), max(figures)
    return low / 1.5, high * 1.5


def _panel(title, data, present, names, ours, sizes, y_range, ylabel):
    lines = [f"set title '{title}'", f"set ylabel '{ylabel}'"]
    # Room either side, so that a case measured at one size only is not hidden on the axis.
    lines.append(f"set xrange [{min(sizes) / 1.6}:{max(sizes) * 1.6}]")
    lines.append(f"set yrange [{y_range[0]:.6g}:{y_range[1]:.6g}]")
    curves = []
    for name in present:
        colour, point = style(name)
        curves.append(
            f"'{data}' using 1:{names.index(name) + 2} title '{name}' lc rgb '{colour}' "
            f"lw {3 if name in ours else 1.5} pt {point} ps 1.1"
        )
    lines.append("plot " + ", \\\n     ".join(curves) if curves else "plot NaN notitle")
    return lines


def _script(out_dir, panels, memory, names, ours, budget):
    """panels: (shape, data file, programs with figures, line counts, wall figures); memory:
    the same for the memory panel, or None. The budget is drawn, dashed, only on a panel whose
    range reaches it: there a curve that stops early ran out of it."""
    columns = 3
    rows = math.ceil((len(panels) + (memory is not None) + 1) / columns)
    lines = [
        f"set terminal pngcairo size {560 * columns},{500 * rows} font 'Sans,10'",
        f"set output '{os.path.join(out_dir, PNG_NAME)}'",
        "set datafile missing 'NaN'",
        "set logscale xy",
        "set format x '10^{%L}'",
        "set xlabel 'lines'",
        "set grid",
        "unset key",
        "set style data linespoints",
        "set multiplot layout "
        f"{rows},{columns} title 'Distinct lines in byte order: median wall seconds and peak "
        "memory against lines'",
    ]
    for shape, data, present, sizes, figures in panels:
        y_range = fitted_range(figures)
        if y_range[0] <= budget <= y_range[1] * 1.5:
            y_range = (y_range[0], max(y_range[1], budget * 1.3))
            lines.append(
                f"set arrow 1 from graph 0, first {budget} to graph 1, first {budget} nohead "
                "dt 2 lc 'gray50'"
            )
            lines.append(
                f"set label 1 'budget' at graph 0.98, first {budget} right offset 0,0.6 "
                "tc 'gray50'"
            )
        else:
            lines += ["unset arrow 1", "unset label 1"]
        lines += _panel(shape, data, present, names, ours, sizes, y_range, "median wall seconds")
    if memory is not None:
        shape, data, present, sizes, figures = memory
        lines += ["unset arrow 1", "unset label 1"]
        lines += _panel(f"peak memory, {shape}", data, present, names, ours, sizes,
                        fitted_range(figures), "peak RSS, MB")
    lines += _legend(names, ours, {name for panel in panels for name in panel[2]})
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n"


def _legend(names, ours, present):
    """A panel of its own holding the one legend, every program drawn as in the panels."""
    lines = ["unset title", "unset arrow 1", "unset label 1", "unset logscale xy", "unset grid",
             "unset border", "unset tics", "unset xlabel", "unset ylabel", "set xrange [0:1]",
             "set yrange [0:1]", "set key center center vertical font ',11' samplen 4 spacing 1.3"]
    entries = []
    for name in names:
        if name in present:
            colour, point = style(name)
            entries.append(f"2 with linespoints title '{name}' lc rgb '{colour}' lw {3 if name in ours else 1.5} "
                           f"pt {point} ps 1.1")
    lines.append("plot " + ", \\\n     ".join(entries) if entries else "plot 2 notitle")
    return lines


def draw(out_dir, cells, programs, budget):
    """Returns the PNG's file name, or None when gnuplot is missing."""
    names = [p.name for p in programs]
    shape_names = list(dict.fromkeys(c.shape for c in cells))
    os.makedirs(os.path.join(out_dir, "plot-data"), exist_ok=True)
    panels = []
    for shape in shape_names:
        data = os.path.join(out_dir, "plot-data", f"{shape}.dat")
        shape_cells = [c for c in cells if c.shape == shape]
        present, figures = _data_file(data, shape_cells, names, lambda c: c.wall)
        panels.append((shape, data, present, [c.lines for c in shape_cells], figures))
    memory = None
    if shape_names:
        shape = MEMORY_SHAPE if MEMORY_SHAPE in shape_names else shape_names[0]
        data = os.path.join(out_dir, "plot-data", f"{shape}-memory.dat")
        shape_cells = [c for c in cells if c.shape == shape]
        present, figures = _data_file(data, shape_cells, names, lambda c: c.max_rss_kb / 1024)
        if present:
            memory = (shape, data, present, [c.lines for c in shape_cells], figures)
    script = os.path.join(out_dir, "sort-times.gp")
    with open(script, "w") as f:
        ours = {p.name for p in programs if p.ours}
        f.write(_script(out_dir, panels, memory, names, ours, budget))
    gnuplot = shutil.which("gnuplot")
    if not gnuplot or not shape_names:
        return None
    subprocess.run([gnuplot, script], check=True, stdout=subprocess.DEVNULL)
    return PNG_NAME
