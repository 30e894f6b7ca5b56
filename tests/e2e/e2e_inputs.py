"""Inputs several end-to-end drivers sort: fixed cases of text and of raw bytes, and random
inputs from a fixed seed, or from E2E_SEED when it is set (each group prints the seed it
drew from, so that a failing case can be rerun alone)."""

import os

BUFFER = 64 * 1024  # the command's read buffer: lines around this size cross a refill

# Inputs an `ecl --shell` route can also take: valid UTF-8 text.
TEXT_CASES = [
    ("empty input", b""),
    ("b a b", b"b\na\nb\n"),
    ("no final newline", b"b\na"),
    ("two empty lines", b"\n\n"),
    ("B and a", b"B\na\n"),
    ("abc and ab", b"abc\nab\n"),
    ("empty line among others", b"b\n\na\n\n"),
    ("surrounding blanks kept", b" a\na \n\ta\na\n"),
    ("multibyte UTF-8", "é\nz\nä\n€\n𝄞\n".encode()),
]

# Inputs only a byte-transparent route can take.
BYTE_CASES = [
    ("NUL bytes", b"a\0b\na\n\0\n\0\n\0\0\n"),
    ("CR kept", b"a\r\na\nb\r\n\r\n"),
    ("CR without LF", b"a\rb\nb\n"),
    ("invalid UTF-8", b"\xff\xfe\n\xc3\n\xc3\xa9\n\xed\xa0\x80\n\xc3\n"),
    ("high bytes as unsigned", b"\x80\n\x7f\n\xff\na\n\x01\n"),
    ("megabyte line", b"x" * 1_000_000 + b"\nb\n" + b"x" * 999_999 + b"\n"),
    ("lines around the buffer size",
     b"".join(b"%c" % c * n + b"\n" for c, n in
              ((65, BUFFER - 1), (66, BUFFER), (67, BUFFER + 1), (65, BUFFER - 1)))),
    ("newline as the buffer's last byte", b"p" * (BUFFER - 1) + b"\n" + b"q\n"),
    ("long last line without newline", b"a\n" + b"z" * 200_000),
]


def random_text(rng):
    alphabet = ["a", "b", "c", "A", "B", " ", "é", "€", "z"]
    lines = ["".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 6)))
             for _ in range(rng.randrange(0, 3000))]
    text = "\n".join(lines)
    if lines and rng.random() < 0.7:
        text += "\n"
    return text.encode()


def random_bytes(rng):
    # Few distinct byte values, so that duplicates and shared prefixes are common.
    alphabet = [0x00, 0x0a, 0x0a, 0x0d, 0x41, 0x61, 0x7f, 0x80, 0xc3, 0xff]
    return bytes(rng.choice(alphabet) for _ in range(rng.randrange(0, 20000)))


DEFAULT_SEED = 20261219


def chosen_seed():
    seed = int(os.environ.get("E2E_SEED") or DEFAULT_SEED)
    print(f"random inputs from seed {seed} (rerun with E2E_SEED={seed})")
    return seed
