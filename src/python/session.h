// The core as the Python module sees it: a model read from its files, runs
// on copies of it that collect their rows as the output file would hold
// them, runs of a table of parameter values on oneTBB, fits, posterior
// samplings with their checkpoints, bands of ensembles, designs and their
// analyses, all from typed settings. No Python here: the bindings
// (module.cpp) only convert, so that a change in the core's interface
// touches this file alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmdline/runargs.h"
#include "ensemble/analysis.h"
#include "ensemble/band.h"
#include "ensemble/design.h"
#include "fit/fit.h"
#include "fit/posterior.h"
#include "run/context.h"

namespace quillan::python {

// The number the output file holds for `value`: the value rounded to the 15
// significant digits the file writes, as reading the file gives it back
// (a zero of either sign is written "0" and reads back as +0).
double FileNumber(double value);

// How a caller stops runs: `Poll`, called now and then on the thread that
// started the runs, returns true to stop them all after their current step;
// `stopped` is then set, and every run checks it once a step.
struct StopControl {
    std::function<bool()> poll;
    std::thread::id pollThread = std::this_thread::get_id();
    std::atomic<bool> stopped{false};
};

// The rows of one run, each the time then every output column, as the
// output file holds them.
struct RunRows {
    std::vector<double> values;  // row after row
    long long rows = 0;
    bool failed = false, aborted = false;
    bool finished = false;  // the run ended (failed or not) rather than being stopped or never started
    std::string message;                // the run's message when it failed
    std::vector<std::string> warnings;  // the driver file's messages
};

// An error in the options a caller gave (the tools' usage errors), its
// message with the option names written as keywords ("time_step").
class OptionError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file of the model that cannot be used: its path, the reason, and
// whether the system could not read it (otherwise its content is wrong).
class FileError : public std::runtime_error {
public:
    FileError(std::string path, const std::string& reason, bool unreadable)
        : std::runtime_error(reason), path(std::move(path)), unreadable(unreadable) {}
    std::string path;
    bool unreadable;
};

// A symbol or name that names no variable of the kind asked for; the
// message suggests the closest symbols ("Pmx is not a parameter; did you
// mean Pmax?").
class NameError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The symbol of the variable of `kind` (vkDriver, vkState, vkParam,
// vkProcess, or -1 for an output column: a driver, state or process) whose
// symbol, or else whose name, is `text`. Raises NameError.
std::string ResolveSymbol(const Model& model, int kind, const std::string& text);

// A sampling of the posterior, as quillan-mcmc's options give it. A burn-in
// below 0 is the default (DefaultBurnIn), or the checkpoint's when one is
// taken up.
struct SampleSettings {
    RunSettings run;
    std::vector<FitArg> fits;
    std::vector<std::pair<std::string, Prior>> priors;
    int chains = 4, samples = 1000, burnIn = -1, thin = 1, threads = 0;
    std::uint64_t seed = 1;
    bool startFromFit = false;
    // Where the sampling's checkpoint is kept (none when empty): taken up
    // when it is there and of the same sampling, saved at the end of the
    // burn-in, every `checkpointEvery` seconds (0: never between) and at
    // the end, also an interrupted one.
    std::string checkpoint;
    double checkpointEvery = 60;
    // What identifies the sampling beyond the model and the files (the
    // caller's settings as text); a checkpoint of other words is refused.
    std::vector<std::string> identity;
};

// How a sampling went, besides its result.
struct SampleReport {
    bool resumed = false;          // taken up from the checkpoint
    std::string checkpointError;   // a checkpoint that could not be written
    std::vector<std::string> driverWarnings;
    mcmc::Options sampling;        // the options sampled with
};

// A band of an ensemble as quillan-sweep band makes it of the runs' output
// files, and the runs left out (failed), by row with the reason.
struct BandReport {
    PredictiveBand band;
    std::vector<std::string> errorSources;  // a predictive band's: where each output's error came from
    std::vector<std::pair<size_t, std::string>> leftOut;
};

// What a predictive band needs beside the runs: the run id of each row
// (its draws' stream), the table's sampled error sds by column name
// ("sd_SYMBOL", a value per row), the --error texts ("NAME=SD",
// "NAME=PCT%") and the seed.
struct BandNoise {
    std::vector<long long> ids;
    std::vector<std::pair<std::string, std::vector<double>>> sampledSds;
    std::vector<std::string> errors;
    std::uint64_t seed = 1;
};

// A design as quillan-sweep design makes it: the parameters named by
// symbol or name (the symbols put in). Raises OptionError for a design
// that cannot be made, NameError for an unknown parameter.
std::vector<std::vector<double>> DesignValues(SweepDesign& plan);

// The analysis quillan-sweep analyse makes of a summary with the design's
// parameters and then the outputs as `columns`, a row of values per run
// (`runs` its ids). Raises OptionError with the reason when it cannot be
// made.
Sensitivity AnalyseSummary(const SweepDesign& plan, const std::vector<std::string>& columns,
                           const std::vector<long long>& runs, const std::vector<std::vector<double>>& rows);

// The design of a manifest file (its JSON file or '#' line). Raises
// FileError.
SweepDesign ManifestDesign(const std::string& path);

// The names and units of the output rows' columns, the time's first, as the
// output file's two header lines give them.
std::vector<std::string> OutputNames(const Model& model);
std::vector<std::string> OutputUnits(const Model& model);
// Those of the built-in model.
std::vector<std::string> BuiltInOutputNames();
std::vector<std::string> BuiltInOutputUnits();

class Session {
public:
    // Reads the parameter file into a new model and checks that the driver
    // file opens (each run reads it again). Raises FileError.
    Session(const std::string& paramFile, const std::string& driverFile);
    // An independent copy of the model.
    Session(const Session& other);

    RunContext& Context() { return *context_; }
    const RunContext& Context() const { return *context_; }

    // The column names and units of the output rows, the time's first.
    std::vector<std::string> ColumnNames() const { return OutputNames(*context_); }
    std::vector<std::string> ColumnUnits() const { return OutputUnits(*context_); }

    // One run on a copy of the model with the settings (their sets applied
    // to the copy). The model itself does not change.
    RunRows Run(const RunSettings& settings, StopControl& stop) const;

    // The runs of `values` (one row per run, one column per symbol of
    // `symbols`, applied before the settings' sets) on `threads` threads
    // (0: as many as oneTBB finds). The results in row order.
    std::vector<RunRows> RunMany(const RunSettings& settings, const std::vector<std::string>& symbols,
                                 const std::vector<std::vector<double>>& values, int threads,
                                 StopControl& stop) const;

    // Fits the parameters of `fits` to the observation file with the
    // settings, on a copy of the model; `method` as quillan-fit's --method
    // takes it, empty for quillan-fit's default. Raises OptionError for a
    // bad method or fit argument.
    FitResult Fit(const RunSettings& settings, const std::string& observationFile, const std::vector<FitArg>& fits,
                  const std::string& method, int maxRuns, int threads, StopControl& stop,
                  std::vector<std::string>& warnings, bool knownSd = false) const;

    // Samples the posterior as quillan-mcmc does, on a copy of the model
    // with the settings; `progress` (when given) is called on the thread
    // that polls `stop`, at most every tenth of a second. Raises OptionError,
    // FileError (the observations, or a checkpoint that cannot be taken up).
    PosteriorResult Sample(const SampleSettings& settings, const std::string& observationFile, StopControl& stop,
                           const std::function<void(const PosteriorProgress&)>& progress,
                           SampleReport& report) const;

    // The band of the runs of `values` (as RunMany) of the output columns
    // `vars` (names or symbols) at `quantiles`, as quillan-sweep band makes
    // it of the same runs' output files. Raises OptionError, NameError,
    // and OptionError for runs whose output times differ or none to use.
    // A predictive band (`noise` given) adds to each run's output its draw of
    // the observation error as quillan-sweep band --kind predictive does.
    BandReport Band(const RunSettings& settings, const std::vector<std::string>& symbols,
                    const std::vector<std::vector<double>>& values, const std::vector<std::string>& vars,
                    const std::vector<double>& quantiles, int threads, StopControl& stop,
                    const BandNoise* noise = nullptr) const;

    // Writes the model's states and parameters to a parameter file.
    void WriteParams(const std::string& path);

private:
    std::unique_ptr<RunContext> context_;
};

// Every data row of an output file of the built-in model, read as the
// program reads output files, into `rows` (the names and units are those
// of a model's ColumnNames and ColumnUnits). Raises FileError; the message
// of a row that does not read names its line.
void ReadOutputRows(const std::string& path, RunRows& rows);

// `message` with every option name "--name-part" written as "name_part".
std::string KeywordMessage(const std::string& message);

}  // namespace quillan::python
