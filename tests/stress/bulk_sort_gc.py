#!/usr/bin/env python3
"""tree01-sort's bulk route under a collector forced to run very often (the test sets
GC_FREE_SPACE_DIVISOR): enough lines for the repeats to be dropped several times while reading
and for the sort to be split among threads, lines sharing long prefixes, NUL and high bytes.
The output must be byte for byte the distinct lines in byte order.

Usage: bulk_sort_gc.py COMMAND"""
import random
import subprocess
import sys


def main():
    command = sys.argv[1]
    rng = random.Random(20261218)
    stems = [b"", b"/usr/share/doc/", b"x" * 100]
    lines = []
    for _ in range(300_000):
        stem = rng.choice(stems)
        tail = bytes(rng.choice(b"ab\x00\xffz") for _ in range(rng.randrange(12)))
        lines.append(stem + tail)
    lines += rng.sample(lines, 100_000)  # repeats, read after the first ones
    data = b"".join(line + b"\n" for line in lines)
    expected = b"".join(line + b"\n" for line in sorted(set(lines)))
    # The output is gathered by several threads by default, by the one with --parallel=1.
    failed = 0
    for options in ([], ["--parallel=1"]):
        result = subprocess.run([command, *options], input=data, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=120)
        if result.returncode != 0 or result.stdout != expected:
            print(f"FAIL {options}: status {result.returncode}, {len(result.stdout)} bytes "
                  f"written of {len(expected)}; {result.stderr[-300:]!r}")
            failed += 1
    print(f"bulk sort under collections: {2 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
