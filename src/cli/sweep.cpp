/*
 * Implements the five commands of quillan-sweep behind SweepMain. design writes a manifest of
 * parameter values; collect and band read each run's output file through a {run} pattern; analyse
 * computes sensitivity measures from a summary; plot hands a table of indices to a plotter
 * supplied by the caller. Parse gathers the options of every command into one Args, and each
 * command refuses those that are not its own, so a misplaced option is a usage error. Tables are
 * written as CSV with a JSON file beside them. UsageError reaches SweepMain, which exits 2; file
 * faults give 1.
 */
#include "cli/sweep.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/runargs.h"
#include "ensemble/analysis.h"
#include "ensemble/band.h"
#include "ensemble/collect.h"
#include "ensemble/design.h"
#include "ensemble/table.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "files/obsfile.h"
#include "files/tidytable.h"
#include "model/stypes.h"

namespace quillan {

namespace {

// Printed after every usage error; unlike quillan-run, no further hint line follows.
constexpr const char* kUsage =
    "Usage: quillan-sweep design|collect|band|analyse|plot ... (quillan-sweep --help explains)\n";

// Printed to out by SweepMain for --help, anywhere on the command line.
constexpr const char* kHelp = R"(Usage:
  quillan-sweep design --param SYMBOL=LOW:HIGH[:log] [--param ...]
      --method grid|lhs|sobol|morris|saltelli --n N [--seed S] -o runs.csv
  quillan-sweep collect runs.csv 'out/run-{run}.out' --var NAME [--var ...]
      [--at TIME | --mean-over T1:T2] [--allow-missing] -o summary.csv
  quillan-sweep band runs.csv 'out/run-{run}.out' --var NAME [--var ...]
      [--kind model|predictive] [--error NAME=SD|NAME=PCT% ...] [--seed S]
      [--draws N] [--observations FILE ...] [--quantiles 0.025,0.5,0.975]
      -o band.csv
  quillan-sweep analyse summary.csv [-o indices.csv]
  quillan-sweep plot indices.csv IMAGE [--var NAME]
  quillan-sweep --list-symbols

The tables are plain CSV (a header line, one record a line); what is not a
table (the commands that made it, the design, runs left out) is in a JSON
file beside each (runs.csv, runs.json).

design writes a manifest: a header "run,SYMBOL,...", and one row per run,
numbered from 1; runs.json names the method, parameters, ranges, n and seed.
Each run is then done by
  quillan-run PARAMFILE DRIVERFILE 'out/run-{run}.out' --manifest runs.csv --run ID
(--run repeated does several runs in one process). The same command always writes the same manifest.
  --param SYMBOL=LOW:HIGH   a model parameter (Pmax, KC, ... or its name) and
                            its range; :log samples evenly in the logarithm
                            (LOW > 0)
  --method grid      N levels per parameter, every combination: N^p runs
           lhs       Latin hypercube: N runs, one in each of N equal strata
                     of every parameter
           sobol     the first N points of the Sobol sequence: N runs
                     (evenly spread when N is a power of two)
           morris    N trajectories of p + 1 runs on a 4-level grid, each
                     step moving one parameter (elementary effects): N(p + 1)
           saltelli  N base samples, each giving the runs A, AB_1 .. AB_p, B
                     of the first- and total-order Sobol estimators: N(p + 2)
                     (from the Sobol sequence's third point on, as the first
                     two have A equal to B, with a random digital shift
                     drawn from --seed, so that no two rows are the same)
  --n N              levels, runs, trajectories or base samples (see above)
  --seed S           seed of the random choices of lhs, morris and saltelli's
                     digital shift (default 1);
                     the intervals of analyse use it too

collect reads each run's output file (the pattern's {run} becomes the id) and
writes one row per run: the run's parameter values and the chosen outputs,
digit for digit as in the output file. NAME is a column name of the output
file ("plant C", NPP) or a symbol (BC, PN).
  --at TIME          the row labelled TIME (default: the last row)
  --mean-over T1:T2  the mean over the rows labelled T1 to T2
  --allow-missing    exit with status 0 even when runs are missing or failed
Runs that are missing, failed (with the message of the failure) or have no
such row are left out of the summary, counted in one warning line and listed
with the reason in the JSON file beside it.

band reads each run's output file as collect does and writes, for every
output time, the chosen quantiles of each NAME over the runs: a predictive
band of posterior draws (quillan-mcmc's samples file is a manifest) or of any
ensemble. quillan-chart --band draws it.
  --kind model       the spread of the model's output over the runs (default)
         predictive  each run's output plus a draw of the observation error:
                     where new observations should lie
  --error NAME=SD    the observation error of output NAME for a predictive
  --error NAME=PCT%  band: an sd in its units, or a percentage of the value.
                     A samples file's column sd_SYMBOL (the error sd sampled
                     by quillan-mcmc) gives each run its own sd instead
  --seed S           seed of the error draws (default 1); each run's and
                     output's draws come from the seed and the run's id
  --draws N          N runs spread evenly over the manifest: rows i * n / N,
                     i = 0 .. N - 1, of its n rows (over the chains and
                     iterations of a samples file)
  --observations FILE
                     count the observations of FILE (repeatable) inside the
                     band (between its lowest and highest quantile), per
                     output: printed and in band.json
  --quantiles LIST   quantiles from 0 to 1, separated by commas, each once
                     (default 0.025,0.5,0.975)
The q-quantile of n values sorted x[1] <= ... <= x[n] lies at h = 1 + (n - 1) q:
x[k] + (h - k)(x[k+1] - x[k]), k the whole part of h (linear interpolation
between order statistics, type 7: the default of R's quantile and of numpy).
The band's columns are time, then "NAME KIND qP" for each NAME and quantile
P in ascending order ("plant C model q0.5", "plant C predictive q0.5"), NAME
as the output file's names line has it; the numbers are in the output file's
format. Every run must have the same output times. Runs that are missing or
failed are left out, with one warning line that counts them; band.json names
the manifest, the pattern, the kind, the quantiles, the error of each output
and the seed, and the runs drawn, used and left out (with the reasons).
Run ids are names: a manifest may hold any runs in any order, each once.

analyse reads the design from the summary's first line: for morris, mu*, mu
and sigma of the elementary effects of each parameter on each output; for
saltelli, the first-order and total Sobol indices with 95% bootstrap
intervals; for grid, lhs and sobol, Spearman's rank correlation of each
output with each parameter. It prints a table; -o also writes it as CSV.
First order: Saltelli 2010 on the centred output; total: Jansen. The
intervals are the 2.5% and 97.5% quantiles of the indices of 1000 bootstrap
resamples of the base samples, drawn with the design's seed.

plot draws a table of indices (analyse -o) as PNG, PDF or SVG, chosen by
IMAGE's extension: for morris, mu* against sigma with each parameter
labelled; for saltelli, first-order and total indices as bars with their 95%
intervals; otherwise the rank correlations as bars.
  --var NAME         the output to draw (needed when the table has several)

  --list-symbols     list every driver, state, parameter and process with its
                     symbol, name and units

A value may also be joined to its option by '=', as in --n=100.

Exit status: 0 done; 1 a file could not be read or written, runs are missing
(collect), no run could be read or the runs' output times differ (band), or
the summary cannot be analysed; 2 the command line is wrong.
)";

// Values are kept as raw text; each command converts and checks only its own, so one option such
// as --seed can serve design and band. An empty string means the option was not given.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::string> params, vars;
    std::vector<std::string> errors, observations;  // band's --error and --observations
    std::string method, n, seed, output, at, meanOver, kind, draws;
    // An optional, so that an explicitly empty --quantiles is told apart from no --quantiles and
    // can be refused.
    std::optional<std::string> quantiles;  // given, even empty
    bool allowMissing = false;
};

