/*
 * Indexes each trial by the bit patterns of its values, so lookups match exact bits: 0.0 and -0.0
 * are different points. The first outcome kept for a point stands, and cancelled outcomes are
 * never kept.
 */
#include "fit/record.h"

#include <bit>
#include <utility>

namespace quillan {

std::vector<std::uint64_t> TrialRecord::Key(const std::vector<double>& values) {
    std::vector<std::uint64_t> key;
    key.reserve(values.size());
    for (double v : values) key.push_back(std::bit_cast<std::uint64_t>(v));
    return key;
}

const TrialOutcome* TrialRecord::Find(const std::vector<double>& values) const {
    const auto it = index_.find(Key(values));
    return it == index_.end() ? nullptr : &trials_[it->second].outcome;
}

void TrialRecord::Add(std::vector<double> values, TrialOutcome outcome) {
    if (outcome.kind == Outcome::Cancelled) return;
    // The index stores the position that push_back gives the new trial next, so emplace must come
    // first, and a point already held leaves trials_ unchanged.
    if (!index_.emplace(Key(values), trials_.size()).second) return;
    trials_.push_back({std::move(values), std::move(outcome)});
}

}  // namespace quillan
