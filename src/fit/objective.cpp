/*
 * Turns observations into weighted residuals against the rows of one model run. The constructor
 * fixes a scale for each observation: its sd when one is given, and otherwise the absolute mean of
 * its column's observed values. Evaluate finds each observation's model value with ModelValueAt
 * and divides the misfit by that scale. Observations whose column the run lacks are skipped
 * without being counted, and those the rows' times cannot place are counted as left out.
 */
#include "fit/objective.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace quillan {

bool ModelValueAt(const std::vector<double>& times, const std::vector<double>& values, double t,
                  double& value) {
    const size_t n = std::min(times.size(), values.size());
    if (n == 0) return false;
    const auto interpolate = [&](size_t lo, size_t hi) {
        // Both callers pass rows with times[lo] < t < times[hi], so the divisor is positive.
        const double f = (t - times[lo]) / (times[hi] - times[lo]);
        value = values[lo] + (values[hi] - values[lo]) * f;
    };
    if (std::is_sorted(times.begin(), times.begin() + static_cast<long>(n))) {
        const auto it = std::lower_bound(times.begin(), times.begin() + static_cast<long>(n), t);
        if (it == times.begin() + static_cast<long>(n)) return false;
        const size_t hi = static_cast<size_t>(it - times.begin());
        if (*it == t) {
            value = values[hi];
            return true;
        }
        if (hi == 0) return false;
        interpolate(hi - 1, hi);
        return true;
    }
    // Rows out of order (runs appended to one file): the first row with the
    // label, else the first consecutive pair around t.
    for (size_t i = 0; i < n; ++i) {
        if (times[i] == t) {
            value = values[i];
            return true;
        }
    }
    // Only an increasing consecutive pair can enclose t, and the first such pair found is used.
    for (size_t i = 0; i + 1 < n; ++i) {
        const double a = times[i], b = times[i + 1];
        if (a < t && t < b) {
            interpolate(i, i + 1);
            return true;
        }
    }
    return false;
}

Objective::Objective(ObservationSet observations)
    : observations_(std::move(observations.items)), columnNames_(std::move(observations.columnNames)) {
    std::map<int, std::pair<double, int>> totals;  // column -> sum, count
    for (const Observation& o : observations_) {
        auto& t = totals[o.column];
        t.first += o.value;
        ++t.second;
    }
    scales_.reserve(observations_.size());
    for (const Observation& o : observations_) {
        if (o.sd > 0) {
            scales_.push_back(o.sd);
        } else {
            const auto& t = totals[o.column];
            // A column whose values average 0, e.g. 2 and -2, gets scale 0. Evaluate rejects this
            // only when such an observation is actually used.
            scales_.push_back(std::fabs(t.first / t.second));
        }
    }
}

std::string Objective::ColumnName(int column) const {
    const auto name = columnNames_.find(column);
    return name != columnNames_.end() ? name->second : "column " + std::to_string(column);
}

std::vector<int> Objective::Columns() const {
    std::set<int> columns;
    for (const Observation& o : observations_) columns.insert(o.column);
    return {columns.begin(), columns.end()};
}

ObjectiveValue Objective::Evaluate(const ModelRows& rows) const {
    ObjectiveValue result;
    result.usedFlags.assign(observations_.size(), 0);
    result.residuals.assign(observations_.size(), 0.0);
    for (size_t i = 0; i < observations_.size(); ++i) {
        const Observation& o = observations_[i];
        const auto column = rows.columns.find(o.column);
        if (column == rows.columns.end()) continue;
        double model = 0;
        if (!ModelValueAt(rows.times, column->second, o.time, model)) {
            ++result.leftOut;
            continue;
        }
        if (!(scales_[i] > 0))
            throw Exception("The observations of '" + ColumnName(o.column) +
                            "' average 0 and the file gives no sd: they cannot be weighted");
        const double r = (model - o.value) / scales_[i];
        result.usedFlags[i] = 1;
        result.residuals[i] = r;
        result.sum += r * r;
        ++result.used;
    }
    return result;
}

}  // namespace quillan
