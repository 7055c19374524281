/*
 * Runs the model once per trial on a private copy of the user's run context, with some parameters
 * replaced, and scores the result against an objective. A RowCollector watches the run and keeps
 * only the rows at or around the observation times, and those rows go to Objective::Evaluate.
 * TrialRunner owns the two context copies and the sorted observation times. TrialBatch keeps one
 * runner per thread slot and handles cancelling. Only the thread that called Begin processes the
 * caller's events and polls for a cancel; the other threads read a shared atomic flag.
 */
#include "fit/trial.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "batch/batch.h"
#include "files/obsfile.h"
#include "model/numbers.h"
#include "run/simulation.h"

namespace quillan {

namespace {

// Keeps, of the rows a run produces in ascending time order, those that the
// observation times need: the row labelled with an observation time, or the
// two rows around it.
class RowCollector : public RunObserver {
public:
    // Holds references to the runner's columns, times and callback, so a collector must not
    // outlive the TrialRunner that made it; Run builds a fresh one for each trial.
    RowCollector(RunContext& context, const std::vector<int>& columns, const std::vector<double>& times,
                 const std::function<bool()>& processEvents)
        : context_(context), columns_(columns), times_(times), processEvents_(processEvents) {
        for (int c : columns_) rows.columns[c];
        // previous_ holds the last row's column values until the next row shows whether they are
        // needed.
        previous_.resize(columns_.size());
    }

    // Called by the run between steps. A true answer marks the collector cancelled and sets
    // AbortRun so the run stops early; Run then reports Cancelled, whatever the run itself
    // returned.
    void ProcessEvents() override {
        if (processEvents_ && processEvents_()) {
            cancelled = true;
            context_.AbortRun = true;
        }
    }

    // Relies on rows arriving in ascending time and on times_ being sorted, since next_ only moves
    // forward. Example with observation times {1.5, 2} and rows at 1 and 2: the row at 1 is only
    // remembered. At row 2, 1.5 < 2 keeps the remembered row 1, and 2 == 2 keeps row 2. An
    // observation before the first row keeps only that first row, because there is no previous
    // one.
    void Row(double time, const driverarray& drivers, const statearray& states,
             const processarray& processes) override {
        bool keep = false;
        // When several observation times fall between the same two rows, previousKept_ keeps the
        // previous row only once.
        while (next_ < times_.size() && times_[next_] < time) {
            // An observation time lies between the previous row and this one.
            if (havePrevious_ && !previousKept_) Keep(previousTime_, previous_);
            previousKept_ = true;
            keep = true;
            ++next_;
        }
        if (next_ < times_.size() && times_[next_] == time) {
            keep = true;
            ++next_;
        }
        // The values are computed for every row, kept or not, because the next row may show that
        // this one brackets an observation.
        for (size_t k = 0; k < columns_.size(); ++k)
            previous_[k] = OutputColumnValue(context_.ModelDef, columns_[k], drivers, states, processes);
        previousTime_ = time;
        havePrevious_ = true;
        previousKept_ = keep;
        if (keep) Keep(time, previous_);
    }

    ModelRows rows;
    bool cancelled = false;

private:
    // Appends to times and to each column together, so all of them keep the same length.
    void Keep(double time, const std::vector<double>& values) {
        rows.times.push_back(time);
        for (size_t k = 0; k < columns_.size(); ++k) rows.columns[columns_[k]].push_back(values[k]);
    }