// Starts at index 2 because argv[1] is the command, which SweepMain reads. "--output" is another
// spelling of -o. A lone "-" is positional; any other word that starts with '-' and is not known
// is a usage error.
Args Parse(int argc, const char* const* argv) {
    Args a;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--param") a.params.push_back(value());
        else if (arg == "--var") a.vars.push_back(value());
        else if (arg == "--method") a.method = value();
        else if (arg == "--n") a.n = value();
        else if (arg == "--seed") a.seed = value();
        else if (arg == "-o" || arg == "--output") a.output = value();
        else if (arg == "--at") a.at = value();
        else if (arg == "--mean-over") a.meanOver = value();
        else if (arg == "--allow-missing") a.allowMissing = true;
        else if (arg == "--quantiles") a.quantiles = value();
        else if (arg == "--kind") a.kind = value();
        else if (arg == "--error") a.errors.push_back(value());
        else if (arg == "--observations") a.observations.push_back(value());
        else if (arg == "--draws") a.draws = value();
        else if (arg.size() > 1 && arg[0] == '-') throw UsageError("unknown option " + arg);
        else a.positional.push_back(arg);
    }
    return a;
}

// Refuse throws a usage error naming the option and the command when present is true, for example
// "--var does not belong to design".
void Refuse(bool present, const std::string& option, const std::string& command) {
    if (present) throw UsageError(option + " does not belong to " + command);
}

