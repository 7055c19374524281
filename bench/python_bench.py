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


def best_of(function, repeats, clock=time.perf_counter):
    times = []
    for _ in range(repeats):
        start = clock()
        function()
        times.append(clock() - start)
    return min(times), statistics.median(times)


def main():
    m = quillan.Model(EXAMPLES / "forest.par", EXAMPLES / "forest.drr")
    m.run(stop=300)
    run_min, run_median = best_of(lambda: m.run(stop=300), 50)
    print(f"Model.run(stop=300) -> DataFrame: min {run_min * 1e3:.2f} ms, median {run_median * 1e3:.2f} ms")
    # CPU time too: on a loaded machine it says more than the wall clock
    cpu_min, cpu_median = best_of(lambda: m.run(stop=300), 50, time.process_time)
    print(f"  CPU time: min {cpu_min * 1e3:.2f} ms, median {cpu_median * 1e3:.2f} ms")
    if len(sys.argv) > 1:
        out = subprocess.run([sys.argv[1], "--benchmark_format=json", "--benchmark_repetitions=5",
                              "--benchmark_report_aggregates_only=true"], check=True, capture_output=True, text=True)
        runs = json.loads(out.stdout)["benchmarks"]
        core = next(b for b in runs if b.get("aggregate_name") == "median")
        scale = 1 if core["time_unit"] == "ms" else 1e-3
        core_ms, core_cpu_ms = core["real_time"] * scale, core["cpu_time"] * scale
        print(f"quillan-run's run without a file (median): {core_ms:.2f} ms, CPU time {core_cpu_ms:.2f} ms")
        print(f"ratio (median/median): {run_median * 1e3 / core_ms:.2f}, CPU time "
              f"{cpu_median * 1e3 / core_cpu_ms:.2f} (target at most 1.3)")

    table = pd.DataFrame({"Pmax": np.linspace(2.0, 3.4, 100)})
    timings = {}
    for threads in (1, 2):
        m.run_many(table.iloc[:4], threads=threads, stop=300)
        cpu0, wall0 = time.process_time(), time.perf_counter()
        timings[threads] = best_of(lambda: m.run_many(table, threads=threads, stop=300), 5)
        busy = (time.process_time() - cpu0) / (time.perf_counter() - wall0)
        print(f"run_many, 100 runs of 300 years, {threads} thread(s): min {timings[threads][0]:.3f} s, "
              f"median {timings[threads][1]:.3f} s, cores busy on average {busy:.2f}")
    print(f"2 threads / 1 thread (medians): {timings[2][1] / timings[1][1]:.2f} (target at most 0.6)")


if __name__ == "__main__":
    main()
