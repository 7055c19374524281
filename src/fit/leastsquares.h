// The least-squares search of the fit: a trust-region method (Ceres Solver's
// Levenberg-Marquardt) on the weighted residuals, within bounds, with a
// forward-difference Jacobian of our own. Every set of points the search
// needs at once (a Jacobian's points) goes to the caller in one batch, so
// that the caller may run them side by side; the search itself depends only
// on the outcomes, in the order of the points.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillan {

// The outcome of one point of a batch.
struct BatchOutcome {
    enum Kind {
        Done,     // residuals holds the weighted residuals
        Failed,   // the run failed: the point is rejected
        Stopped,  // the fit was cancelled: the search ends
    } kind = Done;
    std::vector<double> residuals;
};

// Evaluates every point of a batch, one outcome per point in the same order.
using BatchEvaluator =
    std::function<std::vector<BatchOutcome>(const std::vector<std::vector<double>>& points)>;

struct LeastSquaresSettings {
    std::vector<double> lower, upper;    // the bounds of the search's coordinates
    std::vector<double> startResiduals;  // the residuals at the start point (already run)
    int maxRuns = 1;                     // points the search may evaluate
    double relativeTolerance = 1e-8;     // stop when the sum of squares changes relatively less
};

struct LeastSquaresEnd {
    int runs = 0;                 // points evaluated
    bool maxRunsReached = false;  // ended because the runs were spent
    bool stopped = false;         // ended because the fit was cancelled
    std::string failure;          // why the search ended early, when it did
};

// Minimises the sum of squares of the residuals from `x` within the bounds.
// The caller keeps the best point it has seen: the search's own last point
// is not returned.
LeastSquaresEnd MinimizeLeastSquares(const std::vector<double>& x, const LeastSquaresSettings& settings,
                                     const BatchEvaluator& evaluate);

}  // namespace quillan