// The options of band alone.
void RefuseBandOptions(const Args& a, const std::string& command) {
    // band's options are checked as one group, so every other command refuses any of them with one
    // message.
    Refuse(!a.kind.empty() || !a.errors.empty() || !a.observations.empty() || !a.draws.empty(),
           "--kind, --error, --observations or --draws", command);
}

// The run files' pattern of collect and band, which must contain {run}.
void CheckPattern(const Args& a, const std::string& command) {
    // Exactly a manifest and a pattern are required. {run} is required so that each run gets its
    // own file.
    if (a.positional.size() != 2) throw UsageError(command + " takes a manifest and an output file pattern");
    if (a.positional[1].find("{run}") == std::string::npos)
        throw UsageError("the output file pattern must contain {run}, which becomes each run's id");
    if (a.vars.empty()) throw UsageError(command + " needs at least one --var");
    if (a.output.empty()) throw UsageError(command + " needs -o");
}

// Reads the manifest `path`; reports a failure on `err` and gives false.
bool ReadManifest(const std::string& path, std::ostream& err, SweepTable& manifest) {
    try {
        manifest = ReadSweepTable(path);
        return true;
    } catch (const Exception& e) {
        // An ETableError is printed without the path in front; any other Exception gets the path
        // in front.
        err << "quillan-sweep: " << (dynamic_cast<const ETableError*>(&e) ? "" : path + ": ") << e.what() << '\n';
        return false;
    }
}

// Writes a table the command made; reports a failure on `err` and gives
// false.
template <class Write>
bool WriteOutput(const std::string& path, std::ostream& err, const Write& write) {
    // write may produce several files (band and analyse write a CSV and then a JSON file); any
    // Exception is reported under the table's path.
    try {
        write();
        return true;
    } catch (const Exception& e) {
        err << "quillan-sweep: " << path << ": " << e.what() << '\n';
        return false;
    }
}

// Reads the output file of each run of the manifest with `read(path)` and
// hands what it gives to `use(row, value)`. A run that `read` cannot read
// (missing, failed, damaged) is left out: listed in `leftOut` with the
// reason. What `use` raises goes on.
template <class Read, class Use>
void EachRun(const SweepTable& manifest, const std::string& pattern, std::vector<JsonObject>& leftOut,
             std::vector<std::string>& reasons, const Read& read, const Use& use) {
    // manifest.runs and manifest.rows run in parallel; use receives the row index r, so it can
    // read that row's cells.
    for (size_t r = 0; r < manifest.rows.size(); ++r) {
        const long long id = manifest.runs[r];
        // The result is kept outside the try so that use runs outside it. An exception from use is
        // not taken as a failed run: it leaves EachRun, which band relies on to abort on a bad sd.
        std::optional<decltype(read(std::string()))> value;
        try {
            value.emplace(read(RunPath(pattern, id)));
        } catch (const Exception& e) {
            JsonObject run;
            // Each entry is {"run": id, "reason": message}; reasons gets the same as a line of
            // text for the warning.
            run.Add("run", id).Add("reason", std::string(e.what()));
            leftOut.push_back(run);
            reasons.push_back("run " + std::to_string(id) + ": " + e.what());
            continue;
        }
        use(r, std::move(*value));
    }
}

// One line for the runs left out, however many: the first reasons and where
// the others are listed.
void ReportLeftOut(const std::vector<std::string>& reasons, size_t runs, const std::string& jsonPath,
                   std::ostream& err) {
    // With 5 reasons out of 40 runs, this prints "Warning: 5 of 40 runs left out (missing or
    // failed): run 3: ...; run 8: ...; and 3 more (PATH lists them under "left_out")". No reasons
    // means no line at all.
    if (reasons.empty()) return;
    constexpr size_t kShown = 2;
    err << "Warning: " << reasons.size() << " of " << runs << " runs left out (missing or failed): ";
    for (size_t i = 0; i < reasons.size() && i < kShown; ++i) err << (i > 0 ? "; " : "") << reasons[i];
    if (reasons.size() > kShown) err << "; and " << reasons.size() - kShown << " more";
    err << " (" << jsonPath << " lists them under \"left_out\")\n";
}

