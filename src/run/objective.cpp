/*
 * Scores a run against observations and diagnoses the misfit. The constructor fixes each
 * observation's divisor once: its own sd, or else the absolute mean of all observations of its
 * column. Evaluate finds each observation's model value in the output rows with ModelValueAt and
 * sums the squared scaled residuals. It also returns per-observation flags and residuals, which
 * NoiseKnown, LargestRelativeMisfit and SerialCorrelationScore read by position. A value passed to
 * those methods must therefore come from Evaluate on the same Objective.
 */
#include "run/objective.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace quillan {

bool ModelValueAt(const std::vector<double>& times, const std::vector<double>& values, double t,
                  double& value) {
    // Only the common length of the two vectors counts; any extra times or values are ignored.
    const size_t n = std::min(times.size(), values.size());
    if (n == 0) return false;
    const auto interpolate = [&](size_t lo, size_t hi) {
        const double f = (t - times[lo]) / (times[hi] - times[lo]);
        value = values[lo] + (values[hi] - values[lo]) * f;
    };
    if (std::is_sorted(times.begin(), times.begin() + static_cast<long>(n))) {
        // lower_bound finds the first label not below t, so of several rows with the same label
        // the first wins. Example: times {0, 1, 2} and t = 1.5 give hi = 2 and f = 0.5, halfway
        // between the values at 1 and 2.
        const auto it = std::lower_bound(times.begin(), times.begin() + static_cast<long>(n), t);
        // t is above the last label.
        if (it == times.begin() + static_cast<long>(n)) return false;
        const size_t hi = static_cast<size_t>(it - times.begin());
        if (*it == t) {
            value = values[hi];
            return true;
        }
        // t is below the first label, because an exact match at index 0 has already returned.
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
    // Only pairs with a < t < b match, so a descending pair where appended runs meet never
    // brackets t. Example: times {0, 1, 2, 0, 1} and t = 0.5 interpolate between the first two
    // rows.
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
    // Sums and counts are kept per column, so the fallback scale is that column's mean over every
    // observation given, used or not.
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
            // Example: no sd and column values 2 and 4 give scale 3. Values 2 and -2 give scale 0,
            // which Evaluate rejects only if such an observation is actually used.
            scales_.push_back(std::fabs(t.first / t.second));
        }
    }
}

std::string Objective::ColumnName(int column) const {
    const auto name = columnNames_.find(column);
    // A column the observations never named is shown by its number.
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
        // Observations of columns missing from the rows are neither used nor counted in leftOut.
        if (column == rows.columns.end()) continue;
        double model = 0;
        if (!ModelValueAt(rows.times, column->second, o.time, model)) {
            ++result.leftOut;
            continue;
        }
        // The negated test also rejects a NaN scale. An observation outside the time range never
        // reaches it.
        if (!(scales_[i] > 0))
            throw Exception("The observations of '" + ColumnName(o.column) +
                            "' average 0 and the file gives no sd: they cannot be weighted");
        // Example: model 5, observed 4 and scale 2 give r = 0.5, adding 0.25 to the sum.
        const double r = (model - o.value) / scales_[i];
        result.usedFlags[i] = 1;
        result.residuals[i] = r;
        result.sum += r * r;
        ++result.used;
    }
    return result;
}

bool Objective::NoiseKnown(const ObjectiveValue& v) const {
    for (size_t i = 0; i < observations_.size(); ++i)
        if (v.usedFlags[i] && !(observations_[i].sd > 0)) return false;
    return true;
}

double Objective::LargestRelativeMisfit(const ObjectiveValue& v) const {
    double largest = 0;
    for (size_t i = 0; i < observations_.size(); ++i) {
        if (!v.usedFlags[i]) continue;
        // Multiplying by the scale undoes Evaluate's division and gives back |model - observed|.
        const double misfit = std::fabs(v.residuals[i] * scales_[i]);
        const double observed = std::fabs(observations_[i].value);
        // An exact match is skipped, so an observed 0 that is hit exactly does not give an
        // infinite misfit.
        if (misfit > 0) largest = std::max(largest, observed > 0 ? misfit / observed : HUGE_VAL);
    }
    return largest;
}

double Objective::SerialCorrelationScore(const ObjectiveValue& v) const {
    // The used residuals of each column in time order (file order among
    // equal times).
    std::map<int, std::vector<std::pair<double, double>>> series;
    for (size_t i = 0; i < observations_.size(); ++i)
        if (v.usedFlags[i]) series[observations_[i].column].emplace_back(observations_[i].time, v.residuals[i]);
    // Each column's lag-1 correlation r over m pairs as the normal score
    // r sqrt(m), the columns' scores combined as their sum over the root of
    // their number (Stouffer's method), so that a column with large
    // residuals does not hide the others.
    double scores = 0;
    int columns = 0;
    for (auto& [column, s] : series) {
        // The stable sort keeps file order among equal times.
        std::stable_sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        double products = 0, squares = 0;
        for (size_t k = 0; k < s.size(); ++k) {
            squares += s[k].second * s[k].second;
            if (k > 0) products += s[k].second * s[k - 1].second;
        }
        // A column with fewer than two residuals, or with all of them 0, adds nothing and is not
        // counted.
        if (s.size() < 2 || !(squares > 0)) continue;
        // No mean is subtracted. Example: residuals 1, 1, 1, 1 give products 3 and squares 4, so r
        // = 0.75 and the score is 0.75 × √3 ≈ 1.30.
        scores += products / squares * std::sqrt(static_cast<double>(s.size() - 1));
        ++columns;
    }
    // Example: column scores 2 and 0 combine to 2 / √2 ≈ 1.41.
    return columns > 0 ? scores / std::sqrt(static_cast<double>(columns)) : 0;
}

}  // namespace quillan
