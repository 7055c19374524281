#include "cli/fitter.h"

#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/runargs.h"
#include "files/driverfile.h"
#include "files/obsfile.h"
#include "files/paramfile.h"
#include "files/textfile.h"
#include "fit/fit.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "run/options.h"
#include "run/simulation.h"

namespace quillan {

namespace {

constexpr const char* kUsage =
    "Usage: quillan-fit PARAMFILE DRIVERFILE OBSFILE --fit SYMBOL[=LOW:HIGH] [options]\n";

const std::string kHelp = std::string(R"(Usage: quillan-fit PARAMFILE DRIVERFILE OBSFILE --fit SYMBOL[=LOW:HIGH] [options]

Fits parameters of the Meridale Models ecosystem model to observations: runs
the model from the states and parameters of PARAMFILE (.par) against the
drivers of DRIVERFILE (.drr) again and again, changing the parameters named
with --fit, and looks for the values that minimise the sum over the
observations of ((model - observed) / sd)^2. The sd is the observation's own
when OBSFILE gives one, otherwise the mean observation of that variable. The
model value at an observation's time is that of the row labelled with the
time, or the linear interpolation between the rows around it; observations
outside the run's times are left out. No output file is written, and
PARAMFILE is not changed.

OBSFILE is comma-separated text: lines starting with # and blank lines are
ignored; a first line "time, name, value" or "time, name, value, sd"; then one
observation a line, its name the Name or Symbol of a driver, state or process:

  time, name, value, sd
  10, plant C, 10230, 500
  10, EN, 0.82, 0.1

Parameters to fit:
  --fit SYMBOL[=LOW:HIGH]
                       fit the parameter SYMBOL (for example Pmax) within
                       LOW to HIGH; without bounds from a tenth to ten times
                       its start value (a start value of 0 needs bounds).
                       Parameters with positive bounds are fitted on a log
                       scale. Repeat for more parameters
  --method NAME        lsq (default: trust-region least squares on the
                       weighted residuals, a few runs per step), bobyqa,
                       sbplx, neldermead, or global (a random search over the
                       bounds, then bobyqa from its best point)
  --threads N          trial runs side by side (default: the machine's
                       cores); the results do not depend on N
  --max-runs N         stop after N runs (default 2000); the search also
                       stops when the objective changes by less than 1e-8
                       of itself
  --set SYMBOL=VALUE   run with the parameter SYMBOL set to VALUE (fitted
                       parameters start from it)

)") + kTimesHelp + "\n" + kSpecialRunsHelp + R"(
Results:
  --write-par FILE     write PARAMFILE with the best values (and the best
                       objective as its total residual) to FILE
  --report FILE        write the table of results to FILE as comma-separated
                       text

  --help               show this text

The table gives for each parameter its start and best value, the standard
error and the 95% interval (from the Jacobian of the weighted residuals at
the best point, 2 runs per parameter), then the objective at the start and at
the end, the observations used and the runs spent; warnings follow (a
parameter on its bound, parameters the observations cannot tell apart).
On a terminal a progress line shows the runs and the best objective so far;
Ctrl+C ends the fit with the best point so far.

A value may also be joined to its option by '=', as in --stop=300.

Exit status: 0 fitted; 1 a file could not be read or written, the run at the
start values failed, or the fit was interrupted (the best point is still
shown and written); 2 the command line is wrong.
)";

struct Settings {
    std::vector<std::string> files;
    RunSettings run;
    std::vector<FitArg> fits;
    FitMethod method = kDefaultFitMethod;
    int maxRuns = 2000;
    int threads = 0;
    std::string writePar, report;
};

}  // namespace

FitMethod ParseFitMethodArg(const std::string& name) {
    FitMethod method = kDefaultFitMethod;
    if (!ParseFitMethod(name, method))
        throw UsageError("--method: '" + name + "' is not lsq, bobyqa, sbplx, neldermead or global");
    return method;
}

namespace {

Settings Parse(int argc, const char* const* argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (TakeRunOption(argc, argv, i, s.run, false)) continue;
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--fit") s.fits.push_back(ParseFitArg(value()));
        else if (arg == "--method") s.method = ParseFitMethodArg(value());
        else if (arg == "--max-runs") {
            s.maxRuns = IntegerArg(arg, value());
            if (s.maxRuns < 1) throw UsageError("--max-runs must be at least 1");
        } else if (arg == "--threads") {
            s.threads = IntegerArg(arg, value());
            if (s.threads < 1) throw UsageError("--threads must be at least 1");
        } else if (arg == "--write-par") s.writePar = value();
        else if (arg == "--report") s.report = value();
        else if (IsOutputOption(arg))
            throw UsageError(arg + ": quillan-fit writes no output file");
        else if (arg.size() > 1 && arg[0] == '-' && arg != "-") throw UsageError("unknown option " + arg);
        else s.files.push_back(arg);
    }
    if (s.files.size() != 3)
        throw UsageError("expected PARAMFILE DRIVERFILE OBSFILE, got " +
                         std::to_string(s.files.size()) + " file name(s)");
    if (s.fits.empty()) throw UsageError("no --fit: name at least one parameter to fit");
    CheckRunSettings(s.run);
    return s;
}

}  // namespace

