"""Quillan's ecosystem model in Python: runs, fits and ensembles in-process,
with the results as pandas DataFrames.

    import quillan
    m = quillan.Model("forest.par", "forest.drr")
    df = m.run(stop=300)            # one row per output row, indexed by Time
    df["plant C"].plot()

Every run option of quillan-run is a keyword of Model.run (time_step,
output_step, steady_state, ss_time, hold_constant, ...). The numbers are those
that quillan-run's output file holds for the same run.
"""

import math
import os
import tempfile
from collections.abc import MutableMapping

import numpy as np
import pandas as pd

from . import _core

__all__ = ["Error", "DriverWarning", "Model", "FitResult", "read_output", "summarize"]

Error = _core.Error
Error.__module__ = "quillan"


class DriverWarning(UserWarning):
    """A message of the driver file (a row out of order, a gap) during a run."""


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


def _option_args(options):
    """Keyword options as the tools' command-line arguments: time_step=0.5
    becomes --time-step 0.5, hold_constant=True --hold-constant."""
    args = []
    for key, value in options.items():
        if value is None or value is False:
            continue
        args.append("--" + key.replace("_", "-"))
        if value is not True:
            args.append(_number_text(value, key))
    return args


def _check_keywords(session, method, options, with_output):
    for key, value in options.items():
        if value is None or value is False:
            value = True  # still a name that must exist
        try:
            session.check_options(_option_args({key: value}), with_output)
        except Error as e:
            if str(e).startswith("not a run option"):
                raise TypeError(f"{method}() got an unexpected keyword argument '{key}'") from None
            # a value of the wrong kind is reported with all the options below


def _sets(session, values):
    if values is None:
        return []
    out = []
    for symbol, value in dict(values).items():
        session.index("param", symbol)  # KeyError naming an unknown symbol
        out.append((symbol, float(_number_text(value, symbol))))
    return out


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
        return self._session.get(self._kind, symbol)

    def __setitem__(self, symbol, value):
        self._session.set(self._kind, symbol, float(_number_text(value, symbol)))

    def __delitem__(self, symbol):
        raise TypeError("the model's variables cannot be removed")

    def __iter__(self):
        return iter(self._symbols)

    def __len__(self):
        return len(self._symbols)

    def __contains__(self, symbol):
        return symbol in self.names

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
            return self._states._session.get_flag(symbol, self._flag)

        def __setitem__(self, symbol, on):
            self._states._session.set_flag(symbol, self._flag, bool(on))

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
    """

    def __init__(self, raw):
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
    independent of each other; runs never change the model."""

    def __init__(self, paramfile, driverfile):
        self._session = _core.Session(os.fspath(paramfile), os.fspath(driverfile))
        self._setup()

    def _setup(self):
        self.params = Variables(self._session, "param")
        self.states = States(self._session)
        names, units = self._session.columns()
        self._names, self._units = names, units

    @property
    def paramfile(self):
        return self._session.param_file

    @property
    def driverfile(self):
        return self._session.driver_file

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
        other._setup()
        return other

    __copy__ = copy

    def set(self, **values):
        """Sets parameters by symbol: m.set(Pmax=2.8, KN=1.1)."""
        for symbol in values:
            self._session.index("param", symbol)
        for symbol, value in values.items():
            self.params[symbol] = value

    def write_params(self, path):
        """Writes the states, their flags and the parameters to a parameter file."""
        self._session.write_params(os.fspath(path))

    def run(self, start=1, stop=2, *, set=None, **options):
        """One run from the model's states and parameters (the parameters of
        `set` changed for this run only), with quillan-run's options as
        keywords. Returns a DataFrame indexed by Time, one row per output row,
        the output file's names as columns and the units in attrs["units"]."""
        _check_keywords(self._session, "run", options, True)
        args = _option_args({"start": start, "stop": stop, **options})
        values, warnings = self._session.run(args, _sets(self._session, set))
        _warn(warnings)
        return _frame(values, self._names, self._units)

    def run_many(self, table, threads=None, *, start=1, stop=2, set=None, on_error="raise", **options):
        """The runs of a table of parameter values, one row per run and one
        column per parameter symbol, on `threads` threads (default: every
        core). Returns a dict from the table's index labels to each run's
        DataFrame, in the table's order. A run that fails raises Error naming
        it (on_error="raise") or is left out with a warning (on_error="skip").
        Ctrl+C stops every run after its current step."""
        if on_error not in ("raise", "skip"):
            raise ValueError("on_error must be 'raise' or 'skip'")
        if threads is not None and (isinstance(threads, bool) or int(threads) != threads or threads < 1):
            raise ValueError("threads must be a whole number of 1 or more")
        table = pd.DataFrame(table)
        symbols = [str(c) for c in table.columns]
        for symbol in symbols:
            self._session.index("param", symbol)
        sets = _sets(self._session, set)
        for symbol, _ in sets:
            if symbol in symbols:
                raise Error(f"set {symbol}: the table already sets {symbol}")
        _check_keywords(self._session, "run_many", options, True)
        args = _option_args({"start": start, "stop": stop, **options})
        values = table.to_numpy(dtype=float).tolist() if symbols else [[] for _ in range(len(table))]
        results = self._session.run_many(args, sets, symbols, values, int(threads or 0))
        out = {}
        import warnings as _warnings

        for label, (rows, message, messages) in zip(table.index, results):
            _warn(messages)
            if rows is None:
                if on_error == "raise":
                    raise Error(f"run {label}: {message}")
                _warnings.warn(f"run {label} failed: {message}", RuntimeWarning, stacklevel=2)
                continue
            out[label] = _frame(rows, self._names, self._units)
        return out

    def fit(self, observations, fit, method=None, threads=None, *, start=1, stop=2, set=None, max_runs=2000,
            **options):
        """Fits the parameters of `fit` ({"Pmax": None, "KN": (0.2, 3)}: None
        for the default bounds, a tenth to ten times the start value) to the
        observations (an observation file's path, or a DataFrame with time,
        name, value[, sd]) as quillan-fit does; `method` as quillan-fit's
        --method (default: quillan-fit's). The model is not changed: take
        the result with m.set(**result.best)."""
        if threads is not None and (isinstance(threads, bool) or int(threads) != threads or threads < 1):
            raise ValueError("threads must be a whole number of 1 or more")
        if isinstance(fit, str):
            fit = [fit]
        if not isinstance(fit, dict):
            fit = {symbol: None for symbol in fit}
        fits = []
        for symbol, bounds in fit.items():
            self._session.index("param", symbol)
            if bounds is None:
                fits.append(symbol)
            else:
                low, high = bounds
                fits.append(f"{symbol}={_number_text(low, symbol)}:{_number_text(high, symbol)}")
        _check_keywords(self._session, "fit", options, False)
        args = _option_args({"start": start, "stop": stop, **options})
        sets = _sets(self._session, set)
        with tempfile.TemporaryDirectory(prefix="quillan-") as directory:
            path, labels = _observation_file(observations, directory)
            try:
                raw = self._session.fit(args, sets, path, fits, method or "", int(max_runs), int(threads or 0))
            except Error as e:
                if labels is None:
                    raise
                raise Error(_row_message(str(e), path, labels)) from None
        _warn(raw["driver_warnings"])
        return FitResult(raw)

    def __repr__(self):
        return f"quillan.Model({self.paramfile!r}, {self.driverfile!r})"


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
