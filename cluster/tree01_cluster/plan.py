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


def cut_ranges(sizes, workers, target=None):
    """Nominal byte ranges (file index, start, end) over files of the given sizes, about
    `target` bytes each (by default a share of the work of each worker). Each task moves both
    ends to line starts itself, so a line belongs to the range it starts in."""
    total = sum(sizes)
    if total == 0:
        return []
    if target is None:
        target = max(SMALLEST_RANGE, math.ceil(total / (workers * RANGES_PER_WORKER)))
    ranges = []
    for index, size in enumerate(sizes):
        count = max(1, round(size / target)) if size else 0
        for k in range(count):
            ranges.append((index, size * k // count, size * (k + 1) // count))
    return ranges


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
