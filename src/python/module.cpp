// The bindings of the Python module's core, quillan._core: conversions
// between Python and the session (session.h), the GIL released while the
// model runs, Ctrl+C polled on the calling thread (fit, sample and run_many
// hand back what was done, for quillan.Interrupted), and the program's
// failures raised as Python exceptions. Numbers that the tools write to
// tables come as the tables hold them. The pandas side is quillan/__init__.py.
#include <pybind11/pybind11.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cmath>
#include <memory>
#include <tuple>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/textfile.h"
#include "files/tidytable.h"
#include "model/numbers.h"
#include "mcmc/diagnostics.h"
#include "model/stypes.h"
#include "python/session.h"

namespace py = pybind11;

namespace quillan::python {
namespace {

// Holds the quillan.Error class in a function-local static so every helper can reach it. The
// module's init assigns it before any function is defined, so every raise made through the
// bindings finds it set.
py::object& ErrorClass() {
    static py::object error;
    return error;
}

// Sets quillan.Error with the message as Python's pending error, then throws error_already_set.
// That exception takes the pending error with it, so pybind11 hands it to the Python caller
// unchanged. The function never returns, so callers need no value after it.
[[noreturn]] void RaiseError(const std::string& message) {
    PyErr_SetString(ErrorClass().ptr(), message.c_str());
    throw py::error_already_set();
}

// FileNotFoundError or PermissionError for a file the system cannot open,
// quillan.Error naming the file otherwise.
[[noreturn]] void RaiseFileError(const FileError& e) {
    // kind stays null unless the failure is one of the two system errors below; code is the errno
    // passed to the Python exception.
    PyObject* kind = nullptr;
    int code = 0;
    // FileError carries only the message text and an unreadable flag, so the error is recognised
    // by comparing the text with the system's own message for each code. An unreadable file with
    // any other message falls through to quillan.Error.
    if (e.unreadable && e.what() == SystemMessage(ENOENT)) kind = PyExc_FileNotFoundError, code = ENOENT;
    if (e.unreadable && e.what() == SystemMessage(EACCES)) kind = PyExc_PermissionError, code = EACCES;
    // Raises quillan.Error as "path: message" and does not return, so the OSError branch below
    // runs only for ENOENT or EACCES.
    if (kind == nullptr) RaiseError(e.path + ": " + e.what());
    // Python's OSError subclasses, given (errno, message, filename), fill their errno, strerror
    // and filename attributes, as an exception from open() would.
    const py::object args = py::make_tuple(code, std::string(e.what()), e.path);
    PyErr_SetObject(kind, args.ptr());
    throw py::error_already_set();
}

// Polls Python's signal handlers from the runs (on the calling thread) and
// keeps the exception a handler raised (KeyboardInterrupt) to raise it once
// the runs have stopped.
struct Interrupts {
    // The runs are handed this StopControl and call its poll. A true result asks them to stop.
    StopControl stop;
    // Empty until a poll finds that a signal handler raised; then it holds that exception until
    // the binding raises or drops it.
    std::optional<py::error_already_set> pending;

