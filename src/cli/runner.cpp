/*
 * Implements quillan-run. Parse reads the command line into Settings, and Jobs turns those into
 * one RunJob, or one per --run of a manifest. Run then does each job on a fresh RunContext, writes
 * its output and reports on err. RunnerMain does the jobs one after another, or through
 * RunConcurrently when --threads is above 1 and there are several jobs; RunConcurrently buffers
 * each run's messages. A manifest run that does not complete leaves its rows under FailedPath and
 * its reason under FailureReasonPath; a later completed run removes both.
 */
#include "cli/runner.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


#include "batch/batch.h"
#include "cmdline/runargs.h"
#include "ensemble/collect.h"
#include "ensemble/table.h"
#include "files/driverfile.h"
#include "files/paramfile.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "run/options.h"
#include "run/simulation.h"

namespace quillan {

namespace {

// Printed after every usage error, followed by a pointer to --help.
constexpr const char* kUsage =
    "Usage: quillan-run PARAMFILE DRIVERFILE OUTPUTFILE [options]\n";

// Built from the shared sections kTimesHelp, kSpecialRunsHelp and kListSymbolsHelp. RunnerMain
// prints it for --help before any other argument is looked at.
const std::string kHelp = std::string(R"(Usage: quillan-run PARAMFILE DRIVERFILE OUTPUTFILE [options]

Runs the Meridale Models ecosystem model without windows: reads the initial
states, their flags and the parameters from PARAMFILE (.par), the drivers
(CO2, N deposition, P inputs, temperature) from DRIVERFILE (.drr), and writes
the drivers, states and processes at every output time to OUTPUTFILE (.out).
Times are in years. The run starts at the start time and goes on through the
year that begins at the stop time; the row labelled t holds the states at the
end of year t, and a first row labelled start - 1 holds the starting states.

)") + kTimesHelp + R"(
Output:
  --output-step H      interval between output rows (default: the time step);
                       a multiple of the time step, at most the run length
  --output-offset N    write no interval rows before model time N (default 0);
                       at most the stop time
  --end-of-run-only    write only the rows of the last year of the run
  --yearly DAY         write a row at every step whose day of year is DAY
  --append             add the rows to the end of an existing OUTPUTFILE
                       instead of starting a new file with its header lines

)" + kSpecialRunsHelp + R"(
Parameters:
  --set SYMBOL=VALUE   run with the parameter SYMBOL (for example Pmax or
                       flag1, or its name, 'Max NPP rate') set to VALUE;
                       repeat for more parameters. PARAMFILE itself is not
                       changed
  --write-par FILE     after the run, write the states reached, with the
                       parameters used, to the parameter file FILE (a spin-up:
                       run to a steady state, start the next run from it)

Ensembles (manifests written by quillan-sweep design, or the samples
written by quillan-mcmc):
  --manifest FILE --run ID
                       run with the parameter values of run ID of the
                       manifest FILE, as --set would (the columns chain,
                       iteration, log_posterior and sd_... of a samples file
                       are passed over); {run} in OUTPUTFILE and
                       in --write-par becomes ID. A run that fails leaves the
                       rows it wrote in OUTPUTFILE.failed, never in OUTPUTFILE,
                       and its reason in OUTPUTFILE.failed.reason.
                       Repeat --run to do several runs one after another in
                       this process (OUTPUTFILE must then contain {run}); each
                       is done as if alone, and one that fails does not stop
                       the others
  --skip-existing      skip a run whose OUTPUTFILE exists (an output file
                       appears only complete), so a resubmitted job resumes
  --quiet              no line for a run that ends well (warnings and
                       failures are still printed): for sweeps of many runs
  --stats              after each run, the work it took: the integrator's
                       steps accepted and rejected, the evaluations of the
                       derivatives and the rows written
  --threads N          do N of the runs of --run at a time in this process
                       (default 1). Every file a run writes is the same as
                       when it runs alone; with N above 1 the messages of a
                       run are written together when it ends, every line
                       headed by "run ID: ". Ctrl+C stops every run after its
                       current step and starts no more

)" + kListSymbolsHelp + R"(  --help               show this text

A value may also be joined to its option by '=', as in --stop=300.

Exit status: 0 the run completed (with several --run, each run completed or
was skipped); 1 a file could not be read or written, or a run failed (the
output file keeps the rows written before the failure); 2 the command line
is wrong.
)";

// The line of --stats.
std::string RunWorkText(const RunResult& r) {
    // Gives, for example, "Steps accepted: 120; rejected: 3; evaluations of the derivatives: 800;
    // rows written: 51".
    return "Steps accepted: " + std::to_string(r.work.accepted) + "; rejected: " + std::to_string(r.work.rejected) +
           "; evaluations of the derivatives: " + std::to_string(r.work.evaluations) +
           "; rows written: " + std::to_string(r.rowsWritten);
}

// files holds the positional names in order: parameter file, driver file, output file. run gathers
// the options that TakeRunOption knows.
struct Settings {
    std::vector<std::string> files;
    RunSettings run;
    std::string writePar;
    std::string manifest;
    // Empty without a manifest; Parse makes sure each id is at least 1 and given once.
    std::vector<long long> runIds;
    bool skipExisting = false;
    int threads = 1;
    bool stats = false;
    bool quiet = false;  // no line for a run that ends well
};

// argv[0] is skipped. Each argument is offered to TakeRunOption first, which may consume its value
// by advancing i; only the rest reach the options of this file. A lone "-" counts as a file name.
// Every fault throws UsageError.
Settings Parse(int argc, const char* const* argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (TakeRunOption(argc, argv, i, s.run, true)) continue;
        // Advances i past the value so that the value is not read again as an argument of its own;
        // throws when the option is the last argument.
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--write-par") s.writePar = value();
        else if (arg == "--manifest") s.manifest = value();
        else if (arg == "--run") s.runIds.push_back(IntegerArg(arg, value()));
        else if (arg == "--skip-existing") s.skipExisting = true;
        else if (arg == "--threads") s.threads = IntegerArg(arg, value());
        else if (arg == "--stats") s.stats = true;
        else if (arg == "--quiet") s.quiet = true;
        else if (arg.size() > 1 && arg[0] == '-' && arg != "-") throw UsageError("unknown option " + arg);
        else s.files.push_back(arg);
    }
    // Exactly three names are required; two give, for example, "expected PARAMFILE DRIVERFILE
    // OUTPUTFILE, got 2 file name(s)".
    if (s.files.size() != 3)
        throw UsageError("expected PARAMFILE DRIVERFILE OUTPUTFILE, got " +
                         std::to_string(s.files.size()) + " file name(s)");
    CheckRunSettings(s.run);
    // A manifest without --run, or --run without a manifest, is refused: each needs the other.
    if (s.manifest.empty() != s.runIds.empty()) throw UsageError("--manifest and --run go together");
    if (s.threads < 1) throw UsageError("--threads: the number of threads must be 1 or more");
    if (s.skipExisting && s.run.append) throw UsageError("--skip-existing and --append exclude each other");
    // Ids start at 1 because id 0 marks a job without a manifest (RunJob::id), which Run treats
    // differently. The pairwise scan finds a repeated id.
    for (size_t i = 0; i < s.runIds.size(); ++i) {
        if (s.runIds[i] < 1) throw UsageError("--run: the run id must be 1 or more");
        for (size_t j = 0; j < i; ++j)
            if (s.runIds[j] == s.runIds[i])
                throw UsageError("--run " + std::to_string(s.runIds[i]) + " is given twice");
    }
    // several runs in one process must not write over each other's files
    if (s.runIds.size() > 1) {
        // With a single --run, {run} may be absent and the file name is used as given.
        const std::string key = "{run}";
        if (s.files[2].find(key) == std::string::npos)
            throw UsageError("with more than one --run, OUTPUTFILE must contain {run}");
        // An empty writePar means no parameter file is written, so there is nothing to check.
        if (!s.writePar.empty() && s.writePar.find(key) == std::string::npos)
            throw UsageError("with more than one --run, the --write-par file must contain {run}");
    }
    return s;
}

// One run: its output and parameter files and its settings, with the
// manifest's values in front of the --set values.
struct RunJob {
    // Run tests id > 0 to decide whether a failure leaves the failed and reason files.
    long long id = 0;  // 0 without a manifest
    std::string output, writePar;
    RunSettings run;
};

// The runs the command line asks for: one, or one for each --run of the
// manifest, with {run} in the file names replaced by its id. A fault in the
// manifest is a usage error; a manifest that cannot be read raises
// Exception.
std::vector<RunJob> Jobs(const Model& model, const Settings& s) {
    // Without a manifest there is a single job under the command line's own names, with {run} left
    // untouched.
    if (s.manifest.empty()) return {RunJob{0, s.files[2], s.writePar, s.run}};
    SweepTable rows;
    try {
        // Only the rows of the asked ids are read. A table fault becomes a usage error headed
        // "--manifest: "; any other Exception goes up to RunnerMain, which exits 1.
        rows = ReadManifestRows(s.manifest, s.runIds);
    } catch (const ETableError& e) {
        throw UsageError(std::string("--manifest: ") + e.what());
    }
    // Checked once, before any run starts. Every column that is not bookkeeping must name a model
    // parameter (ParameterArg throws otherwise), and no --set may name it again.
    for (const std::string& symbol : rows.columns) {
        if (IsChainsBookkeepingColumn(symbol)) continue;
        ParameterArg(model, "--manifest: " + s.manifest, symbol);
        for (const auto& [given, value] : s.run.sets)
            if (given == symbol)
                throw UsageError("--set " + symbol + ": the manifest already sets " + symbol);
    }
    std::vector<RunJob> jobs;
    // rows.runs[r] is the id of row r; it replaces {run} in both the output name and the
    // --write-par name.
    for (size_t r = 0; r < rows.runs.size(); ++r) {
        RunJob job{rows.runs[r], RunPath(s.files[2], rows.runs[r]),
                   s.writePar.empty() ? std::string() : RunPath(s.writePar, rows.runs[r]), s.run};
        // Each value is converted by NumberArg with a label such as "--manifest: runs.csv: run 3:
        // Pmax", so a bad cell names its file, run and column.
        std::vector<std::pair<std::string, double>> sets;
        for (size_t i = 0; i < rows.columns.size(); ++i)
            if (!IsChainsBookkeepingColumn(rows.columns[i]))
                sets.emplace_back(rows.columns[i],
                              NumberArg("--manifest: " + s.manifest + ": run " + std::to_string(job.id) + ": " +
                                            rows.columns[i],
                                        rows.rows[r][i].c_str()));
        // The manifest's values go in front of the --set values, in column order; each job gets
        // its own copy of the settings.
        job.run.sets.insert(job.run.sets.begin(), sets.begin(), sets.end());
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// `text` with `prefix` in front of every line.
std::string PrefixLines(const std::string& prefix, const std::string& text) {
    // For example, prefix "run 3: " and text "a\nb" give "run 3: a\nrun 3: b". A last line without
    // a newline gets the prefix and no added newline; empty text gives an empty string.
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // end is moved past the newline so that each line is copied with its own newline.
        end = end == std::string::npos ? text.size() : end + 1;
        out += prefix;
        out.append(text, start, end - start);
        start = end;
    }
    return out;
}

// Tests existence by opening for reading, so a file that exists but cannot be opened counts as
// absent.
bool FileExists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// Draws a run's progress as a bar on err through ConsoleProgress, and turns a seen interrupt into
// AbortRun on the run's own context.
class ConsoleObserver : public RunObserver {
public:
    ConsoleObserver(RunContext& context, std::ostream& err, bool showProgress,
                    const volatile std::sig_atomic_t* interrupted)
        : context_(context), line_(err, showProgress, interrupted) {}

    void Progress(int percent) override {
        constexpr int width = 40;
        // With width 40, percent 25 fills 10 cells: "[##########" plus 30 spaces, then "] 25%".
        const int filled = percent * width / 100;
        line_.Draw("[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] " +
                   std::to_string(percent) + "%");
    }
    void ProcessEvents() override {
        // Only sets the flag; when the run stops after seeing it is decided by the code that
        // checks AbortRun.
        if (line_.Interrupted()) context_.AbortRun = true;
    }
    // Run calls this once ExecuteRun returns, before it writes any other message.
    void EndProgress() { line_.End(); }

private:
    RunContext& context_;
    ConsoleProgress line_;
};

// Does one run on a context of its own, started afresh, so that a run is the
// same whether it is the first of the process or not, and whatever runs
// beside it.
int Run(const Settings& settings, const RunJob& job, std::ostream& err, bool showProgress,
        const volatile std::sig_atomic_t* interrupted) {
    // Checked before a context is made, so a skipped run costs no model setup; it counts as done
    // in the exit status.
    if (settings.skipExisting && FileExists(job.output)) {
        err << "quillan-run: " << job.output << " exists; run skipped\n";
        return kRunnerDone;
    }
    // The context lives on the heap and is made fresh for each run. Settings are applied after
    // StartModel and before the file names are set and the parameter file is read.
    const auto context = std::make_unique<RunContext>();
    RunContext& c = *context;
    StartModel(c);
    ApplyRunSettings(c, job.run);
    c.ParamFileName = settings.files[0];
    c.DriverFileName = settings.files[1];
    c.OutputFileName = job.output;
    // A reference to the context's own copy, used for the renames and messages after the run.
    const std::string& OutputFileName = c.OutputFileName;

    try {
        // Fills this context's parameters, states and residual. Any failure here is a failed run
        // (1), not a usage error.
        ReadParamFile(c, c.ParamFileName, c.ModelDef.NumParams, c.Params, c.TotalResidual, c.States,
                      c.ModelDef.NumStates);
    } catch (const std::exception& e) {
        err << "quillan-run: " << c.ParamFileName << ": " << e.what() << '\n';
        return kRunnerFailed;
    }
    try {
        // Done after the parameter file is read, so the manifest and --set values take the place
        // of the file's. A symbol that cannot be set exits 2 with the usage line.
        ApplyParameterSets(c, job.run);
    } catch (const UsageError& e) {
        err << "quillan-run: " << e.message << '\n' << kUsage << "Try 'quillan-run --help'.\n";
        return kRunnerUsage;
    }

    // Sends driver-input messages to err, headed "quillan-run: ", while hook lives, which covers
    // ExecuteRun.
    const DriverMessageHookScope hook(c.DriverInput, [&err](const std::string& message) {
        err << "quillan-run: " << message << '\n';
    });
    ConsoleObserver observer(c, err, showProgress, interrupted);
    // The result carries the outcome, whether the run started writing, the rows written, the
    // integrator's work and a failure message.
    const RunResult result = ExecuteRun(c, observer);
    observer.EndProgress();
    if (settings.stats) err << RunWorkText(result) << '\n';
    // A run of a manifest that did not complete leaves no output file under
    // its name: resuming reruns it, and collecting reports it as failed.
    const bool manifestRun = job.id > 0;
    // Names the file that holds the rows in the messages below; it changes only when the rename
    // succeeded.
    std::string rowsFile = OutputFileName;
    // Only a manifest run that writes a new file is moved aside; with --append the rows stay in
    // the existing file. The rename is tried only when the run started, as the output file exists
    // only then.
    if (manifestRun && !job.run.append && result.outcome != Outcome::Done) {
        if (result.started && std::rename(OutputFileName.c_str(), FailedPath(OutputFileName).c_str()) == 0)
            rowsFile = FailedPath(OutputFileName);
        // the reason, for collect to report
        const std::string reason = (result.outcome == Outcome::Failed ? result.message : std::string("interrupted")) +
                                   (result.started ? " (at time " + FormatGeneral(c.CurrentTime) + ")" : "");
        // The reason reads, for example, "interrupted (at time 150)", or the failure message with
        // its time. A run that never started gets no time. Failing to write the reason is only
        // reported; the status still follows the outcome.
        try {
            WriteFailureReason(OutputFileName, reason);
        } catch (const std::exception& e) {
            err << "quillan-run: " << FailureReasonPath(OutputFileName) << ": " << e.what() << '\n';
        }
    }
    // A failure and an interruption both exit 1, with different messages.
    if (result.outcome == Outcome::Failed) {
        err << "quillan-run: " << result.message << '\n';
        if (result.started)
            err << "quillan-run: stopped at time " << FormatGeneral(c.CurrentTime) << "; "
                << result.rowsWritten << " rows written to " << rowsFile << '\n';
        return kRunnerFailed;
    }
    if (result.outcome == Outcome::Cancelled) {
        err << "quillan-run: interrupted at time " << FormatGeneral(c.CurrentTime) << "; "
            << result.rowsWritten << " rows written to " << rowsFile << '\n';
        return kRunnerFailed;
    }
    // Reached only after a completed run, so an interrupted or failed run never writes its states
    // to --write-par.
    if (!job.writePar.empty()) {
        try {
            WriteParamFile(c, job.writePar, c.ModelDef.NumParams, c.Params, c.TotalResidual, c.States,
                           c.ModelDef.NumStates);
        } catch (const std::exception& e) {
            err << "quillan-run: " << job.writePar << ": " << e.what() << '\n';
            return kRunnerFailed;
        }
    }
    // A completed manifest run removes the leftovers of an earlier failed attempt. The results of
    // std::remove are ignored, so the files may simply be absent.
    if (manifestRun) {
        std::remove(FailedPath(OutputFileName).c_str());
        std::remove(FailureReasonPath(OutputFileName).c_str());
    }
    // --quiet silences only this line of success; warnings, failures and --stats lines still
    // appear.
    if (!settings.quiet)
        err << "Reached time " << FormatGeneral(c.CurrentTime) << "; " << result.rowsWritten
            << " rows written to " << OutputFileName << '\n';
    return kRunnerDone;
}

// The runs `settings.threads` at a time. Each run's messages are kept until
// it ends and then written together, every line headed by "run ID: ". As
// one after another, every run is done even when one fails, and an
// interruption or a usage error starts no more (the runs under way stop
// after their step).
int RunConcurrently(const Settings& settings, const std::vector<RunJob>& jobs, std::ostream& err,
                    const volatile std::sig_atomic_t* interrupted) {
    // errLock keeps each run's block of messages whole. The two atomics are set from the worker
    // threads and read once all runs are done.
    std::mutex errLock;
    std::atomic<bool> usage{false}, failed{false};
    // Checked before a run starts, so an interrupt or a usage error starts no further run. Runs
    // under way see the interrupt through their own observer.
    const auto stopped = [&] { return usage || (interrupted != nullptr && *interrupted != 0); };
    // N at a time even beyond the machine's cores, as asked.
    ForEach(jobs.size(), static_cast<size_t>(settings.threads), [&](size_t, size_t i) {
        if (stopped()) return;
        std::ostringstream messages;
        // Progress is off because bars from several threads would mix on err. All of a run's
        // messages go into its own buffer.
        const int code = Run(settings, jobs[i], messages, false, interrupted);
        if (code == kRunnerUsage) usage = true;
        else if (code != kRunnerDone) failed = true;
        // Every line becomes, for example, "run 7: Reached time 300; ...".
        const std::string text = PrefixLines("run " + std::to_string(jobs[i].id) + ": ", messages.str());
        // The lock is held only while writing, so runs do not wait on each other's work, only on
        // each other's output.
        const std::lock_guard<std::mutex> hold(errLock);
        err << text << std::flush;
    });
    // A usage error outranks a failure. An interrupt that arrives even after the last run has
    // ended still gives 1.
    if (usage) return kRunnerUsage;
    if (failed || stopped()) return kRunnerFailed;
    return kRunnerDone;
}

}  // namespace

int RunnerMain(int argc, const char* const* argv, std::ostream& err, bool showProgress,
               const volatile std::sig_atomic_t* interrupted, std::ostream* out) {
    // --help and --list-symbols print to out when it is given, so the listing can be searched on
    // standard output.
    std::ostream& listing = out != nullptr ? *out : err;
    // --help anywhere on the line wins before any parsing, so even a faulty command line shows the
    // help.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            listing << kHelp;
            return kRunnerDone;
        }
    }
    if (PrintSymbolsIfAsked(argc, argv, listing)) return kRunnerDone;
    // A context that checks the settings and knows the model's parameters.
    const auto context = std::make_unique<RunContext>();
    StartModel(*context);
    Settings settings;
    std::vector<RunJob> jobs;
    try {
        // Parse sees the arguments as ArgumentList gives them, not the raw argv.
        const ArgumentList arguments(argc, argv);
        settings = Parse(arguments.argc(), arguments.argv());
        ApplyRunSettings(*context, settings.run);
        jobs = Jobs(*context, settings);
    } catch (const UsageError& e) {
        err << "quillan-run: " << e.message << '\n' << kUsage << "Try 'quillan-run --help'.\n";
        return kRunnerUsage;
    } catch (const Exception& e) {
        err << "quillan-run: " << settings.manifest << ": " << e.what() << '\n';
        return kRunnerFailed;
    }
    // Several threads are used only when there are also several jobs; otherwise the runs go in
    // order and the progress bar is drawn.
    if (settings.threads > 1 && jobs.size() > 1) return RunConcurrently(settings, jobs, err, interrupted);
    // Every run is done even when one fails; an interruption or a usage
    // error stops them all.
    int status = kRunnerDone;
    for (const RunJob& job : jobs) {
        const int code = Run(settings, job, err, showProgress, interrupted);
        // A usage error from a run, such as an unusable --set value, stops at once with 2.
        if (code == kRunnerUsage) return code;
        // status keeps the code of the last failed run; later runs still go ahead.
        if (code != kRunnerDone) status = code;
        // Checked after each run, so no further run starts; the exit is 1 even when the last run
        // completed.
        if (interrupted != nullptr && *interrupted != 0) return kRunnerFailed;
    }
    return status;
}

}  // namespace quillan
