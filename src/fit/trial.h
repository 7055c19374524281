// Trial runs: the run with chosen parameter values, on a private copy of a
// run context, writing no file and keeping only the output rows that the
// observations need. The user's context is only read, when the runner is
// made.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fit/objective.h"
#include "model/stypes.h"
#include "run/context.h"

namespace quillan {

struct TrialOutcome {
    enum Kind { Done, Failed, Cancelled } kind = Done;
    std::string message;  // the run's message when it failed
    ObjectiveValue value;
};

// Runs trials against one set of observations, each from a copy of the
// user's context as it was when the runner was made.
class TrialRunner {
public:
    TrialRunner(const RunContext& user, const Objective& objective);

    // Between the steps of a trial: the caller's events; returning true
    // cancels the trial (its outcome is then Cancelled).
    std::function<bool()> processEvents;

    // One run with Params[index] = value for each pair, from the user's
    // states, with the current run options (appending switched off: a trial
    // compares the rows of its own run only).
    TrialOutcome Run(const std::vector<std::pair<int, double>>& values);

    const paramarray& UserParams() const { return user_->Params; }

private:
    const Objective& objective_;
    std::unique_ptr<const RunContext> user_;  // the user's context, copied once
    std::unique_ptr<RunContext> trial_;       // the context a trial runs on

    std::vector<int> columns_;
    std::vector<double> times_;  // the observation times, ascending, once each
};

}  // namespace quillan
