#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpus: programs that random bytes rarely spell out,
such as sets of one kind of key long enough to get a key index, deep chains, and runs under
replaced comparisons. The byte layout is the one fuzz_program.cpp and fuzz_input.cpp read."""
import random
import sys
from pathlib import Path

MESSAGE = 0  # any operation code below 9 sends a message
COMPARE, REPLACE, OTHER_PAIR, COLLECT, FRESH, MANY, CHANGE_KEY = 9, 11, 12, 13, 14, 30, 29
INSERT, LOOKUP, DELETE, DELETE_MIN, FIND_MIN, COUNT, SHOW, CLEAR = 0, 7, 10, 13, 15, 16, 17, 18
WITH_ITEM = 2


def fixnum(value):
    return [5, 1, (value >> 8) & 0xFF, value & 0xFF]


def string(text, wide=False):
    return [3 if wide else 2, len(text)] + [ord(c) - ord('a') if c in 'abc' else ord(c)
                                            for c in text]


def ratio(numerator, denominator):
    """numerator from -9 to 9 over denominator from 2 to 5 (in lowest terms, as read)."""
    return [9, denominator - 2, numerator + 9]


def real(rng):
    """A fixnum, a ratio, a float of any type (infinities, -0.0) or an integer past the
    fixnums, values that meet one another."""
    kind = rng.randrange(4)
    if kind == 0:
        return fixnum(rng.randrange(-6, 6))
    if kind == 1:
        return ratio(rng.randrange(-9, 10), rng.randrange(2, 6))
    if kind == 2:
        return [10, rng.randrange(16), rng.randrange(17)]
    return [5, rng.choice([3, 7]), rng.randrange(10), rng.randrange(5)]


def many(count, order, what, start):
    """count // 32 - 1 sizes; order 0 ascending, 1 descending, 2 scattered (+64 per stride
    step); what: 0 insert, 3 delete, 5 lookup, 6 delete-min, +128 for string keys."""
    return [MANY, count // 32 - 1, order, what, (start >> 8) & 0xFF, start & 0xFF]


def send(message, item):
    return [MESSAGE, message, WITH_ITEM] + item


def program(rng, key, steps, extra=()):
    out = []
    for _ in range(steps):
        roll = rng.random()
        message = (INSERT if roll < 0.55 else LOOKUP if roll < 0.7 else DELETE if roll < 0.85
                   else DELETE_MIN if roll < 0.93 else rng.choice([FIND_MIN, COUNT, SHOW]))
        out += send(message, key(rng))
        if extra and rng.random() < 0.03:
            out += rng.choice(extra)
    return out


def main(directory):
    rng = random.Random(1)
    small = lambda r: fixnum(r.randrange(-40, 40))
    words = lambda r: string(''.join(r.choice('abc') for _ in range(r.randrange(0, 5))))
    wide = lambda r: string(''.join(r.choice('ab\u00ff') for _ in range(r.randrange(0, 4))) +
                            r.choice(['', '\u00fe']), wide=True)
    replace_same = [REPLACE, 1, 0, 12]        # string= by a function that calls the original
    replace_reversed = [REPLACE, 2, 3, 12]    # < with its arguments swapped
    restore = [REPLACE, 0]
    seeds = {
        'fixnums-long': program(rng, small, 260),
        'strings-long': program(rng, words, 260),
        'wide-strings': program(rng, wide, 200),
        'fixnums-replaced': program(rng, small, 220, [replace_reversed, restore]),
        'strings-replaced': program(rng, words, 220, [replace_same, restore]),
        'two-pairs': program(rng, small, 120) + [OTHER_PAIR] + program(rng, words, 120),
        'ascending-chain': sum((send(INSERT, fixnum(i)) for i in range(150)), []) +
                           sum((send(DELETE_MIN, []) for _ in range(40)), []),
        'index-grows-and-shrinks': many(1024, 2, 0, 0) + many(1024, 64, 3, 0) +
                                   many(1024, 2, 3, 0) + many(512, 1, 128, 7) +
                                   many(512, 0, 128 + 6, 7),
        'key-changed-in-place': program(rng, words, 150) + [CHANGE_KEY, 3, 0, 2] +
                                program(rng, words, 150) + [CHANGE_KEY, 9, 1, 1] +
                                sum((send(DELETE_MIN, []) for _ in range(60)), []),
        'comparisons': sum(([COMPARE, k] + words(rng) + words(rng) for k in range(8)), []),
        'cleared-and-fresh': program(rng, small, 80) + send(CLEAR, []) +
                             program(rng, small, 60) + [FRESH] + program(rng, words, 60),
        # Reals of every type in one set, long enough for a key index; an ascending chain of
        # fixnums with small ratios among them, looked up by reals of every type.
        'reals-long': program(rng, real, 260),
        'reals-ascending': sum((send(INSERT, fixnum(i) if i % 7 else ratio(2 * i + 1, 2))
                                for i in range(150)), []) +
                           sum((send(LOOKUP, real(rng)) for _ in range(40)), []) +
                           sum((send(DELETE_MIN, []) for _ in range(40)), []),
    }
    path = Path(directory)
    path.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (path / f'seed-{name}').write_bytes(bytes(b & 0xFF for b in data))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent / 'corpus')
