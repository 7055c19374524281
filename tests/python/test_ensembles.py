"""Designs, sensitivity analyses, bands and runs of tables from Python, each
against quillan-sweep and quillan-run doing the same work through files."""
import shutil
import subprocess

import numpy as np
import pandas as pd
import pytest

import quillan
from conftest import DRR, EXAMPLES, PAR, bits, tool

PARAMS = {"Pmax": (2, 3), "KC": (100, 200, "log")}
PARAM_ARGS = ["--param", "Pmax=2:3", "--param", "KC=100:200:log"]


def _read(path, **kw):
    return pd.read_csv(path, float_precision="round_trip", **kw)


def _equal(a, b):
    return a.shape == b.shape and (bits(a) == bits(b)).all()


@pytest.mark.parametrize("method,n", [("grid", 3), ("lhs", 7), ("sobol", 8), ("morris", 4), ("saltelli", 4)])
def test_design_equals_quillan_sweep_design(tmp_path, method, n):
    runs = tmp_path / "runs.csv"
    subprocess.run([tool("quillan-sweep"), "design", *PARAM_ARGS, "--method", method, "--n", str(n), "--seed", "3",
                    "-o", runs], check=True, capture_output=True)
    expected = _read(runs, index_col="run")
    got = quillan.design(PARAMS, method=method, n=n, seed=3)
    assert list(got.columns) == list(expected.columns) and list(got.index) == list(expected.index)
    assert _equal(got.to_numpy(), expected.to_numpy())
    assert got.attrs["design"]["method"] == method


@pytest.mark.parametrize("method,n,columns", [
    ("morris", 4, ["mu_star", "mu", "sigma"]),
    ("saltelli", 8, ["first", "first_low", "first_high", "total", "total_low", "total_high"]),
    ("lhs", 12, ["rho"]),
])
def test_analyse_equals_the_tools_pipeline(tmp_path, model, method, n, columns):
    """design, the runs, collect and analyse through files with one run
    missing, against design, run_many and analyse in-process."""
    runs, summary, indices = tmp_path / "runs.csv", tmp_path / "summary.csv", tmp_path / "indices.csv"
    sweep = tool("quillan-sweep")
    subprocess.run([sweep, "design", *PARAM_ARGS, "--method", method, "--n", str(n), "--seed", "5", "-o", runs],
                   check=True, capture_output=True)
    design = quillan.design(PARAMS, method=method, n=n, seed=5)
    ids = [str(i) for i in design.index if i != 3]  # run 3 is missing
    (tmp_path / "out").mkdir()
    pattern = str(tmp_path / "out" / "run-{run}.out")
    subprocess.run([tool("quillan-run"), PAR, DRR, pattern, "--stop", "20", "--manifest", runs,
                    *[f"--run={i}" for i in ids]], check=True, capture_output=True)
    subprocess.run([sweep, "collect", runs, pattern, "--var", "NPP", "--var", "plant C", "--allow-missing",
                    "-o", summary], check=True, capture_output=True)
    subprocess.run([sweep, "analyse", summary, "-o", indices], check=True, capture_output=True)
    expected = _read(indices, index_col=["output", "parameter"])

    # The manifest as pandas reads it runs by its "run" column.
    results = model.run_many(_read(runs).query("run != 3"), stop=20)
    assert list(results) == [int(i) for i in ids]
    outputs = pd.DataFrame({name: {i: frame[name].iloc[-1] for i, frame in results.items()}
                            for name in ("NPP", "plant C")}).reindex(design.index)
    got = quillan.analyse(design, outputs)
    assert list(got.columns) == columns == list(expected.columns)
    assert list(got.index) == list(expected.index)
    assert _equal(got.to_numpy(), expected.to_numpy())
    assert got.attrs["left_out"] == 1
    # The manifest's path names the same design.
    assert quillan.analyse(runs, outputs).equals(got)


