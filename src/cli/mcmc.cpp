/*
 * Runs a Markov chain Monte Carlo sampling of chosen model parameters from the command line and
 * maps its outcome to an exit status. McmcMain parses the arguments, or rebuilds them from a
 * checkpoint on --resume, and fingerprints the input files. It then reads the parameter and
 * observation files and turns the settings into PosteriorOptions before handing everything to
 * SamplePosterior. During the sampling, RecordingPosteriorObserver draws the progress line and
 * passes each batch to SamplingRecorder, which appends rows to the -o file and saves checkpoints.
 * A write error there cancels the sampling. After the sampling, the summary is printed, the whole
 * samples file and the report are rewritten, and a last checkpoint is saved.
 */
#include "cli/mcmc.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/runargs.h"
#include "files/driverfile.h"
#include "files/obsfile.h"
#include "files/paramfile.h"
#include "files/textfile.h"
#include "files/tidytable.h"
#include "fit/posterior.h"
#include "files/checkpoint.h"
#include "fit/samplingcheckpoint.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "run/options.h"
#include "run/simulation.h"

namespace quillan {

namespace {

// The short usage, printed by McmcMain's `usage` after the message of any command-line error.
constexpr const char* kUsage =
    "Usage: quillan-mcmc PARAMFILE DRIVERFILE OBSFILE [OBSFILE ...] --fit SYMBOL[=LOW:HIGH] [options] -o CHAINS.csv\n";

// The full help, joined from raw strings and shared pieces such as kTimesHelp and
// kListSymbolsHelp; McmcMain prints it for --help before any other argument is looked at.
const std::string kHelp = std::string(R"(Usage: quillan-mcmc PARAMFILE DRIVERFILE OBSFILE [OBSFILE ...] --fit SYMBOL[=LOW:HIGH] [options] -o CHAINS.csv

Samples the posterior distribution of parameters of the Meridale Models
ecosystem model given observations, by Markov chain Monte Carlo
(differential evolution with an archive of past states): runs the model from
the states and parameters of PARAMFILE (.par) against the drivers of
DRIVERFILE (.drr) again and again, with the parameters named with --fit.
No output file is written, and PARAMFILE is not changed.

Likelihood: Gaussian errors, log L = -1/2 sum ((model - observed) / sd)^2
over the observations of OBSFILE (as quillan-fit reads it) that give an sd.
For each variable whose observations give no sd, its error sd is sampled as
well (prior 1/sd) as the column sd_SYMBOL. A proposal whose run fails is
rejected and counted.

Parameters to sample:
  --fit SYMBOL[=LOW:HIGH]
                       sample the parameter SYMBOL within LOW to HIGH;
                       without bounds from a tenth to ten times its start
                       value. The prior is uniform within the bounds,
                       log-uniform when both bounds are positive. Repeat for
                       more parameters
  --prior SYMBOL=normal:MEAN:SD
  --prior SYMBOL=lognormal:MEAN:SD
                       a normal prior (MEAN and SD of the value) or a
                       log-normal one (MEAN and SD of its natural logarithm)
                       for the --fit parameter SYMBOL, truncated to its
                       bounds
  --set SYMBOL=VALUE   run with the parameter SYMBOL set to VALUE

Sampling:
  --chains N           number of chains (default 4)
  --samples N          samples kept per chain (default 1000)
  --burn-in N          iterations per chain before the first kept sample
                       (default: as many as the kept samples span)
  --thin K             keep every K-th iteration (default 1)
  --seed S             seed of the random numbers (default 1); the same seed
                       gives the same samples
  --threads N          the chains' runs side by side (default: the machine's
                       cores); the samples are the same for any N
  --start-from-fit     start the chains around the least-squares fit's best
                       point, spread by its covariance, rather than anywhere
                       within the bounds

)") + kTimesHelp + "\n" + kSpecialRunsHelp + R"(
Results:
  -o FILE              write the kept samples to FILE (required): comma-
                       separated, one row per sample with the columns run,
                       chain, iteration, the --fit symbols, the sampled error
                       sds and log_posterior. quillan-run --manifest FILE
                       --run ID runs the model with sample ID
  --report FILE        write the summary to FILE: one row per sampled
                       quantity; the acceptance rate, runs, convergence and
                       warnings go to the JSON file beside it (FILE with
                       .json)
  --strict             exit with status 3 when the chains have not
                       converged (the samples and summary are still written)

Checkpoints:
  --checkpoint FILE    where to keep the checkpoint (default: the -o file's
                       name with .checkpoint added)
  --checkpoint-every S save a checkpoint at most every S seconds (default 60;
                       0: only at the end of the burn-in, on Ctrl+C or
                       SIGTERM, and at the end)
  --resume FILE        go on with the sampling of the checkpoint FILE, with
                       its command line and files: the samples and summary
                       are those of a sampling that never stopped. Only
                       --samples N (more samples for a sampling that ended),
                       --threads, --checkpoint-every and --force may be added
  --force              go on although a file has changed since the
                       checkpoint

)" + kListSymbolsHelp + R"(  --help               show this text

The summary gives for each parameter and error sd its posterior mean, sd,
2.5%, 50% and 97.5% quantiles, the rank-normalised split R-hat, the bulk and
tail effective sample sizes (ESS) and the Monte Carlo standard errors (MCSE)
of the mean and of the 2.5% and 97.5% quantiles (Vehtari et al. 2021), then
the acceptance rate, the proposals beyond a bound (rejected without a run),
the proposals whose run failed (in the burn-in and after it), the runs spent
and whether the chains converged: every R-hat at most 1.01 and every bulk
and tail ESS at least 100 per chain. Warnings follow for each check that
fails and for a posterior that reaches a bound. On a terminal a progress
line shows the samples, the acceptance rate and the worst R-hat so far;
Ctrl+C ends the sampling and writes the samples so far.

A value may also be joined to its option by '=', as in --stop=300.

The kept samples are written to the -o file as they are made (every row
whole), and a checkpoint with everything needed to go on is saved with the
rules above (written whole, then put in place of the last one, so that a kill
at any instant leaves the last checkpoint as it was). Ctrl+C or SIGTERM ends
the sampling with a checkpoint and the samples so far, also in the burn-in,
and says how to go on.

Exit status: 0 sampled; 1 a file could not be read or written, the run at the
start values failed, a checkpoint could not be taken up (damaged, of another
version, or a file changed), or the sampling was interrupted (the samples so
far are still shown and written, with a checkpoint); 2 the command line is
wrong; 3 with --strict, the chains have not converged.
)";

// What one command line asks for, filled by Parse; defaults apply where an option is absent.
struct Settings {
    // Every non-option argument in order: the parameter file, the driver file, then one or more
    // observation files.
    std::vector<std::string> files;
    RunSettings run;
    std::vector<FitArg> fits;
    std::vector<std::pair<std::string, Prior>> priors;
    // A burnIn of -1 means none was given; Parse replaces it with DefaultBurnIn. A threads value
    // of 0 is passed on unchanged to PosteriorOptions.
    int chains = 4, samples = 1000, burnIn = -1, thin = 1, threads = 0;
    std::uint64_t seed = 1;
    bool startFromFit = false, strict = false;
    // An empty checkpoint stays empty only until Parse derives it from output.
    std::string output, report, checkpoint;
    // Seconds between timed checkpoints; with 0, SamplingRecorder's timed save is never due.
    double checkpointEvery = 60;
};


// An integer option that must be at least `least`. For example, --burn-in passes 0 so that no
// burn-in is allowed, while --chains passes 1 so that 0 chains is refused.
int PositiveArg(const std::string& option, const char* text, int least) {
    const int value = IntegerArg(option, text);
    if (value < least) throw UsageError(option + " must be at least " + std::to_string(least));
    return value;
}

// Reads the options in a single pass. Options shared with the run tools are tried first, and later
// occurrences of an option override earlier ones. Resume-specific options are refused here. The
// required files, --fit and -o are checked only after the loop.
Settings Parse(int argc, const char* const* argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (TakeRunOption(argc, argv, i, s.run, false)) continue;
        // Takes the option's value by advancing i, so the loop skips it; throws if the option is
        // the last argument.
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--fit") s.fits.push_back(ParseFitArg(value()));
        else if (arg == "--prior") {
            const std::string text = value();
            // The text is split at the first '='. For example, "k=normal:1:0.5" gives the symbol
            // "k", and ParsePrior reads "normal:1:0.5". A leading '=' leaves no symbol and is
            // refused.
            const size_t eq = text.find('=');
            Prior prior;
            if (eq == std::string::npos || eq == 0 || !ParsePrior(text.substr(eq + 1), prior))
                throw UsageError("--prior takes SYMBOL=normal:MEAN:SD or SYMBOL=lognormal:MEAN:SD (SD above 0), not '" +
                                 text + "'");
            s.priors.emplace_back(text.substr(0, eq), prior);
        } else if (arg == "--chains") s.chains = PositiveArg(arg, value(), 1);
        else if (arg == "--samples") s.samples = PositiveArg(arg, value(), 1);
        else if (arg == "--burn-in") s.burnIn = PositiveArg(arg, value(), 0);
        else if (arg == "--thin") s.thin = PositiveArg(arg, value(), 1);
        else if (arg == "--threads") s.threads = PositiveArg(arg, value(), 1);
        else if (arg == "--seed") {
            const std::string text = value();
            const double seed = NumberArg(arg, text.c_str());
            // The seed is read as a double, so it must be a whole number from 0 to 2^53, where
            // doubles still hold every whole number. NaN fails every comparison and is refused
            // too.
            if (!(seed >= 0 && seed <= 9007199254740992.0 && seed == std::floor(seed)))
                throw UsageError("--seed: '" + text + "' is not a whole number from 0");
            s.seed = static_cast<std::uint64_t>(seed);
        } else if (arg == "--start-from-fit") s.startFromFit = true;
        else if (arg == "--strict") s.strict = true;
        else if (arg == "--checkpoint") s.checkpoint = value();
        else if (arg == "--checkpoint-every") s.checkpointEvery = SecondsArg(arg, value());
        else if (arg == "--resume" || arg == "--force")
            throw UsageError(arg + " goes with a checkpoint alone: quillan-mcmc --resume FILE [--samples N] "
                                   "[--threads N] [--checkpoint-every S] [--force]");
        else if (arg == "-o") s.output = value();
        else if (arg == "--report") s.report = value();
        else if (IsOutputOption(arg))
            throw UsageError(arg + ": quillan-mcmc writes no output file");
        else if (arg.size() > 1 && arg[0] == '-' && arg != "-") throw UsageError("unknown option " + arg);
        else s.files.push_back(arg);
    }
    // At least three files are required, because McmcMain reads observations from the third file
    // on.
    if (s.files.size() < 3)
        throw UsageError("expected PARAMFILE DRIVERFILE OBSFILE [OBSFILE ...], got " + std::to_string(s.files.size()) +
                         " file name(s)");
    if (s.fits.empty()) throw UsageError("no --fit: name at least one parameter to sample");
    if (s.output.empty()) throw UsageError("no -o: name the file for the samples");
    // For example, "-o chains.csv" checkpoints to "chains.csv.checkpoint".
    if (s.checkpoint.empty()) s.checkpoint = s.output + ".checkpoint";
    if (s.burnIn < 0) s.burnIn = DefaultBurnIn(s.samples, s.thin);
    // The product is widened to long long before multiplying, so that, for example, 100000 samples
    // with thin 100000 cannot overflow int.
    if (static_cast<long long>(s.samples) * s.thin + s.burnIn > 1000000000LL)
        throw UsageError("--samples times --thin plus --burn-in must be at most 1000000000");
    CheckRunSettings(s.run);
    return s;
}

