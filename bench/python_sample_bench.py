#!/usr/bin/env python3
"""Figures for Model.sample (reported, never asserted):

1. Wall time of Model.sample against quillan-mcmc with the same settings
   (Pmax and KN given the example's observations, 300 years, 2,000 samples
   per chain, 2 threads), the best of three each, taken in turns.
2. Effective samples per second of Model.sample (1 thread) against emcee
   (python3-emcee) over Model.run with 16 walkers on the same posterior:
   the same Gaussian likelihood, log-uniform priors within the same bounds
   (emcee samples the logarithms). emcee's ESS is its walkers' draws over
   its integrated autocorrelation time; Model.sample's the bulk ESS of its
   summary. The smaller ESS of the two parameters counts.

    PYTHONPATH=build/python python3 bench/python_sample_bench.py build/quillan-mcmc [emcee steps]
"""
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

import quillan

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"
PAR, DRR, OBS = (str(EXAMPLES / f) for f in ("forest.par", "forest.drr", "field.csv"))
FIT = {"Pmax": None, "KN": (0.2, 3)}
BOUNDS = np.log([[0.2668, 0.2], [26.68, 3.0]])  # Pmax: a tenth to ten times its start value


def wall_times(mcmc, repeats=3):
    m = quillan.Model(PAR, DRR)
    tool, module = [], []
    with tempfile.TemporaryDirectory() as directory:
        for _ in range(repeats):
            start = time.perf_counter()
            subprocess.run([mcmc, PAR, DRR, OBS, "--stop", "300", "--fit", "Pmax", "--fit", "KN=0.2:3",
                            "--samples", "2000", "--seed", "1", "--threads", "2", "-o", f"{directory}/chains.csv"],
                           check=True, capture_output=True)
            tool.append(time.perf_counter() - start)
            start = time.perf_counter()
            m.sample(OBS, fit=FIT, samples=2000, seed=1, threads=2, stop=300, progress=False)
            module.append(time.perf_counter() - start)
    print(f"quillan-mcmc {min(tool):.2f} s, Model.sample {min(module):.2f} s (best of {repeats}): "
          f"{min(module) / min(tool):.2f} times")


def ess_per_second(steps, discard):
    import emcee

    m = quillan.Model(PAR, DRR)
    obs = pd.read_csv(OBS, comment="#", skipinitialspace=True)
    where = list(zip(obs["time"], obs["name"]))
    value, sd = obs["value"].to_numpy(), obs["sd"].to_numpy()

    def log_posterior(theta):
        if np.any(theta <= BOUNDS[0]) or np.any(theta >= BOUNDS[1]):
            return -np.inf
        pmax, kn = np.exp(theta)
        try:
            run = m.run(stop=300, set={"Pmax": pmax, "KN": kn})
        except quillan.Error:
            return -np.inf
        model = np.array([run.at[t, n] for t, n in where])
        return -0.5 * np.sum(((model - value) / sd) ** 2)

    walkers = 16
    start = np.log([3.1, 0.8]) + 0.05 * np.random.default_rng(1).standard_normal((walkers, 2))
    sampler = emcee.EnsembleSampler(walkers, 2, log_posterior)
    begin = time.perf_counter()
    sampler.run_mcmc(start, steps, progress=False)
    wall = time.perf_counter() - begin
    ess = (steps - discard) * walkers / sampler.get_autocorr_time(discard=discard, quiet=True)
    print(f"emcee over Model.run: {walkers * steps} runs in {wall:.1f} s, ESS {np.round(ess)}, "
          f"{ess.min() / wall:.1f} effective samples per second")

    begin = time.perf_counter()
    post = m.sample(OBS, fit=FIT, samples=2000, seed=1, threads=1, stop=300, progress=False)
    wall = time.perf_counter() - begin
    ess = post.summary["ess"].to_numpy()
    print(f"Model.sample on 1 thread: {post.runs} runs in {wall:.1f} s, ESS {np.round(ess)}, "
          f"{ess.min() / wall:.1f} effective samples per second")


if __name__ == "__main__":
    wall_times(sys.argv[1])
    try:
        import emcee  # noqa: F401
    except ImportError:
        print("emcee is not installed (python3-emcee): no comparison of effective samples")
    else:
        steps = int(sys.argv[2]) if len(sys.argv) > 2 else 1500
        ess_per_second(steps, steps // 5)