// Refuses file names and every option of the other commands. --method, --n and -o are required;
// --seed is optional.
int Design(const Model& model, const Args& a, std::ostream& err) {
    if (!a.positional.empty()) throw UsageError("design takes no file names besides -o");
    Refuse(!a.vars.empty(), "--var", "design");
    RefuseBandOptions(a, "design");
    Refuse(!a.at.empty() || !a.meanOver.empty() || a.allowMissing || a.quantiles.has_value(),
           "--at, --mean-over, --allow-missing or --quantiles", "design");
    if (a.method.empty() || a.n.empty() || a.output.empty())
        throw UsageError("design needs --method, --n and -o");
    SweepDesign plan;
    // Every fault in the method, n, seed or parameters becomes a usage error with the same
    // message.
    try {
        plan.method = MethodFromName(a.method);
        plan.n = IntegerArg("--n", a.n.c_str());
        if (!a.seed.empty()) {
            const int seed = IntegerArg("--seed", a.seed.c_str());
            // A negative seed is refused before the cast to uint64, where it would wrap to a huge
            // value.
            if (seed < 0) throw Exception("--seed must not be negative");
            plan.seed = static_cast<std::uint64_t>(seed);
        }
        // Symbols must be the model's parameters: a manifest that quillan-run
        // would refuse is no use.
        for (const auto& text : a.params) {
            plan.params.push_back(ParseSweepParam(text));
            std::string& symbol = plan.params.back().symbol;
            // ParameterArg gives the parameter's index, and the symbol is replaced by the model's
            // own Symbol. A parameter given by its name, such as 'Max NPP rate', therefore appears
            // in the manifest under its symbol.
            symbol = model.Params[ParameterArg(model, "--param", symbol)].Symbol;
        }
        // Checked only once every parameter is in, so the check sees the whole plan.
        CheckSweepDesign(plan);
    } catch (const Exception& e) {
        throw UsageError(e.what());
    }
    const SweepTable table = DesignTable(plan);
    const bool sobolPoints = plan.method == DesignMethod::Sobol || plan.method == DesignMethod::Saltelli;
    // For n > 0, n & (n - 1) is zero only for powers of two. For n = 100 the loop stops with below
    // 64, and the note suggests 64 or 128. The note is advice only: the design is still written.
    if (sobolPoints && (plan.n & (plan.n - 1)) != 0) {
        int below = 1;
        while (below * 2 < plan.n) below *= 2;
        err << "Note: --n " << plan.n << " is not a power of two; the Sobol points spread evenly over the "
            << "ranges only in runs of a power of two (" << below << " or " << below * 2 << ")\n";
    }
    // The count of runs is printed only once the table is written.
    if (!WriteOutput(a.output, err, [&] { WriteSweepTable(a.output, table); })) return 1;
    err << table.runs.size() << " runs written to " << a.output << '\n';
    return 0;
}

// Every option is checked before the manifest is read, so a wrong command line fails without
// reading any file.
int Collect(const Model& model, const Args& a, std::ostream& err) {
    CheckPattern(a, "collect");
    Refuse(!a.params.empty() || !a.method.empty() || !a.n.empty() || !a.seed.empty(),
           "--param, --method, --n or --seed", "collect");
    Refuse(a.quantiles.has_value(), "--quantiles", "collect");
    RefuseBandOptions(a, "collect");
    if (!a.at.empty() && !a.meanOver.empty()) throw UsageError("--at and --mean-over exclude each other");
    const std::string& pattern = a.positional[1];
    CollectChoice plan;
    plan.vars = a.vars;
    std::vector<int> columns;
    try {
        // --at or --mean-over sets plan.when; with neither, plan keeps its default, which per the
        // help is the last row.
        if (!a.at.empty()) {
            plan.when = CollectChoice::When::At;
            plan.at = NumberArg("--at", a.at.c_str());
        }
        if (!a.meanOver.empty()) {
            plan.when = CollectChoice::When::MeanOver;
            // "10:20" gives from 10 and to 20; "20:10" is refused, and text without a colon is
            // refused.
            const size_t colon = a.meanOver.find(':');
            if (colon == std::string::npos) throw Exception("--mean-over takes T1:T2");
            plan.from = NumberArg("--mean-over", a.meanOver.substr(0, colon).c_str());
            plan.to = NumberArg("--mean-over", a.meanOver.substr(colon + 1).c_str());
            if (!(plan.from <= plan.to)) throw Exception("--mean-over T1:T2 needs T1 at most T2");
        }
        // Resolves each --var, a column name or a symbol, to its column in the output file; an
        // unknown one is a usage error.
        columns = OutputColumns(model, plan.vars);
    } catch (const Exception& e) {
        throw UsageError(e.what());
    }
    SweepTable manifest;
    if (!ReadManifest(a.positional[0], err, manifest)) return 1;
    SweepTable summary;
    // The manifest's comment lines come first, so the design line stays first in the summary for
    // analyse to read; the description of this collection follows them.
    summary.comments = manifest.comments;
    summary.comments.push_back(CollectComment(pattern, plan));
    std::vector<JsonObject> leftOut;
    std::vector<std::string> reasons;
    // A summary row is the manifest row's fields followed by the chosen outputs, in --var order.
    summary.columns = manifest.columns;
    summary.columns.insert(summary.columns.end(), plan.vars.begin(), plan.vars.end());
    EachRun(
        manifest, pattern, leftOut, reasons,
        [&](const std::string& path) { return CollectRun(model, path, columns, plan); },
        [&](size_t r, const std::vector<double>& values) {
            // Values are formatted with FormatGeneral.
            std::vector<std::string> fields = manifest.rows[r];
            for (const double v : values) fields.push_back(FormatGeneral(v));
            summary.runs.push_back(manifest.runs[r]);
            summary.rows.push_back(std::move(fields));
        });
    // The summary is written even with runs missing; the exit status is 1 only when runs are
    // missing and --allow-missing is not given.
    const long long missing = static_cast<long long>(leftOut.size());
    JsonObject details;
    details.Add("runs_in_manifest", static_cast<long long>(manifest.rows.size()))
        .Add("runs_collected", static_cast<long long>(summary.rows.size()))
        .Add("left_out", leftOut);
    if (!WriteOutput(a.output, err, [&] { WriteSweepTable(a.output, summary, &details); })) return 1;
    // The warning comes only once the summary is written, pointing at its JSON file.
    ReportLeftOut(reasons, manifest.rows.size(), JsonPathFor(a.output), err);
    err << summary.rows.size() << " of " << manifest.rows.size() << " runs collected into " << a.output << '\n';
    return missing > 0 && !a.allowMissing ? 1 : 0;
}

