"""Fits from Python: known values recovered, and the numbers of quillan-fit."""
import json
import math
import subprocess

import numpy as np
import pandas as pd
import pytest

import quillan
from conftest import DRR, EXAMPLES, PAR, tool

TRUTH = {"Pmax": 1.3, "KN": 0.7}  # multiples of the example's values


def synthetic(model, stop=100, every=10):
    """Observations of three outputs every `every` years from a run with the
    parameters at their true values."""
    true = {s: model.params[s] * f for s, f in TRUTH.items()}
    df = model.run(stop=stop, set=true)
    rows = [(t, name, df.loc[t, name]) for t in df.index[df.index % every == 0] if t > 0
            for name in ("plant C", "Inorganic N", "Detrital C")]
    return true, pd.DataFrame(rows, columns=["time", "name", "value"])


def test_fit_recovers_known_values(model):
    true, obs = synthetic(model)
    result = model.fit(obs, fit={"Pmax": None, "KN": (0.2, 3)}, stop=100)
    assert result.outcome == "converged"
    for symbol, value in true.items():
        assert result.best[symbol] == pytest.approx(value, rel=1e-3)
        low, high = result.intervals.loc[symbol]
        assert low <= result.best[symbol] <= high
    assert result.objective < 1e-6 < result.start_objective
    assert result.observations_used == len(obs)
    assert list(result.correlation.index) == ["Pmax", "KN"]
    assert result.correlation.loc["Pmax", "Pmax"] == pytest.approx(1)
    # the model itself is not changed; taking the result is one call
    assert model.params["Pmax"] != result.best["Pmax"]
    model.set(**result.best)
    assert model.params["Pmax"] == result.best["Pmax"]


def report(path):
    """quillan-fit's --report: the parameter table, read as it is, and the
    JSON file beside it."""
    params = pd.read_csv(path, index_col="symbol")
    with open(str(path)[: -len(".csv")] + ".json") as f:
        summary = json.load(f)
    return params, summary


def fifteen(x):
    """A number as the report writes it: 15 significant digits."""
    return float(f"{x:.15g}")


@pytest.mark.parametrize("method", [None, "sbplx"])
def test_fit_gives_the_numbers_of_quillan_fit(model, tmp_path, method):
    true, obs = synthetic(model, stop=60)
    obs["sd"] = obs["value"] * 0.05
    obsfile = tmp_path / "obs.csv"
    with open(obsfile, "w") as f:
        f.write("time, name, value, sd\n")
        for row in obs.itertuples(index=False):
            f.write(f"{row.time!r}, {row.name}, {row.value!r}, {row.sd!r}\n")
    command = [tool("quillan-fit"), PAR, DRR, obsfile, "--stop", "60", "--fit", "Pmax", "--fit", "KN=0.2:3",
               "--set", "rmC=0.3", "--report", tmp_path / "report.csv"]
    if method:
        command += ["--method", method]
    subprocess.run(command, check=True, capture_output=True)
    params, summary = report(tmp_path / "report.csv")
    # a path and a DataFrame are the same observations
    for observations in (obsfile, obs):
        r = model.fit(observations, {"Pmax": None, "KN": (0.2, 3)}, method=method, stop=60, set={"rmC": 0.3})
        assert r.runs == summary["runs"]
        assert fifteen(r.objective) == summary["objective_at_end"]
        for symbol in ("Pmax", "KN"):
            row = params.loc[symbol]
            p = r.parameters.loc[symbol]
            np.testing.assert_array_equal(
                [fifteen(p[c]) for c in ("start", "best", "standard_error", "lower", "upper", "low", "high")],
                [row[c] for c in ("start", "best", "std_error", "lower", "upper", "low_bound", "high_bound")])
            assert p["determined"] == row["determined"]


def test_fit_refuses_bad_requests(model):
    obs = pd.DataFrame({"time": [10], "name": ["plant C"], "value": [10000.0]})
    with pytest.raises(KeyError, match="Nope"):
        model.fit(obs, {"Nope": None})
    with pytest.raises(quillan.Error, match="method"):
        model.fit(obs, {"Pmax": None}, method="simplex-of-doom")
    with pytest.raises(quillan.Error, match="output_step"):
        model.fit(obs, {"Pmax": None}, output_step=2)
    bad = pd.DataFrame({"time": [10, 20], "name": ["plant C", "no such thing"], "value": [1.0, 2.0]})
    with pytest.raises(quillan.Error, match="row 1.*no such thing"):
        model.fit(bad, {"Pmax": None})
    with pytest.raises(ValueError, match="missing: value"):
        model.fit(obs.drop(columns="value"), {"Pmax": None})


def test_known_sd_intervals_leave_out_the_s2_scaling(model):
    # field.csv gives an sd for every observation: with known_sd=True the
    # standard errors are those of the default divided by s, s^2 =
    # objective / (n - p), and the report says which convention it used.
    obs = EXAMPLES / "field.csv"
    scaled = model.fit(obs, {"Pmax": None}, stop=30)
    known = model.fit(obs, {"Pmax": None}, stop=30, known_sd=True)
    assert not scaled.known_sd and known.known_sd
    assert "no s^2 scaling" in known.covariance and "Student" in scaled.covariance
    s = math.sqrt(known.objective / (known.observations_used - 1))
    se_known = known.parameters.loc["Pmax", "standard_error"]
    se_scaled = scaled.parameters.loc["Pmax", "standard_error"]
    assert se_known == pytest.approx(se_scaled / s, rel=1e-9)
