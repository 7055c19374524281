#!/usr/bin/env python3
"""Figures for the Python module (reported, never asserted):

1. Model.run(stop=300) returning its DataFrame against the same run inside
   quillan-run without writing a file (run_nofile_bench, Google Benchmark).
2. 100 runs of 300 years through Model.run_many on 2 threads against 1.

    PYTHONPATH=build/python python3 bench/python_bench.py [build/bench/run_nofile_bench]
"""
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

import numpy as np
import pandas as pd

import quillan

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"


def best_of(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def main():
    m = quillan.Model(EXAMPLES / "forest.par", EXAMPLES / "forest.drr")
    m.run(stop=300)
    run_min, run_median = best_of(lambda: m.run(stop=300), 50)
    print(f"Model.run(stop=300) -> DataFrame: min {run_min * 1e3:.2f} ms, median {run_median * 1e3:.2f} ms")
    if len(sys.argv) > 1:
        out = subprocess.run([sys.argv[1], "--benchmark_format=json", "--benchmark_repetitions=5",
                              "--benchmark_report_aggregates_only=true"], check=True, capture_output=True, text=True)
        runs = json.loads(out.stdout)["benchmarks"]
        core = next(b for b in runs if b.get("aggregate_name") == "median")
        core_ms = core["real_time"] if core["time_unit"] == "ms" else core["real_time"] / 1e3
        print(f"quillan-run's run without a file (median): {core_ms:.2f} ms")
        print(f"ratio (median/median): {run_median * 1e3 / core_ms:.2f} (target at most 1.3)")

    table = pd.DataFrame({"Pmax": np.linspace(2.0, 3.4, 100)})
    timings = {}
    for threads in (1, 2):
        m.run_many(table.iloc[:4], threads=threads, stop=300)
        timings[threads] = best_of(lambda: m.run_many(table, threads=threads, stop=300), 5)
        print(f"run_many, 100 runs of 300 years, {threads} thread(s): min {timings[threads][0]:.3f} s, "
              f"median {timings[threads][1]:.3f} s")
    print(f"2 threads / 1 thread (medians): {timings[2][1] / timings[1][1]:.2f} (target at most 0.6)")


if __name__ == "__main__":
    main()