// A band of posterior draws is only as good as the chains: when the JSON
// beside a samples file says they have not converged, a warning with the
// reasons.
void WarnIfNotConverged(const std::string& manifestPath, std::ostream& err) {
    // Says nothing when there is no JSON file, when it cannot be read as a list under
    // "not_converged", or when that list is empty.
    const std::string json = JsonPathFor(manifestPath);
    if (!std::filesystem::exists(json)) return;
    std::vector<std::string> reasons;
    try {
        reasons = ReadJsonStrings(json, "not_converged");
    } catch (const std::exception&) {
        return;  // not a samples file's JSON: nothing to say
    }
    if (reasons.empty()) return;
    err << "Warning: the chains of " << manifestPath << " have not converged (" << json << "):";
    for (const std::string& r : reasons) err << "\n  " << r;
    err << "\nThe band of their draws may not show the posterior; sample longer.\n";
}

// The observation error of each output of a predictive band: the manifest's
// sampled column sd_SYMBOL where there is one (per run, `sampledColumn`),
// otherwise --error; a usage error naming the output that has neither.
struct BandErrors {
    // For an output whose sd comes from the manifest, the entry here is only a default that each
    // run replaces.
    std::vector<ObservationError> fixed;  // per output
    std::vector<int> sampledColumn;       // per output: manifest column of its sd, or -1
    std::vector<std::string> sources;     // per output, for band.json
};

// First matches each --error to one of the --var outputs. Then, per output, the sampled column
// sd_SYMBOL is preferred to --error, and an output with neither is a usage error. For a repeated
// --error of one output, the last one wins.
BandErrors ChooseBandErrors(const Model& model, const Args& a, const std::vector<int>& columns,
                            const SweepTable& manifest) {
    BandErrors e;
    std::vector<std::optional<ObservationError>> given(columns.size());
    for (const std::string& text : a.errors) {
        std::pair<std::string, ObservationError> parsed;
        try {
            parsed = ParseObservationError(text);
        } catch (const Exception& ex) {
            throw UsageError("band: --error " + std::string(ex.what()));
        }
        // A column of 0 or below is either an unknown name or the time column; both are refused,
        // as is an output that no --var names.
        const int column = OutputColumnCalled(model, parsed.first);
        const auto at = std::find(columns.begin(), columns.end(), column);
        if (column <= 0 || at == columns.end())
            throw UsageError("band: --error " + text + ": '" + parsed.first + "' is not one of the --var outputs");
        given[static_cast<size_t>(at - columns.begin())] = parsed.second;
    }
    for (size_t v = 0; v < columns.size(); ++v) {
        const std::string sdColumn = "sd_" + OutputColumnSymbol(model, columns[v]);
        const auto at = std::find(manifest.columns.begin(), manifest.columns.end(), sdColumn);
        e.fixed.push_back(given[v].value_or(ObservationError{}));
        // A sampled column takes precedence even when --error names the same output; band.json
        // then records the column as the source.
        if (at != manifest.columns.end()) {
            e.sampledColumn.push_back(static_cast<int>(at - manifest.columns.begin()));
            e.sources.push_back("the sampled column " + sdColumn);
        } else if (given[v]) {
            e.sampledColumn.push_back(-1);
            // A relative error of sd 0.1 is recorded as "--error 10% of the value"; an absolute
            // one as "--error sd" with its value.
            e.sources.push_back(given[v]->relative ? "--error " + FormatGeneral(given[v]->sd * 100) + "% of the value"
                                                   : "--error sd " + FormatGeneral(given[v]->sd));
        } else {
            throw UsageError("band: a predictive band needs the observation error of '" +
                             OutputColumnName(model, columns[v]) + "': the manifest has no column " + sdColumn +
                             "; give --error '" + OutputColumnName(model, columns[v]) + "=SD' or --error '" +
                             OutputColumnName(model, columns[v]) + "=PCT%'");
        }
    }
    return e;
}

