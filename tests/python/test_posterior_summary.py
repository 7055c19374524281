"""The posterior's summary from Python: the numbers quillan-mcmc reports for
its own samples, read back with pandas."""
import json
import subprocess

import pandas as pd
import pytest

import quillan
from conftest import DRR, PAR, tool


def test_summary_of_a_samples_file_is_the_tools(model, tmp_path):
    df = model.run(stop=30)
    rows = [(t, "plant C", df.loc[t, "plant C"] * 1.01, df.loc[t, "plant C"] * 0.02)
            for t in df.index if t > 0 and t % 5 == 0]
    obs = tmp_path / "obs.csv"
    pd.DataFrame(rows, columns=["time", "name", "value", "sd"]).to_csv(obs, index=False)
    chains, report = tmp_path / "chains.csv", tmp_path / "summary.csv"
    subprocess.run([tool("quillan-mcmc"), str(PAR), str(DRR), str(obs), "--stop", "30", "--fit", "Pmax",
                    "--fit", "KN", "--chains", "3", "--samples", "60", "--burn-in", "40", "-o", str(chains),
                    "--report", str(report)], check=True, capture_output=True)
    summary = quillan.summarize(pd.read_csv(chains))
    expected = pd.read_csv(report, index_col="symbol")
    assert list(summary.index) == ["Pmax", "KN"]
    for column in summary.columns:
        assert summary[column].to_numpy() == pytest.approx(expected[column].to_numpy(), rel=1e-12, nan_ok=True), column
    with open(tmp_path / "summary.json") as f:
        tools = json.load(f)
    assert summary.attrs["converged"] == tools["converged"]
    assert summary.attrs["not_converged"] == tools["not_converged"]
    # 3 chains of 60 samples cannot reach an ESS of 300.
    assert not summary.attrs["converged"]


def test_summary_needs_whole_chains():
    with pytest.raises(KeyError):
        quillan.summarize(pd.DataFrame({"x": [1.0, 2.0]}))
    with pytest.raises(ValueError, match="as many samples"):
        quillan.summarize(pd.DataFrame({"chain": [1, 1, 2], "x": [1.0, 2.0, 3.0]}))
