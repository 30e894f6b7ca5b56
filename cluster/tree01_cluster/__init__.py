"""The cluster route of tree01-sort: the distinct lines of files on shared storage, sorted by
many tree01-sort processes run as tasks on a Dask cluster."""