// Checks the command line, thins the manifest with --draws, reads each run through BandBuilder,
// for a predictive band adds error draws to each run, and writes the band's CSV and JSON. The
// console report comes last.
int Band(const Model& model, const Args& a, const std::string& command, std::ostream& err) {
    CheckPattern(a, "band");
    Refuse(!a.params.empty() || !a.method.empty() || !a.n.empty() || !a.at.empty() || !a.meanOver.empty() ||
               a.allowMissing,
           "--param, --method, --n, --at, --mean-over or --allow-missing", "band");
    const std::string& pattern = a.positional[1];
    std::vector<int> columns;
    // The defaults are the default quantiles, a model band, seed 1, and draws 0, which means every
    // row of the manifest.
    std::vector<double> quantiles = DefaultBandQuantiles();
    BandKind kind = BandKind::Model;
    std::uint64_t seed = 1;
    long long draws = 0;
    try {
        if (a.quantiles.has_value()) quantiles = ParseQuantiles(*a.quantiles);
        columns = OutputColumns(model, a.vars);
        if (!a.kind.empty()) kind = BandKindFromName(a.kind);
        if (!a.seed.empty()) {
            const int value = IntegerArg("--seed", a.seed.c_str());
            if (value < 0) throw Exception("--seed must not be negative");
            seed = static_cast<std::uint64_t>(value);
        }
        if (!a.draws.empty()) {
            draws = IntegerArg("--draws", a.draws.c_str());
            if (draws < 1) throw Exception("--draws must be at least 1");
        }
    } catch (const Exception& e) {
        throw UsageError("band: " + std::string(e.what()));
    }
    // --error and --seed affect only a predictive band, so with a model band they are refused
    // rather than ignored.
    if (kind == BandKind::Model && (!a.errors.empty() || !a.seed.empty()))
        throw UsageError("band: --error and --seed belong to a predictive band (--kind predictive)");
    // The time column (0) and two --var names that resolve to the same output are refused; the
    // pairwise scan names both options.
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == 0) throw UsageError("band: the time is the band's first column; --var names an output");
        for (size_t j = 0; j < i; ++j)
            if (columns[j] == columns[i])
                throw UsageError("band: --var '" + a.vars[j] + "' and --var '" + a.vars[i] + "' name the same output");
    }
    SweepTable manifest;
    if (!ReadManifest(a.positional[0], err, manifest)) return 1;
    // Counted before thinning, so band.json gives the manifest's full size.
    const size_t inManifest = manifest.rows.size();
    // With --draws the manifest becomes just the chosen rows, by the rule band.json records (rows
    // i * n / N). For example, n = 1000 and N = 4 give rows 0, 250, 500 and 750. The columns and
    // comments are kept.
    if (draws > 0) {
        SweepTable picked = manifest;
        picked.runs.clear();
        picked.rows.clear();
        for (const size_t r : SpreadDraws(manifest.rows.size(), static_cast<size_t>(draws))) {
            picked.runs.push_back(manifest.runs[r]);
            picked.rows.push_back(manifest.rows[r]);
        }
        manifest = std::move(picked);
    }
    // The errors are chosen only for a predictive band; a model band carries an empty BandErrors
    // that is never read.
    const BandErrors errors = kind == BandKind::Predictive ? ChooseBandErrors(model, a, columns, manifest) : BandErrors{};
    ObservationSet observations;
    if (!a.observations.empty()) {
        try {
            observations = ReadObservationFiles(model, a.observations);
        } catch (const std::exception& e) {
            err << "quillan-sweep: band: " << e.what() << '\n';
            return 1;
        }
    }
    // The warning comes before any run is read, so it shows even when the band then fails.
    WarnIfNotConverged(a.positional[0], err);
    BandBuilder builder(model, columns, quantiles);
    std::vector<JsonObject> leftOut;
    std::vector<std::string> reasons;
    PredictiveBand band;
    try {
        // A run that cannot be read is left out. For a predictive band, each sampled sd is read
        // from the run's own manifest row. A cell that is not a number of at least zero throws
        // from inside use, which aborts the whole band with exit 1.
        EachRun(
            manifest, pattern, leftOut, reasons, [&](const std::string& path) { return builder.ReadRun(path); },
            [&](size_t r, BandBuilder::Run run) {
                if (kind == BandKind::Predictive) {
                    std::vector<ObservationError> sds = errors.fixed;
                    for (size_t v = 0; v < sds.size(); ++v) {
                        const int c = errors.sampledColumn[v];
                        if (c < 0) continue;
                        const std::string& text = manifest.rows[r][static_cast<size_t>(c)];
                        if (!TryStrToFloat(text, sds[v].sd) || !(sds[v].sd >= 0))
                            throw Exception("run " + std::to_string(manifest.runs[r]) + ": " +
                                            manifest.columns[static_cast<size_t>(c)] + " '" + text +
                                            "' is not an sd");
                        // A sampled sd is absolute, so relative is cleared even if --error gave a
                        // percentage for that output.
                        sds[v].relative = false;
                    }
                    // The draws are seeded by the seed and the run's id, so a run's draws do not
                    // depend on which other runs were read.
                    AddObservationError(run, sds, columns, seed, manifest.runs[r]);
                }
                builder.AddRun(run);
            });
        // With no run added, the message tells an empty manifest apart from one whose runs all
        // failed to read.
        if (builder.Runs() == 0)
            throw Exception(manifest.rows.empty() ? "the manifest has no runs" : "no run could be read");
        band = builder.Result();
        band.kind = kind;
    } catch (const Exception& e) {
        // Even on failure, the reasons of the left-out runs are printed before the error.
        ReportLeftOut(reasons, manifest.rows.size(), JsonPathFor(a.output), err);
        err << "quillan-sweep: band: " << e.what() << '\n';
        return 1;
    }
    // A copy of the thinned manifest carries its comments, plus this command line, into band.json.
    SweepTable made = manifest;
    made.comments.push_back("# " + command);
    JsonObject details;
    details.Add("manifest", a.positional[0])
        .Add("pattern", pattern)
        .Add("kind", BandKindName(kind))
        .Add("label", BandLabel(kind, band.quantiles))
        .Add("variables", band.vars)
        .Add("quantiles", band.quantiles)
        .Add("quantile_definition", "linear interpolation between order statistics (type 7)")
        .Add("output_times", static_cast<long long>(band.times.size()))
        .Add("runs_in_manifest", static_cast<long long>(inManifest));
    // The draw rule and the runs drawn are recorded only when --draws was given.
    if (draws > 0) {
        details.Add("draws", draws)
            .Add("draws_rule", "rows i * n / draws, i = 0 .. draws - 1, of the manifest's n rows")
            .Add("runs_drawn", manifest.runs);
    }
    details.Add("runs_used", builder.Runs()).Add("left_out", leftOut);
    if (kind == BandKind::Predictive) {
        JsonObject errorJson;
        for (size_t v = 0; v < band.vars.size(); ++v) errorJson.Add(band.vars[v], errors.sources[v]);
        details.Add("observation_error", errorJson)
            .Add("seed", static_cast<long long>(seed))
            .Add("error_draws", "value + sd Z, Z standard normal (Box-Muller), row by row from the stream of the "
                                "seed, the run's id and the output");
    }
    // The count of observations inside is kept per output; share is written only when the output
    // has observations.
    std::vector<BandCoverage> coverage;
    if (!a.observations.empty()) {
        coverage = ObservationsInside(band, model, observations);
        JsonObject inside;
        for (const BandCoverage& c : coverage) {
            JsonObject one;
            one.Add("observations", static_cast<long long>(c.observations))
                .Add("inside", static_cast<long long>(c.inside));
            if (c.observations > 0) one.Add("share", c.Share());
            inside.Add(c.var, one);
        }
        details.Add("observation_files", a.observations).Add("observations_inside", inside);
    }
    JsonObject json = TableJson(made);
    json.Add("band", details);
    // The CSV is written first; if it fails, the JSON file is not written.
    if (!WriteOutput(a.output, err, [&] {
            WriteCsvTable(a.output, BandTable(band));
            WriteJsonFile(JsonPathFor(a.output), json);
        }))
        return 1;
    ReportLeftOut(reasons, manifest.rows.size(), JsonPathFor(a.output), err);
    err << BandLabel(kind, band.quantiles) << " of " << builder.Runs() << " runs at " << band.times.size()
        << " output times written to " << a.output << '\n';
    // The share is shown with one decimal: 0.8765 gives round(876.5) / 10 = 87.7%. An output with
    // no observations shows only the counts.
    for (const BandCoverage& c : coverage)
        err << "  " << c.var << ": " << c.inside << " of " << c.observations << " observations inside the band"
            << (c.observations > 0 ? " (" + FormatGeneral(std::round(c.Share() * 1000) / 10) + "%)" : std::string())
            << '\n';
    return 0;
}

