"""Runs from Python give the numbers of quillan-run's output files, bit for
bit, with every run option as a keyword."""
import os
import subprocess

import numpy as np
import pytest

import quillan
from conftest import DRR, GOLDEN, PAR, bits, frozen_runs, options_as_keywords, read_file_numbers, tool


@pytest.mark.parametrize("name,args", frozen_runs(), ids=[n for n, _ in frozen_runs()])
def test_run_is_bit_identical_with_the_frozen_output_file(name, args):
    names, units, values = read_file_numbers(GOLDEN / f"{name}.out")
    df = quillan.Model(PAR, DRR).run(**options_as_keywords(args))
    assert [df.index.name] + list(df.columns) == names
    assert [df.attrs["units"][n] for n in names] == units
    assert df.shape == (values.shape[0], values.shape[1] - 1)
    np.testing.assert_array_equal(bits(df.index.to_numpy()), bits(values[:, 0]))
    np.testing.assert_array_equal(bits(df.to_numpy()), bits(values[:, 1:]))


@pytest.mark.parametrize("name", [n for n, _ in frozen_runs()])
def test_read_output_gives_the_file_numbers(name):
    names, units, values = read_file_numbers(GOLDEN / f"{name}.out")
    df = quillan.read_output(GOLDEN / f"{name}.out")
    assert [df.index.name] + list(df.columns) == names
    assert df.attrs["units"] == dict(zip(names, units))
    np.testing.assert_array_equal(bits(df.index.to_numpy()), bits(values[:, 0]))
    np.testing.assert_array_equal(bits(df.to_numpy()), bits(values[:, 1:]))


# Options beyond the frozen runs, each checked against quillan-run itself.
OPTION_CASES = [
    "--stop 30 --time-step 0.5 --output-step 5",
    "--start 5 --stop 40 --output-offset 20",
    "--stop 30 --end-of-run-only",
    "--stop 12 --time-step 0.25 --discrete-step 1 --error-mult 4",
    "--stop 60 --repeat-drivers 20",
    "--stop 40 --reset-states 10",
    "--stop 30 --hold-constant",
    "--stop 2000 --steady-state 1 --ss-time 10 --end-of-run-only",
    "--stop 3 --time-step 0.00273972602739726 --yearly 0",
]


@pytest.mark.parametrize("args", OPTION_CASES)
def test_run_options_as_quillan_run_takes_them(args, tmp_path):
    out = tmp_path / "run.out"
    # a parameter file whose states are held and reset, so that the flags matter
    m = quillan.Model(PAR, DRR)
    for symbol in list(m.states)[:3]:
        m.states.hold_constant[symbol] = True
        m.states.reset[symbol] = True
    par = tmp_path / "flags.par"
    m.write_params(par)
    subprocess.run([tool("quillan-run"), par, DRR, out, *args.split()], check=True, capture_output=True)
    names, units, values = read_file_numbers(out)
    df = quillan.Model(par, DRR).run(**options_as_keywords(args))
    assert df.shape == (values.shape[0], values.shape[1] - 1)
    np.testing.assert_array_equal(bits(df.index.to_numpy()), bits(values[:, 0]))
    np.testing.assert_array_equal(bits(df.to_numpy()), bits(values[:, 1:]))


def test_set_changes_one_run_only(model):
    before = dict(model.params)
    changed = model.run(stop=20, set={"Pmax": 2.8})
    assert dict(model.params) == before
    again = model.run(stop=20)
    assert not changed.equals(again)
    model.set(Pmax=2.8)
    np.testing.assert_array_equal(bits(model.run(stop=20).to_numpy()), bits(changed.to_numpy()))
    # a run leaves the states as they were: the same run twice is the same
    np.testing.assert_array_equal(bits(model.run(stop=20).to_numpy()), bits(changed.to_numpy()))


def test_params_and_states_by_symbol(model, tmp_path):
    assert model.params["Pmax"] == pytest.approx(2.668)
    assert model.params.names["Pmax"] and model.params.units["Pmax"] is not None
    model.params["Pmax"] = 3.0
    model.states["BC"] = 12000.0
    model.states.hold_constant["BC"] = True
    frame = model.states.to_frame()
    assert frame.loc["BC", "value"] == 12000.0 and frame.loc["BC", "hold_constant"]
    # written and read back through a parameter file
    model.write_params(tmp_path / "m.par")
    back = quillan.Model(tmp_path / "m.par", DRR)
    assert back.params["Pmax"] == 3.0 and back.states["BC"] == 12000.0 and back.states.hold_constant["BC"]
    # models and copies are independent
    other = model.copy()
    other.params["Pmax"] = 1.0
    assert model.params["Pmax"] == 3.0
