"""Input shapes of the line-sorting benchmark, generated deterministically from a seed.

Every shape is a function of (size, seed) returning the file's lines without their newlines.
The lines are printable ASCII so that every route reads them the same whatever its external
format; the order each shape promises is byte order, the order `LC_ALL=C sort` uses.
"""

import os
import random

# Bump when a generator changes, so files cached under the old rules are not reused.
GENERATOR_VERSION = 1

_PRINTABLE = bytes(range(0x20, 0x7F))
# Maps every byte onto a printable one; the slight bias towards the first few characters is
# irrelevant for sorting and keeps generation a single translate per file.
_TO_PRINTABLE = bytes(_PRINTABLE[b % len(_PRINTABLE)] for b in range(256))

FEW_DISTINCT_POOL = 1000
SHUFFLED_FRACTION = 0.01
LONG_LINE_BYTES = 10_000
# The long-line shape keeps its files comparable in bytes to the others at the same size.
LONG_LINE_DIVISOR = 100


def _rng(seed, shape, size):
    # String seeds are hashed by a fixed algorithm, so the stream depends on nothing else.
    return random.Random(f"tree01-bench:{seed}:{shape}:{size}")


# randbytes takes fewer than 2^28 bytes at a time (its bit count is a C int). Drawn in pieces
# of a multiple of 4 bytes, the bytes are the same as drawn at once.
_RANDOM_PIECE = 1 << 26


def random_lines_from(rng, count, low, high):
    lengths = [rng.randint(low, high) for _ in range(count)]
    left = sum(lengths)
    pieces = []
    while left > 0:
        pieces.append(rng.randbytes(min(left, _RANDOM_PIECE)))
        left -= len(pieces[-1])
    text = b"".join(pieces).translate(_TO_PRINTABLE)
    lines = []
    start = 0
    for length in lengths:
        lines.append(text[start : start + length])
        start += length
    return lines


def random_lines(size, seed):
    return random_lines_from(_rng(seed, "random", size), size, 32, 48)


def sorted_lines(size, seed):
    return sorted(random_lines(size, seed))


def descending_lines(size, seed):
    return sorted(random_lines(size, seed), reverse=True)


def sorted_with_shuffled(size, seed):
    """Sorted lines of which 1% have been taken out and put back at random places."""
    lines = sorted(random_lines(size, seed))
    rng = _rng(seed, "shuffled", size)
    moved_count = int(size * SHUFFLED_FRACTION)
    moved_at = set(rng.sample(range(size), moved_count))
    moved = [lines[i] for i in moved_at]
    rng.shuffle(moved)
    kept = [line for i, line in enumerate(lines) if i not in moved_at]
    # Merging positions instead of list.insert keeps this linear: each moved line goes in
    # before the kept line at its drawn position.
    places = sorted(rng.randrange(len(kept) + 1) for _ in moved)
    result = []
    taken = 0
    for position, line in zip(places, moved):
        result.extend(kept[taken:position])
        taken = position
        result.append(line)
    result.extend(kept[taken:])
    return result


def interleaved_runs(size, seed):
    """Odd-numbered lines ascend, even-numbered lines descend, over one shared range."""
    lines = random_lines(size, seed)
    odd_count = (size + 1) // 2
    result = [b""] * size
    result[0::2] = sorted(lines[:odd_count])
    result[1::2] = sorted(lines[odd_count:], reverse=True)
    return result


def few_distinct(size, seed):
    rng = _rng(seed, "few-distinct", size)
    pool = random_lines_from(rng, FEW_DISTINCT_POOL, 32, 48)
    return [pool[rng.randrange(len(pool))] for _ in range(size)]


def long_lines(size, seed):
    count = max(1, size // LONG_LINE_DIVISOR)
    spread = LONG_LINE_BYTES // 20
    return random_lines_from(
        _rng(seed, "long", size), count, LONG_LINE_BYTES - spread, LONG_LINE_BYTES + spread
    )


# Name, generator and a description for the report, in the order the report lists them.
SHAPES = {
    "random": (random_lines, "random lines of 32-48 bytes"),
    "sorted": (sorted_lines, "the random lines, ascending"),
    "descending": (descending_lines, "the random lines, descending"),
    "sorted-1pct": (sorted_with_shuffled, "ascending, 1% of lines moved to random places"),
    "interleaved": (interleaved_runs, "odd lines ascending, even lines descending"),
    "few-distinct": (few_distinct, f"lines drawn from {FEW_DISTINCT_POOL} distinct ones"),
    "long-lines": (
        long_lines,
        f"size/{LONG_LINE_DIVISOR} random lines of about {LONG_LINE_BYTES // 1000} KB",
    ),
}


def data_file(directory, shape, size, seed):
    """The path of the shape's file, written on first use (atomically, so an interrupted run
    never leaves a truncated file to be reused)."""
    path = os.path.join(directory, f"{shape}-{size}-s{seed}-g{GENERATOR_VERSION}.txt")
    if not os.path.exists(path):
        os.makedirs(directory, exist_ok=True)
        generate, _ = SHAPES[shape]
        partial = path + ".partial"
        with open(partial, "wb") as out:
            for line in generate(size, seed):
                out.write(line)
                out.write(b"\n")
        os.replace(partial, path)
    return path