// Turns the settings into PosteriorOptions against the model. The model must already hold the
// parameter file and the --set values, because ResolveFitArg finds each --fit symbol and its
// bounds there.
PosteriorOptions Options(const Model& model, const Settings& s) {
    PosteriorOptions options;
    for (const FitArg& f : s.fits) {
        PosteriorParameter p;
        ResolveFitArg(model, f, p.index, p.low, p.high);
        options.parameters.push_back(p);
    }
    // A prior names its parameter by symbol or name, as --fit does.
    for (const auto& [name, prior] : s.priors) {
        // Every --fit entry with this index gets the prior. A later --prior for the same parameter
        // overwrites an earlier one.
        const int index = ParameterArg(model, "--prior", name);
        bool found = false;
        for (PosteriorParameter& p : options.parameters)
            if (p.index == index) {
                p.prior = prior;
                found = true;
            }
        if (!found) throw UsageError("--prior " + name + ": " + name + " is not a --fit parameter");
    }
    options.sampling.chains = s.chains;
    options.sampling.samples = s.samples;
    options.sampling.burnIn = s.burnIn;
    options.sampling.thin = s.thin;
    options.sampling.seed = s.seed;
    options.startFromFit = s.startFromFit;
    options.threads = s.threads;
    // A failed check is reported as a command-line error, so it gives exit status 2 instead of 1.
    try {
        CheckPosteriorOptions(model, options);
    } catch (const Exception& e) {
        throw UsageError(e.what());
    }
    return options;
}

