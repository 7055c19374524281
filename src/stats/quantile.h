// Sample quantiles by linear interpolation between order statistics: the
// q-quantile of n sorted values x[0..n-1] lies at position h = (n - 1) q,
// x[floor h] + (h - floor h) (x[floor h + 1] - x[floor h]) (Hyndman and
// Fan's type 7, the default of R's quantile and of numpy.quantile). A
// position on a whole number gives that value itself, digit for digit.
// Header-only: the sampler's diagnostics use it without the rest of the
// ensemble library.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quillan {

// The q-quantile (0 <= q <= 1) of values sorted in ascending order, not
// empty.
inline double SortedQuantile(const std::vector<double>& sorted, double q) {
    const double h = (static_cast<double>(sorted.size()) - 1) * q;
    const size_t lo = static_cast<size_t>(std::floor(h));
    const double t = h - static_cast<double>(lo);
    const double a = sorted[lo];
    if (t == 0 || lo + 1 >= sorted.size()) return a;
    const double b = sorted[lo + 1];
    const double d = b - a;
    // Between values of opposite sign near the largest double, b - a is
    // infinite; the weighted sum of the two is not.
    return std::isfinite(d) ? a + t * d : (1 - t) * a + t * b;
}

// The q-quantile of the values in any order; NaN when there are none.
inline double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    return SortedQuantile(values, q);
}

}  // namespace quillan
