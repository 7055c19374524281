"""A model pickles with its values, flags and driver file, and runs the same
in another process."""
import concurrent.futures
import multiprocessing
import pickle
import shutil

import quillan
from conftest import DRR, PAR, bits


def last_rows(model):
    return model.run(stop=20, hold_constant=True).to_numpy()


def test_a_pickled_model_runs_as_the_original_here_and_in_another_process(tmp_path):
    drivers = tmp_path / "forest.drr"
    shutil.copy(DRR, drivers)
    model = quillan.Model(PAR, drivers)
    # More digits than the parameter file keeps, and a flag it keeps.
    model.params["Pmax"] = 2.7123456789012345
    model.states["BC"] = 10000.123456789012
    model.states.hold_constant["DC"] = True
    expected = last_rows(model)
    data = pickle.dumps(model)
    drivers.unlink()  # the driver file travels with the model

    copy = pickle.loads(data)
    assert (copy.paramfile, copy.driverfile) == (model.paramfile, model.driverfile)
    assert copy.params["Pmax"] == 2.7123456789012345 and copy.states.hold_constant["DC"]
    assert (bits(last_rows(copy)) == bits(expected)).all()

    # A fresh interpreter (spawn) imports quillan and takes the model.
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        there = pool.submit(last_rows, copy).result(timeout=60)
    assert (bits(there) == bits(expected)).all()
