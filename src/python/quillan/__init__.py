"""Quillan's ecosystem model in Python: runs, fits, posterior sampling,
bands, designs and sensitivity analyses in-process, with the results as
pandas DataFrames.

    import quillan
    m = quillan.Model("forest.par", "forest.drr")
    df = m.run(stop=300)            # one row per output row, indexed by Time
    df["plant C"].plot()
    post = m.sample("field.csv", fit={"Pmax": None, "KN": (0.2, 3)}, stop=30)
    band = m.band(post, vars=["plant C"])

Every run option of quillan-run is a keyword of Model.run (time_step,
output_step, steady_state, ss_time, hold_constant, ...). The numbers are those
that the tools' files hold for the same work (quillan-run, quillan-fit,
quillan-mcmc, quillan-sweep).
"""

import math
import os
import tempfile
from collections.abc import MutableMapping

import numpy as np
import pandas as pd

from . import _core

__all__ = ["Error", "DriverWarning", "Interrupted", "Model", "FitResult", "Posterior", "read_output", "summarize",
           "design", "analyse", "analyze"]

Error = _core.Error
Error.__module__ = "quillan"


class DriverWarning(UserWarning):
    """A message of the driver file (a row out of order, a gap) during a run."""


class Interrupted(KeyboardInterrupt):
    """Ctrl+C (KeyboardInterrupt) in Model.fit, Model.sample or
    Model.run_many, with the work done so far in .partial: the fit's best
    point so far (a FitResult), the samples so far (a Posterior; the
    sampling goes on from its checkpoint= file), the runs that ended (the
    dict run_many gives)."""

    def __init__(self, message, partial=None):
        super().__init__(message)
        self.partial = partial


def _warn(messages):
    if messages:
        import warnings

        for message in messages:
            warnings.warn(message, DriverWarning, stacklevel=3)


def _number_text(value, what):
    """The text of a number as the tools read it back exactly."""
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{what} must be finite, not {value}")
    return repr(value)


def _number(value, what):
    """A number given for `what`, checked as _number_text checks it."""
    return float(_number_text(value, what))


def _run_options(options):
    """Keyword options as typed run settings for the core: (keyword, number)
    for an option with a value, (keyword, None) for a switch that is on
    (hold_constant=True); False and None leave an option out."""
    out = []
    for key, value in options.items():
        if value is None or value is False:
            continue
        out.append((key, None if value is True else _number(value, key)))
    return out


def _check_keywords(method, options, with_output):
    """TypeError for a keyword that is no run option, before any value is
    looked at; Error for an output option where no output rows are made.
    The values are checked with all the options together."""
    for key in options:
        kind = _core.run_option(key)
        if kind is None:
            raise TypeError(f"{method}() got an unexpected keyword argument '{key}'")
        if kind[1] and not with_output:
            raise Error(f"{key}: a fit makes no output rows")


def _sets(session, values):
    if values is None:
        return []
    out = []
    for text, value in dict(values).items():
        symbol = session.resolve("param", str(text))  # KeyError suggesting the closest symbols
        out.append((symbol, _number(value, symbol)))
    return out


def _threads(threads):
    if threads is not None and (isinstance(threads, bool) or int(threads) != threads or threads < 1):
        raise ValueError("threads must be a whole number of 1 or more")
    return int(threads or 0)


# The columns of a samples file that are not parameters (besides "run",
# the index): a table of posterior draws runs as it is.
_NOT_PARAMETERS = ("chain", "iteration", "log_posterior")


def _parameter_table(session, table):
    """The parameters' symbols and values of a table of runs: its columns
    named by symbol or name, a "run" column as its index, the samples
    file's other columns (chain, iteration, log_posterior, sd_*) passed
    over."""
    table = pd.DataFrame(table)
    if "run" in table.columns:
        table = table.set_index("run")
    columns = [c for c in table.columns
               if not (str(c) in _NOT_PARAMETERS or str(c).startswith("sd_"))]
    symbols = [session.resolve("param", str(c)) for c in columns]
    seen = set()
    for column, symbol in zip(columns, symbols):
        if symbol in seen:
            raise ValueError(f"the table gives {symbol} twice (column {column!r})")
        seen.add(symbol)
    values = table[columns].to_numpy(dtype=float).tolist() if columns else [[] for _ in range(len(table))]
    return table.index, symbols, values


class Variables(MutableMapping):
    """The model's parameters or states by symbol: values readable and
    settable; .names and .units give each symbol's name and units."""

    def __init__(self, session, kind):
        self._session = session
        self._kind = kind
        rows = session.describe(kind)
        self._symbols = list(dict.fromkeys(symbol for symbol, _, _ in rows))
        info = {symbol: (name, units) for symbol, name, units in rows}
        self.names = {s: info[s][0] for s in self._symbols}
        self.units = {s: info[s][1] for s in self._symbols}

    def __getitem__(self, symbol):
        return self._session.get(self._kind, self._session.resolve(self._kind, str(symbol)))

    def __setitem__(self, symbol, value):
        symbol = self._session.resolve(self._kind, str(symbol))
        self._session.set(self._kind, symbol, _number(value, symbol))

    def __delitem__(self, symbol):
        raise TypeError("the model's variables cannot be removed")

    def __iter__(self):
        return iter(self._symbols)

    def __len__(self):
        return len(self._symbols)

    def __contains__(self, symbol):
        return symbol in self.names or symbol in self.names.values()

    def to_frame(self):
        """A DataFrame indexed by symbol: name, value, units."""
        frame = pd.DataFrame(
            {
                "name": [self.names[s] for s in self._symbols],
                "value": [self[s] for s in self._symbols],
                "units": [self.units[s] for s in self._symbols],
            },
            index=pd.Index(self._symbols, name="symbol"),
        )
        return frame

    def __repr__(self):
        return repr(self.to_frame())


