"""Model.sample against quillan-mcmc, the posterior's hand-off to xarray and
NetCDF, and a sampling taken up from its checkpoint."""
import json
import subprocess

import numpy as np
import pandas as pd
import pytest

import quillan
from conftest import DRR, EXAMPLES, PAR, bits, tool

OBS = EXAMPLES / "field.csv"


def _without_sd(tmp_path):
    """The example's observations without their sd (the error sds are then
    sampled), as a file for the tool and a DataFrame for the module."""
    frame = pd.read_csv(OBS, comment="#", skipinitialspace=True)[["time", "name", "value"]]
    path = tmp_path / "obs.csv"
    path.write_text("time, name, value\n" + "".join(f"{t}, {n}, {v}\n" for t, n, v in frame.itertuples(index=False)))
    return path, frame


# (tool arguments, Model.sample keywords, observations without sd)
CASES = [
    (["--fit", "Pmax", "--fit", "KN=0.2:3", "--prior", "KN=lognormal:-0.5:0.5", "--samples", "60", "--thin", "2",
      "--seed", "7"],
     dict(fit={"Pmax": None, "KN": (0.2, 3)}, priors={"KN": ("lognormal", -0.5, 0.5)}, samples=60, thin=2, seed=7),
     False),
    (["--fit", "Pmax", "--prior", "Pmax=normal:3:0.5", "--samples", "50", "--burn-in", "30", "--chains", "3",
      "--seed", "11", "--start-from-fit"],
     dict(fit=["Max NPP rate"], priors={"Pmax": "normal:3:0.5"}, samples=50, burn_in=30, chains=3, seed=11,
          start_from_fit=True), True),
]


@pytest.mark.parametrize("args,keywords,no_sd", CASES)
def test_sample_equals_quillan_mcmc(tmp_path, model, args, keywords, no_sd):
    obs_file, obs = _without_sd(tmp_path) if no_sd else (OBS, OBS)
    chains, summary = tmp_path / "chains.csv", tmp_path / "summary.csv"
    subprocess.run([tool("quillan-mcmc"), PAR, DRR, obs_file, "--stop", "30", *args, "--threads", "2",
                    "-o", chains, "--report", summary], check=True, capture_output=True)
    # One thread here, two in the tool: the same samples for any number.
    post = model.sample(obs, stop=30, threads=1, progress=False, **keywords)

    expected = pd.read_csv(chains, float_precision="round_trip")
    assert list(post.samples.columns) == list(expected.columns)
    assert any(c.startswith("sd_") for c in expected.columns) == no_sd
    assert (bits(post.samples.to_numpy(dtype=float)) == bits(expected.to_numpy(dtype=float))).all()

    report = pd.read_csv(summary, float_precision="round_trip").set_index("symbol")
    assert list(post.summary.columns) == list(report.columns)
    assert list(post.summary.index) == list(report.index)
    numbers = report.columns.drop("scale")
    assert (bits(post.summary[numbers].to_numpy(dtype=float)) == bits(report[numbers].to_numpy(dtype=float))).all()
    assert list(post.summary["scale"]) == list(report["scale"])

    details = json.loads(summary.with_suffix(".json").read_text())
    assert post.warnings == details["warnings"]
    assert (post.runs, post.failed, post.converged) == (details["runs"], details["failed_runs"], details["converged"])
    assert post.acceptance == details["acceptance_rate"]


def test_posterior_to_xarray_and_netcdf(tmp_path, model):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    post = model.sample(OBS, fit={"Pmax": None, "KN": (0.2, 3)}, samples=40, chains=3, seed=2, stop=30,
                        progress=False)
    data = post.to_xarray()
    assert dict(data.sizes) == {"chain": 3, "draw": 40}
    assert list(data.data_vars) == ["Pmax", "KN"]
    for chain in (1, 2, 3):
        rows = post.samples[post.samples["chain"] == chain]
        for name in ("Pmax", "KN"):
            assert (data[name].sel(chain=chain).to_numpy() == rows[name].to_numpy()).all()

    path = tmp_path / "posterior.nc"
    post.to_netcdf(path)
    with xr.open_dataset(path, group="posterior") as back:
        assert back["Pmax"].dims == ("chain", "draw")
        assert (back["KN"].to_numpy() == data["KN"].to_numpy()).all()
    with xr.open_dataset(path, group="sample_stats") as stats:
        lp = post.samples.pivot(index="iteration", columns="chain", values="log_posterior").to_numpy().T
        assert (stats["lp"].to_numpy() == lp).all()
    with xr.open_dataset(path, group="observed_data") as observed:
        assert list(observed["name"].to_numpy()[:2]) == ["plant C", "Detrital C"]
        assert observed["value"].to_numpy()[0] == 10488


def test_sampling_goes_on_from_its_checkpoint(tmp_path, model):
    checkpoint = tmp_path / "sampling.checkpoint"
    keywords = dict(fit={"Pmax": None, "KN": (0.2, 3)}, seed=4, stop=30, progress=False)
    first = model.sample(OBS, samples=30, checkpoint=checkpoint, **keywords)
    assert checkpoint.exists() and not first.resumed
    # More samples from the checkpoint keep its burn-in: those of a sampling
    # that never stopped.
    more = model.sample(OBS, samples=70, checkpoint=checkpoint, **keywords)
    whole = model.sample(OBS, samples=70, burn_in=30, **keywords)
    assert more.resumed
    assert more.samples.equals(whole.samples) and more.summary.equals(whole.summary)
    assert more.runs == whole.runs
    # Another sampling does not take up the checkpoint.
    with pytest.raises(quillan.Error, match="another sampling"):
        model.sample(OBS, samples=70, checkpoint=checkpoint, **{**keywords, "seed": 5})


@pytest.mark.parametrize("progress", [None, False])
def test_progress_bar_where_tqdm_is_installed(model, capsys, progress):
    pytest.importorskip("tqdm")
    model.sample(OBS, fit=["Pmax"], samples=30, stop=10, progress=progress)
    err = capsys.readouterr().err
    assert ("sampling" in err and "it" in err) == (progress is None)