// Iterations between two computations of the worst R-hat for the progress
// line (it ranks every sample kept).
constexpr int kRhatEvery = 100;

// Draws the progress line on err and reports cancellation when the interrupt flag is set.
class ConsolePosteriorObserver : public PosteriorObserver {
public:
    ConsolePosteriorObserver(std::ostream& err, bool showProgress, const volatile std::sig_atomic_t* interrupted)
        : line_(err, showProgress, interrupted), show_(showProgress) {}

    void Progress(const PosteriorProgress& p) override {
        if (!show_) return;
        // Ranking every kept sample is costly, so the worst R-hat is recomputed only every
        // kRhatEvery iterations and on the last one, once at least 4 samples are kept. In between,
        // the last value is shown again.
        if (p.samples != nullptr && p.kept >= 4 && (p.iteration % kRhatEvery == 0 || p.iteration == p.iterations)) {
            const double worst = mcmc::WorstRhat(*p.samples);
            // A NaN result is stored as 0, which leaves the R-hat part out of the line.
            worst_ = std::isnan(worst) ? 0 : worst;
        }
        std::string text = "samples " + std::to_string(p.kept);
        text += ", iteration " + std::to_string(p.iteration) + "/" + std::to_string(p.iterations) +
                ", acceptance " + FormatShort(std::round(p.acceptance * 1000) / 1000);
        if (worst_ > 0) text += ", worst R-hat " + FormatShort(std::round(worst_ * 1000) / 1000);
        if (p.failedRuns > 0) text += ", failed runs " + std::to_string(p.failedRuns);
        line_.Draw(text + "   ");
    }
    // True once the interrupt flag seen by the progress line is set.
    bool CancelRequested() override { return line_.Interrupted(); }
    // McmcMain calls this before writing its own messages to err, on both the failure and the
    // success path.
    void EndProgress() { line_.End(); }

private:
    ConsoleProgress line_;
    bool show_;
    double worst_ = 0;
};

