// Posterior draws: kept samples of a posterior chosen evenly, and their runs
// with every output row of chosen columns, for the predictive band of the
// outputs. Each run starts from a copy of one start context, as the trial
// runs of the fit do, and writes no file.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch.h"
#include "fit/posterior.h"
#include "run/context.h"

namespace quillan {

// The parameter values of one draw: (index into Params, value).
using ParameterPoint = std::vector<std::pair<int, double>>;

// `count` kept samples of `posterior` chosen evenly: with the samples taken
// chain after chain, each chain's in the order kept, the i-th draw (from 0)
// is sample floor(i * total / count) of that order, so every chain gives
// its share, spread over its samples; all of them when `count` is the total
// or more. Each draw holds the sampled parameters (the error sds are no
// parameters); with `errorSds`, each draw's sampled error sds go there as
// (output column, sd).
std::vector<ParameterPoint> PosteriorDraws(const PosteriorResult& posterior, int count,
                                           std::vector<ParameterPoint>* errorSds = nullptr);

// One draw's run: its output times and, row by row, the values of the
// chosen columns.
struct DrawRun {
    Outcome kind = Outcome::Done;
    std::string message;  // the run's message when it failed
    std::vector<double> times, values;
};

// The runs of `points`, `threads` at a time (all the machine's cores for 0),
// each from a copy of `start` with the point's parameters and appending
// switched off, keeping every output row's values of `columns` (output
// columns as OutputColumns finds them). The runs come back in the order of
// the points, the same for any number of threads.
class DrawBatch {
public:
    DrawBatch(const RunContext& start, std::vector<int> columns, int threads);

    // Between the steps of a run, on the thread that runs the batch only:
    // the caller's events, with the number of runs ended so far.
    std::function<void(int ended)> processEvents;
    // Polled on that thread between runs and steps; once true, the runs
    // under way stop and the remaining ones are Cancelled.
    std::function<bool()> cancelRequested;

    std::vector<DrawRun> Run(const std::vector<ParameterPoint>& points);

private:
    const RunContext& start_;
    const std::vector<int> columns_;
    const int threads_;
};

}  // namespace quillan