    Interrupts() {
        // The lambda captures this, so an Interrupts must stay where it was built for as long as
        // the runs can call poll. Each binding keeps it as a local that outlives the released-GIL
        // block. The GIL is taken because the runs call poll with it released. PyErr_CheckSignals
        // returns 0 when no handler raised; otherwise the Python error is set, and emplace builds
        // an error_already_set that takes it.
        stop.poll = [this] {
            const py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() == 0) return false;
            pending.emplace();
            return true;
        };
    }
    // Resets the optional before throwing the moved copy, so a second call raises nothing and the
    // object reads as not interrupted afterwards.
    void RaisePending() {
        if (pending) {
            py::error_already_set e = std::move(*pending);
            pending.reset();
            throw e;
        }
    }
};

py::array_t<double> RowsArray(RunRows& rows, size_t columns) {
    auto* values = new std::vector<double>(std::move(rows.values));
    const py::capsule owner(values, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    const auto n = static_cast<py::ssize_t>(rows.rows);
    const auto c = static_cast<py::ssize_t>(columns);
    return py::array_t<double>({n, c}, {c * static_cast<py::ssize_t>(sizeof(double)),
                                        static_cast<py::ssize_t>(sizeof(double))},
                               values->data(), owner);
}

// A run option as a keyword of the module: its name ("time_step") and its
// value (none for a switch that is on).
using Keyword = std::pair<std::string, std::optional<double>>;

// The run settings of the keywords, set one by one as the tools' options
// set them and checked together as the tools check them; then the sets.
RunSettings Settings(const std::vector<Keyword>& options, const std::vector<std::pair<std::string, double>>& sets,
                     bool withOutput) {
    // Options are applied in the order given, so a later keyword for the same option overrides an
    // earlier one, as SetRunOption allows.
    RunSettings s;
    try {
        for (const auto& [keyword, value] : options) {
            std::string name = keyword;
            // A Python keyword uses underscores, while the option names use hyphens: time_step
            // becomes time-step. The error messages keep the keyword as it was written.
            std::replace(name.begin(), name.end(), '_', '-');
            // withOutput is false for fit and sample, so output options are not known there.
            const std::optional<RunOptionValue> kind = RunOptionKind(name, withOutput);
            if (!kind) {
                // A name that is an option only when output rows are made gets its own message.
                // RaiseError throws error_already_set, not UsageError, so an unknown name passes
                // the catch below untouched.
                if (RunOptionKind(name, true)) throw UsageError(keyword + ": a fit makes no output rows");
                RaiseError("not a run option: " + keyword);
            }
            // Only a switch may come without a value; a switch with no value is passed on as 0.
            if (*kind != RunOptionValue::Switch && !value) throw UsageError(keyword + " needs a value");
            const double v = value.value_or(0);
            // A whole-number option must be an integer within int's range. 2.5 fails the floor
            // test, 3e10 fails the bound, and NaN fails both, since NaN never equals itself.
            if (*kind == RunOptionValue::WholeNumber &&
                !(v == std::floor(v) && std::abs(v) <= std::numeric_limits<int>::max()))
                throw UsageError(keyword + ": " + FormatGeneral(v) + " is not a whole number");
            SetRunOption(s, name, v);
        }
        // Checks that need every option at once run only after all of them are set, so the order
        // of the keywords cannot make a valid set fail.
        CheckRunSettings(s);
    } catch (const UsageError& e) {
        // Each UsageError from the loop or the check becomes quillan.Error, with its message
        // passed through KeywordMessage first.
        RaiseError(KeywordMessage(e.message));
    }
    // The sets are appended after the check and are not checked here; they follow any sets the
    // options made.
    s.sets.insert(s.sets.end(), sets.begin(), sets.end());
    return s;
}

// Maps the four kind names to the model's array kinds; any other text raises ValueError. The
// "output" of resolve is handled before this is called.
int KindOf(const std::string& kind) {
    if (kind == "driver") return vkDriver;
    if (kind == "state") return vkState;
    if (kind == "param") return vkParam;
    if (kind == "process") return vkProcess;
    throw py::value_error("no such kind of variable: " + kind);
}

// The entry of `symbol` in the array of `kind`; KeyError naming it otherwise.
int IndexOf(const Session& s, int kind, const std::string& symbol) {
    try {
        // Any Exception from the lookup becomes KeyError(symbol), so Python sees a missing key
        // rather than the model's message.
        return GetArrayIndex(s.Context(), kind, symbol);
    } catch (const Exception&) {
        throw py::key_error(symbol);
    }
}

// Any kind other than driver, state or param yields NumProcesses.
int CountOf(const Session& s, int kind) {
    const TModelDef& d = s.Context().ModelDef;
    return kind == vkDriver ? d.NumDrivers : kind == vkState ? d.NumStates : kind == vkParam ? d.NumParams
                                                                                              : d.NumProcesses;
}

// Lists (symbol, name, units) for the entries first to last inclusive, and gives an empty list
// when last is below first.
template <class Array>
py::list Describe(const Array& a, int first, int last) {
    py::list out;
    for (int i = first; i <= last; ++i) out.append(py::make_tuple(a[i].Symbol, a[i].Name, a[i].Units));
    return out;
}

// Each fitted parameter becomes a dict with snake_case keys, and the outcome becomes a word. Any
// outcome that is not Converged, MaxRuns or Cancelled is shown as start_failed.
py::dict FitDict(const FitResult& r) {
    py::list parameters;
    for (const FittedParameter& p : r.parameters) {
        py::dict d;
        d["symbol"] = p.symbol;
        d["start"] = p.start;
        d["best"] = p.best;
        d["low"] = p.low;
        d["high"] = p.high;
        d["log_scale"] = p.logScale;
        d["on_bound"] = p.onBound;
        d["have_interval"] = p.haveInterval;
        d["determined"] = p.determined;
        d["standard_error"] = p.standardError;
        d["lower"] = p.lower;
        d["upper"] = p.upper;
        parameters.append(d);
    }
    py::dict out;
    const char* outcome = r.outcome == FitOutcome::Converged ? "converged"
                          : r.outcome == FitOutcome::MaxRuns ? "max_runs"
                          : r.outcome == FitOutcome::Cancelled ? "cancelled"
                                                               : "start_failed";
    out["outcome"] = outcome;
    out["message"] = r.message;
    out["known_sd"] = r.knownSd;
    // The text that goes with knownSd is included, so the caller need not derive it from the flag.
    out["covariance"] = CovarianceConventionText(r.knownSd);
    out["parameters"] = parameters;
    out["start_objective"] = r.startObjective;
    out["objective"] = r.bestObjective;
    out["observations_used"] = r.observationsUsed;
    out["observations_left_out"] = r.observationsLeftOut;
    out["runs"] = r.runs;
    out["failed_runs"] = r.failedRuns;
    out["correlation"] = r.correlation;
    out["warnings"] = r.warnings;
    return out;
}

// The number as the tools' tables write it (15 significant digits), read
// back; NaN and the infinities as they are.
double TableNumber(double v) { return std::isfinite(v) ? FileNumber(v) : v; }

// The symbol named by `text` (symbol or name) of a kind; KeyError with the
// closest symbols otherwise.
std::string Resolve(const Model& model, int kind, const std::string& text) {
    // The NameError's message, which names the closest symbols, becomes the KeyError's argument.
    try {
        return ResolveSymbol(model, kind, text);
    } catch (const NameError& e) {
        throw py::key_error(e.what());
    }
}

// Each param becomes a (symbol, low, high, log) tuple, the shape that PlanOf takes, so a plan
// returned here can be passed back to design or analyse.
py::dict PlanDict(const SweepDesign& plan) {
    py::list params;
    for (const SweepParam& p : plan.params) params.append(py::make_tuple(p.symbol, p.low, p.high, p.log));
    py::dict d;
    d["method"] = std::string(MethodName(plan.method));
    d["n"] = plan.n;
    d["seed"] = plan.seed;
    d["params"] = params;
    return d;
}

// An unknown method name becomes ValueError. n and seed are stored as given; DesignValues or
// AnalyseSummary judge them later.
SweepDesign PlanOf(const std::string& method, const std::vector<std::tuple<std::string, double, double, bool>>& params,
                   int n, std::uint64_t seed) {
    SweepDesign plan;
    try {
        plan.method = MethodFromName(method);
    } catch (const Exception& e) {
        throw py::value_error(e.what());
    }
    plan.n = n;
    plan.seed = seed;
    for (const auto& [symbol, low, high, log] : params) plan.params.push_back({symbol, low, high, log});
    return plan;
}

// The samples as the rows of the samples file: run, chain, iteration, the
// columns, log_posterior, iteration by iteration and chain by chain.
py::array_t<double> SamplesArray(const PosteriorResult& r) {
    // The width is run, chain, iteration and log_posterior, plus one column per posterior column.
    // Every stored draw must hold exactly one value per column for the rows to line up.
    const size_t chains = r.values.size(), kept = static_cast<size_t>(r.Kept());
    const size_t width = 4 + r.columns.size();
    // The array is allocated without initial values and filled through p in row-major order, so
    // every cell below is written once.
    py::array_t<double> out({static_cast<py::ssize_t>(chains * kept), static_cast<py::ssize_t>(width)});
    double* p = out.mutable_data();
    // Iterations form the outer loop and chains the inner one, so the run number counts across
    // chains. With 3 chains, kept draw s = 2 of chain c = 1 is run 2·3 + 1 + 1 = 8.
    for (size_t s = 0; s < kept; ++s)
        for (size_t c = 0; c < chains; ++c) {
            *p++ = static_cast<double>(s * chains + c + 1);
            *p++ = static_cast<double>(c + 1);
            *p++ = r.iterations[c][s];
            // Values and log posterior pass through TableNumber, so they equal what a samples file
            // would hold. The iteration number is written as stored.
            for (const double v : r.values[c][s]) *p++ = TableNumber(v);
            *p++ = TableNumber(r.logPosterior[c][s]);
        }
    return out;
}

// The summary tuple per column is mean, sd, q2.5, q50, q97.5, rhat, ess, ess_tail, mcse of mean,
// q2.5 and q97.5, then the column's bounds and its scale word.
py::dict PosteriorDict(const PosteriorResult& r, const SampleReport& report) {
    py::list columns, summary;
    for (const PosteriorColumn& c : r.columns) {
        columns.append(c.name);
        const mcmc::Summary& s = c.summary;
        summary.append(py::make_tuple(TableNumber(s.mean), TableNumber(s.sd), TableNumber(s.q025), TableNumber(s.q50),
                                      TableNumber(s.q975), TableNumber(s.rhat), TableNumber(s.ess),
                                      TableNumber(s.essTail), TableNumber(s.mcseMean), TableNumber(s.mcseQ025),
                                      TableNumber(s.mcseQ975), TableNumber(c.low), TableNumber(c.high),
                                      c.logScale ? "log" : "linear"));
    }
    py::dict d;
    // Any outcome other than Done, Cancelled included, reads as interrupted.
    d["outcome"] = r.outcome == PosteriorResult::Done ? "done" : "interrupted";
    d["columns"] = columns;
    d["summary"] = summary;
    d["samples"] = SamplesArray(r);
    d["acceptance"] = TableNumber(r.acceptance);
    d["runs"] = r.runs;
    d["failed_runs"] = r.failedRuns;
    d["proposals"] = r.proposals;
    d["proposals_beyond_bounds"] = r.outsideBounds;
    d["failed_proposals_burn_in"] = r.failedInBurnIn;
    d["failed_proposals_after_burn_in"] = r.failedAfterBurnIn;
    d["observations_used"] = r.observationsUsed;
    d["observations_left_out"] = r.observationsLeftOut;
    d["warnings"] = r.warnings;
    d["converged"] = r.converged;
    d["not_converged"] = r.notConverged;
    // Chains, burn-in, thin and seed come from the report's sampling settings rather than the
    // request; kept comes from the result.
    d["chains"] = report.sampling.chains;
    d["kept"] = r.Kept();
    d["burn_in"] = report.sampling.burnIn;
    d["thin"] = report.sampling.thin;
    d["seed"] = report.sampling.seed;
    d["resumed"] = report.resumed;
    d["checkpoint_error"] = report.checkpointError;
    d["driver_warnings"] = report.driverWarnings;
    // The aligned posterior table followed by the summary text, the same text the sampling writes
    // out.
    d["text"] = FormatAligned(PosteriorTable(r)) + "\n" + PosteriorSummaryText(r, report.sampling);
    return d;
}

// The kind is chosen by content first: any rank rows make it "rank" whatever the method. Otherwise
// Morris picks "morris", and every other method gives "sobol".
py::dict SensitivityDict(const Sensitivity& s) {
    py::dict d;
    d["design"] = PlanDict(s.design);
    d["used"] = s.used;
    d["dropped"] = s.dropped;
    py::list rows;
    if (!s.ranks.empty()) {
        // Rank rows are (output, param, rho).
        d["kind"] = "rank";
        for (const auto& r : s.ranks) rows.append(py::make_tuple(r.output, r.param, TableNumber(r.rho)));
    } else if (s.design.method == DesignMethod::Morris) {
        // Morris rows are (output, param, mu*, mu, sigma).
        d["kind"] = "morris";
        for (const auto& m : s.morris)
            rows.append(py::make_tuple(m.output, m.param, TableNumber(m.muStar), TableNumber(m.mu),
                                       TableNumber(m.sigma)));
    } else {
        // Sobol rows are (output, param, first-order index with its low and high, total index with
        // its low and high).
        d["kind"] = "sobol";
        for (const auto& x : s.sobol)
            rows.append(py::make_tuple(x.output, x.param, TableNumber(x.first), TableNumber(x.firstLow),
                                       TableNumber(x.firstHigh), TableNumber(x.total), TableNumber(x.totalLow),
                                       TableNumber(x.totalHigh)));
    }
    d["rows"] = rows;
    d["text"] = FormatSensitivity(s);
    return d;
}

}  // namespace
}  // namespace quillan::python