// A number in the general format; NaN and infinities as R and pandas read them.
std::string Number(double v) {
    // Finite values use FormatGeneral; otherwise NaN becomes "NaN", +∞ becomes "Inf" and −∞
    // becomes "-Inf".
    if (std::isfinite(v)) return FormatGeneral(v);
    return std::isnan(v) ? "NaN" : v > 0 ? "Inf" : "-Inf";
}

// Whether the chains converged, and by which checks not: in the JSON of the
// samples (which quillan-sweep band reads) and of the summary.
JsonObject& ConvergenceJson(JsonObject& json, const PosteriorResult& r) {
    // Adds to `json` in place and returns it, so that callers can go on chaining.
    return json.Add("converged", r.converged).Add("not_converged", r.notConverged);
}

// The rows of the samples file, one per kept sample, iteration by
// iteration and within an iteration chain by chain, numbered as runs from
// 1: those of kept samples `from` to `to` of every chain. With `heading`,
// the heading row first.
TableRows ChainsRows(const PosteriorResult& r, size_t from, size_t to, bool heading) {
    // Rows cover the half-open range [from, to) of kept samples. SamplingRecorder uses this range
    // to append only the rows it has not yet written.
    TableRows rows;
    if (heading) {
        rows.push_back({"run", "chain", "iteration"});
        for (const PosteriorColumn& c : r.columns) rows[0].push_back(c.name);
        rows[0].push_back("log_posterior");
    }
    const size_t chains = r.values.size();
    for (size_t s = from; s < to; ++s)
        for (size_t c = 0; c < chains; ++c) {
            // Run numbers depend only on s and c, so appended rows continue the numbering. For
            // example, with 4 chains, sample s = 2 of chain c = 1 is run 2*4 + 1 + 1 = 10.
            std::vector<std::string> row{std::to_string(s * chains + c + 1), std::to_string(c + 1),
                                         std::to_string(r.iterations[c][s])};
            for (double v : r.values[c][s]) row.push_back(Number(v));
            row.push_back(Number(r.logPosterior[c][s]));
            rows.push_back(std::move(row));
        }
    return rows;
}

// The kept samples: a manifest of runs; the command that made them and
// whether they converged in the JSON file beside.
void WriteChains(const std::string& path, const PosteriorResult& r, const std::string& command) {
    // Rewrites the whole file, including the rows appended during the sampling, and replaces the
    // JSON's "not ended" mark with the final convergence.
    WriteCsvTable(path, ChainsRows(r, 0, static_cast<size_t>(r.Kept()), true));
    WriteJsonFile(JsonPathFor(path), ConvergenceJson(JsonObject().Add(kMadeByKey, std::vector<std::string>{command}), r));
}

// The aligned table followed by the summary text, on `out`.
void PrintTable(std::ostream& out, const PosteriorResult& r, const mcmc::Options& o) {
    out << FormatAligned(PosteriorTable(r)) << '\n' << PosteriorSummaryText(r, o) << '\n';
}

