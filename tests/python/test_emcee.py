"""The README's posterior sampling with emcee over Model.run, shortened."""
import numpy as np
import pytest

import quillan
from conftest import DRR, PAR

emcee = pytest.importorskip("emcee")


def test_posterior_of_pmax_centres_on_the_truth():
    m = quillan.Model(PAR, DRR)
    true_pmax = 1.2 * m.params["Pmax"]
    truth = m.run(stop=50, set={"Pmax": true_pmax})["Net C uptake"]
    times = truth.index[10::10]
    rng = np.random.default_rng(3)
    sd = 0.02 * np.abs(truth[times].to_numpy())
    observed = truth[times].to_numpy() + rng.normal(0, sd)

    def log_posterior(theta):
        (pmax,) = theta
        if not 0.5 < pmax < 10:
            return -np.inf
        try:
            model = m.run(stop=50, set={"Pmax": pmax})["Net C uptake"][times].to_numpy()
        except quillan.Error:
            return -np.inf
        return -0.5 * np.sum(((model - observed) / sd) ** 2)

    walkers = 8
    start = true_pmax * (1 + 0.05 * rng.standard_normal((walkers, 1)))
    sampler = emcee.EnsembleSampler(walkers, 1, log_posterior)
    sampler.run_mcmc(start, 250, progress=False)
    chain = sampler.get_chain(discard=100, flat=True)[:, 0]
    assert np.mean(sampler.acceptance_fraction) > 0.2
    assert abs(np.median(chain) - true_pmax) < 4 * np.std(chain) + 1e-3 * true_pmax
    assert np.std(chain) < 0.05 * true_pmax