class States(Variables):
    """The model's states by symbol (their starting values), with the
    .hold_constant and .reset flags of the parameter file."""

    class _Flags(MutableMapping):
        def __init__(self, states, flag):
            self._states = states
            self._flag = flag

        def __getitem__(self, symbol):
            session = self._states._session
            return session.get_flag(session.resolve("state", str(symbol)), self._flag)

        def __setitem__(self, symbol, on):
            session = self._states._session
            session.set_flag(session.resolve("state", str(symbol)), self._flag, bool(on))

        def __delitem__(self, symbol):
            raise TypeError("flags cannot be removed")

        def __iter__(self):
            return iter(self._states)

        def __len__(self):
            return len(self._states)

    def __init__(self, session):
        super().__init__(session, "state")
        self.hold_constant = States._Flags(self, "hold_constant")
        self.reset = States._Flags(self, "reset")

    def to_frame(self):
        frame = super().to_frame()
        frame["hold_constant"] = [self.hold_constant[s] for s in self]
        frame["reset"] = [self.reset[s] for s in self]
        return frame


def _frame(values, names, units):
    """The DataFrame of output rows: Time as the index, the output file's
    names as the columns, their units in attrs["units"]."""
    frame = pd.DataFrame(values[:, 1:], index=pd.Index(values[:, 0], name=names[0]), columns=names[1:], copy=False)
    frame.attrs["units"] = dict(zip(names, units))
    return frame


class FitResult:
    """The outcome of Model.fit, with the numbers quillan-fit gives.

    parameters: DataFrame by symbol: start, best, standard_error, lower,
        upper (the 95% interval; NaN when the data do not determine it: it
        reaches beyond the bounds), low, high (the bounds searched), scale,
        on_bound, determined.
    best: dict of the best values, for Model.set(**result.best).
    correlation: DataFrame of the parameters' correlations (empty without
        intervals).
    objective, start_objective, runs, failed_runs, observations_used,
    observations_left_out, outcome ("converged", "max_runs"), warnings.
    known_sd, covariance: the intervals' convention (Model.fit's known_sd).
    """

    def __init__(self, raw):
        self.known_sd = raw["known_sd"]
        self.covariance = raw["covariance"]
        rows = raw["parameters"]
        symbols = [p["symbol"] for p in rows]
        nan = float("nan")
        self.parameters = pd.DataFrame(
            {
                "start": [p["start"] for p in rows],
                "best": [p["best"] for p in rows],
                "standard_error": [p["standard_error"] if p["have_interval"] else nan for p in rows],
                "lower": [p["lower"] if p["have_interval"] and p["determined"] else nan for p in rows],
                "upper": [p["upper"] if p["have_interval"] and p["determined"] else nan for p in rows],
                "low": [p["low"] for p in rows],
                "high": [p["high"] for p in rows],
                "scale": ["log" if p["log_scale"] else "linear" for p in rows],
                "on_bound": [p["on_bound"] for p in rows],
                "determined": [p["have_interval"] and p["determined"] for p in rows],
            },
            index=pd.Index(symbols, name="symbol"),
        )
        self.best = dict(zip(symbols, self.parameters["best"]))
        if raw["correlation"]:
            self.correlation = pd.DataFrame(raw["correlation"], index=symbols, columns=symbols)
        else:
            self.correlation = pd.DataFrame(index=symbols, columns=symbols, dtype=float)
        self.objective = raw["objective"]
        self.start_objective = raw["start_objective"]
        self.runs = raw["runs"]
        self.failed_runs = raw["failed_runs"]
        self.observations_used = raw["observations_used"]
        self.observations_left_out = raw["observations_left_out"]
        self.outcome = raw["outcome"]
        self.warnings = list(raw["warnings"])
        self.interrupted = bool(raw.get("interrupted", False))

    @property
    def standard_errors(self):
        return self.parameters["standard_error"]

    @property
    def intervals(self):
        return self.parameters[["lower", "upper"]]

    def __repr__(self):
        return (
            f"FitResult({self.outcome}, objective {self.objective:.6g} from {self.start_objective:.6g}, "
            f"{self.runs} runs)\n{self.parameters[['start', 'best', 'standard_error', 'lower', 'upper']]}"
        )