// The summary: one row per sampled quantity; the sampling's own numbers
// and warnings in the JSON file beside.
void WriteReport(const std::string& path, const PosteriorResult& r, const mcmc::Options& o,
                 const std::string& command) {
    // One row per sampled column, in the order of r.columns, under this heading.
    TableRows rows{{"symbol", "mean", "sd", "q2.5", "q50", "q97.5", "rhat", "ess", "ess_tail", "mcse_mean",
                    "mcse_q2.5", "mcse_q97.5", "low_bound", "high_bound", "scale"}};
    for (const PosteriorColumn& c : r.columns) {
        const mcmc::Summary& s = c.summary;
        rows.push_back({c.name, Number(s.mean), Number(s.sd), Number(s.q025), Number(s.q50), Number(s.q975),
                        Number(s.rhat), Number(s.ess), Number(s.essTail), Number(s.mcseMean), Number(s.mcseQ025),
                        Number(s.mcseQ975), Number(c.low), Number(c.high), c.logScale ? "log" : "linear"});
    }
    WriteCsvTable(path, rows);
    std::vector<JsonObject> failures;
    // Each failed proposal recorded in the result becomes an object with its values keyed by
    // column name.
    for (const FailedProposal& f : r.failures) {
        JsonObject values;
        for (size_t j = 0; j < r.columns.size(); ++j) values.Add(r.columns[j].name, f.values[j]);
        failures.push_back(JsonObject()
                               .Add("chain", f.chain)
                               .Add("iteration", f.iteration)
                               .Add("values", values)
                               .Add("reason", f.reason));
    }
    JsonObject json;
    json.Add(kMadeByKey, std::vector<std::string>{command});
    // ConvergenceJson adds to `json` by reference, so the chain that follows adds to the same
    // object that is written below.
    ConvergenceJson(json, r)
        .Add("rhat", mcmc::kRhatKind)
        .Add("ess", "bulk: of the rank-normalised split chains; tail: the smaller of those of the 5% and 95% "
                    "quantiles' indicators")
        .Add("ess_limit", mcmc::EssLimit(r.values.size()))
        .Add("rhat_limit", mcmc::kRhatLimit)
        .Add("acceptance_rate", r.acceptance)
        .Add("chains", static_cast<long long>(r.values.size()))
        .Add("kept_samples_per_chain", r.Kept())
        .Add("burn_in", o.burnIn)
        .Add("thin", o.thin)
        .Add("seed", static_cast<long long>(o.seed))
        .Add("observations_used", r.observationsUsed)
        .Add("observations_left_out", r.observationsLeftOut)
        .Add("runs", r.runs)
        .Add("failed_runs", r.failedRuns)
        .Add("proposals", r.proposals)
        .Add("proposals_beyond_bounds", r.outsideBounds)
        .Add("failed_proposals_burn_in", r.failedInBurnIn)
        .Add("failed_proposals_after_burn_in", r.failedAfterBurnIn)
        .Add("first_failed_proposals", failures)
        .Add("interrupted", r.outcome == PosteriorResult::Cancelled)
        .Add("warnings", r.warnings);
    WriteJsonFile(JsonPathFor(path), json);
}

// What identifies the program that wrote a checkpoint: one of another
// version is not taken up.
const std::string kProgram = std::string("quillan-mcmc ") + QUILLAN_VERSION;

// Keeps the samples file and the checkpoint up to date while the chains run:
// the samples kept are appended to the file as they come (whole rows), and a
// checkpoint is saved at the end of the burn-in and at most every so many
// seconds. A file that cannot be written ends the sampling.
class SamplingRecorder {
public:
    // A recorder that does not write keeps nothing (another process writes).
    SamplingRecorder(const Settings& settings, std::string command, SamplingCheckpoint header, bool writes)
        : settings_(settings), command_(std::move(command)), header_(std::move(header)),
          lastSave_(std::chrono::steady_clock::now()), writes_(writes) {}

