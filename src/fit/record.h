// The record of a fit's trials: every trial run, with the exact values of the
// fitted parameters and its outcome, in the order made. A fit given a record
// answers a trial at a point the record holds from the record instead of
// running the model, and adds every trial it runs. The search depends on
// nothing but the outcomes of its trials, so a fit given the record of an
// interrupted one retraces that fit's path without a run, then goes on with
// real runs exactly as the uninterrupted fit would have: the same points, the
// same best point, bit for bit. The points are looked up by the bits of their
// values, not by their order, so trials run side by side may come in any
// order.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "fit/trial.h"

namespace quillan {

struct RecordedTrial {
    std::vector<double> values;  // the fitted parameters' values, in the order of the fit's options
    TrialOutcome outcome;        // Done or Failed, never Cancelled
};

class TrialRecord {
public:
    // The outcome of the trial at exactly these values, or nullptr.
    const TrialOutcome* Find(const std::vector<double>& values) const;
    // Adds a trial; a cancelled one, or one at a point already held, is
    // ignored.
    void Add(std::vector<double> values, TrialOutcome outcome);
    // The trials in the order they were added.
    const std::vector<RecordedTrial>& Trials() const { return trials_; }

private:
    static std::vector<std::uint64_t> Key(const std::vector<double>& values);

    std::vector<RecordedTrial> trials_;
    std::map<std::vector<std::uint64_t>, size_t> index_;  // the bits of a point -> its trial
};

}  // namespace quillan
