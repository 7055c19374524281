// The core as the Python module sees it: a model read from its files, runs
// on copies of it that collect their rows as the output file would hold
// them, runs of a table of parameter values on oneTBB, and fits. No Python
// here: the bindings (module.cpp) only convert, so that a change in the
// core's interface touches this file alone.
#pragma once

#include <atomic>
#include <stdexcept>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmdline/runargs.h"
#include "fit/fit.h"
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

    // A run option in the tools' form ("--time-step", "0.5"); the whole list
    // is checked as quillan-run checks its command line. An option that is
    // not a run option is returned in `unknown`. Raises OptionError.
    // Output options count only `withOutput` (a fit refuses them).
    static RunSettings ParseRunOptions(const std::vector<std::string>& args, bool withOutput,
                                       std::string& unknown);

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
    FitResult Fit(const RunSettings& settings, const std::string& observationFile,
                  const std::vector<std::string>& fits, const std::string& method, int maxRuns, int threads,
                  StopControl& stop, std::vector<std::string>& warnings) const;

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
