"""Failures reach Python as exceptions with the program's messages."""
import pandas as pd
import pytest

import quillan
from conftest import DRR, PAR


@pytest.mark.parametrize("which", ["param", "driver"])
def test_missing_files_raise_file_not_found_naming_the_file(tmp_path, which):
    missing = tmp_path / "missing.file"
    args = (missing, DRR) if which == "param" else (PAR, missing)
    with pytest.raises(FileNotFoundError) as e:
        quillan.Model(*args)
    assert e.value.filename == str(missing)
    with pytest.raises(FileNotFoundError):
        quillan.read_output(missing)


@pytest.mark.parametrize("content,reader", [
    ("not a parameter file\r\n", "model"),
    ("Time, a\r\nyears, b\r\n1, x\r\n", "output"),
])
def test_damaged_files_raise_error_naming_the_file(tmp_path, content, reader):
    path = tmp_path / "damaged"
    path.write_text(content)
    with pytest.raises(quillan.Error, match=str(path)):
        quillan.Model(path, DRR) if reader == "model" else quillan.read_output(path)


@pytest.mark.parametrize("call,message", [
    (lambda m: m.params["Pmx"], "Pmx is not a parameter; did you mean Pmax?"),
    (lambda m: m.params.__setitem__("Pmx", 1.0), "did you mean Pmax?"),
    (lambda m: m.states["Pmax"], "Pmax is not a state"),  # a parameter is no state
    (lambda m: m.states.hold_constant["BCC"], "BCC is not a state; did you mean"),
    (lambda m: m.set(Pmax=2.0, Pmx=1.0), "did you mean Pmax?"),
    (lambda m: m.run(set={"Pmx": 1.0}), "did you mean Pmax?"),
    (lambda m: m.run_many({"Pmx": [1.0]}), "did you mean Pmax?"),
    (lambda m: m.fit("unused.csv", fit={"Pmx": None}), "did you mean Pmax?"),
    (lambda m: m.sample("unused.csv", fit={"Pmax": None}, priors={"Pmx": ("normal", 1, 1)}), "did you mean Pmax?"),
    (lambda m: m.band(pd.DataFrame({"Pmax": [2.0]}), vars=["plant CC"]), "plant CC is not an output; did you mean"),
    (lambda m: quillan.design({"Pmx": (1, 2)}, method="lhs", n=4), "did you mean Pmax?"),
])
def test_unknown_symbols_raise_key_error_with_the_closest(model, call, message):
    with pytest.raises(KeyError) as e:
        call(model)
    assert message in e.value.args[0]
    assert model.params["Pmax"] == pytest.approx(2.668)  # set() changed nothing


def test_names_work_wherever_symbols_do(model):
    names = model.variables().set_index("symbol")["name"]
    pmax, kn, bc = names["Pmax"], names["KN"], names["BC"]
    assert model.params[pmax] == model.params["Pmax"]
    assert model.states[bc] == model.states["BC"]
    by_symbol = model.run(stop=5, set={"Pmax": 3.0})
    assert model.run(stop=5, set={pmax: 3.0}).equals(by_symbol)
    assert model.run_many(pd.DataFrame({pmax: [3.0]}), stop=5)[0].equals(by_symbol)
    assert list(quillan.design({pmax: (2, 3), kn: (0.5, 1)}, method="grid", n=2).columns) == ["Pmax", "KN"]
    copy = model.copy()
    copy.set(**{pmax: 3.0})
    assert copy.params["Pmax"] == 3.0


@pytest.mark.parametrize("options,kind,message", [
    ({"stop": 1}, quillan.Error, "the stop time must be greater than the start time"),
    ({"time_step": 0}, quillan.Error, "the time step must be greater than 0"),
    ({"steady_state": 1}, quillan.Error, "steady_state and ss_time go together"),
    ({"stop": 10, "output_step": 0.3}, quillan.Error, "."),
    ({"repeat_drivers": 0}, quillan.Error, "repeat_drivers: the interval must not be 0"),
    ({"no_such_option": 1}, TypeError, "no_such_option"),
    ({"foo": [1]}, TypeError, "unexpected keyword argument 'foo'"),  # the name before the value
    ({"error_mult": 2.5}, quillan.Error, "error_mult: 2.5 is not a whole number"),
    ({"stop": "300"}, TypeError, "stop must be a number"),
])
def test_bad_options(model, options, kind, message):
    with pytest.raises(kind, match=message):
        model.run(**options)


def test_a_failing_run_raises_the_run_message(model):
    with pytest.raises(quillan.Error, match="Invalid floating point operation"):
        model.run(stop=50, set={"Pmax": -1e300})
    assert isinstance(quillan.Error("x"), Exception)


def test_a_fit_or_sampling_refuses_output_options(model):
    for call in (model.fit, model.sample):
        with pytest.raises(quillan.Error, match="output_step: a fit makes no output rows"):
            call("unused.csv", fit=["Pmax"], output_step=1)