// Takes one summary and refuses every option but -o. The table of indices always goes to out; -o
// also writes it as CSV with a JSON file beside it. A table fault is printed without the path; any
// other fault gets it.
int Analyse(const Args& a, std::ostream& out, std::ostream& err) {
    if (a.positional.size() != 1) throw UsageError("analyse takes one summary file");
    Refuse(!a.params.empty() || !a.vars.empty() || !a.method.empty() || !a.n.empty() || !a.seed.empty() ||
               !a.at.empty() || !a.meanOver.empty() || a.allowMissing || a.quantiles.has_value(),
           "that option", "analyse");
    RefuseBandOptions(a, "analyse");
    const std::string& path = a.positional[0];
    Sensitivity s;
    SweepTable summary;
    try {
        summary = ReadSweepTable(path);
        s = Analyse(summary);
    } catch (const ETableError& e) {
        err << "quillan-sweep: " << e.what() << '\n';
        return 1;
    } catch (const Exception& e) {
        err << "quillan-sweep: " << path << ": " << e.what() << '\n';
        return 1;
    }
    out << FormatSensitivity(s);
    if (a.output.empty()) return 0;
    // The JSON keeps the summary's comments with this command added, and the analysis under
    // "analysis".
    summary.comments.push_back("# quillan-sweep analyse " + path);
    JsonObject json = TableJson(summary);
    json.Add("analysis", SensitivityJson(s));
    return WriteOutput(a.output, err, [&] {
        WriteCsvTable(a.output, SensitivityCsv(s));
        WriteJsonFile(JsonPathFor(a.output), json);
    }) ? 0 : 1;
}

