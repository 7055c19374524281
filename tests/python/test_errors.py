"""Failures reach Python as exceptions with the program's messages."""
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


def test_unknown_symbols_raise_key_error(model):
    cases = [
        lambda: model.params["Nope"],
        lambda: model.params.__setitem__("Nope", 1.0),
        lambda: model.states["Pmax"],  # a parameter is no state
        lambda: model.set(Pmax=2.0, Nope=1.0),
        lambda: model.run(set={"Nope": 1.0}),
        lambda: model.run_many({"Nope": [1.0]}),
    ]
    for case in cases:
        with pytest.raises(KeyError) as e:
            case()
        assert e.value.args[0] in ("Nope", "Pmax")
    assert model.params["Pmax"] == pytest.approx(2.668)  # set() changed nothing


@pytest.mark.parametrize("options,kind,message", [
    ({"stop": 1}, quillan.Error, "the stop time must be greater than the start time"),
    ({"time_step": 0}, quillan.Error, "the time step must be greater than 0"),
    ({"steady_state": 1}, quillan.Error, "steady_state and ss_time go together"),
    ({"stop": 10, "output_step": 0.3}, quillan.Error, "."),
    ({"repeat_drivers": 0}, quillan.Error, "repeat_drivers: the interval must not be 0"),
    ({"no_such_option": 1}, TypeError, "no_such_option"),
    ({"stop": "300"}, TypeError, "stop must be a number"),
])
def test_bad_options(model, options, kind, message):
    with pytest.raises(kind, match=message):
        model.run(**options)


def test_a_failing_run_raises_the_run_message(model):
    with pytest.raises(quillan.Error, match="Invalid floating point operation"):
        model.run(stop=50, set={"Pmax": -1e300})
    assert isinstance(quillan.Error("x"), Exception)
