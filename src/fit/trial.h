// Trial runs: the run with chosen parameter values, on a private copy of the
// model state, writing no file and keeping only the output rows that the
// observations need. The user's States, Params, driver lookup, run options
// and files are as they were after every trial.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fit/objective.h"
#include "model/stypes.h"
#include "run/options.h"

namespace quillan {

// Everything a run changes, saved when the guard is made and put back when it
// goes (and by Restore): States, Params, Drivers, Processes, the states saved
// for resets, the times, the run options and their counters, the driver
// lookup, OutputReady and AbortRun.
class ModelStateGuard {
public:
    ModelStateGuard();
    ~ModelStateGuard();
    ModelStateGuard(const ModelStateGuard&) = delete;
    ModelStateGuard& operator=(const ModelStateGuard&) = delete;

    void Restore() const;
    const paramarray& SavedParams() const { return params_; }

private:
    statearray states_, savedStates_;
    driverarray drivers_, prevDrivers_, nextDrivers_;
    paramarray params_;
    processarray processes_;
    double currentTime_, stopTime_, prevDriverTime_, nextDriverTime_;
    TRunOptions options_;
    bool outputReady_, abortRun_;
};

struct TrialOutcome {
    enum Kind { Done, Failed, Cancelled } kind = Done;
    std::string message;  // the run's message when it failed
    ObjectiveValue value;
};

// Runs trials against one set of observations. Construct it while the model
// state is the user's: it keeps a copy and puts it back after every trial and
// when it goes.
class TrialRunner {
public:
    explicit TrialRunner(const Objective& objective);

    // Between the steps of a trial: the caller's events; returning true
    // cancels the trial (its outcome is then Cancelled).
    std::function<bool()> processEvents;

    // One run with Params[index] = value for each pair, from the user's
    // states, with the current run options (appending switched off: a trial
    // compares the rows of its own run only).
    TrialOutcome Run(const std::vector<std::pair<int, double>>& values);

    const paramarray& UserParams() const { return guard_.SavedParams(); }

private:
    const Objective& objective_;
    ModelStateGuard guard_;
    std::vector<int> columns_;
    std::vector<double> times_;  // the observation times, ascending, once each
};

}  // namespace quillan