    RunContext& context_;
    const std::vector<int>& columns_;
    const std::vector<double>& times_;
    const std::function<bool()>& processEvents_;
    size_t next_ = 0;
    std::vector<double> previous_;
    double previousTime_ = 0;
    bool havePrevious_ = false, previousKept_ = false;
};

}  // namespace

TrialRunner::TrialRunner(const RunContext& user, const Objective& objective)
    : objective_(objective),
      user_(std::make_unique<const RunContext>(user)),
      trial_(std::make_unique<RunContext>(user)),
      columns_(objective.Columns()) {
    // Merging duplicate times stops one row from being matched twice by the same time, and sorting
    // gives the order Row expects.
    for (const Observation& o : objective.Observations()) times_.push_back(o.time);
    std::sort(times_.begin(), times_.end());
    times_.erase(std::unique(times_.begin(), times_.end()), times_.end());
}

TrialOutcome TrialRunner::Run(const std::vector<std::pair<int, double>>& values) {
    RunContext& trial = *trial_;
    // Resets the working context to the user's copy on each trial, so parameter values and states
    // never carry over from the previous trial.
    trial = *user_;
    // Indices are used as given; each must be a valid index into Params.
    for (const auto& [index, value] : values) trial.Params[index].Value = value;
    trial.RunOptions.AppendOutput = false;
    RowCollector collector(trial, columns_, times_, processEvents);
    const RunResult result = ExecuteRun(trial, collector, RunOutput::ObserverOnly);
    TrialOutcome outcome;
    outcome.start = trial.StartTime;
    outcome.stop = trial.StopTime;
    // Cancellation is checked before failure, so an aborted run is reported as Cancelled rather
    // than by its own result.
    if (collector.cancelled) {
        outcome.kind = Outcome::Cancelled;
    } else if (result.outcome == Outcome::Failed) {
        outcome.kind = Outcome::Failed;
        outcome.message = result.message;
    } else {
        // An objective that throws makes the trial Failed, with the exception's text as its
        // message.
        try {
            outcome.value = objective_.Evaluate(collector.rows);
        } catch (const std::exception& e) {
            outcome.kind = Outcome::Failed;
            outcome.message = e.what();
        }
    }
    return outcome;
}

// The parenthesis appears only when leftOut is positive.
std::string NoObservationInRunMessage(const TrialOutcome& start) {
    return "No observation lies within the run, which starts at " + FormatGeneral(start.start) + " and stops at " +
           FormatGeneral(start.stop) + (start.value.leftOut > 0 ? " (the " + std::to_string(start.value.leftOut) +
                                                                       " observations lie outside)"
                                                                 : std::string()) +
           ": give --start and --stop times that reach the observations";
}

// Example: leftOut 3 and used 7 give "3 of 10 observations lie outside ...".
std::string ObservationsOutsideRunWarning(const TrialOutcome& start) {
    const int out = start.value.leftOut;
    if (out == 0) return {};
    return std::to_string(out) + " of " + std::to_string(out + start.value.used) +
           " observations lie outside the run's times (" + FormatGeneral(start.start) + " to " +
           FormatGeneral(start.stop) + ") and are left out; --stop " +
           "(or --start) takes them in";
}

TrialBatch::TrialBatch(const RunContext& user, const Objective& objective, int threads)
    : user_(user), objective_(objective), threads_(static_cast<int>(ThreadCount(threads))) {}

// The slot count is min(points, threads) but at least one, so zero points still yields one slot; 3
// points and 8 threads give 3. Runners are only added and are reused by later batches. Each Begin
// rebinds every runner's callback and clears the cancel flag.
size_t TrialBatch::Begin(size_t points) {
    const size_t threads = std::max<size_t>(std::min(points, static_cast<size_t>(threads_)), 1);
    caller_ = std::this_thread::get_id();
    cancel_ = false;
    while (runners_.size() < threads) runners_.push_back(std::make_unique<TrialRunner>(user_, objective_));
    for (auto& runner : runners_) runner->processEvents = [this] { return CallerCancels(); };
    return threads;
}

// The events and the cancelRequested poll run only on the Begin thread, and only until the flag is
// set; other threads just read the flag, so these callbacks are called only from that thread.
bool TrialBatch::CallerCancels() {
    if (std::this_thread::get_id() == caller_ && !cancel_) {
        if (processEvents) processEvents();
        if (cancelRequested && cancelRequested()) cancel_ = true;
    }
    return cancel_.load();
}

TrialOutcome TrialBatch::RunOn(size_t slot, const std::vector<std::pair<int, double>>& values) {
    // Checked before a trial starts, so once a cancel is seen each remaining point returns
    // Cancelled without running. slot must be below the count Begin returned.
    if (cancel_ || (std::this_thread::get_id() == caller_ && cancelRequested && cancelRequested())) {
        cancel_ = true;
        TrialOutcome cancelled;
        cancelled.kind = Outcome::Cancelled;
        return cancelled;
    }
    return runners_[slot]->Run(values);
}

std::vector<TrialOutcome> TrialBatch::Run(const std::vector<std::vector<std::pair<int, double>>>& points) {
    // Each point k writes only its own element, so the outcomes follow the order of the points
    // whichever slot runs them.
    std::vector<TrialOutcome> outcomes(points.size());
    const size_t threads = Begin(points.size());
    ForEach(points.size(), threads, [&](size_t slot, size_t k) { outcomes[k] = RunOn(slot, points[k]); });
    return outcomes;
}


}  // namespace quillan