def _observation_file(observations, directory):
    """The path of an observation file: `observations` itself, or a file in
    `directory` written from a DataFrame with time, name, value[, sd]."""
    if isinstance(observations, (str, os.PathLike)):
        return os.fspath(observations), None
    frame = pd.DataFrame(observations)
    missing = [c for c in ("time", "name", "value") if c not in frame.columns]
    if missing:
        raise ValueError("observations need the columns time, name, value[, sd]; missing: " + ", ".join(missing))
    columns = ["time", "name", "value"] + (["sd"] if "sd" in frame.columns else [])
    path = os.path.join(directory, "observations.csv")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(", ".join(columns) + "\n")
        for row in frame[columns].itertuples(index=False):
            fields = []
            for column, value in zip(columns, row):
                if column == "name":
                    text = str(value)
                    if "," in text or "\n" in text:
                        raise ValueError(f"observations: no variable is named {text!r}")
                    fields.append(text)
                else:
                    fields.append(_number_text(value, "observations " + column))
            f.write(", ".join(fields) + "\n")
    return path, list(frame.index)


class Model:
    """The model with its states and parameters from a parameter file and
    its drivers from a driver file (read again by every run). Models are
    independent of each other; runs never change the model. A model pickles
    (the parameters and states as it has them, and the driver file's
    contents), so that process pools and cluster libraries can send it."""

    def __init__(self, paramfile, driverfile):
        self._session = _core.Session(os.fspath(paramfile), os.fspath(driverfile))
        self._origin = None
        self._setup()

    def _setup(self):
        self.params = Variables(self._session, "param")
        self.states = States(self._session)
        names, units = self._session.columns()
        self._names, self._units = names, units

    @property
    def paramfile(self):
        return self._origin[0] if self._origin else self._session.param_file

    @property
    def driverfile(self):
        return self._origin[1] if self._origin else self._session.driver_file

    @property
    def columns(self):
        """The output columns' names (Time first) and their units."""
        return dict(zip(self._names, self._units))

    def variables(self):
        """Every driver, state, parameter and process: kind, symbol, name, units."""
        rows = []
        for kind in ("driver", "state", "param", "process"):
            rows += [(kind, s, n, u) for s, n, u in self._session.describe(kind)]
        return pd.DataFrame(rows, columns=["kind", "symbol", "name", "units"])

    def copy(self):
        """An independent copy of the model."""
        other = Model.__new__(Model)
        other._session = self._session.copy()
        other._origin = self._origin
        other._files = getattr(self, "_files", None)
        other._setup()
        return other

    __copy__ = copy

    def __getstate__(self):
        with tempfile.TemporaryDirectory(prefix="quillan-") as directory:
            path = os.path.join(directory, "model.par")
            self._session.write_params(path)
            with open(path, "rb") as f:
                params = f.read()
        with open(self._session.driver_file, "rb") as f:
            drivers = f.read()
        flags = {flag: [self._session.get_flag(s, flag) for s in self.states] for flag in ("hold_constant", "reset")}
        return {
            "files": (self.paramfile, self.driverfile),
            "paramfile": params,
            "driverfile": drivers,
            "params": self._session.values("param"),
            "states": self._session.values("state"),
            "flags": flags,
        }

    def __setstate__(self, state):
        import atexit
        import shutil

        # The files as the model had them, in a folder of this process; the
        # driver file stays there for the runs to read.
        directory = tempfile.mkdtemp(prefix="quillan-")
        atexit.register(shutil.rmtree, directory, True)
        paths = []
        for name, contents in (("model.par", state["paramfile"]), ("drivers.drr", state["driverfile"])):
            paths.append(os.path.join(directory, name))
            with open(paths[-1], "wb") as f:
                f.write(contents)
        self._session = _core.Session(*paths)
        self._session.set_values("param", state["params"])
        self._session.set_values("state", state["states"])
        self._origin = tuple(state["files"])
        self._files = directory
        self._setup()
        for flag, values in state["flags"].items():
            for symbol, on in zip(self.states, values):
                self._session.set_flag(symbol, flag, on)

    def set(self, **values):
        """Sets parameters by symbol: m.set(Pmax=2.8, KN=1.1)."""
        symbols = {self._session.resolve("param", symbol): value for symbol, value in values.items()}
        for symbol, value in symbols.items():
            self.params[symbol] = value

    def write_params(self, path):
        """Writes the states, their flags and the parameters to a parameter file."""
        self._session.write_params(os.fspath(path))

    def run(self, start=1, stop=2, *, set=None, **options):
        """One run from the model's states and parameters (the parameters of
        `set` changed for this run only), with quillan-run's options as
        keywords. Returns a DataFrame indexed by Time, one row per output row,
        the output file's names as columns and the units in attrs["units"]."""
        _check_keywords("run", options, True)
        args = _run_options({"start": start, "stop": stop, **options})
        values, warnings = self._session.run(args, _sets(self._session, set))
        _warn(warnings)
        return _frame(values, self._names, self._units)

    def run_many(self, table, threads=None, *, start=1, stop=2, set=None, on_error="raise", **options):
        """The runs of a table of parameter values, one row per run and one
        column per parameter (symbol or name), on `threads` threads (default:
        every core). A "run" column is the runs' labels, and the columns of a
        samples file that are no parameters (chain, iteration, log_posterior,
        sd_*) are passed over, so that a manifest or posterior draws read by
        pandas.read_csv run as they are. Returns a dict from the table's index
        labels to each run's DataFrame, in the table's order. A run that fails
        raises Error naming it (on_error="raise") or is left out with a warning
        (on_error="skip"). Ctrl+C stops every run after its current step and
        raises Interrupted, whose .partial holds the runs that ended."""
        if on_error not in ("raise", "skip"):
            raise ValueError("on_error must be 'raise' or 'skip'")
        threads = _threads(threads)
        _check_keywords("run_many", options, True)
        labels, symbols, values = _parameter_table(self._session, table)
        sets = _sets(self._session, set)
        for symbol, _ in sets:
            if symbol in symbols:
                raise Error(f"set {symbol}: the table already sets {symbol}")
        args = _run_options({"start": start, "stop": stop, **options})
        results, interrupted = self._session.run_many(args, sets, symbols, values, threads)
        out = {}
        import warnings as _warnings

        for label, (rows, message, messages, finished) in zip(labels, results):
            if not finished:
                continue
            _warn(messages)
            if rows is None:
                if on_error == "raise" and not interrupted:
                    raise Error(f"run {label}: {message}")
                _warnings.warn(f"run {label} failed: {message}", RuntimeWarning, stacklevel=2)
                continue
            out[label] = _frame(rows, self._names, self._units)
        if interrupted:
            raise Interrupted(f"interrupted: {len(out)} of {len(results)} runs ended (in .partial)", out)
        return out

    def fit(self, observations, fit, method=None, threads=None, *, start=1, stop=2, set=None, max_runs=2000,
            known_sd=False, **options):
        """Fits the parameters of `fit` ({"Pmax": None, "KN": (0.2, 3)}: None
        for the default bounds, a tenth to ten times the start value) to the
        observations (an observation file's path, or a DataFrame with time,
        name, value[, sd]) as quillan-fit does; `method` as quillan-fit's
        --method (default: quillan-fit's); known_sd=True as --known-sd (the
        observations' sds as the errors' known sds: no s^2 scaling, normal
        intervals; every observation needs an sd). The model is not changed: take
        the result with m.set(**result.best). Ctrl+C raises Interrupted,
        whose .partial is the FitResult of the best point so far."""
        threads = _threads(threads)
        _check_keywords("fit", options, False)
        fits = _fit_arguments(self._session, fit)
        args = _run_options({"start": start, "stop": stop, **options})
        sets = _sets(self._session, set)
        with tempfile.TemporaryDirectory(prefix="quillan-") as directory:
            path, labels = _observation_file(observations, directory)
            try:
                raw = self._session.fit(args, sets, path, fits, method or "", int(max_runs), threads,
                                        bool(known_sd))
            except KeyboardInterrupt:
                raise Interrupted("interrupted before the run at the start values ended", None) from None
            except Error as e:
                if labels is None:
                    raise
                raise Error(_row_message(str(e), path, labels)) from None
        _warn(raw["driver_warnings"])
        result = FitResult(raw)
        if raw["interrupted"]:
            raise Interrupted(f"interrupted after {result.runs} runs; the best point so far is in .partial", result)
        return result

    def sample(self, observations, fit, priors=None, chains=4, samples=1000, burn_in=None, thin=1, threads=None,
               seed=1, start_from_fit=False, checkpoint=None, *, checkpoint_every=60, progress=None, start=1, stop=2,
               set=None, **options):
        """Samples the posterior distribution of the parameters of `fit` (as
        in Model.fit) given the observations (a file's path or a DataFrame
        with time, name, value[, sd]) as quillan-mcmc does with the same
        settings: `priors` {"Pmax": ("normal", MEAN, SD) or ("lognormal",
        MEAN, SD)} (uniform otherwise), `chains`, `samples` kept per chain,
        `burn_in` (default: as many iterations as the kept samples span),
        `thin`, `seed`, `start_from_fit`, and the run options as keywords.
        The chains' runs go on `threads` threads (default: every core), the
        same samples for any number. Returns a Posterior.

        checkpoint: a file where the sampling keeps where it stands (at the
        end of the burn-in, every `checkpoint_every` seconds and at the end);
        when it is there, the sampling goes on from it (with as many or more
        samples), to the samples of a sampling that never stopped. progress:
        a tqdm bar where tqdm is installed (default), False for none.
        Ctrl+C raises Interrupted, whose .partial is the Posterior of the
        samples so far."""
        threads = _threads(threads)
        _check_keywords("sample", options, False)
        fits = _fit_arguments(self._session, fit)
        prior_list = []
        for text, prior in dict(priors or {}).items():
            symbol = self._session.resolve("param", str(text))
            if isinstance(prior, str):  # "normal:MEAN:SD", as quillan-mcmc's --prior
                kind, *numbers = prior.split(":")
                prior = (kind, *(float(n) for n in numbers))
            kind, mean, sd = prior
            if kind not in ("normal", "lognormal"):
                raise ValueError(f"priors {symbol}: 'normal' or 'lognormal', not {kind!r}")
            mean, sd = (_number(v, symbol) for v in (mean, sd))
            if not sd > 0:
                raise ValueError(f"priors {symbol}: the sd must be above 0")
            prior_list.append((symbol, kind, mean, sd))
        counts = {"chains": (chains, 1), "samples": (samples, 1), "thin": (thin, 1)}
        if burn_in is not None:
            counts["burn_in"] = (burn_in, 0)
        for name, (value, least) in counts.items():
            if isinstance(value, bool) or int(value) != value or value < least:
                raise ValueError(f"{name} must be a whole number of at least {least}")
        if isinstance(seed, bool) or int(seed) != seed or not 0 <= seed <= 2 ** 53:
            raise ValueError("seed must be a whole number from 0")
        args = _run_options({"start": start, "stop": stop, **options})
        sets = _sets(self._session, set)
        identity = ["run " + repr(args), "set " + repr(sets), "fit " + repr(fits), "priors " + repr(prior_list),
                    f"chains {int(chains)}", f"thin {int(thin)}", f"seed {int(seed)}",
                    f"start_from_fit {bool(start_from_fit)}"]
        with tempfile.TemporaryDirectory(prefix="quillan-") as directory:
            path, labels = _observation_file(observations, directory)
            observed = _observation_frame(path)
            with _Progress(progress) as bar:
                try:
                    raw = self._session.sample(
                        args, sets, path, fits, prior_list, int(chains), int(samples),
                        -1 if burn_in is None else int(burn_in), int(thin), int(seed), bool(start_from_fit), threads,
                        os.fspath(checkpoint) if checkpoint is not None else "", float(checkpoint_every), identity,
                        bar.update)
                except KeyboardInterrupt:
                    raise Interrupted("interrupted before the sampling began", None) from None
                except Error as e:
                    if labels is None:
                        raise
                    raise Error(_row_message(str(e), path, labels)) from None
        _warn(raw["driver_warnings"])
        if raw["checkpoint_error"]:
            import warnings as _warnings

            _warnings.warn("the checkpoint could not be written: " + raw["checkpoint_error"], RuntimeWarning,
                           stacklevel=2)
        run_options = {"start": start, "stop": stop, "set": dict(sets), **options}
        posterior = Posterior(raw, observed, run_options, checkpoint)
        if raw["interrupted"]:
            where = f"; go on with checkpoint={os.fspath(checkpoint)!r}" if checkpoint is not None else ""
            raise Interrupted(f"interrupted after {posterior.kept} samples per chain (in .partial){where}", posterior)
        return posterior

    def band(self, posterior, draws=200, vars=None, quantiles=(0.025, 0.5, 0.975), kind="model", error=None,
             seed=1, threads=None, **options):
        """The band of posterior draws (a Posterior, its samples, or any
        table of parameter values as run_many takes it): at every output time
        the `quantiles` of each output of `vars` (names or symbols) over the
        runs of `draws` rows (None: every row; otherwise rows i * n // draws,
        i = 0 .. draws - 1, spread evenly over the n rows). The same numbers
        as quillan-sweep band (--draws) on those runs. The runs take the
        Posterior's run options unless keywords (start, stop, set, ...) are
        given.

        kind="model" is the spread of the model's output; kind="predictive"
        adds to each run's output a draw of the observation error: from the
        table's sd_SYMBOL column where the output's error sd was sampled,
        otherwise from `error`, a dict {output: sd or "PCT%"} (or texts
        "NAME=SD", "NAME=PCT%"). The draws come from `seed` and each row's run
        id (the table's "run" column or index, else its position from 1), as
        quillan-sweep band --kind predictive --seed draws them.

        Returns a DataFrame indexed by time with a column "NAME KIND qP" per
        output and quantile; attrs["label"] says which band ("95% predictive
        band"); runs that failed are left out with a warning."""
        if kind not in ("model", "predictive"):
            raise ValueError("kind must be 'model' or 'predictive'")
        if kind == "model" and error is not None:
            raise ValueError("error belongs to kind='predictive'")
        threads = _threads(threads)
        run_options = {}
        if isinstance(posterior, Posterior):
            run_options = dict(posterior.run_options)
            posterior = posterior.samples
        run_options.update(options)
        start = run_options.pop("start", 1)
        stop = run_options.pop("stop", 2)
        set_values = run_options.pop("set", None)
        _check_keywords("band", run_options, True)
        table = pd.DataFrame(posterior)
        if "run" in table.columns:
            table = table.set_index("run")
        labels, symbols, values = _parameter_table(self._session, table)
        sd_columns = [c for c in table.columns if str(c).startswith("sd_")]
        rows = list(range(len(values)))
        if draws is not None:
            if isinstance(draws, bool) or int(draws) != draws or draws < 1:
                raise ValueError("draws must be a whole number of 1 or more, or None")
            n = len(values)
            if draws < n:
                rows = [i * n // int(draws) for i in range(int(draws))]
                values = [values[i] for i in rows]
                labels = labels[rows]
        sets = [(s, v) for s, v in _sets(self._session, set_values) if s not in symbols]
        if vars is None:
            raise TypeError("band() needs vars: the outputs (names or symbols) to give the band of")
        if isinstance(vars, str):
            vars = [vars]
        args = _run_options({"start": start, "stop": stop, **run_options})
        quantiles = [_number(q, "quantiles") for q in quantiles]
        ids, sampled, errors = [], [], []
        if kind == "predictive":
            try:
                ids = [int(label) for label in labels]
            except (TypeError, ValueError):
                ids = [row + 1 for row in rows]
            sampled = [(str(c), table[c].to_numpy(dtype=float)[rows].tolist()) for c in sd_columns]
            if isinstance(error, str):
                error = [error]
            if isinstance(error, dict):
                errors = [f"{name}={value}" for name, value in error.items()]
            elif error is not None:
                errors = [str(e) for e in error]
            if isinstance(seed, bool) or int(seed) != seed or seed < 0:
                raise ValueError("seed must be a whole number of 0 or more")
        times, names, out, left_out, sources = self._session.band(
            args, sets, symbols, values, list(vars), quantiles, threads, kind == "predictive", ids, sampled,
            errors, int(seed))
        if left_out:
            import warnings as _warnings

            for row, message in left_out:
                _warnings.warn(f"run {labels[row]} failed: {message}", RuntimeWarning, stacklevel=2)
            _warnings.warn(f"{len(left_out)} of {len(values)} runs left out (failed); the band is of the other "
                           f"{len(values) - len(left_out)}", RuntimeWarning, stacklevel=2)
        frame = pd.DataFrame(out, index=pd.Index(times, name="time"), columns=names)
        frame.attrs["runs"] = len(values) - len(left_out)
        frame.attrs["kind"] = kind
        span = round((max(quantiles) - min(quantiles)) * 100, 4)
        frame.attrs["label"] = f"{span:g}% {kind} band"
        if kind == "predictive":
            frame.attrs["observation_error"] = dict(zip(vars, sources))
            frame.attrs["seed"] = int(seed)
        return frame

    def __repr__(self):
        return f"quillan.Model({self.paramfile!r}, {self.driverfile!r})"


def _fit_arguments(session, fit):
    """(symbol, bounded, low, high) for each parameter of a fit argument: a
    symbol or name, a list of them, or a dict of them to None (the default
    bounds) or (low, high)."""
    if isinstance(fit, str):
        fit = [fit]
    if not isinstance(fit, dict):
        fit = {symbol: None for symbol in fit}
    out = []
    for text, bounds in fit.items():
        symbol = session.resolve("param", str(text))
        if bounds is None:
            out.append((symbol, False, 0.0, 0.0))
        else:
            low, high = bounds
            out.append((symbol, True, _number(low, symbol), _number(high, symbol)))
    return out


def _observation_frame(path):
    """The observations of an observation file: time, name, value[, sd];
    None for a file that pandas does not read as such a table."""
    try:
        frame = pd.read_csv(path, comment="#", skipinitialspace=True, float_precision="round_trip")
    except (ValueError, pd.errors.ParserError):
        return None
    frame.columns = [str(c).strip().lower() for c in frame.columns]
    return frame


class _Progress:
    """A tqdm progress bar of the sampling's iterations where tqdm is
    installed and `progress` is not False; nothing otherwise."""

    def __init__(self, progress):
        self._bar = None
        self._wanted = progress is not False
        self.update = None
        if self._wanted:
            import warnings

            try:
                # In a notebook without ipywidgets tqdm warns and draws text.
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    from tqdm.auto import tqdm
            except ImportError:
                return
            self._tqdm = tqdm
            self.update = self._update

    def _update(self, iteration, iterations, kept, acceptance):
        if self._bar is None:
            self._bar = self._tqdm(total=iterations, unit="it", desc="sampling", leave=False)
        self._bar.total = iterations
        self._bar.n = iteration
        self._bar.set_postfix(samples=kept, acceptance=f"{acceptance:.3f}", refresh=False)
        self._bar.refresh()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._bar is not None:
            self._bar.close()
        return False


_SUMMARY_COLUMNS = ["mean", "sd", "q2.5", "q50", "q97.5", "rhat", "ess", "ess_tail", "mcse_mean", "mcse_q2.5",
                    "mcse_q97.5", "low_bound", "high_bound", "scale"]


class Posterior:
    """The outcome of Model.sample, with the numbers of quillan-mcmc.

    samples: DataFrame with the columns of quillan-mcmc's samples file
        (run, chain, iteration, the fitted symbols, the sampled error sds
        sd_SYMBOL, log_posterior), iteration by iteration, chain by chain.
    summary: DataFrame by symbol with the columns of its --report table:
        mean, sd, q2.5, q50, q97.5, rhat, ess, ess_tail, mcse_mean,
        mcse_q2.5, mcse_q97.5, low_bound, high_bound, scale.
    converged, not_converged, warnings, acceptance, runs, failed (runs that
    failed), proposals, observations (the observations as a DataFrame; None
    when pandas cannot read their file as a table),
    chains, kept (samples per chain), burn_in, thin, seed, resumed (taken up
    from the checkpoint), run_options (for Model.band).
    to_xarray(), to_netcdf(path): for the Bayesian analysis libraries.
    """

    def __init__(self, raw, observations, run_options, checkpoint):
        columns = list(raw["columns"])
        names = ["run", "chain", "iteration"] + columns + ["log_posterior"]
        samples = pd.DataFrame(raw["samples"], columns=names)
        for name in ("run", "chain", "iteration"):
            samples[name] = samples[name].astype("int64")
        self.samples = samples
        self.summary = pd.DataFrame(list(raw["summary"]), index=pd.Index(columns, name="symbol"),
                                    columns=_SUMMARY_COLUMNS)
        self.parameters = columns
        self.converged = raw["converged"]
        self.not_converged = list(raw["not_converged"])
        self.warnings = list(raw["warnings"])
        self.acceptance = raw["acceptance"]
        self.runs = raw["runs"]
        self.failed = raw["failed_runs"]
        self.proposals = raw["proposals"]
        self.proposals_beyond_bounds = raw["proposals_beyond_bounds"]
        self.observations_used = raw["observations_used"]
        self.observations_left_out = raw["observations_left_out"]
        self.chains = raw["chains"]
        self.kept = raw["kept"]
        self.burn_in = raw["burn_in"]
        self.thin = raw["thin"]
        self.seed = raw["seed"]
        self.resumed = raw["resumed"]
        self.interrupted = raw["interrupted"]
        self.observations = observations
        self.run_options = run_options
        self.checkpoint = checkpoint
        self._text = raw["text"]

    def to_xarray(self):
        """The samples as an xarray.Dataset with the dimensions chain and
        draw, one variable per sampled quantity: the layout of a posterior
        group (the chains numbered as in samples, the draws from 0)."""
        import xarray as xr

        return self._dataset(self.parameters, xr)

    def _dataset(self, names, xr):
        chains = sorted(self.samples["chain"].unique())
        draws = np.arange(self.kept)
        data = {}
        for name in names:
            values = self.samples.pivot(index="iteration", columns="chain", values=name)[chains].to_numpy().T
            data[name] = (("chain", "draw"), values)
        return xr.Dataset(data, coords={"chain": chains, "draw": draws})

    def to_netcdf(self, path):
        """Writes the posterior to a NetCDF file (python3-netcdf4) with the
        groups posterior (the samples), sample_stats (lp: the log
        posterior) and observed_data (the observations: time, name, value,
        sd along the dimension observation), as Bayesian analysis libraries
        read them."""
        import xarray as xr

        path = os.fspath(path)
        posterior = self.to_xarray()
        posterior.attrs.update(chains=self.chains, burn_in=self.burn_in, thin=self.thin, seed=self.seed,
                               acceptance_rate=self.acceptance, converged=int(self.converged))
        stats = self._dataset(["log_posterior"], xr).rename({"log_posterior": "lp"})
        posterior.to_netcdf(path, group="posterior", mode="w")
        stats.to_netcdf(path, group="sample_stats", mode="a")
        if self.observations is not None:
            observed = xr.Dataset({column: ("observation", self.observations[column].to_numpy())
                                   for column in self.observations.columns})
            observed.to_netcdf(path, group="observed_data", mode="a")

    def __repr__(self):
        return "Posterior:\n" + self._text


def _row_message(message, path, labels):
    """A message about the observation file written from a DataFrame, with
    the file's line number given as the DataFrame's row."""
    import re

    prefix = path + ": Line "
    if message.startswith(prefix):
        m = re.match(r"(\d+): (.*)", message[len(prefix):], re.S)
        if m:
            row = int(m.group(1)) - 2
            where = f"row {labels[row]!r}" if 0 <= row < len(labels) else "the columns"
            return f"observations, {where}: {m.group(2)}"
    return message.replace(path + ": ", "observations: ")


def read_output(path):
    """An output file as the DataFrame Model.run gives for the same run."""
    values = _core.read_output(os.fspath(path))
    names, units = _COLUMNS()
    if values.shape[0] == 0:
        values = np.zeros((0, len(names)))
    return _frame(values, names, units)


_CHAINS_BOOKKEEPING = ("run", "chain", "iteration", "log_posterior")


def summarize(samples):
    """The summary of posterior samples, as quillan-mcmc's --report writes it.

    samples: a DataFrame with a "chain" column and one column per quantity,
    such as quillan-mcmc's samples file read by pandas.read_csv (its "run",
    "iteration" and "log_posterior" columns are passed over); the rows of a
    chain in their order. Every chain must have as many rows.

    Returns a DataFrame indexed by symbol with the columns mean, sd, q2.5,
    q50, q97.5, rhat (the rank-normalised split R-hat), ess (bulk), ess_tail,
    mcse_mean, mcse_q2.5 and mcse_q97.5 (Vehtari et al. 2021). Its attrs hold
    "converged" (every R-hat at most 1.01, every bulk and tail ESS at least
    100 per chain) and "not_converged", the failed checks as quillan-mcmc
    words them.
    """
    if "chain" not in samples.columns:
        raise KeyError("the samples need a 'chain' column")
    groups = [group for _, group in samples.groupby("chain", sort=True)]
    lengths = {len(group) for group in groups}
    if len(lengths) != 1:
        raise ValueError(f"every chain must have as many samples; they have {sorted(lengths)}")
    quantities = [c for c in samples.columns if c not in _CHAINS_BOOKKEEPING]
    rows, reasons = [], []
    for name in quantities:
        summary = _core.summarize_chains([group[name].to_numpy(dtype=float).tolist() for group in groups])
        reasons += [str(name) + w for w in summary.pop("warnings")]
        rows.append(summary)
    table = pd.DataFrame(rows, index=pd.Index(quantities, name="symbol"))
    table.attrs["converged"] = not reasons
    table.attrs["not_converged"] = reasons
    return table


def _COLUMNS():
    global _columns_cache
    try:
        return _columns_cache
    except NameError:
        _columns_cache = _core.output_columns()
        return _columns_cache


def design(params, method="lhs", n=None, seed=1):
    """The manifest of a design, as quillan-sweep design writes it: a
    DataFrame indexed by run (from 1) with a column per parameter.

    params: {"Pmax": (2, 3), "KC": (100, 200, "log")}: each parameter (symbol
        or name) with its range, "log" to sample evenly in the logarithm.
    method: "grid" (n levels per parameter), "lhs" (Latin hypercube of n
        runs), "sobol" (the first n Sobol points), "morris" (n trajectories
        of p + 1 runs) or "saltelli" (n base samples of p + 2 runs).
    seed: of the random choices of lhs and morris, and of analyse's
        bootstrap intervals.
    The design itself is in attrs["design"], which analyse reads."""
    if n is None:
        raise TypeError("design() needs n: levels, runs, trajectories or base samples")
    for name, value, least in (("n", n, 1), ("seed", seed, 0)):
        if isinstance(value, bool) or int(value) != value or value < least:
            raise ValueError(f"{name} must be a whole number of at least {least}")
    rows = []
    for text, bounds in dict(params).items():
        bounds = tuple(bounds)
        if len(bounds) == 3 and bounds[2] == "log":
            log = True
        elif len(bounds) == 2:
            log = False
        else:
            raise ValueError(f"params {text}: (low, high) or (low, high, 'log'), not {bounds!r}")
        rows.append((str(text), _number(bounds[0], text), _number(bounds[1], text), log))
    plan, values = _core.design(str(method), rows, int(n), int(seed))
    symbols = [p[0] for p in plan["params"]]
    frame = pd.DataFrame(values, columns=symbols, index=pd.RangeIndex(1, len(values) + 1, name="run"))
    frame.attrs["design"] = plan
    if plan["method"] in ("sobol", "saltelli") and n & (n - 1):
        import warnings

        below = 1 << (int(n).bit_length() - 1)
        warnings.warn(f"n {n} is not a power of two; the Sobol points spread evenly over the ranges only in runs "
                      f"of a power of two ({below} or {below * 2})", UserWarning, stacklevel=2)
    return frame


def _design_of(design):
    if isinstance(design, (str, os.PathLike)):
        return _core.manifest_design(os.fspath(design)), None
    plan = getattr(design, "attrs", {}).get("design")
    if plan is None:
        raise ValueError("the design is not known: pass the DataFrame of quillan.design (its attrs['design']) "
                         "or the manifest's path")
    return plan, design


def analyse(design, outputs):
    """The sensitivity analysis of quillan-sweep analyse: the indices of each
    output of `outputs` to each parameter of the design.

    design: the DataFrame of quillan.design, or a manifest's path.
    outputs: a DataFrame (or Series, or dict of columns) indexed by run as
        the design is, one column per output; runs missing from it, or with a
        NaN, are left out (and so their trajectory or base sample).
    Returns a DataFrame indexed by (output, parameter): for morris mu_star,
    mu and sigma of the elementary effects (per whole range of the
    parameter); for saltelli the first-order and total Sobol indices first,
    total with their 95% bootstrap intervals first_low, first_high,
    total_low, total_high; for grid, lhs and sobol Spearman's rho. attrs
    holds the method, "used" and "left_out" (trajectories, base samples or
    runs) and the table as quillan-sweep analyse prints it ("text")."""
    plan, frame = _design_of(design)
    if frame is None:
        frame = pd.read_csv(os.fspath(design), skipinitialspace=True, comment="#",
                            float_precision="round_trip").set_index("run")
    if isinstance(outputs, pd.Series):
        outputs = outputs.to_frame(outputs.name if outputs.name is not None else "output")
    outputs = pd.DataFrame(outputs)
    if "run" in outputs.columns:
        outputs = outputs.set_index("run")
    symbols = [p[0] for p in plan["params"]]
    missing = [s for s in symbols if s not in frame.columns]
    if missing:
        raise ValueError("the design has no column " + ", ".join(missing))
    names = [str(c) for c in outputs.columns]
    clash = [c for c in names if c in symbols]
    if clash:
        raise ValueError("an output is named as a parameter: " + ", ".join(clash))
    unknown = outputs.index.difference(frame.index)
    if len(unknown):
        raise KeyError(f"outputs of runs that the design has not: {list(unknown[:5])}")
    table = frame[symbols].join(outputs.astype(float), how="inner").dropna()
    runs = [int(r) for r in table.index]
    raw = _core.analyse(plan["method"], [tuple(p) for p in plan["params"]], int(plan["n"]), int(plan["seed"]),
                        symbols + names, runs, table.to_numpy(dtype=float).tolist())
    columns = {"morris": ["mu_star", "mu", "sigma"], "rank": ["rho"],
               "sobol": ["first", "first_low", "first_high", "total", "total_low", "total_high"]}[raw["kind"]]
    rows = list(raw["rows"])
    result = pd.DataFrame([r[2:] for r in rows], columns=columns,
                          index=pd.MultiIndex.from_tuples([(r[0], r[1]) for r in rows], names=["output", "parameter"]))
    result.attrs.update(method=plan["method"], used=raw["used"], left_out=raw["dropped"], text=raw["text"])
    return result


analyze = analyse
