"""Runs on threads: Python threads each running a model, run_many on oneTBB,
and Ctrl+C stopping the runs."""
import os
import signal
import threading
import time

import numpy as np
import pandas as pd
import pytest

import quillan
from conftest import DRR, PAR, bits


def test_two_python_threads_run_two_models_at_once():
    expected = quillan.Model(PAR, DRR).run(stop=2000, set={"Pmax": 2.0})
    results, spans = {}, {}

    def work(key):
        m = quillan.Model(PAR, DRR)
        start = time.perf_counter()
        results[key] = m.run(stop=2000, set={"Pmax": 2.0})
        spans[key] = (start, time.perf_counter())

    threads = [threading.Thread(target=work, args=(k,)) for k in ("a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for key in ("a", "b"):
        np.testing.assert_array_equal(bits(results[key].to_numpy()), bits(expected.to_numpy()))
    (a0, a1), (b0, b1) = spans["a"], spans["b"]
    print(f"runs overlapped for {max(0.0, min(a1, b1) - max(a0, b0)):.3f} s of {a1 - a0:.3f} and {b1 - b0:.3f} s")


def test_run_many_gives_each_run_as_run_with_set(model):
    table = pd.DataFrame({"Pmax": [2.0, 2.5, 3.0, 2.2], "KN": [0.8, 1.0, 1.2, 0.9]}, index=[11, 12, 13, 14])
    one = model.run_many(table, threads=1, stop=30, output_step=5)
    two = model.run_many(table, threads=2, stop=30, output_step=5)
    assert list(one) == [11, 12, 13, 14] == list(two)
    for label, row in table.iterrows():
        alone = model.run(stop=30, output_step=5, set=row.to_dict())
        np.testing.assert_array_equal(bits(one[label].to_numpy()), bits(alone.to_numpy()))
        np.testing.assert_array_equal(bits(two[label].to_numpy()), bits(alone.to_numpy()))


def test_run_many_with_a_failing_run(model):
    table = pd.DataFrame({"Pmax": [2.0, -1e300, 3.0]})
    with pytest.raises(quillan.Error, match="run 1: "):
        model.run_many(table, stop=20)
    with pytest.warns(RuntimeWarning, match="run 1 failed"):
        results = model.run_many(table, stop=20, on_error="skip")
    assert list(results) == [0, 2]


def test_ctrl_c_stops_run_many():
    m = quillan.Model(PAR, DRR)
    table = pd.DataFrame({"Pmax": np.linspace(2.0, 3.0, 400)})
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            m.run_many(table, threads=2, stop=5000)
    finally:
        timer.cancel()


def test_ctrl_c_stops_a_run():
    m = quillan.Model(PAR, DRR)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            m.run(stop=2000, time_step=0.00273972602739726, output_step=1)
    finally:
        timer.cancel()
