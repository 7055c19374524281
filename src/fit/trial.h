// Trial runs: the run with chosen parameter values, on a private copy of a
// run context, writing no file and keeping only the output rows that the
// observations need. The user's context is only read, when the runner is
// made.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/batch.h"
#include "run/objective.h"
#include "model/stypes.h"
#include "run/context.h"

namespace quillan {

struct TrialOutcome {
    Outcome kind = Outcome::Done;
    std::string message;  // the run's message when it failed
    ObjectiveValue value;
    double start = 0, stop = 0;  // the run's start and stop times
};

// The message of a start whose run reaches no observation: the run's times
// and the remedy.
std::string NoObservationInRunMessage(const TrialOutcome& start);
// The warning for observations outside the run's times (left out): how
// many, and the run's times; empty when there are none.
std::string ObservationsOutsideRunWarning(const TrialOutcome& start);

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

// Trials at several points, `threads` at a time (oneTBB), each thread on a
// runner of its own made from the same context; the outcomes come back in
// the order of the points, the same for any number of threads.
class TrialBatch {
public:
    TrialBatch(const RunContext& user, const Objective& objective, int threads);

    // Between the steps of a trial, on the thread that runs the batch only:
    // the caller's events.
    std::function<void()> processEvents;
    // Polled on that thread before each point and between steps; once true,
    // the trials under way stop and the remaining points are Cancelled.
    std::function<bool()> cancelRequested;

    std::vector<TrialOutcome> Run(const std::vector<std::vector<std::pair<int, double>>>& points);

    // For a caller that runs the trials on threads of its own: Begin readies
    // up to `points` trials side by side, called from the thread whose
    // events they process (which it clears of a cancel), and returns the
    // threads they may use, slots 0 to that number - 1; then RunOn, from any
    // of those threads, runs one trial on the runner of its slot. Once a
    // cancel is seen, every later trial is Cancelled until the next Begin.
    size_t Begin(size_t points);
    TrialOutcome RunOn(size_t slot, const std::vector<std::pair<int, double>>& values);

private:
    // On the thread of Begin: its events, then whether to cancel; on the
    // others, whether it has cancelled.
    bool CallerCancels();

    const RunContext& user_;
    const Objective& objective_;
    const int threads_;
    std::vector<std::unique_ptr<TrialRunner>> runners_;
    std::thread::id caller_;
    std::atomic<bool> cancel_{false};
};

}  // namespace quillan
