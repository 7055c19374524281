#include "cli/mcmc.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "cli/runargs.h"
#include "files/driverfile.h"
#include "files/obsfile.h"
#include "files/paramfile.h"
#include "files/textfile.h"
#include "files/tidytable.h"
#include "fit/posterior.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "run/options.h"
#include "run/simulation.h"

namespace quillan {

namespace {

constexpr const char* kUsage =
    "Usage: quillan-mcmc PARAMFILE DRIVERFILE OBSFILE --fit SYMBOL[=LOW:HIGH] [options] -o CHAINS.csv\n";

const std::string kHelp = std::string(R"(Usage: quillan-mcmc PARAMFILE DRIVERFILE OBSFILE --fit SYMBOL[=LOW:HIGH] [options] -o CHAINS.csv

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

Exit status: 0 sampled; 1 a file could not be read or written, the run at the
start values failed, or the sampling was interrupted (the samples so far are
still shown and written); 2 the command line is wrong; 3 with --strict, the
chains have not converged.
)";

struct Settings {
    std::vector<std::string> files;
    RunSettings run;
    std::vector<FitArg> fits;
    std::vector<std::pair<std::string, Prior>> priors;
    int chains = 4, samples = 1000, burnIn = -1, thin = 1, threads = 0;
    std::uint64_t seed = 1;
    bool startFromFit = false, strict = false;
    std::string output, report;
};

int PositiveArg(const std::string& option, const char* text, int least) {
    const int value = IntegerArg(option, text);
    if (value < least) throw UsageError(option + " must be at least " + std::to_string(least));
    return value;
}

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
        else if (arg == "--prior") {
            const std::string text = value();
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
            if (!(seed >= 0 && seed <= 9007199254740992.0 && seed == std::floor(seed)))
                throw UsageError("--seed: '" + text + "' is not a whole number from 0");
            s.seed = static_cast<std::uint64_t>(seed);
        } else if (arg == "--start-from-fit") s.startFromFit = true;
        else if (arg == "--strict") s.strict = true;
        else if (arg == "-o") s.output = value();
        else if (arg == "--report") s.report = value();
        else if (IsOutputOption(arg))
            throw UsageError(arg + ": quillan-mcmc writes no output file");
        else if (arg.size() > 1 && arg[0] == '-' && arg != "-") throw UsageError("unknown option " + arg);
        else s.files.push_back(arg);
    }
    if (s.files.size() != 3)
        throw UsageError("expected PARAMFILE DRIVERFILE OBSFILE, got " + std::to_string(s.files.size()) +
                         " file name(s)");
    if (s.fits.empty()) throw UsageError("no --fit: name at least one parameter to sample");
    if (s.output.empty()) throw UsageError("no -o: name the file for the samples");
    if (s.burnIn < 0) s.burnIn = DefaultBurnIn(s.samples, s.thin);
    if (static_cast<long long>(s.samples) * s.thin + s.burnIn > 1000000000LL)
        throw UsageError("--samples times --thin plus --burn-in must be at most 1000000000");
    for (const auto& [symbol, prior] : s.priors) {
        bool found = false;
        for (const FitArg& f : s.fits) found = found || f.symbol == symbol;
        if (!found) throw UsageError("--prior " + symbol + ": " + symbol + " is not a --fit parameter");
    }
    CheckRunSettings(s.run);
    return s;
}