    // The first call rewrites the file with every sample so far, which after --resume includes
    // those taken from the checkpoint. It also marks the JSON as not converged. Later calls append
    // only the samples kept since the last call. `writing` names the file being written, so that a
    // failure is reported against the right file. Once an error is stored, later calls do nothing.
    void Recorded(const PosteriorResult& soFar, const mcmc::Result& sampled) {
        if (!writes_ || !error_.empty()) return;
        const std::string* writing = &settings_.output;
        try {
            const size_t kept = static_cast<size_t>(soFar.Kept());
            if (!started_) {
                // The file anew, with the samples taken up from a checkpoint.
                WriteCsvTable(settings_.output, ChainsRows(soFar, 0, kept, true));
                WriteJsonFile(JsonPathFor(settings_.output),
                              JsonObject()
                                  .Add(kMadeByKey, std::vector<std::string>{command_})
                                  .Add("converged", false)
                                  .Add("not_converged", std::vector<std::string>{"the sampling has not ended"}));
                started_ = true;
            } else if (kept > written_) {
                TextWriter writer;
                writer.Open(settings_.output, TextWriter::Mode::Append);
                for (const auto& row : ChainsRows(soFar, written_, kept, false)) writer.WriteLine(CsvLine(row));
                writer.Commit();
            }
            written_ = kept;
            const int done = sampled.continuation.iterationsDone;
            // This is true only once: for example, with a burn-in of 500, the first call with at
            // least 500 iterations done. The done > 0 test keeps a burn-in of 0 from saving before
            // any iteration has run.
            const bool burntIn = !burnInSaved_ && done >= settings_.burnIn && done > 0;
            // With a checkpointEvery of 60, a save is due once 60 seconds have passed since the
            // last save of any kind.
            const bool due = settings_.checkpointEvery > 0 &&
                             std::chrono::steady_clock::now() - lastSave_ >=
                                 std::chrono::duration<double>(settings_.checkpointEvery);
            if (burntIn || due) {
                writing = &settings_.checkpoint;
                // The run counts passed are those needed to go on, taken from soFar.
                Save(sampled, soFar.continuationRuns, soFar.continuationFailedRuns);
                burnInSaved_ = burnInSaved_ || burntIn;
            }
        } catch (const std::exception& e) {
            error_ = *writing + ": " + e.what();
        }
    }

    // The checkpoint of where `sampled` stood, after `runs` runs.
    void Save(const mcmc::Result& sampled, long long runs, long long failedRuns) {
        // Non-writing processes keep no checkpoint, so the final save in McmcMain is also skipped
        // for them.
        if (!writes_) return;
        SamplingCheckpoint& cp = header_;
        cp.runs = runs;
        cp.failedRuns = failedRuns;
        // The sampler state is copied in only for the write and cleared afterwards, so the header
        // does not keep a copy of the state between saves.
        cp.result = sampled;
        WriteFileAtomically(settings_.checkpoint, CheckpointText(cp));
        cp.result = {};
        // Every save, including the burn-in save and the final one, restarts the interval for the
        // next timed save.
        lastSave_ = std::chrono::steady_clock::now();
    }

    // Why the sampling had to end: a file that could not be written (empty
    // while all is well).
    const std::string& Error() const { return error_; }

private:
    // Held by reference, so the Settings must outlive the recorder; in McmcMain both are locals of
    // the same scope.
    const Settings& settings_;
    std::string command_;
    SamplingCheckpoint header_;
    std::chrono::steady_clock::time_point lastSave_;
    bool writes_;
    bool started_ = false, burnInSaved_ = false;
    // How many kept samples per chain are already in the samples file.
    size_t written_ = 0;
    std::string error_;
};

// The console observer that also hands each batch of kept samples to the recorder.
class RecordingPosteriorObserver : public ConsolePosteriorObserver {
public:
    RecordingPosteriorObserver(std::ostream& err, bool showProgress, const volatile std::sig_atomic_t* interrupted,
                               SamplingRecorder& recorder)
        : ConsolePosteriorObserver(err, showProgress, interrupted), recorder_(recorder) {}
    void Recorded(const PosteriorResult& soFar, const mcmc::Result& sampled) override {
        recorder_.Recorded(soFar, sampled);
    }
    // A recorder write error stops the sampling as an interrupt does. McmcMain reports the error
    // after printing the summary.
    bool CancelRequested() override {
        return !recorder_.Error().empty() || ConsolePosteriorObserver::CancelRequested();
    }

private:
    SamplingRecorder& recorder_;
};

// The command line of the sampling a checkpoint holds, with more samples
// when they are asked for on going on: the sampling's own command line from
// then on, which its files record. More samples keep the burn-in, which
// would otherwise follow the samples.
std::vector<std::string> SamplingArguments(const SamplingCheckpoint& cp, const ResumeArguments& r) {
    // Extra arguments go after the recorded ones, so they win, because Parse lets later options
    // override earlier ones. For example, a sampling of 1000 samples resumed with --samples 2000
    // gains "--burn-in B --samples 2000", where B is the checkpoint's burn-in. This keeps
    // DefaultBurnIn from deriving a new burn-in from 2000.
    std::vector<std::string> args = cp.arguments;
    if (r.samples > 0 && r.samples != cp.options.samples)
        args.insert(args.end(), {"--burn-in", std::to_string(cp.options.burnIn), "--samples", std::to_string(r.samples)});
    return args;
}

