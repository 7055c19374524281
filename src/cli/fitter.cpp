/*
 * Runs the quillan-fit command. FitterMain takes the command line, or with --resume the command
 * line stored in a checkpoint, and parses it into Settings. It reads the parameter, driver and
 * observation files, fingerprints them and hands the fit to FitParameters along with a
 * ConsoleFitObserver. One FitCheckpoint, `leave`, is shared along the way: it starts with the
 * resumed trials, FitParameters adds each new trial to its record, and writeCheckpoint writes it
 * out on a timer and on interruption. Afterwards the table is printed, the report and parameter
 * file are written when asked for, and the checkpoint is removed once a fit ends uninterrupted.
 */
#include "cli/fitter.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/fitcheckpoint.h"
#include "cmdline/runargs.h"
#include "files/checkpoint.h"
#include "files/driverfile.h"
#include "files/obsfile.h"
#include "files/paramfile.h"
#include "files/textfile.h"
#include "files/tidytable.h"
#include "fit/fit.h"
#include "fit/record.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "run/options.h"
#include "run/simulation.h"

namespace quillan {

namespace {

// Printed after every command-line error message, followed by a pointer to --help.
constexpr const char* kUsage =
    "Usage: quillan-fit PARAMFILE DRIVERFILE OBSFILE [OBSFILE ...] --fit SYMBOL[=LOW:HIGH] [options]\n"
    "       quillan-fit --resume CHECKPOINT [--force]\n";

// The --help text, put together from this command's own parts and the help texts shared with the
// run options (times, special runs, symbol listing).
const std::string kHelp = std::string(R"(Usage: quillan-fit PARAMFILE DRIVERFILE OBSFILE [OBSFILE ...] --fit SYMBOL[=LOW:HIGH] [options]
       quillan-fit --resume CHECKPOINT [--force]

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

Quoted fields (R's write.csv, spreadsheets) read the same; an empty or NA sd
makes its row an observation without an sd. Several OBSFILEs are read as one
set. Observations outside the run's times are left out with a warning.

Parameters to fit:
  --fit SYMBOL[=LOW:HIGH]
                       fit the parameter SYMBOL (for example Pmax, or its
                       name, 'Max NPP rate') within
                       LOW to HIGH; without bounds from a tenth to ten times
                       its start value (a start value of 0 needs bounds).
                       Parameters with positive bounds are fitted on a log
                       scale. Repeat for more parameters
  --method NAME        lsq (default: trust-region least squares on the
                       weighted residuals, a few runs per step, searching
                       again from other starts while its minimum leaves a
                       misfit that noise does not explain), bobyqa, sbplx,
                       neldermead, or global (a random search over the
                       bounds, then bobyqa from its best point)
  --threads N          trial runs side by side (default: the machine's
                       cores); the results do not depend on N
  --known-sd           the observations' sds are the errors' known sds: the
                       covariance is (J'J)^-1 without the s^2 scaling and
                       the intervals use the normal quantile (needs an sd
                       for every observation)
  --max-runs N         stop after N runs (default 2000); the search also
                       stops when the objective changes by less than 1e-8
                       of itself
  --set SYMBOL=VALUE   run with the parameter SYMBOL set to VALUE (fitted
                       parameters start from it)

)") + kTimesHelp + "\n" + kSpecialRunsHelp + R"(
Results:
  --write-par FILE     write PARAMFILE with the best values (and the best
                       objective as its total residual) to FILE
  --report FILE        write the results to FILE as a CSV table, one row per
                       parameter; the correlations go to FILE_correlation
                       (before the extension) and the rest (objective, runs,
                       warnings) to the JSON file FILE.json (in place of the
                       extension)

)" + R"(Interruption and resuming:
  --checkpoint FILE    where an interrupted fit leaves its checkpoint
                       (default: the --report FILE's name followed by
                       .checkpoint, or quillan-fit.checkpoint in the current
                       folder without --report)
  --checkpoint-every SECONDS
                       also write the checkpoint every SECONDS while the fit
                       runs (default 60; 0: only when interrupted), so that a
                       fit that is killed outright loses at most that much
  --resume CHECKPOINT  go on with the fit that left CHECKPOINT: its command
                       line, folder and files are the checkpoint's, and the
                       results (table, report, parameter file) are exactly
                       those the fit would have given without the
                       interruption. Only --force, --threads and
                       --checkpoint-every may be given with it
  --force              resume even though PARAMFILE, DRIVERFILE or OBSFILE
                       changed since the checkpoint was written (the runs
                       recorded stand for the changed files)

)" + kListSymbolsHelp + R"(  --help               show this text

The table gives for each parameter its start and best value, the standard
error and the 95% interval (from the Jacobian of the weighted residuals at
the best point, 2 runs per parameter), then the objective at the start and at
the end, the observations used and the runs spent; warnings follow (a
parameter on its bound, parameters that do not change the model, pairs of
parameters correlated beyond 0.95, intervals beyond the bounds, which the
data do not determine). The interval is best +/- t se, or exp(ln best +/-
t se) for a parameter on a log scale, with t of Student's t distribution
with n - p degrees of freedom and se from s^2 (J'J)^-1, s^2 = objective /
(n - p), for n observations and p parameters: the sds are relative weights.
With --known-sd, se comes from (J'J)^-1 and t is the normal's 1.96. The
report says which.
On a terminal a progress line shows the runs and the best objective so far.
Ctrl+C (SIGINT) or SIGTERM (what a cluster's scheduler sends at a time limit)
ends the fit with the best point so far, shown and written as usual, and
writes the checkpoint: every run made so far, with its parameter values and
its outcome, and the fingerprints (size and checksum) of the three files.
The checkpoint file is replaced whole (written beside it, then renamed), so a
kill at any moment leaves the old one or the new one. quillan-fit --resume
runs the fit again from its start, answers each run that the checkpoint
holds from it without running the model, and goes on from where the fit was
interrupted. A fit that ends without interruption removes its checkpoint.

A value may also be joined to its option by '=', as in --stop=300.

Exit status: 0 fitted; 1 a file could not be read or written, the run at the
start values failed, the fit was interrupted (the best point is still shown
and written), or the checkpoint to resume is damaged, of another version, or
its files changed (without --force); 2 the command line is wrong.
)";

// Everything the command line sets. On a resume, threads, checkpointEvery and checkpoint are
// replaced afterwards, and relative file paths may be moved into the stored folder.
struct Settings {
    // PARAMFILE, DRIVERFILE, then one or more OBSFILEs in command-line order; Parse requires at
    // least three.
    std::vector<std::string> files;
    RunSettings run;
    std::vector<FitArg> fits;
    FitMethod method = kDefaultFitMethod;
    int maxRuns = 2000;
    // Stays 0 unless --threads is given, and Parse requires a given value to be at least 1.
    int threads = 0;
    bool knownSd = false;
    std::string writePar, report;
    std::string checkpoint;         // --checkpoint; empty: the default
    double checkpointEvery = 60;    // seconds; 0: only when interrupted
};

// The checkpoint's path: --checkpoint, or beside the report, or in the
// current folder.
std::string CheckpointPath(const Settings& s) {
    if (!s.checkpoint.empty()) return s.checkpoint;
    // With --report out/fit.csv and no --checkpoint, the path is out/fit.csv.checkpoint.
    if (!s.report.empty()) return s.report + ".checkpoint";
    return "quillan-fit.checkpoint";
}


}  // namespace

// An unknown name becomes a UsageError that lists the accepted methods, so the command exits with
// status 2.
FitMethod ParseFitMethodArg(const std::string& name) {
    FitMethod method = kDefaultFitMethod;
    if (!ParseFitMethod(name, method))
        throw UsageError("--method: '" + name + "' is not lsq, bobyqa, sbplx, neldermead or global");
    return method;
}

namespace {

// Options shared with the run commands are tried first by TakeRunOption. Any remaining word that
// starts with '-', other than "-" alone, must be a fit option; every other word is a file name.
// --resume and --force are refused here because a resume is recognised before parsing, and a
// checkpoint's stored command line also passes through this parser.
Settings Parse(int argc, const char* const* argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (TakeRunOption(argc, argv, i, s.run, false)) continue;
        // Takes the next word as this option's value and advances i, so the loop does not treat
        // that word as an argument.
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--fit") s.fits.push_back(ParseFitArg(value()));
        else if (arg == "--method") s.method = ParseFitMethodArg(value());
        else if (arg == "--known-sd") s.knownSd = true;
        else if (arg == "--max-runs") {
            s.maxRuns = IntegerArg(arg, value());
            if (s.maxRuns < 1) throw UsageError("--max-runs must be at least 1");
        } else if (arg == "--threads") {
            s.threads = IntegerArg(arg, value());
            if (s.threads < 1) throw UsageError("--threads must be at least 1");
        } else if (arg == "--write-par") s.writePar = value();
        else if (arg == "--report") s.report = value();
        else if (arg == "--checkpoint") s.checkpoint = value();
        else if (arg == "--checkpoint-every") s.checkpointEvery = SecondsArg(arg, value());
        else if (arg == "--resume") throw UsageError("--resume takes no other arguments than --force, --threads and "
                                                     "--checkpoint-every");
        else if (arg == "--force") throw UsageError("--force goes with --resume only");
        else if (IsOutputOption(arg))
            throw UsageError(arg + ": quillan-fit writes no output file");
        else if (arg.size() > 1 && arg[0] == '-' && arg != "-") throw UsageError("unknown option " + arg);
        else s.files.push_back(arg);
    }
    if (s.files.size() < 3)
        throw UsageError("expected PARAMFILE DRIVERFILE OBSFILE [OBSFILE ...], got " +
                         std::to_string(s.files.size()) + " file name(s)");
    if (s.fits.empty()) throw UsageError("no --fit: name at least one parameter to fit");
    CheckRunSettings(s.run);
    return s;
}

}  // namespace

// Resolves each --fit to a parameter index and bounds on the loaded model, so the parameter file
// must be read first. Errors from CheckFitOptions are rethrown as UsageError with a "--fit: "
// prefix, so FitterMain shows them with the usage text and exits with status 2.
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

// Draws the progress line, passes a cancel request on to the fit, and writes the checkpoint on a
// timer. The timer starts when the observer is built, so with the default of 60 seconds a Progress
// call at 59 s writes nothing. A call at 61 s writes the checkpoint and restarts the timer from 61
// s.
class ConsoleFitObserver : public FitObserver {
public:
    // `checkpoint` writes the checkpoint, every `checkpointEvery` seconds
    // (never for 0); a failure is said once on `err` and the fit goes on.
    ConsoleFitObserver(std::ostream& err, bool showProgress, const volatile std::sig_atomic_t* interrupted,
                       double checkpointEvery, std::function<void()> checkpoint)
        : err_(err),
          line_(err, showProgress, interrupted),
          every_(checkpointEvery),
          checkpoint_(std::move(checkpoint)),
          lastCheckpoint_(std::chrono::steady_clock::now()) {}

    void Progress(const FitProgress& p) override {
        // The checkpoint before the line, so that it holds every run the
        // line counts.
        if (every_ > 0 && !checkpointFailed_) {
            const auto now = std::chrono::steady_clock::now();
            if (std::chrono::duration<double>(now - lastCheckpoint_).count() >= every_) {
                try {
                    checkpoint_();
                } catch (const std::exception& e) {
                    line_.End();
                    err_ << "quillan-fit: the checkpoint could not be written: " << e.what()
                         << "; the fit goes on without\n";
                    // After one failure no further timed write is tried for the rest of the fit;
                    // an interrupted fit still makes one more attempt in FitterMain.
                    checkpointFailed_ = true;
                }
                lastCheckpoint_ = now;
            }
        }
        // Produces text such as "runs 120, best objective X", with ", failed runs N" added only
        // once some run has failed.
        std::string text = "runs " + std::to_string(p.runs) + ", best objective " + FormatShort(p.bestObjective);
        if (p.failedRuns > 0) text += ", failed runs " + std::to_string(p.failedRuns);
        line_.Draw(text + "   ");
    }
    bool CancelRequested() override { return line_.Interrupted(); }
    void EndProgress() { line_.End(); }

private:
    std::ostream& err_;
    ConsoleProgress line_;
    const double every_;
    const std::function<void()> checkpoint_;
    std::chrono::steady_clock::time_point lastCheckpoint_;
    bool checkpointFailed_ = false;
};


// 0.953125 gives 0.9531. This is used only for the printed correlation matrix; the CSV report uses
// FormatGeneral.
std::string Fixed4(double c) {
    std::ostringstream v;
    v << std::fixed << std::setprecision(4) << c;
    return v.str();
}

// Prints the parameter table, the summary, the correlation matrix when there is one and more than
// one parameter, then the warnings. A parameter without an interval shows '-' as its standard
// error.
void PrintTable(std::ostream& out, const FitResult& r) {
    TableRows rows{{"Symbol", "Start", "Best", "Std. error", "95% interval", ""}};
    for (const FittedParameter& p : r.parameters)
        rows.push_back({p.symbol, FormatGeneral(p.start), FormatGeneral(p.best),
                        p.haveInterval ? FormatShort(p.standardError) : "-", IntervalText(p),
                        p.onBound ? "(on a bound)" : ""});
    out << FormatAligned(rows);
    out << '\n' << FitSummaryText(r) << '\n';
    if (!r.correlation.empty() && r.parameters.size() > 1) {
        TableRows c{{""}};
        for (const FittedParameter& p : r.parameters) c[0].push_back(p.symbol);
        for (size_t i = 0; i < r.parameters.size(); ++i) {
            c.push_back({r.parameters[i].symbol});
            for (double v : r.correlation[i]) c.back().push_back(Fixed4(v));
        }
        out << "\nCorrelations:\n" << FormatAligned(c);
    }
    for (const std::string& w : r.warnings) out << "Warning: " << w << '\n';
}

// The correlation table that goes with a report: fit.csv, fit_correlation.csv.
std::string CorrelationPath(const std::string& report) {
    const size_t slash = report.find_last_of('/');
    const size_t dot = report.find_last_of('.');
    // A dot before the last slash belongs to a folder name, so run.d/fit gives
    // run.d/fit_correlation and fit gives fit_correlation. Only '/' counts as a separator.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return report + "_correlation";
    return report.substr(0, dot) + "_correlation" + report.substr(dot);
}

// The outcome words of the JSON report; the empty text is returned only for a value outside these
// four.
const char* OutcomeName(FitOutcome o) {
    switch (o) {
        case FitOutcome::Converged: return "converged";
        case FitOutcome::MaxRuns: return "maximum runs";
        case FitOutcome::Cancelled: return "interrupted";
        case FitOutcome::StartFailed: return "start failed";
    }
    return "";
}

// The report: a row per parameter, the correlations in a second table, and
// what is not a table in the JSON file beside them, which names the tables
// as the command did (`named`; a resumed fit writes to `path` in the
// command's own folder).
void WriteReport(const std::string& path, const std::string& named, const FitResult& r, const Settings& s,
                 const std::string& command) {
    const auto yesNo = [](bool b) { return std::string(b ? "TRUE" : "FALSE"); };
    TableRows lines{{"symbol", "start", "best", "std_error", "lower", "upper", "on_bound", "determined",
                     "low_bound", "high_bound", "scale"}};
    for (const FittedParameter& p : r.parameters) {
        // Without an interval, the standard-error, bound and determined cells are empty. The
        // interval bounds are also left empty when the parameter is not determined.
        const auto number = [&](double v) { return p.haveInterval ? FormatGeneral(v) : std::string(); };
        const auto bound = [&](double v) { return p.haveInterval && p.determined ? FormatGeneral(v) : std::string(); };
        lines.push_back({p.symbol, FormatGeneral(p.start), FormatGeneral(p.best), number(p.standardError),
                         bound(p.lower), bound(p.upper), yesNo(p.onBound),
                         p.haveInterval ? yesNo(p.determined) : std::string(), FormatGeneral(p.low),
                         FormatGeneral(p.high), p.logScale ? "log" : "linear"});
    }
    WriteCsvTable(path, lines);
    TableRows correlation{{"symbol"}};
    for (const FittedParameter& p : r.parameters) correlation[0].push_back(p.symbol);
    for (size_t i = 0; i < r.correlation.size(); ++i) {
        correlation.push_back({r.parameters[i].symbol});
        for (double c : r.correlation[i]) correlation.back().push_back(FormatGeneral(c));
    }
    WriteCsvTable(CorrelationPath(path), correlation);
    // Observations used minus parameters: 20 observations and 3 parameters give 17, and
    // residual_variance is then the best objective divided by 17.
    const int dof = r.observationsUsed - static_cast<int>(r.parameters.size());
    JsonObject json;
    json.Add(kMadeByKey, std::vector<std::string>{command})
        .Add("method", FitMethodName(s.method))
        .Add("outcome", OutcomeName(r.outcome))
        .Add("objective_at_start", r.startObjective)
        .Add("objective_at_end", r.bestObjective)
        .Add("observations_used", r.observationsUsed)
        .Add("observations_left_out", r.observationsLeftOut)
        .Add("runs", r.runs)
        .Add("failed_runs", r.failedRuns);
    // The interval statistics are written only when a correlation matrix was computed.
    if (!r.correlation.empty()) {
        json.Add("degrees_of_freedom", dof)
            .Add("t_975", StudentT975(dof))
            .Add("residual_variance", r.bestObjective / dof)
            .Add("known_sd", r.knownSd)
            .Add("interval_quantile", IntervalQuantile(r.knownSd, dof))
            .Add("covariance", CovarianceConventionText(r.knownSd));
    }
    // The JSON names the tables as the command did rather than by the moved `path`, so a resumed
    // fit's report reads as the uninterrupted one would.
    json.Add("parameters", named)
        .Add("correlation", CorrelationPath(named))
        .Add("warnings", r.warnings);
    WriteJsonFile(JsonPathFor(path), json);
}

}  // namespace

// Returns kFitterDone, kFitterFailed or kFitterUsage. `interrupted` goes to the progress line,
// whose Interrupted answer is how the fit learns it should cancel.
int FitterMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
               bool showProgress, const volatile std::sig_atomic_t* interrupted) {
    // --help anywhere on the line takes precedence over every other argument, even malformed ones.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            out << kHelp;
            return kFitterDone;
        }
    }
    if (PrintSymbolsIfAsked(argc, argv, out)) return kFitterDone;
    const auto usage = [&err](const std::string& message) {
        err << "quillan-fit: " << message << '\n' << kUsage << "Try 'quillan-fit --help'.\n";
        return kFitterUsage;
    };
    // Resuming: the command line is the checkpoint's.
    std::optional<ResumeArguments> resuming;
    FitCheckpoint checkpoint;
    try {
        // Empty when the command is not a resume; a UsageError from it is reported like any other
        // command-line error.
        resuming = ParseResumeArguments(argc, argv, false);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    const ResumeArguments resume = resuming.value_or(ResumeArguments{});
    if (resuming) {
        try {
            // A damaged, foreign or unreadable checkpoint ends the command with status 1 before
            // any input file is read; only a CheckpointError gets the "cannot be resumed" wording.
            checkpoint = ParseFitCheckpoint(ReadFileBytes(resume.checkpoint));
        } catch (const CheckpointError& e) {
            err << "quillan-fit: " << resume.checkpoint << ": " << e.message << "; it cannot be resumed\n";
            return kFitterFailed;
        } catch (const std::exception& e) {
            err << "quillan-fit: " << resume.checkpoint << ": " << e.what() << '\n';
            return kFitterFailed;
        }
    }
    // From here on the command is argv[0] followed by either the checkpoint's stored arguments or
    // this call's own, so a resume parses, reports and checkpoints exactly the original command.
    // `command` points into commandWords, which is not changed after this.
    std::vector<std::string> commandWords{argv[0]};
    if (resuming) commandWords.insert(commandWords.end(), checkpoint.arguments.begin(), checkpoint.arguments.end());
    else commandWords.insert(commandWords.end(), argv + 1, argv + argc);
    std::vector<const char*> command;
    for (const std::string& w : commandWords) command.push_back(w.c_str());
    const int commandArgc = static_cast<int>(command.size());

    const auto context = std::make_unique<RunContext>();
    RunContext& c = *context;
    StartModel(c);
    Settings settings;
    try {
        const ArgumentList arguments(commandArgc, command.data());
        settings = Parse(arguments.argc(), arguments.argv());
        ApplyRunSettings(c, settings.run);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    std::string folder;
    {
        std::error_code ec;
        // On failure the folder stays empty, and a checkpoint with an empty folder is never
        // relocated when resumed.
        folder = std::filesystem::current_path(ec).string();
    }
    const std::string reportNamed = settings.report;  // as the command names it
    if (resuming) {
        // Only the options allowed with --resume override the stored ones; a negative
        // checkpointEvery means it was not given. The checkpoint path becomes the file being
        // resumed, so later writes replace it.
        if (resume.threads > 0) settings.threads = resume.threads;
        if (resume.checkpointEvery >= 0) settings.checkpointEvery = resume.checkpointEvery;
        settings.checkpoint = resume.checkpoint;
        // Resumed from another folder: the command's relative file names are
        // those of its own folder.
        if (!checkpoint.folder.empty() && checkpoint.folder != folder) {
            const auto inFolder = [&](std::string& path) {
                // Only relative names move: with a stored folder /data/run, obs.csv becomes
                // /data/run/obs.csv. Absolute names and an empty --report or --write-par stay as
                // they are.
                if (!path.empty() && std::filesystem::path(path).is_relative())
                    path = (std::filesystem::path(checkpoint.folder) / path).string();
            };
            for (std::string& f : settings.files) inFolder(f);
            inFolder(settings.report);
            inFolder(settings.writePar);
        }
        // The checkpoint this run leaves records the original folder, so a further resume
        // relocates paths the same way.
        folder = checkpoint.folder;
    }
    // The call reports its own failures to err; the command then only exits with status 1.
    if (!ReadFitParamFile(c, settings.files, "quillan-fit", err)) return kFitterFailed;
    FitOptions options;
    try {
        // --set is applied after the parameter file is read and before FitOptionsFor, so the fit
        // options are resolved against the set values.
        ApplyParameterSets(c, settings.run);
        options = FitOptionsFor(c, settings.fits, settings.method, settings.maxRuns, settings.threads);
        options.knownSd = settings.knownSd;
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    Objective objective;
    // Every file after the first two is an observation file.
    if (!ReadFitObservations(c, {settings.files.begin() + 2, settings.files.end()}, "quillan-fit", err, objective)) return kFitterFailed;

    // The checkpoint this fit leaves: its command line, folder and files, and
    // its trials as they are made (after those of the checkpoint resumed).
    FitCheckpoint leave;
    leave.folder = folder;
    leave.arguments.assign(commandWords.begin() + 1, commandWords.end());
    // Fingerprints are compared by position with the checkpoint's list, and a different number of
    // files counts as a change. With --force the new fingerprints are the ones recorded, so a
    // later resume compares against the changed files.
    for (size_t i = 0; i < settings.files.size(); ++i) {
        FileFingerprint f;
        try {
            f = FingerprintOf(settings.files[i]);
        } catch (const std::exception& e) {
            err << "quillan-fit: " << settings.files[i] << ": " << e.what() << '\n';
            return kFitterFailed;
        }
        if (resuming && (i >= checkpoint.files.size() || !(checkpoint.files[i].second == f))) {
            if (!resume.force) {
                err << "quillan-fit: " << settings.files[i]
                    << " has changed since the checkpoint was written; resume with --force to use it all the "
                       "same\n";
                return kFitterFailed;
            }
            err << "quillan-fit: " << settings.files[i]
                << " has changed since the checkpoint was written; resuming all the same (--force)\n";
        }
        leave.files.emplace_back(settings.files[i], f);
    }
    // The trials already run come first; FitParameters answers runs from this record without
    // running the model and appends new trials after them.
    if (resuming) leave.record = std::move(checkpoint.record);
    const std::string checkpointPath = CheckpointPath(settings);
    bool checkpointWritten = false;
    // Captures `leave` by reference, so each write holds the record as it stands at that moment.
    // The flag tells the end of FitterMain whether this run left a file that should be removed.
    const auto writeCheckpoint = [&] {
        WriteFileAtomically(checkpointPath, FitCheckpointText(leave));
        checkpointWritten = true;
    };

    // Driver messages go to err while `hook` is in scope, which covers the whole fit.
    const DriverMessageHookScope hook(c.DriverInput, [&err](const std::string& message) {
        err << "quillan-fit: " << message << '\n';
    });
    ConsoleFitObserver observer(err, showProgress, interrupted, settings.checkpointEvery, writeCheckpoint);
    // Through the record pointer the fit both looks up resumed trials and adds the trials it
    // makes.
    const FitResult result = FitParameters(c, objective, options, observer, &leave.record);
    observer.EndProgress();
    // An interrupted fit leaves its checkpoint first, whatever happens to
    // the other files.
    std::string checkpointNote;
    // Written before the results, so a failing report or parameter file cannot lose the
    // checkpoint. With no trials recorded nothing is written and the note stays empty.
    if (result.outcome == FitOutcome::Cancelled && !leave.record.Trials().empty()) {
        try {
            writeCheckpoint();
            const char* const again[] = {"quillan-fit", "--resume", checkpointPath.c_str()};
            checkpointNote = "quillan-fit: the runs so far are in the checkpoint " + checkpointPath +
                             "; to go on with the fit: " + CommandText("quillan-fit", 3, again) + "\n";
        } catch (const std::exception& e) {
            checkpointNote = "quillan-fit: " + checkpointPath + ": " + e.what() + "; no checkpoint was written\n";
        }
    }
    // A failed start returns before any table, and a checkpoint the timer may already have written
    // is left in place.
    if (result.outcome == FitOutcome::StartFailed) {
        err << "quillan-fit: " << StartFailedText(result.message, result.failedRuns) << '\n';
        return kFitterFailed;
    }
    // There is nothing to show when no run finished, but the note still says how to resume if a
    // checkpoint was written.
    if (result.outcome == FitOutcome::Cancelled && result.runs == 0) {
        err << "quillan-fit: interrupted before the first run ended\n" << checkpointNote;
        return kFitterFailed;
    }
    PrintTable(out, result);
    if (!settings.report.empty()) {
        try {
            WriteReport(settings.report, reportNamed, result, settings,
                        CommandText("quillan-fit", commandArgc, command.data()));
        } catch (const std::exception& e) {
            err << "quillan-fit: " << settings.report << ": " << e.what() << '\n';
            return kFitterFailed;
        }
    }
    if (!settings.writePar.empty()) {
        // The best values go into the model, and the best objective becomes the total residual
        // stored in the parameter file.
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
    // An interrupted fit gets its table and files written like a finished one, but it exits with
    // status 1 and its checkpoint stays.
    if (result.outcome == FitOutcome::Cancelled) {
        err << "quillan-fit: interrupted after " << result.runs
            << " runs; the best point so far is shown\n" << checkpointNote;
        return kFitterFailed;
    }
    // Done: the checkpoint this fit wrote or went on from has served.
    if (checkpointWritten || resuming) {
        std::error_code ec;
        std::filesystem::remove(checkpointPath, ec);
    }
    return kFitterDone;
}

}  // namespace quillan