// Module init: the exception class is created first, so every function defined below raises
// through a set class.
PYBIND11_MODULE(_core, m) {
    using namespace quillan;
    using namespace quillan::python;
    m.doc() = "The core of the quillan module; use the quillan package.";

    // Creates quillan.Error as a subclass of Exception; it is kept in ErrorClass for RaiseError
    // and exposed as _core.Error.
    ErrorClass() = py::reinterpret_borrow<py::object>(
        PyErr_NewExceptionWithDoc("quillan.Error", "A failure of the model, its files or its options, "
                                  "with the program's own message.", PyExc_Exception, nullptr));
    m.attr("Error") = ErrorClass();

    // Takes chains as a list of equal-purpose value lists and returns Summarize's figures under
    // the names the posterior summary uses.
    m.def("summarize_chains", [](const std::vector<std::vector<double>>& chains) {
        const mcmc::Summary s = mcmc::Summarize(chains);
        py::dict out;
        out["mean"] = s.mean;
        out["sd"] = s.sd;
        out["q2.5"] = s.q025;
        out["q50"] = s.q50;
        out["q97.5"] = s.q975;
        out["rhat"] = s.rhat;
        out["ess"] = s.ess;
        out["ess_tail"] = s.essTail;
        out["mcse_mean"] = s.mcseMean;
        out["mcse_q2.5"] = s.mcseQ025;
        out["mcse_q97.5"] = s.mcseQ975;
        // The warnings are built with an empty name and the number of chains given.
        out["warnings"] = mcmc::Warnings("", s, chains.size());
        return out;
    });
    // Raises ValueError for an unknown method, KeyError for a NameError and ValueError for an
    // OptionError. It returns the plan as a dict together with the design's rows of values.
    m.def("design",
          [](const std::string& method, const std::vector<std::tuple<std::string, double, double, bool>>& params, int n,
             std::uint64_t seed) {
              SweepDesign plan = PlanOf(method, params, n, seed);
              std::vector<std::vector<double>> values;
              try {
                  values = DesignValues(plan);
              } catch (const NameError& e) {
                  throw py::key_error(e.what());
              } catch (const OptionError& e) {
                  throw py::value_error(e.what());
              }
              return py::make_tuple(PlanDict(plan), values);
          });
    // The arguments are converted to C++ before the GIL is released, so AnalyseSummary runs
    // without touching Python objects.
    m.def("analyse",
          [](const std::string& method, const std::vector<std::tuple<std::string, double, double, bool>>& params, int n,
             std::uint64_t seed, const std::vector<std::string>& columns, const std::vector<long long>& runs,
             const std::vector<std::vector<double>>& rows) {
              const SweepDesign plan = PlanOf(method, params, n, seed);
              Sensitivity s;
              {
                  const py::gil_scoped_release release;
                  try {
                      s = AnalyseSummary(plan, columns, runs, rows);
                  } catch (const OptionError& e) {
                      // Setting a Python error needs the GIL. The acquire is dropped and the
                      // release's re-acquire runs as the exception unwinds, so the GIL is held
                      // again when pybind11 receives it.
                      const py::gil_scoped_acquire gil;
                      RaiseError(e.what());
                  }
              }
              // Runs with the GIL held again, since it builds Python objects.
              return SensitivityDict(s);
          });
    // A manifest's FileError becomes FileNotFoundError, PermissionError or quillan.Error, as
    // RaiseFileError decides.
    m.def("manifest_design", [](const std::string& path) {
        try {
            return PlanDict(ManifestDesign(path));
        } catch (const FileError& e) {
            RaiseFileError(e);
        }
    });
    m.def("run_option",
          [](const std::string& keyword) -> py::object {
              // What the run option of a keyword takes ("switch", "number",
              // "whole"), and whether it is an output option; None for none.
              std::string name = keyword;
              // Same underscore-to-hyphen mapping as Settings, so a keyword reports as it would be
              // accepted.
              std::replace(name.begin(), name.end(), '_', '-');
              const std::optional<RunOptionValue> kind = RunOptionKind(name, true);
              if (!kind) return py::none();
              const char* word = *kind == RunOptionValue::Switch ? "switch"
                                 : *kind == RunOptionValue::Number ? "number"
                                                                   : "whole";
              // The flag is true when the name is an option only where output rows are made. Such
              // an option appears as ("number", True), for example, and a fit would refuse it.
              return py::make_tuple(word, !RunOptionKind(name, false).has_value());
          });
    m.def("output_columns",
          [] { return py::make_tuple(BuiltInOutputNames(), BuiltInOutputUnits()); });
    // Reads with the GIL released; a FileError takes the GIL back before becoming a Python
    // exception.
    m.def("read_output", [](const std::string& path) {
        RunRows rows;
        {
            const py::gil_scoped_release release;
            try {
                ReadOutputRows(path, rows);
            } catch (const FileError& e) {
                const py::gil_scoped_acquire gil;
                RaiseFileError(e);
            }
        }
        // Columns are the values per row: 12 values in 3 rows give 4 columns. With no rows the
        // array has shape (0, 0).
        return RowsArray(rows, rows.rows > 0 ? rows.values.size() / static_cast<size_t>(rows.rows) : 0);
    });

    // The Python class wraps Session itself; each run below works on a copy, so the wrapped
    // session is changed only by set, set_flag, set_values and write_params.
    py::class_<Session>(m, "Session")
        .def(py::init([](const std::string& paramFile, const std::string& driverFile) {
            try {
                return std::make_unique<Session>(paramFile, driverFile);
            } catch (const FileError& e) {
                RaiseFileError(e);
            }
        }))
        .def("copy", [](const Session& s) { return std::make_unique<Session>(s); })
        .def_property_readonly("param_file", [](const Session& s) { return s.Context().ParamFileName; })
        .def_property_readonly("driver_file", [](const Session& s) { return s.Context().DriverFileName; })
        .def_property_readonly("model_name", [](const Session& s) { return s.Context().ModelDef.ModelName; })
        .def_property_readonly("time_unit", [](const Session& s) { return s.Context().ModelDef.TimeUnit; })
        .def("describe",
             [](const Session& s, const std::string& kind) {
                 // The drivers, states and params arrays are read from index 1 to their counts.
                 const RunContext& c = s.Context();
                 const int k = KindOf(kind);
                 if (k == vkDriver) return Describe(c.Drivers, 1, c.ModelDef.NumDrivers);
                 if (k == vkState) return Describe(c.States, 1, c.ModelDef.NumStates);
                 if (k == vkParam) return Describe(c.Params, 1, c.ModelDef.NumParams);
                 // Processes are read from index NumStates + 1 up to NumProcesses.
                 return Describe(c.Processes, c.ModelDef.NumStates + 1, c.ModelDef.NumProcesses);
             })
        .def("index", [](const Session& s, const std::string& kind, const std::string& symbol) {
            // Raises ValueError for an unknown kind and KeyError for an unknown symbol.
            return IndexOf(s, KindOf(kind), symbol);
        })
        .def("resolve",
             [](const Session& s, const std::string& kind, const std::string& text) {
                 // "output" is passed as kind -1 before KindOf sees it, since KindOf would refuse
                 // it.
                 return Resolve(s.Context(), kind == "output" ? -1 : KindOf(kind), text);
             })
        .def("get",
             [](const Session& s, const std::string& kind, const std::string& symbol) {
                 const RunContext& c = s.Context();
                 const int k = KindOf(kind);
                 const int i = IndexOf(s, k, symbol);
                 return k == vkState ? c.States[i].Value : c.Params[i].Value;
             })
        .def("set",
             [](Session& s, const std::string& kind, const std::string& symbol, double value) {
                 // The kind and symbol are checked before anything is written, so a bad name
                 // leaves the model as it was.
                 RunContext& c = s.Context();
                 const int k = KindOf(kind);
                 const int i = IndexOf(s, k, symbol);
                 (k == vkState ? c.States[i].Value : c.Params[i].Value) = value;
                 // Every setter here raises ParamsChanged after writing.
                 c.ParamsChanged = true;
             })
        .def("get_flag",
             [](const Session& s, const std::string& symbol, const std::string& flag) {
                 // Any flag other than "hold_constant" reads the state's Reset flag.
                 const Tstatevariable& v = s.Context().States[IndexOf(s, vkState, symbol)];
                 return flag == "hold_constant" ? v.HoldConstant : v.Reset;
             })
        .def("set_flag",
             [](Session& s, const std::string& symbol, const std::string& flag, bool on) {
                 // As with get_flag, any flag other than "hold_constant" writes Reset.
                 Tstatevariable& v = s.Context().States[IndexOf(s, vkState, symbol)];
                 (flag == "hold_constant" ? v.HoldConstant : v.Reset) = on;
                 s.Context().ParamsChanged = true;
             })
        .def("values",
             [](const Session& s, const std::string& kind) {
                 // Every value of the kind in the model's order, for a copy
                 // elsewhere to take exactly.
                 const RunContext& c = s.Context();
                 // Only params and states are allowed; every other kind raises ValueError after
                 // KindOf has accepted the name.
                 const int k = KindOf(kind);
                 std::vector<double> out;
                 if (k == vkParam)
                     for (int i = 1; i <= c.ModelDef.NumParams; ++i) out.push_back(c.Params[i].Value);
                 else if (k == vkState)
                     for (int i = 1; i <= c.ModelDef.NumStates; ++i) out.push_back(c.States[i].Value);
                 else
                     throw py::value_error("values are those of params or states");
                 return out;
             })
        .def("set_values",
             [](Session& s, const std::string& kind, const std::vector<double>& values) {
                 RunContext& c = s.Context();
                 const int k = KindOf(kind);
                 // n is -1 for drivers and processes, so they fail the same check as a list of the
                 // wrong length.
                 const int n = k == vkParam ? c.ModelDef.NumParams : k == vkState ? c.ModelDef.NumStates : -1;
                 if (n < 0 || values.size() != static_cast<size_t>(n))
                     throw py::value_error("one value for each parameter or state");
                 // values[0] goes to entry 1, since the model's arrays start at 1 here.
                 for (int i = 1; i <= n; ++i) (k == vkParam ? c.Params[i].Value : c.States[i].Value) = values[i - 1];
                 c.ParamsChanged = true;
             })
        .def("count", [](const Session& s, const std::string& kind) { return CountOf(s, KindOf(kind)); })
        .def("columns", [](const Session& s) { return py::make_tuple(s.ColumnNames(), s.ColumnUnits()); })
        .def("run",
             [](const Session& s, const std::vector<Keyword>& args,
                const std::vector<std::pair<std::string, double>>& sets) {
                 // Options are checked before the session is copied, so a bad keyword costs no
                 // copy.
                 const RunSettings settings = Settings(args, sets, true);
                 // Taken while the GIL keeps other threads from changing the model.
                 const Session snapshot(s);
                 // Built before the GIL is released and kept in scope past the run, as its poll
                 // requires.
                 Interrupts interrupts;
                 RunRows rows;
                 {
                     const py::gil_scoped_release release;
                     try {
                         // A run stops early when poll returns true, after a signal handler
                         // raised.
                         rows = snapshot.Run(settings, interrupts.stop);
                     } catch (const OptionError& e) {
                         const py::gil_scoped_acquire gil;
                         RaiseError(e.what());
                     }
                 }
                 // A pending interrupt is raised before a failed run is reported, so Ctrl+C always
                 // surfaces as KeyboardInterrupt and the rows are dropped.
                 interrupts.RaisePending();
                 if (rows.failed) RaiseError(rows.message);
                 // The column count comes from the original session, which the snapshot copied.
                 const size_t columns = s.ColumnNames().size();
                 // Returns the rows as an array with one column per output name, together with the
                 // run's warnings.
                 return py::make_tuple(RowsArray(rows, columns), rows.warnings);
             })
        .def("run_many",
             [](const Session& s, const std::vector<Keyword>& args,
                const std::vector<std::pair<std::string, double>>& sets, const std::vector<std::string>& symbols,
                const std::vector<std::vector<double>>& values, int threads) {
                 // Every row of values must give one value per symbol; this is checked before the
                 // copy and the runs.
                 const RunSettings settings = Settings(args, sets, true);
                 for (const auto& row : values)
                     if (row.size() != symbols.size()) throw py::value_error("a row of values is not one per symbol");
                 const Session snapshot(s);
                 Interrupts interrupts;
                 std::vector<RunRows> results;
                 {
                     const py::gil_scoped_release release;
                     try {
                         results = snapshot.RunMany(settings, symbols, values, threads, interrupts.stop);
                     } catch (const OptionError& e) {
                         const py::gil_scoped_acquire gil;
                         RaiseError(e.what());
                     }
                 }
                 // Interrupted: the runs that ended, for the caller to keep.
                 const bool interrupted = interrupts.pending.has_value();
                 // The interrupt is dropped rather than raised; the caller learns of it from the
                 // flag and keeps the finished runs.
                 interrupts.pending.reset();
                 const size_t columns = s.ColumnNames().size();
                 py::list out;
                 for (RunRows& r : results) {
                     py::object rows = py::none();
                     // An array is made only for a run that finished without failing; others give
                     // None but still report message, warnings and finished.
                     if (!r.failed && r.finished) rows = RowsArray(r, columns);
                     out.append(py::make_tuple(rows, r.message, r.warnings, r.finished));
                 }
                 // Returns one (rows, message, warnings, finished) tuple per row of values, in the
                 // order of values.
                 return py::make_tuple(out, interrupted);
             })
        .def("fit",
             [](const Session& s, const std::vector<Keyword>& args,
                const std::vector<std::pair<std::string, double>>& sets, const std::string& observationFile,
                const std::vector<std::tuple<std::string, bool, double, double>>& fitArgs, const std::string& method,
                int maxRuns, int threads, bool knownSd) {
                 // Built without output options, so keywords that only shape output rows are
                 // refused with the fit's own message.
                 const RunSettings settings = Settings(args, sets, false);
                 std::vector<FitArg> fits;
                 for (const auto& [symbol, bounded, low, high] : fitArgs) fits.push_back({symbol, bounded, low, high});
                 const Session snapshot(s);
                 Interrupts interrupts;
                 FitResult result;
                 std::vector<std::string> warnings;
                 {
                     const py::gil_scoped_release release;
                     try {
                         // Observation file errors come out as FileError and option errors as
                         // OptionError; each is raised only after the GIL is taken back.
                         result = snapshot.Fit(settings, observationFile, fits, method, maxRuns, threads,
                                        interrupts.stop, warnings, knownSd);
                     } catch (const OptionError& e) {
                         const py::gil_scoped_acquire gil;
                         RaiseError(e.what());
                     } catch (const FileError& e) {
                         const py::gil_scoped_acquire gil;
                         RaiseFileError(e);
                     }
                 }
                 // Interrupted: the best point so far, for the caller to keep.
                 const bool interrupted = interrupts.pending.has_value();
                 // When the fit could not start, a pending interrupt wins over the start failure.
                 // Otherwise it is dropped and reported through interrupted alongside the best
                 // point found.
                 if (result.outcome == FitOutcome::StartFailed) interrupts.RaisePending();
                 interrupts.pending.reset();
                 if (result.outcome == FitOutcome::StartFailed)
                     RaiseError(StartFailedText(result.message, result.failedRuns));
                 // The driver warnings gathered by Fit are added to the fit's dict.
                 py::dict d = FitDict(result);
                 d["driver_warnings"] = warnings;
                 d["interrupted"] = interrupted;
                 return d;
             })
        .def("sample",
             [](const Session& s, const std::vector<Keyword>& args,
                const std::vector<std::pair<std::string, double>>& sets, const std::string& observationFile,
                const std::vector<std::tuple<std::string, bool, double, double>>& fits,
                const std::vector<std::tuple<std::string, std::string, double, double>>& priors, int chains,
                int samples, int burnIn, int thin, std::uint64_t seed, bool startFromFit, int threads,
                const std::string& checkpoint, double checkpointEvery, const std::vector<std::string>& identity,
                const py::object& progress) {
                 // Every sampling setting is copied as given; the sampling judges their ranges.
                 SampleSettings settings;
                 settings.run = Settings(args, sets, false);
                 for (const auto& [symbol, bounded, low, high] : fits)
                     settings.fits.push_back({symbol, bounded, low, high});
                 for (const auto& [symbol, kind, mean, sd] : priors) {
                     Prior p;
                     // Any prior kind other than "normal" becomes LogNormal.
                     p.kind = kind == "normal" ? Prior::Normal : Prior::LogNormal;
                     p.mean = mean;
                     p.sd = sd;
                     settings.priors.emplace_back(symbol, p);
                 }
                 settings.chains = chains;
                 settings.samples = samples;
                 settings.burnIn = burnIn;
                 settings.thin = thin;
                 settings.seed = seed;
                 settings.startFromFit = startFromFit;
                 settings.threads = threads;
                 settings.checkpoint = checkpoint;
                 settings.checkpointEvery = checkpointEvery;
                 settings.identity = identity;
                 const Session snapshot(s);
                 Interrupts interrupts;
                 // Left empty when progress is None.
                 std::function<void(const PosteriorProgress&)> report;
                 if (!progress.is_none())
                     report = [&progress](const PosteriorProgress& p) {
                         const py::gil_scoped_acquire gil;
                         try {
                             progress(p.iteration, p.iterations, p.kept, p.acceptance);
                         } catch (py::error_already_set& e) {
                             e.discard_as_unraisable("quillan: the sampling's progress");
                         }
                     };
                 PosteriorResult result;
                 SampleReport sampled;
                 {
                     const py::gil_scoped_release release;
                     try {
                         // sampled is filled by Sample with the settings used and the checkpoint
                         // and driver reports.
                         result = snapshot.Sample(settings, observationFile, interrupts.stop, report, sampled);
                     } catch (const OptionError& e) {
                         const py::gil_scoped_acquire gil;
                         RaiseError(e.what());
                     } catch (const FileError& e) {
                         const py::gil_scoped_acquire gil;
                         RaiseFileError(e);
                     }
                 }
                 const bool interrupted = interrupts.pending.has_value();
                 // As with fit, a pending interrupt wins over a start failure, and the start
                 // failure is raised otherwise.
                 if (result.outcome == PosteriorResult::StartFailed) {
                     interrupts.RaisePending();
                     RaiseError(StartFailedText(result.message, result.failedRuns));
                 }
                 // A cancelled sampling with no draws has nothing to return. A pending
                 // KeyboardInterrupt is raised; without one, an empty result is still returned.
                 if (result.outcome == PosteriorResult::Cancelled && result.values.empty())
                     interrupts.RaisePending();  // nothing to keep
                 interrupts.pending.reset();
                 py::dict d = PosteriorDict(result, sampled);
                 // Cancelled counts as interrupted even when no signal exception was kept.
                 d["interrupted"] = interrupted || result.outcome == PosteriorResult::Cancelled;
                 return d;
             })
        .def("band",
             [](const Session& s, const std::vector<Keyword>& args,
                const std::vector<std::pair<std::string, double>>& sets, const std::vector<std::string>& symbols,
                const std::vector<std::vector<double>>& values, const std::vector<std::string>& vars,
                const std::vector<double>& quantiles, int threads, bool predictive, const std::vector<long long>& ids,
                const std::vector<std::pair<std::string, std::vector<double>>>& sampledSds,
                const std::vector<std::string>& errors, std::uint64_t seed) {
                 // noise is built from the ids, sampled SDs, error names and seed, and is handed
                 // over only when predictive is true.
                 const RunSettings settings = Settings(args, sets, true);
                 BandNoise noise{ids, sampledSds, errors, seed};
                 for (const auto& row : values)
                     if (row.size() != symbols.size()) throw py::value_error("a row of values is not one per symbol");
                 // Row lengths are checked before the copy, as in run_many.
                 const Session snapshot(s);
                 Interrupts interrupts;
                 BandReport report;
                 {
                     const py::gil_scoped_release release;
                     try {
                         report = snapshot.Band(settings, symbols, values, vars, quantiles, threads, interrupts.stop,
                                                predictive ? &noise : nullptr);
                     } catch (const NameError& e) {
                         const py::gil_scoped_acquire gil;
                         throw py::key_error(e.what());
                     } catch (const OptionError& e) {
                         const py::gil_scoped_acquire gil;
                         RaiseError(e.what());
                     }
                 }
                 // An interrupt discards the band altogether; no partial band is returned.
                 interrupts.RaisePending();
                 const PredictiveBand& b = report.band;
                 py::list names;
                 for (const std::string& v : b.vars)
                     for (const double q : b.quantiles) names.append(BandColumnName(v, q, b.kind));
                 std::vector<double> table;
                 // Each band value passes through TableNumber, so it matches the written table.
                 for (const double v : b.values) table.push_back(TableNumber(v));
                 const auto rows = static_cast<py::ssize_t>(b.times.size());
                 const auto width = static_cast<py::ssize_t>(b.vars.size() * b.quantiles.size());
                 // The array has one row per time and vars × quantiles columns. b.values must hold
                 // exactly that many numbers in row order, since they are copied in straight.
                 py::array_t<double> out({rows, width});
                 std::copy(table.begin(), table.end(), out.mutable_data());
                 // Returns the times, column names, band array, left-out count and error sources.
                 return py::make_tuple(b.times, names, out, report.leftOut, report.errorSources);
             })
        .def("write_params", [](Session& s, const std::string& path) {
            try {
                // An EInOutError is wrapped as an unreadable FileError, so a missing directory or
                // denied write surfaces as FileNotFoundError or PermissionError. Any other
                // Exception becomes quillan.Error prefixed with the path.
                s.WriteParams(path);
            } catch (const EInOutError& e) {
                RaiseFileError(FileError(path, e.what(), true));
            } catch (const Exception& e) {
                RaiseError(path + ": " + e.what());
            }
        });
}