// The command a sampling's files record.
std::string RecordedCommand(const std::vector<std::string>& arguments) {
    // The sampling arguments hold no program name, so the name is passed to CommandText on its
    // own.
    std::vector<const char*> pointers;
    for (const std::string& a : arguments) pointers.push_back(a.c_str());
    return CommandText("quillan-mcmc", static_cast<int>(pointers.size()), pointers.data());
}

}  // namespace

// Checks --help and symbol listing first. It then takes up a checkpoint when --resume is given,
// parses and fingerprints, reads the files, samples, and writes the results. Exit statuses:
// kMcmcDone, kMcmcFailed for file and sampling failures and interruptions, kMcmcUsage for
// command-line errors, and kMcmcNotConverged for --strict.
int McmcMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool showProgress,
             const volatile std::sig_atomic_t* interrupted, mcmc::Exchange* exchange) {
    // --help anywhere on the line wins over every other argument, including errors.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            out << kHelp;
            return kMcmcDone;
        }
    }
    const auto usage = [&err](const std::string& message) {
        err << "quillan-mcmc: " << message << '\n' << kUsage << "Try 'quillan-mcmc --help'.\n";
        return kMcmcUsage;
    };
    if (PrintSymbolsIfAsked(argc, argv, out)) return kMcmcDone;
    const auto context = std::make_unique<RunContext>();
    RunContext& c = *context;
    StartModel(c);

    // A sampling taken up again has the command line of its checkpoint.
    std::optional<ResumeArguments> resume;
    std::optional<SamplingCheckpoint> checkpoint;
    std::vector<std::string> args(argv, argv + argc);
    try {
        // Empty when the line asks for no resumption; a malformed --resume line is a usage error.
        resume = ParseResumeArguments(argc, argv, true);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    if (resume) {
        try {
            checkpoint = ParseCheckpoint(ReadFileBytes(resume->checkpoint));
            // Only a checkpoint of exactly this program and version is taken up.
            if (checkpoint->program != kProgram)
                throw std::invalid_argument("a checkpoint of " + checkpoint->program + ", not of " + kProgram);
        } catch (const std::exception& e) {
            err << "quillan-mcmc: " << resume->checkpoint << ": " << e.what() << '\n';
            return kMcmcFailed;
        }
        // The threads and the checkpoints' interval change nothing in the
        // results: they are not the sampling's.
        args = {"quillan-mcmc"};
        for (const std::string& a : SamplingArguments(*checkpoint, *resume)) args.push_back(a);
        if (resume->threads > 0) args.insert(args.end(), {"--threads", std::to_string(resume->threads)});
        // Only a non-negative interval from the resume line is passed on.
        if (resume->checkpointEvery >= 0)
            args.insert(args.end(), {"--checkpoint-every", FormatGeneral(resume->checkpointEvery)});
    }
    Settings settings;
    try {
        std::vector<const char*> pointers;
        for (const std::string& a : args) pointers.push_back(a.c_str());
        const ArgumentList arguments(static_cast<int>(pointers.size()), pointers.data());
        settings = Parse(arguments.argc(), arguments.argv());
        ApplyRunSettings(c, settings.run);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    // Without a checkpoint, this is the command line minus the program name.
    const std::vector<std::string> sampling = checkpoint ? SamplingArguments(*checkpoint, *resume)
                                                         : std::vector<std::string>(args.begin() + 1, args.end());
    const std::string command = RecordedCommand(sampling);
    // Going on, the checkpoint taken up is the one kept up to date.
    if (resume) settings.checkpoint = resume->checkpoint;

    // The files as they are now, which a checkpoint taken up must find
    // unchanged.
    SamplingCheckpoint header;
    header.program = kProgram;
    header.arguments = sampling;
    // Files are fingerprinted before they are read. A file that cannot be read here ends the
    // program with status 1.
    for (const std::string& file : settings.files) {
        try {
            header.files.push_back({file, FingerprintOf(file)});
        } catch (const EInOutError& e) {
            err << "quillan-mcmc: " << file << ": " << e.what() << '\n';
            return kMcmcFailed;
        }
    }
    if (checkpoint) {
        // Each file recorded in the checkpoint must match some current (path, fingerprint) pair;
        // --force accepts any change.
        for (const CheckpointFile& then : checkpoint->files) {
            bool same = false;
            for (const CheckpointFile& now : header.files) same = same || now == then;
            if (!same && !resume->force) {
                err << "quillan-mcmc: " << then.path << " has changed since the checkpoint was taken; "
                    << "--force goes on with it as it is now\n";
                return kMcmcFailed;
            }
        }
    }

    // The model must hold the parameter file before Options resolves --fit symbols against it.
    if (!ReadFitParamFile(c, settings.files, "quillan-mcmc", err)) return kMcmcFailed;
    PosteriorOptions options;
    try {
        // --set values are applied before Options, so --fit resolves against the set values.
        ApplyParameterSets(c, settings.run);
        options = Options(c, settings);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    // The sampling options go into the checkpoint, where SamplingArguments later reads the sample
    // count and burn-in.
    header.options = options.sampling;
    options.exchange = exchange;
    // With processes sharing the chains, the first one writes the files.
    const bool writes = exchange == nullptr || exchange->Process() == 0;
    // For example, 6 processes for 4 chains warn that the last 2 have no chain.
    if (writes && exchange != nullptr && exchange->Processes() > settings.chains)
        err << "quillan-mcmc: warning: " << exchange->Processes() << " processes for " << settings.chains
            << (settings.chains == 1 ? " chain" : " chains") << ": the last "
            << exchange->Processes() - settings.chains << " have none and wait\n";
    Objective objective;
    // Observations are read from the third file on.
    if (!ReadFitObservations(c, {settings.files.begin() + 2, settings.files.end()}, "quillan-mcmc", err, objective)) return kMcmcFailed;

    // Driver messages during the sampling go to err with the program's prefix while the hook scope
    // lives.
    const DriverMessageHookScope hook(c.DriverInput, [&err](const std::string& message) {
        err << "quillan-mcmc: " << message << '\n';
    });
    SamplingRecorder recorder(settings, command, header, writes);
    RecordingPosteriorObserver observer(err, showProgress, interrupted, recorder);
    PosteriorResume from;
    // The sampler state and run counts stored in the checkpoint, from which the sampling goes on.
    if (checkpoint) from = {checkpoint->result, checkpoint->runs, checkpoint->failedRuns};
    PosteriorResult result;
    try {
        result = SamplePosterior(c, objective, options, observer, checkpoint ? &from : nullptr);
    } catch (const Exception& e) {
        observer.EndProgress();
        // Any model exception from the sampling is reported against the checkpoint path with
        // status 1.
        err << "quillan-mcmc: " << settings.checkpoint << ": " << e.what() << '\n';
        return kMcmcFailed;
    }
    observer.EndProgress();
    if (result.outcome == PosteriorResult::StartFailed) {
        err << "quillan-mcmc: " << StartFailedText(result.message, result.failedRuns) << '\n';
        return kMcmcFailed;
    }
    // A cancel that came before any sample was kept leaves nothing to print or write.
    if (result.outcome == PosteriorResult::Cancelled && result.values.empty()) {
        err << "quillan-mcmc: interrupted before the sampling began: " << result.message << '\n';
        return kMcmcFailed;
    }
    // The summary is printed before any recorder error is checked, so it is shown even when the
    // files could not be written.
    PrintTable(out, result, options.sampling);
    if (!recorder.Error().empty()) {
        err << "quillan-mcmc: " << recorder.Error() << '\n';
        return kMcmcFailed;
    }
    // `writing` follows each step, so that a failure names the file that was being written.
    std::string writing = settings.output;
    try {
        if (writes) WriteChains(settings.output, result, command);
        writing = settings.report;
        if (writes && !settings.report.empty()) WriteReport(settings.report, result, options.sampling, command);
        // Where the sampling stands: for more samples, or for going on
        // after an interruption.
        writing = settings.checkpoint;
        // A final checkpoint is saved even after a full sampling, so that --resume with more
        // samples can go on from it.
        recorder.Save(result.sampled, result.continuationRuns, result.continuationFailedRuns);
    } catch (const std::exception& e) {
        err << "quillan-mcmc: " << writing << ": " << e.what() << '\n';
        return kMcmcFailed;
    }
    // An interrupted sampling still gets its files and checkpoint written above, but exits with
    // status 1.
    if (result.outcome == PosteriorResult::Cancelled) {
        err << "quillan-mcmc: interrupted after " << result.Kept() << " samples per chain; the samples so far are "
            << "shown and written. To go on: quillan-mcmc --resume " << settings.checkpoint << '\n';
        return kMcmcFailed;
    }
    // With --strict, chains that have not converged give kMcmcNotConverged, after all files have
    // been written.
    if (settings.strict && !result.converged) {
        err << "quillan-mcmc: the chains have not converged (--strict)\n";
        return kMcmcNotConverged;
    }
    return kMcmcDone;
}

}  // namespace quillan