// -o is refused because the image is the second positional name. An empty plotter means a build
// without the chart library, which gives 1. A UsageError from the plotter is passed on so that
// SweepMain exits 2; any other exception gives 1.
int Plot(const Args& a, std::ostream& err, const SweepPlotter& plotter) {
    if (a.positional.size() != 2) throw UsageError("plot takes a table of indices and an image file");
    Refuse(!a.params.empty() || !a.method.empty() || !a.n.empty() || !a.seed.empty() || !a.at.empty() ||
               !a.meanOver.empty() || a.allowMissing || !a.output.empty() || a.quantiles.has_value(),
           "that option", "plot");
    RefuseBandOptions(a, "plot");
    // One --var or none; with none, the plotter receives an empty name.
    if (a.vars.size() > 1) throw UsageError("plot draws one output: give --var once");
    if (!plotter) {
        err << "quillan-sweep: plot: this quillan-sweep was built without the chart library\n";
        return 1;
    }
    try {
        plotter(a.positional[0], a.positional[1], a.vars.empty() ? std::string() : a.vars[0]);
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& e) {
        err << "quillan-sweep: " << e.what() << '\n';
        return 1;
    }
    err << "Plot written to " << a.positional[1] << '\n';
    return 0;
}

}  // namespace

// --help and --list-symbols are served first, from anywhere on the line. The model is defined
// once, for every command.
int SweepMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
              const SweepPlotter& plotter) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help") {
            out << kHelp;
            return 0;
        }
    if (PrintSymbolsIfAsked(argc, argv, out)) return 0;
    // The model names the parameters and the output columns.
    const auto model = std::make_unique<Model>();
    DefineModel(*model);
    try {
        // The command is taken from the raw argv[1], while the options come from the ArgumentList.
        // "analyze" is accepted as well as "analyse".
        const std::string command = argc > 1 ? argv[1] : "";
        const ArgumentList arguments(argc, argv);
        const Args args = Parse(arguments.argc(), arguments.argv());
        if (command == "design") return Design(*model, args, err);
        if (command == "collect") return Collect(*model, args, err);
        if (command == "band") return Band(*model, args, CommandText("quillan-sweep", argc, argv), err);
        if (command == "analyse" || command == "analyze") return Analyse(args, out, err);
        if (command == "plot") return Plot(args, err, plotter);
        // No command at all gives "no command"; any other word gives "unknown command" with the
        // word.
        throw UsageError(command.empty() ? "no command" : "unknown command " + command);
    } catch (const UsageError& e) {
        // Only UsageError is caught here; every usage error exits 2 after kUsage, and any other
        // exception leaves SweepMain.
        err << "quillan-sweep: " << e.message << '\n' << kUsage;
        return 2;
    }
}

}  // namespace quillan
