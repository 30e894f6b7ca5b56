"""Checks of the benchmark harness itself: that each input has the shape its name promises,
that a wrong, failing or slow program is reported as such rather than timed, and that what is
measured belongs to the program measured."""

import argparse
import math
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import measure, micro, plot, programs, shapes, sort_suite  # noqa: E402


def descents(lines):
    return sum(1 for a, b in zip(lines, lines[1:]) if a > b)


class ShapesTest(unittest.TestCase):
    SIZE = 20_000

    def test_each_shape_has_its_promised_order(self):
        base = shapes.random_lines(self.SIZE, 7)
        moved = int(self.SIZE * shapes.SHUFFLED_FRACTION)
        checks = {
            "random": lambda lines: lines == base,
            "sorted": lambda lines: lines == sorted(base),
            "descending": lambda lines: lines == sorted(base, reverse=True),
            # Every moved line breaks the order at most twice, and some must break it.
            "sorted-1pct": lambda lines: sorted(lines) == sorted(base)
            and 0 < descents(lines) <= 2 * moved,
            "interleaved": lambda lines: sorted(lines) == sorted(base)
            and lines[0::2] == sorted(lines[0::2])
            and lines[1::2] == sorted(lines[1::2], reverse=True),
            "few-distinct": lambda lines: len(lines) == self.SIZE
            and len(set(lines)) == shapes.FEW_DISTINCT_POOL,
            "long-lines": lambda lines: len(lines) == self.SIZE // shapes.LONG_LINE_DIVISOR
            and all(abs(len(line) - shapes.LONG_LINE_BYTES) <= 500 for line in lines),
        }
        self.assertEqual(set(checks), set(shapes.SHAPES))
        for name, check in checks.items():
            with self.subTest(shape=name):
                generate, _ = shapes.SHAPES[name]
                lines = generate(self.SIZE, 7)
                self.assertTrue(check(lines))
                self.assertEqual(lines, generate(self.SIZE, 7), "not reproducible")
                self.assertNotEqual(lines, generate(self.SIZE, 8), "ignores the seed")
                self.assertTrue(all(0x20 <= b < 0x7F for line in lines for b in line))

    def test_shapes_of_odd_and_tiny_sizes(self):
        for size in (1, 2, 3, 101):
            for name, (generate, _) in shapes.SHAPES.items():
                with self.subTest(shape=name, size=size):
                    expected = size
                    if name == "long-lines":
                        expected = max(1, size // shapes.LONG_LINE_DIVISOR)
                    self.assertEqual(len(generate(size, 1)), expected)


def fake_args(out, budget, runs=1):
    return argparse.Namespace(out=out, seed=3, runs=runs, budget=budget)


def program(name, argv, reads_stdin=False):
    def command(path):
        return argv if reads_stdin else argv + [path]

    return programs.Program(name, name, command, reads_stdin)


class SuiteTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="bench-test-")
        self.addCleanup(shutil.rmtree, self.out)
        self.sort = program(programs.REFERENCE, [shutil.which("sort"), "-u"])

    def run_suite(self, others, sizes, budget=5.0, runs=1):
        args = fake_args(self.out, budget, runs)
        cells = sort_suite.run_shape("random", sizes, [self.sort] + others, args, lambda cell: None)
        return {(c.program, c.size): c for c in cells}

    def test_wrong_or_failing_output_is_a_failure_not_a_figure(self):
        cases = [
            ("unsorted", program("unsorted", ["cat"]), "mismatch"),
            ("exit status", program("fails", ["sh", "-c", "sort -u \"$0\"; exit 3"]), "failed"),
            ("stdin route", program("stdin", ["sort", "-u"], reads_stdin=True), "ok"),
        ]
        cells = self.run_suite([p for _, p, _ in cases], [300], runs=2)
        for label, p, status in cases:
            with self.subTest(case=label):
                cell = cells[(p.name, 300)]
                self.assertEqual(cell.status, status, cell.note)
                self.assertEqual(cell.failed, status in ("mismatch", "failed"))
                self.assertEqual(math.isnan(cell.ratio), status != "ok")

    def test_a_run_over_budget_stops_its_larger_sizes(self):
        slow = program("slow", ["sh", "-c", "sleep 5; sort -u \"$0\""])
        cells = self.run_suite([slow], [100, 200], budget=0.5)
        self.assertEqual(cells[("slow", 100)].status, "timeout")
        self.assertEqual(cells[("slow", 200)].status, "skipped")
        self.assertEqual(cells[(programs.REFERENCE, 200)].status, "ok")

    def test_prediction_follows_the_measured_growth(self):
        cases = [
            ([], 1000, 0.0),
            ([(1000, 2.0)], 3000, 6.0),  # one point: linear
            ([(1000, 1.0), (2000, 4.0)], 4000, 16.0),  # quadratic
            ([(1000, 1.0), (2000, 1.0)], 4000, 2.0),  # never below linear
            ([(1000, 1.0), (2000, 100.0)], 4000, 800.0),  # never above cubic
        ]
        for history, lines, expected in cases:
            with self.subTest(history=history):
                self.assertAlmostEqual(sort_suite.predicted_time(history, lines), expected)


class MeasureTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="bench-test-")
        self.addCleanup(shutil.rmtree, self.out)

    @unittest.skipUnless(measure.GNU_TIME, "needs GNU time")
    def test_peak_memory_is_the_programs_not_the_harness(self):
        ballast = bytearray(300 << 20)
        for i in range(0, len(ballast), 4096):
            ballast[i] = 1
        output = os.path.join(self.out, "o")
        run = measure.run_once(["true"], None, output, dict(os.environ), 10)
        self.assertGreater(run.max_rss_kb, 0)
        self.assertLess(run.max_rss_kb, 100 << 10)

    def test_time_limit_kills_the_program_and_what_it_started(self):
        pid_file = os.path.join(self.out, "pid")
        script = f"sleep 30 & echo $! > {pid_file}; wait"
        output = os.path.join(self.out, "o")
        run = measure.run_once(["sh", "-c", script], None, output, dict(os.environ), 0.5)
        self.assertTrue(run.timed_out)
        self.assertLess(run.wall, 5)
        with open(pid_file) as f:
            started = int(f.read())
        for _ in range(50):
            try:
                os.kill(started, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        self.fail("the program's child outlived the time limit")


class PlotTest(unittest.TestCase):
    NAMES = ["sort", "ours-cli", "ours-cli-by-insertion", "ours-shell", "sort-p1",
             *programs.OTHER_SORTS, "python", "ecl-lisp"]

    def test_every_program_is_told_apart_by_colour_and_by_marker(self):
        styles = [plot.style(name) for name in self.NAMES]
        self.assertNotIn(plot.FALLBACK_STYLE, styles)
        self.assertEqual(len({colour for colour, _ in styles}), len(styles))
        self.assertEqual(len({point for _, point in styles}), len(styles))

    def script(self, walls, budget):
        """The script for one shape whose programs took `walls` seconds at 1k and 10k lines."""
        panel = ("random", "random.dat", list(walls), [1000, 10_000],
                 [t for pair in walls.values() for t in pair])
        memory = ("random", "memory.dat", list(walls), [1000, 10_000], [1.5, 300.0])
        return plot._script("/out", [panel], memory, self.NAMES, {"ours-cli"}, budget)

    def test_the_time_axis_fits_the_data_and_shows_the_budget_only_when_reached(self):
        cases = [
            # (walls per program, budget, whether the budget line is drawn)
            ({"sort": (0.01, 0.05), "ours-cli": (0.08, 0.5)}, 30.0, False),
            ({"sort": (0.01, 0.05), "python": (2.0, 25.0)}, 30.0, True),
        ]
        for walls, budget, drawn in cases:
            with self.subTest(walls=walls):
                text = self.script(walls, budget)
                low, high = [float(v) for v in
                             text.split("set yrange [", 1)[1].split("]", 1)[0].split(":")]
                self.assertTrue(low < 0.01 and 0.005 < low)
                highest = max(t for pair in walls.values() for t in pair)
                self.assertTrue(highest < high < max(highest, budget) * 2, high)
                self.assertEqual("set arrow 1 from" in text, drawn)

    def test_memory_panel_and_one_legend_of_every_program_drawn(self):
        text = self.script({"sort": (0.01, 0.05), "rust-sort": (0.02, 0.1)}, 30.0)
        self.assertIn("peak RSS, MB", text)
        legend = text.rsplit("unset tics", 1)[1]
        self.assertEqual(legend.count("title 'sort'"), 1)
        self.assertEqual(legend.count("title 'rust-sort'"), 1)
        self.assertNotIn("title 'python'", legend)
        # The panels themselves draw no legend of their own.
        self.assertIn("unset key", text)
        self.assertEqual(text.count("\nset key"), 1)


class MicroParseTest(unittest.TestCase):
    def test_units_become_nanoseconds_runs_their_median_and_unfinished_loops_are_skipped(self):
        text = "\n".join(
            [
                ";;; compiler chatter",
                "units\t1000",
                "result\trandom strings\tinsert\tset\t1000000\t2500\t1000000\t64000000",
                "result\trandom strings\tinsert\thash\t1000000\t500\t1000000",
                "result\tascending integers\tinsert\tset\t1000000\t30000\t4096",
                # a second and third run: each row is their median
                "result\trandom strings\tinsert\tset\t1000000\t9000\t1000000\t48000000",
                "result\trandom strings\tinsert\tset\t1000000\t2000\t1000000\t48000000",
                "result\tascending integers\tinsert\tset\t1000000\t100\t1000000",
            ]
        )
        rows = {(r.keys, r.operation): r for r in micro.parse(text, 1_000_000)}
        self.assertAlmostEqual(rows[("random strings", "insert")].set_ns, 2500.0)
        self.assertAlmostEqual(rows[("random strings", "insert")].set_bytes, 48.0)
        self.assertAlmostEqual(rows[("random strings", "insert")].hash_ns, 500.0)
        self.assertIsNone(rows[("random strings", "insert")].hash_bytes)
        ascending = rows[("ascending integers", "insert")]
        self.assertIsNone(ascending.set_ns)
        self.assertIn("4,096 of 1,000,000", ascending.set_status)
        self.assertTrue(rows[("ascending integers", "delete-min")].set_status.startswith("skipped"))


if __name__ == "__main__":
    unittest.main()
