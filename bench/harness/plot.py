"""The plot of a run: median wall time against lines, one panel per shape, every program a
line, both axes logarithmic. Drawn by gnuplot when it is installed; the data and script are
written either way so that the plot can be redrawn elsewhere."""

import math
import os
import shutil
import subprocess

PNG_NAME = "sort-times.png"
# Ours in warm colours, the reference black, the other peers cool.
COLOURS = {
    "ours-cli": "#d62728",
    "ours-shell": "#ff7f0e",
    "ours-cli-by-insertion": "#8c564b",
    "sort": "black",
    "sort-p1": "gray50",
    "python": "#1f77b4",
    "ecl-lisp": "#2ca02c",
}


def _data_file(path, shape_cells, names):
    """Writes one column per program, NaN where it has no figure; returns the programs with
    at least one figure, as gnuplot warns about a column with none."""
    sizes = sorted({c.lines for c in shape_cells})
    by_key = {(c.lines, c.program): c for c in shape_cells if c.measured}
    with open(path, "w") as f:
        f.write("lines " + " ".join(names) + "\n")
        for lines in sizes:
            values = [
                f"{by_key[(lines, name)].wall:.6f}" if (lines, name) in by_key else "NaN"
                for name in names
            ]
            f.write(f"{lines} " + " ".join(values) + "\n")
    return [name for name in names if any((lines, name) in by_key for lines in sizes)]


def _script(out_dir, panels, names, ours, budget):
    """panels: (shape, data file, programs with figures, line counts). Each program keeps its colour
    in every panel, whichever programs a panel has; ours are drawn thicker. The dashed line
    is the time budget, where a curve that stops early ran out."""
    columns = 3
    rows = math.ceil(len(panels) / columns)
    lines = [
        f"set terminal pngcairo size {520 * columns},{440 * rows} font 'Sans,10'",
        f"set output '{os.path.join(out_dir, PNG_NAME)}'",
        "set datafile missing 'NaN'",
        "set logscale xy",
        "set format x '10^{%L}'",
        "set ylabel 'median wall seconds'",
        "set grid",
        "set key below horizontal maxrows 2 font ',9'",
        "set style data linespoints",
        f"set arrow 1 from graph 0, first {budget} to graph 1, first {budget} nohead dt 2 "
        "lc 'gray50'",
        f"set label 1 'budget' at graph 0.98, first {budget} right offset 0,0.6 tc 'gray50'",
        f"set yrange [*:{budget * 2}]",
        "set multiplot layout "
        f"{rows},{columns} title 'Distinct lines in byte order: median wall seconds against lines'",
    ]
    for shape, data, present, sizes in panels:
        lines.append(f"set title '{shape}'")
        # Room either side, so that a case measured at one size only is not hidden on the axis.
        lines.append(f"set xrange [{min(sizes) / 1.6}:{max(sizes) * 1.6}]")
        curves = [
            f"'{data}' using 1:{names.index(name) + 2} title '{name}' "
            f"lc rgb '{COLOURS.get(name, 'gray30')}' lw {3 if name in ours else 1.5} pt 7 ps 0.6"
            for name in present
        ]
        lines.append("plot " + ", \\\n     ".join(curves) if curves else "plot NaN notitle")
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n"


def draw(out_dir, cells, programs, budget):
    """Returns the PNG's file name, or None when gnuplot is missing."""
    names = [p.name for p in programs]
    shape_names = list(dict.fromkeys(c.shape for c in cells))
    os.makedirs(os.path.join(out_dir, "plot-data"), exist_ok=True)
    panels = []
    for shape in shape_names:
        data = os.path.join(out_dir, "plot-data", f"{shape}.dat")
        shape_cells = [c for c in cells if c.shape == shape]
        present = _data_file(data, shape_cells, names)
        panels.append((shape, data, present, [c.lines for c in shape_cells]))
    script = os.path.join(out_dir, "sort-times.gp")
    with open(script, "w") as f:
        ours = {p.name for p in programs if p.ours}
        f.write(_script(out_dir, panels, names, ours, budget))
    gnuplot = shutil.which("gnuplot")
    if not gnuplot or not shape_names:
        return None
    subprocess.run([gnuplot, script], check=True, stdout=subprocess.DEVNULL)
    return PNG_NAME
