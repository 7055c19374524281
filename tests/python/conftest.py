"""Shared set-up of the Python module's tests: the examples, the frozen runs
and the command-line tools of the same build (from the environment CTest
sets)."""
import os
import pathlib
import shlex

import numpy as np
import pytest

SOURCE = pathlib.Path(os.environ.get("QUILLAN_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = SOURCE / "examples"
GOLDEN = SOURCE / "tests" / "golden"
PAR = EXAMPLES / "forest.par"
DRR = EXAMPLES / "forest.drr"


def tool(name):
    """The path of a command-line tool of this build; skips without it."""
    path = os.environ.get("QUILLAN_" + name.upper().replace("-", "_"))
    if not path or not os.path.exists(path):
        pytest.skip(f"{name} of this build is not known (QUILLAN_{name.upper()})")
    return path


def read_file_numbers(path):
    """An output file read independently of the module: its two header lines
    split at ', ', and every field converted by Python's own float()."""
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").split("\r\n")
    assert lines[-1] == ""
    names = lines[0].split(", ")
    units = lines[1].split(", ")
    rows = [[float(x) for x in line.split(", ")] for line in lines[2:-1]]
    values = np.array(rows, dtype=float).reshape(len(rows), len(names))
    return names, units, values


def options_as_keywords(args):
    """quillan-run's options (as in tests/golden/runs.txt) as the keywords
    of Model.run; --write-par is left out."""
    words = shlex.split(args) if isinstance(args, str) else list(args)
    keywords, sets = {}, {}
    i = 0
    while i < len(words):
        name = words[i][2:].replace("-", "_")
        if name in ("hold_constant", "end_of_run_only", "append"):
            keywords[name] = True
            i += 1
            continue
        value = words[i + 1]
        i += 2
        if name == "write_par":
            continue
        if name == "set":
            symbol, text = value.split("=", 1)
            sets[symbol] = float(text)
        else:
            keywords[name] = int(value) if name in ("error_mult", "repeat_drivers", "reset_states", "ss_time") \
                else float(value)
    if sets:
        keywords["set"] = sets
    return keywords


def frozen_runs():
    runs = []
    for line in (GOLDEN / "runs.txt").read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            name, args = line.split(None, 1)
            runs.append((name, args))
    return runs


def bits(a):
    """The bit patterns of an array of doubles, to compare exactly (-0.0 is
    not 0.0 here)."""
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


@pytest.fixture
def model():
    import quillan

    return quillan.Model(PAR, DRR)
