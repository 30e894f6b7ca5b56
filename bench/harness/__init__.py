"""The benchmark harness behind bench/run.py: input shapes, programs, measurement, reports."""