def test_band_and_run_many_of_posterior_draws_equal_the_tools(tmp_path, model):
    chains = tmp_path / "chains.csv"
    subprocess.run([tool("quillan-mcmc"), PAR, DRR, EXAMPLES / "field.csv", "--stop", "30", "--fit", "Pmax",
                    "--fit", "KN=0.2:3", "--samples", "25", "--seed", "3", "-o", chains],
                   check=True, capture_output=True)
    samples = _read(chains)  # run, chain, iteration, Pmax, KN, log_posterior
    draws = 9
    rows = [i * len(samples) // draws for i in range(draws)]
    ids = samples["run"].iloc[rows].tolist()
    (tmp_path / "out").mkdir()
    pattern = str(tmp_path / "out" / "run-{run}.out")
    subprocess.run([tool("quillan-run"), PAR, DRR, pattern, "--stop", "30", "--manifest", chains,
                    *[f"--run={i}" for i in ids]], check=True, capture_output=True)
    band_file = tmp_path / "band.csv"
    subprocess.run([tool("quillan-sweep"), "band", chains, pattern, "--var", "plant C", "--var", "NPP",
                    "--quantiles", "0.1,0.5,0.9", "-o", band_file], check=True, capture_output=True)
    expected = _read(band_file, index_col="time")

    band = model.band(samples, draws=draws, vars=["plant C", "NPP"], quantiles=(0.1, 0.5, 0.9), stop=30)
    assert list(band.columns) == list(expected.columns) and band.index.name == "time"
    assert _equal(band.index.to_numpy(), expected.index.to_numpy())
    assert _equal(band.to_numpy(), expected.to_numpy())
    assert band.attrs["label"] == "80% model band"

    # The predictive band: the same error draws as the tool's, which picks
    # the same rows with --draws.
    predictive_file = tmp_path / "predictive.csv"
    subprocess.run([tool("quillan-sweep"), "band", chains, pattern, "--var", "plant C", "--var", "NPP",
                    "--kind", "predictive", "--error", "plant C=2%", "--error", "NPP=0.05", "--seed", "4",
                    "--draws", str(draws), "-o", predictive_file], check=True, capture_output=True)
    expected = _read(predictive_file, index_col="time")
    predictive = model.band(samples, draws=draws, vars=["plant C", "NPP"], kind="predictive",
                            error={"plant C": "2%", "NPP": 0.05}, seed=4, stop=30)
    assert list(predictive.columns) == list(expected.columns)
    assert predictive.columns[0] == "plant C predictive q0.025"
    assert _equal(predictive.to_numpy(), expected.to_numpy())
    assert predictive.attrs["label"] == "95% predictive band"

    # The samples file runs as a manifest: by its run ids, its bookkeeping
    # columns passed over.
    runs = model.run_many(samples.iloc[rows], stop=30)
    assert list(runs) == ids
    for run_id in ids[:3]:
        from_file = quillan.read_output(str(tmp_path / "out" / f"run-{run_id}.out"))
        assert _equal(runs[run_id].to_numpy(), from_file.to_numpy())


def test_band_of_a_posterior_takes_its_run_options(model):
    post = model.sample(EXAMPLES / "field.csv", fit=["Pmax"], samples=20, seed=1, stop=15, progress=False)
    band = model.band(post, draws=None, vars="NPP")
    assert band.attrs["runs"] == len(post.samples)
    assert band.index[-1] == 15
    assert band.equals(model.band(post.samples, draws=None, vars=["NPP"], stop=15))
    with pytest.raises(ValueError, match="kind"):
        model.band(post, kind="posterior")


def test_predictive_band_takes_the_sampled_error_sd(tmp_path, model):
    # Observations of plant C without an sd: its error sd is sampled (sd_BC),
    # and the predictive band draws each run's error with the run's own sd.
    lines = (EXAMPLES / "field.csv").read_text().splitlines()
    obs = tmp_path / "obs.csv"
    obs.write_text("time,name,value\n" + "".join(
        ",".join(line.split(",")[:3]) + "\n" for line in lines[2:] if "plant C" in line))
    post = model.sample(obs, fit=["Pmax"], samples=20, seed=1, stop=15, progress=False)
    assert "sd_BC" in post.samples.columns
    predictive = model.band(post, draws=None, vars="plant C", kind="predictive")
    assert predictive.attrs["observation_error"] == {"plant C": "the sampled column sd_BC"}
    model_band = model.band(post, draws=None, vars="plant C")
    assert ((predictive.iloc[:, 2] - predictive.iloc[:, 0]) > (model_band.iloc[:, 2] - model_band.iloc[:, 0])).all()
    with pytest.raises(quillan.Error, match="observation error of 'NPP'"):
        model.band(post, draws=None, vars="NPP", kind="predictive")


def test_design_and_analyse_refuse_what_the_tool_refuses():
    with pytest.raises(ValueError, match="method"):
        quillan.design(PARAMS, method="halton", n=4)
    with pytest.raises(ValueError):
        quillan.design({"Pmax": (3, 2)}, method="lhs", n=4)
    with pytest.raises(ValueError, match="not known"):
        quillan.analyse(pd.DataFrame({"Pmax": [1.0]}), pd.DataFrame({"y": [1.0]}))
    with pytest.warns(UserWarning, match="power of two"):
        quillan.design(PARAMS, method="sobol", n=6)
