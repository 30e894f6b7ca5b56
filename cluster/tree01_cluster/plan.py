"""What the driver decides before any line is sorted: the byte ranges the files are cut into
and, from the lines sampled out of them, the splitters that cut the sorted lines into ordered
partitions."""

import math

# A range below this size costs more in the start of its sort than it gains in parallelism.
SMALLEST_RANGE = 8 * 1024 * 1024
# Ranges per worker: enough that a slow or restarted worker leaves others something to take.
RANGES_PER_WORKER = 4
# Sampled lines per partition: the error of a quantile taken from k samples is about
# 1/sqrt(k) of a partition.
SAMPLES_PER_PARTITION = 200
# The caps that keep the number of tasks proportional to the input, whatever is asked: a
# range is never smaller than SMALLEST_ASKED_RANGE nor than 1/MOST_RANGES of the input (so
# that the driver's bookkeeping stays small), a partition is given at least
# SMALLEST_PARTITION bytes of input, and beyond PIECES_ALWAYS_ALLOWED the ranges times the
# partitions (one small task each, moving one piece) are at most one per
# INPUT_PER_PIECE bytes.
SMALLEST_ASKED_RANGE = 4096
MOST_RANGES = 10000
SMALLEST_PARTITION = 4096
PIECES_ALWAYS_ALLOWED = 4096
INPUT_PER_PIECE = 1024


def cut_ranges(sizes, workers, target=None):
    """Nominal byte ranges (file index, start, end) over files of the given sizes, about
    `target` bytes each (by default a share of the work of each worker). Each task moves both
    ends to line starts itself, so a line belongs to the range it starts in."""
    total = sum(sizes)
    if total == 0:
        return []
    if target is None:
        target = max(SMALLEST_RANGE, math.ceil(total / (workers * RANGES_PER_WORKER)))
    target = max(target, SMALLEST_ASKED_RANGE, math.ceil(total / MOST_RANGES))
    ranges = []
    for index, size in enumerate(sizes):
        count = max(1, round(size / target)) if size else 0
        for k in range(count):
            ranges.append((index, size * k // count, size * (k + 1) // count))
    return ranges


def cap_partitions(asked, total, range_count):
    """The partitions a job of `total` input bytes cut into `range_count` ranges may have."""
    by_input = total // SMALLEST_PARTITION
    by_pieces = max(PIECES_ALWAYS_ALLOWED, total // INPUT_PER_PIECE) // max(1, range_count)
    return max(1, min(asked, by_input, by_pieces))


def samples_per_range(partitions, range_count):
    return max(32, math.ceil(SAMPLES_PER_PARTITION * partitions / max(1, range_count)))


def choose_splitters(samples, partitions):
    """At most partitions-1 splitters, strictly increasing. `samples` holds one set of distinct
    lines per range: a line counts once for every range it was seen in, as each range's sort
    keeps one copy of it for the merge, however often it repeats. A line repeated millions of
    times therefore weighs no more than any other, and the partitions stay balanced by what
    their merges read. Fewer distinct samples than partitions give fewer partitions: an empty
    one would only cost a task."""
    weights = {}
    for lines in samples:
        for line in lines:
            weights[line] = weights.get(line, 0) + len(line) + 1
    ordered = sorted(weights)
    total = sum(weights.values())
    splitters = []
    seen = 0
    next_cut = 1
    # A splitter is the first line whose partition would start at or past its share; the
    # smallest line never is one, so no partition is empty by construction.
    for line in ordered:
        if next_cut >= partitions:
            break
        if seen >= total * next_cut / partitions and line != ordered[0]:
            splitters.append(line)
            while next_cut < partitions and seen >= total * next_cut / partitions:
                next_cut += 1
        seen += weights[line]
    return splitters
