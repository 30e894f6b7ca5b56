"""The Python peer of the line sorter: distinct lines of standard input in byte order.

Lines stay bytes, so the order is the one `LC_ALL=C sort` uses, and are split without their
newlines, so a byte below the newline cannot change the order of a line and its prefix."""

import sys

lines = sys.stdin.buffer.read().split(b"\n")
if lines and lines[-1] == b"":
    lines.pop()
sys.stdout.buffer.write(b"".join(line + b"\n" for line in sorted(set(lines))))
