#!/usr/bin/python3
"""What a Dask user would write instead of tree01-sort-cluster, on a local cluster of the
same shape (N worker processes of one thread each on 127.0.0.1), writing the distinct lines
of FILE in byte order to standard output.

    dask_peer.py bag N FILE         # dask.bag: read lines, distinct, sorted on the client
    dask_peer.py dataframe N FILE   # dask.dataframe: drop_duplicates, then sort_values

Both sort bytes exactly: the file is decoded as Latin-1, which maps each byte to the code
point of the same value, so that Python's and pandas' string order (by code point) is the
byte order, and encoding back gives the same bytes. Decoded as UTF-8 instead, a file that
is not valid UTF-8 would fail. The last line counts the same with or without its newline."""

import logging
import os
import sys

# Blocks of the input as tree01-sort-cluster cuts it by default: four per worker, at least
# 8 MiB, so that every worker has work.
SMALLEST_BLOCK = 8 * 1024 * 1024
BLOCKS_PER_WORKER = 4


def lines_of(path, workers):
    import dask.bag
    block = max(SMALLEST_BLOCK, -(-os.path.getsize(path) // (workers * BLOCKS_PER_WORKER)))
    return dask.bag.read_text(path, encoding="latin-1", blocksize=block).map(
        lambda line: line[:-1] if line.endswith("\n") else line)


def with_bag(path, workers, out):
    for line in sorted(lines_of(path, workers).distinct().compute()):
        out.write(line.encode("latin-1") + b"\n")


def with_dataframe(path, workers, out):
    import pandas
    frame = lines_of(path, workers).map(lambda line: (line,)).to_dataframe(
        meta=pandas.DataFrame({"line": pandas.Series(dtype=object)}))
    ordered = frame.drop_duplicates().sort_values("line")
    for partition in ordered.to_delayed():
        for line in partition.compute()["line"]:
            out.write(line.encode("latin-1") + b"\n")


def main(argv):
    kind, workers, path = argv[0], int(argv[1]), argv[2]
    import warnings
    warnings.simplefilter("ignore")  # such as the diagnostics port taken by another cluster
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None,
                      silence_logs=logging.CRITICAL) as cluster, Client(cluster):
        out = sys.stdout.buffer
        {"bag": with_bag, "dataframe": with_dataframe}[kind](path, workers, out)
        out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
