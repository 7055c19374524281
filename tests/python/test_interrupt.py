"""Ctrl+C in fit, sample and run_many keeps the work done: the interrupt
comes from a timer thread as SIGINT, as a terminal or Jupyter sends it."""
import signal
import threading
import time

import numpy as np
import pandas as pd
import pytest

import quillan
from conftest import EXAMPLES, bits

OBS = EXAMPLES / "field.csv"


def interrupted(call, after):
    """The .partial of the Interrupted that `call` raises when SIGINT comes
    `after` seconds into it; it must stop within about a second."""
    timer = threading.Timer(after, signal.raise_signal, (signal.SIGINT,))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(quillan.Interrupted) as e:
            call()
        elapsed = time.monotonic() - start
    finally:
        timer.cancel()
    assert isinstance(e.value, KeyboardInterrupt)
    assert elapsed < after + 1.5
    return e.value.partial


def test_run_many_keeps_the_runs_that_ended(model):
    table = pd.DataFrame({"Pmax": np.linspace(2.0, 3.0, 40)}, index=[f"r{i}" for i in range(40)])
    # Interrupted after about five runs' time, however busy the machine: 40
    # runs two at a time take twenty.
    start = time.monotonic()
    model.run(stop=20000, set={"Pmax": 2.0})
    one = time.monotonic() - start
    partial = interrupted(lambda: model.run_many(table, threads=2, stop=20000), after=max(0.4, 2.5 * one))
    assert 0 < len(partial) < len(table)
    labels = list(partial)
    assert labels == [label for label in table.index if label in partial]  # in the table's order
    last = labels[-1]
    whole = model.run(stop=20000, set={"Pmax": table.loc[last, "Pmax"]})
    assert (bits(partial[last].to_numpy()) == bits(whole.to_numpy())).all()


def test_fit_keeps_its_best_point(model):
    partial = interrupted(lambda: model.fit(OBS, fit={"Pmax": None, "KN": (0.2, 3)}, threads=1, stop=50000),
                          after=0.9)
    assert isinstance(partial, quillan.FitResult)
    assert partial.outcome == "cancelled" and partial.interrupted
    assert partial.runs >= 1 and set(partial.best) == {"Pmax", "KN"}
    assert partial.objective <= partial.start_objective


def test_sample_keeps_its_samples_and_goes_on_from_the_checkpoint(model, tmp_path):
    checkpoint = tmp_path / "sampling.checkpoint"
    keywords = dict(fit={"Pmax": None, "KN": (0.2, 3)}, burn_in=10, seed=9, stop=30, progress=False, threads=1)
    partial = interrupted(lambda: model.sample(OBS, samples=100000, checkpoint=checkpoint, **keywords), after=0.5)
    assert isinstance(partial, quillan.Posterior) and partial.interrupted
    kept = partial.kept
    assert kept > 0 and len(partial.samples) == 4 * kept
    assert list(partial.summary.index) == ["Pmax", "KN"]
    # Going on to fewer samples than first asked for, from the checkpoint:
    # the samples of a sampling that never stopped, the first as before.
    more = model.sample(OBS, samples=kept + 20, checkpoint=checkpoint, **keywords)
    whole = model.sample(OBS, samples=kept + 20, **keywords)
    assert more.resumed and more.samples.equals(whole.samples)
    assert partial.samples.equals(whole.samples.iloc[:4 * kept])