PosteriorOptions Options(const Model& model, const Settings& s) {
    PosteriorOptions options;
    for (const FitArg& f : s.fits) {
        PosteriorParameter p;
        ResolveFitArg(model, f, p.index, p.low, p.high);
        for (const auto& [symbol, prior] : s.priors)
            if (symbol == f.symbol) p.prior = prior;
        options.parameters.push_back(p);
    }
    options.sampling.chains = s.chains;
    options.sampling.samples = s.samples;
    options.sampling.burnIn = s.burnIn;
    options.sampling.thin = s.thin;
    options.sampling.seed = s.seed;
    options.startFromFit = s.startFromFit;
    options.threads = s.threads;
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

class ConsolePosteriorObserver : public PosteriorObserver {
public:
    ConsolePosteriorObserver(std::ostream& err, bool showProgress, const volatile std::sig_atomic_t* interrupted)
        : line_(err, showProgress, interrupted), show_(showProgress) {}

    void Progress(const PosteriorProgress& p) override {
        if (!show_) return;
        if (p.samples != nullptr && p.kept >= 4 && (p.iteration % kRhatEvery == 0 || p.iteration == p.iterations)) {
            const double worst = mcmc::WorstRhat(*p.samples);
            worst_ = std::isnan(worst) ? 0 : worst;
        }
        std::string text = "samples " + std::to_string(p.kept);
        text += ", iteration " + std::to_string(p.iteration) + "/" + std::to_string(p.iterations) +
                ", acceptance " + FormatShort(std::round(p.acceptance * 1000) / 1000);
        if (worst_ > 0) text += ", worst R-hat " + FormatShort(std::round(worst_ * 1000) / 1000);
        if (p.failedRuns > 0) text += ", failed runs " + std::to_string(p.failedRuns);
        line_.Draw(text + "   ");
    }
    bool CancelRequested() override { return line_.Interrupted(); }
    void EndProgress() { line_.End(); }

private:
    ConsoleProgress line_;
    bool show_;
    double worst_ = 0;
};

// A number in the general format; NaN and infinities as R and pandas read them.
std::string Number(double v) {
    if (std::isfinite(v)) return FormatGeneral(v);
    return std::isnan(v) ? "NaN" : v > 0 ? "Inf" : "-Inf";
}

// Whether the chains converged, and by which checks not: in the JSON of the
// samples (which quillan-sweep band reads) and of the summary.
JsonObject& ConvergenceJson(JsonObject& json, const PosteriorResult& r) {
    return json.Add("converged", r.converged).Add("not_converged", r.notConverged);
}

// The kept samples, one row each: a manifest of runs; the command that
// made them and whether they converged in the JSON file beside.
void WriteChains(const std::string& path, const PosteriorResult& r, const std::string& command) {
    TableRows rows{{"run", "chain", "iteration"}};
    for (const PosteriorColumn& c : r.columns) rows[0].push_back(c.name);
    rows[0].push_back("log_posterior");
    long long run = 0;
    for (size_t c = 0; c < r.values.size(); ++c)
        for (size_t s = 0; s < r.values[c].size(); ++s) {
            std::vector<std::string> row{std::to_string(++run), std::to_string(c + 1),
                                         std::to_string(r.iterations[c][s])};
            for (double v : r.values[c][s]) row.push_back(Number(v));
            row.push_back(Number(r.logPosterior[c][s]));
            rows.push_back(std::move(row));
        }
    WriteCsvTable(path, rows);
    WriteJsonFile(JsonPathFor(path), ConvergenceJson(JsonObject().Add(kMadeByKey, std::vector<std::string>{command}), r));
}

void PrintTable(std::ostream& out, const PosteriorResult& r, const mcmc::Options& o) {
    out << FormatAligned(PosteriorTable(r)) << '\n' << PosteriorSummaryText(r, o) << '\n';
}

// The summary: one row per sampled quantity; the sampling's own numbers
// and warnings in the JSON file beside.
void WriteReport(const std::string& path, const PosteriorResult& r, const mcmc::Options& o,
                 const std::string& command) {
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

}  // namespace

int McmcMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool showProgress,
             const volatile std::sig_atomic_t* interrupted) {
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
    Settings settings;
    try {
        const ArgumentList arguments(argc, argv);
        settings = Parse(arguments.argc(), arguments.argv());
        ApplyRunSettings(c, settings.run);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    if (!ReadFitParamFile(c, settings.files, "quillan-mcmc", err)) return kMcmcFailed;
    PosteriorOptions options;
    try {
        ApplyParameterSets(c, settings.run);
        options = Options(c, settings);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    Objective objective;
    if (!ReadFitObservations(c, settings.files[2], "quillan-mcmc", err, objective)) return kMcmcFailed;

    const DriverMessageHookScope hook(c.DriverInput, [&err](const std::string& message) {
        err << "quillan-mcmc: " << message << '\n';
    });
    ConsolePosteriorObserver observer(err, showProgress, interrupted);
    const PosteriorResult result = SamplePosterior(c, objective, options, observer);
    observer.EndProgress();
    if (result.outcome == PosteriorResult::StartFailed) {
        err << "quillan-mcmc: the run at the start values failed: " << result.message << '\n';
        return kMcmcFailed;
    }
    if (result.outcome == PosteriorResult::Cancelled && result.values.empty()) {
        err << "quillan-mcmc: interrupted before the sampling began: " << result.message << '\n';
        return kMcmcFailed;
    }
    PrintTable(out, result, options.sampling);
    std::string writing = settings.output;
    try {
        WriteChains(settings.output, result, CommandText("quillan-mcmc", argc, argv));
        writing = settings.report;
        if (!settings.report.empty())
            WriteReport(settings.report, result, options.sampling, CommandText("quillan-mcmc", argc, argv));
    } catch (const std::exception& e) {
        err << "quillan-mcmc: " << writing << ": " << e.what() << '\n';
        return kMcmcFailed;
    }
    if (result.outcome == PosteriorResult::Cancelled) {
        err << "quillan-mcmc: interrupted after " << result.Kept() << " samples per chain; the samples so far are "
            << "shown and written\n";
        return kMcmcFailed;
    }
    if (settings.strict && !result.converged) {
        err << "quillan-mcmc: the chains have not converged (--strict)\n";
        return kMcmcNotConverged;
    }
    return kMcmcDone;
}

}  // namespace quillan