FitOptions FitOptionsFor(const Model& model, const std::vector<FitArg>& fits, FitMethod method, int maxRuns,
                         int threads) {
    FitOptions options;
    options.method = method;
    options.maxRuns = maxRuns;
    options.threads = threads;
    for (const FitArg& f : fits) {
        FitParameter p;
        ResolveFitArg(model, f, p.index, p.low, p.high);
        options.parameters.push_back(p);
    }
    try {
        CheckFitOptions(model, options);
    } catch (const Exception& e) {
        throw UsageError(std::string("--fit: ") + e.what());
    }
    return options;
}

namespace {

class ConsoleFitObserver : public FitObserver {
public:
    ConsoleFitObserver(std::ostream& err, bool showProgress,
                       const volatile std::sig_atomic_t* interrupted)
        : line_(err, showProgress, interrupted) {}

    void Progress(const FitProgress& p) override {
        std::string text = "runs " + std::to_string(p.runs) + ", best objective " + FormatShort(p.bestObjective);
        if (p.failedRuns > 0) text += ", failed runs " + std::to_string(p.failedRuns);
        line_.Draw(text + "   ");
    }
    bool CancelRequested() override { return line_.Interrupted(); }
    void EndProgress() { line_.End(); }

private:
    ConsoleProgress line_;
};

void PrintTable(std::ostream& out, const FitResult& r) {
    out << PadRight("Symbol", 12) << PadRight("Start", 18) << PadRight("Best", 18)
        << PadRight("Std. error", 12) << "95% interval\n";
    for (const FittedParameter& p : r.parameters) {
        out << PadRight(p.symbol, 12) << PadRight(FormatGeneral(p.start), 18)
            << PadRight(FormatGeneral(p.best), 18)
            << PadRight(p.haveInterval ? FormatShort(p.standardError) : "-", 12) << IntervalText(p);
        if (p.onBound) out << "  (on a bound)";
        out << '\n';
    }
    out << '\n' << FitSummaryText(r) << '\n';
    if (!r.correlation.empty() && r.parameters.size() > 1) {
        out << "\nCorrelations:\n" << PadRight("", 12);
        for (const FittedParameter& p : r.parameters) out << PadRight(p.symbol, 10);
        out << '\n';
        for (size_t i = 0; i < r.parameters.size(); ++i) {
            out << PadRight(r.parameters[i].symbol, 12);
            for (double c : r.correlation[i]) {
                std::ostringstream v;
                v << std::fixed << std::setprecision(4) << c;
                out << PadRight(v.str(), 10);
            }
            out << '\n';
        }
    }
    for (const std::string& w : r.warnings) out << "Warning: " << w << '\n';
}

void WriteReport(const std::string& path, const FitResult& r) {
    TextWriter w;
    w.Open(path, TextWriter::Mode::Replace);
    w.WriteLine("symbol, start, best, standard error, lower 95%, upper 95%, low bound, high bound, scale, on bound");
    for (const FittedParameter& p : r.parameters) {
        const auto number = [&](double v) { return p.haveInterval ? FormatGeneral(v) : std::string(); };
        w.WriteLine(p.symbol + ", " + FormatGeneral(p.start) + ", " + FormatGeneral(p.best) + ", " +
                    number(p.standardError) + ", " + number(p.lower) + ", " + number(p.upper) + ", " +
                    FormatGeneral(p.low) + ", " + FormatGeneral(p.high) + ", " +
                    (p.logScale ? "log" : "linear") + ", " + (p.onBound ? "yes" : "no"));
    }
    w.WriteLine("");
    w.WriteLine("objective at start, " + FormatGeneral(r.startObjective));
    w.WriteLine("objective at end, " + FormatGeneral(r.bestObjective));
    w.WriteLine("observations used, " + std::to_string(r.observationsUsed));
    w.WriteLine("observations left out, " + std::to_string(r.observationsLeftOut));
    w.WriteLine("runs, " + std::to_string(r.runs));
    w.WriteLine("failed runs, " + std::to_string(r.failedRuns));
    if (!r.correlation.empty()) {
        w.WriteLine("");
        std::string heading = "correlation";
        for (const FittedParameter& p : r.parameters) heading += ", " + p.symbol;
        w.WriteLine(heading);
        for (size_t i = 0; i < r.parameters.size(); ++i) {
            std::string row = r.parameters[i].symbol;
            for (double c : r.correlation[i]) row += ", " + FormatGeneral(c);
            w.WriteLine(row);
        }
    }
    for (const std::string& warning : r.warnings) {
        std::string text = warning;
        for (char& c : text)
            if (c == ',') c = ';';
        w.WriteLine("warning, " + text);
    }
    w.Commit();
}

}  // namespace

int FitterMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
               bool showProgress, const volatile std::sig_atomic_t* interrupted) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            out << kHelp;
            return kFitterDone;
        }
    }
    const auto usage = [&err](const std::string& message) {
        err << "quillan-fit: " << message << '\n' << kUsage << "Try 'quillan-fit --help'.\n";
        return kFitterUsage;
    };
    const auto context = std::make_unique<RunContext>();
    RunContext& c = *context;
    StartModel(c);
    Settings settings;
    try {
        const ArgumentList arguments(argc, argv);
        settings = Parse(arguments.argc(), arguments.argv());
        ApplyRunSettings(c, settings.run);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    c.ParamFileName = settings.files[0];
    c.DriverFileName = settings.files[1];
    const std::string& obsFile = settings.files[2];
    try {
        ReadParamFile(c, c.ParamFileName, c.ModelDef.NumParams, c.Params, c.TotalResidual, c.States,
                      c.ModelDef.NumStates);
    } catch (const std::exception& e) {
        err << "quillan-fit: " << c.ParamFileName << ": " << e.what() << '\n';
        return kFitterFailed;
    }
    FitOptions options;
    try {
        ApplyParameterSets(c, settings.run);
        options = FitOptionsFor(c, settings.fits, settings.method, settings.maxRuns, settings.threads);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    Objective objective;
    try {
        objective = Objective(ReadObservationFile(c, obsFile));
    } catch (const std::exception& e) {
        err << "quillan-fit: " << obsFile << ": " << e.what() << '\n';
        return kFitterFailed;
    }

    const DriverMessageHookScope hook(c.DriverInput, [&err](const std::string& message) {
        err << "quillan-fit: " << message << '\n';
    });
    ConsoleFitObserver observer(err, showProgress, interrupted);
    const FitResult result = FitParameters(c, objective, options, observer);
    observer.EndProgress();
    if (result.outcome == FitOutcome::StartFailed) {
        err << "quillan-fit: the run at the start values failed: " << result.message << '\n';
        return kFitterFailed;
    }
    if (result.outcome == FitOutcome::Cancelled && result.runs == 0) {
        err << "quillan-fit: interrupted before the first run ended\n";
        return kFitterFailed;
    }
    PrintTable(out, result);
    if (!settings.report.empty()) {
        try {
            WriteReport(settings.report, result);
        } catch (const std::exception& e) {
            err << "quillan-fit: " << settings.report << ": " << e.what() << '\n';
            return kFitterFailed;
        }
    }
    if (!settings.writePar.empty()) {
        TakeFitResult(c, result);
        c.TotalResidual = result.bestObjective;
        try {
            WriteParamFile(c, settings.writePar, c.ModelDef.NumParams, c.Params, c.TotalResidual, c.States,
                           c.ModelDef.NumStates);
        } catch (const std::exception& e) {
            err << "quillan-fit: " << settings.writePar << ": " << e.what() << '\n';
            return kFitterFailed;
        }
    }
    if (result.outcome == FitOutcome::Cancelled) {
        err << "quillan-fit: interrupted after " << result.runs
            << " runs; the best point so far is shown\n";
        return kFitterFailed;
    }
    return kFitterDone;
}

}  // namespace quillan
