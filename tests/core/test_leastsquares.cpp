// The least-squares search on its own, on residuals that cost nothing: it
// ends in the minimum, on a bound as well as inside them, within a few runs,
// and keeps to the points it is given.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fit/leastsquares.h"

namespace quillan::testing {
namespace {

// r = (x0 - 2, 5 (x1 - x0^2)): zero at (2, 4), a curved valley elsewhere.
std::vector<double> Valley(const std::vector<double>& x) { return {x[0] - 2, 5 * (x[1] - x[0] * x[0])}; }

double SumOfSquares(const std::vector<double>& r) {
    double s = 0;
    for (double v : r) s += v * v;
    return s;
}

TEST(LeastSquares, EndsInTheMinimumOnABoundAsInsideThem) {
    struct Case {
        const char* name;
        std::vector<double> lower, upper, start, minimum;
        int maxRuns;
    };
    // On a bound the unbounded step leaves the bound every time: cut short
    // by it, such steps crawl along the bound for hundreds of runs without
    // reaching the minimum. x1 = 2 on its bound: x0 minimises
    // (x0 - 2)^2 + 25 (2 - x0^2)^2.
    const Case cases[] = {
        {"inside", {-5, -5}, {5, 10}, {0.3, 0.1}, {2, 4}, 80},
        {"x0 on its upper bound", {0, 0}, {1, 5}, {0.3, 0.1}, {1, 1}, 20},
        {"x0 on its lower bound", {3, 0}, {5, 30}, {4.5, 10}, {3, 9}, 20},
        {"x1 on its upper bound", {-5, 0}, {5, 2}, {0.3, 0.1}, {1.4171190075226996, 2}, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeastSquaresSettings settings;
        settings.lower = c.lower;
        settings.upper = c.upper;
        settings.startResiduals = Valley(c.start);
        settings.maxRuns = 500;
        std::vector<double> best = c.start;
        double bestSum = SumOfSquares(settings.startResiduals);
        int runs = 0;
        const auto evaluate = [&](const std::vector<std::vector<double>>& points) {
            std::vector<BatchOutcome> outcomes(points.size());
            for (size_t k = 0; k < points.size(); ++k) {
                ++runs;
                for (size_t i = 0; i < 2; ++i) {
                    EXPECT_GE(points[k][i], c.lower[i]);
                    EXPECT_LE(points[k][i], c.upper[i]);
                }
                outcomes[k].residuals = Valley(points[k]);
                if (SumOfSquares(outcomes[k].residuals) < bestSum) {
                    bestSum = SumOfSquares(outcomes[k].residuals);
                    best = points[k];
                }
            }
            return outcomes;
        };
        const LeastSquaresEnd end = MinimizeLeastSquares(c.start, settings, evaluate);
        EXPECT_EQ(end.failure, "");
        EXPECT_FALSE(end.maxRunsReached);
        EXPECT_EQ(end.runs, runs);
        EXPECT_LE(end.runs, c.maxRuns);
        EXPECT_NEAR(best[0], c.minimum[0], 1e-6);
        EXPECT_NEAR(best[1], c.minimum[1], 1e-6);
        EXPECT_NEAR(bestSum, SumOfSquares(Valley(c.minimum)), 1e-9);
    }
}

}  // namespace
}  // namespace quillan::testing
