#include "fit/leastsquares.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <ceres/ceres.h>

namespace quillan {

namespace {

// The forward-difference step, relative to the coordinate or to a tenth of
// its range, whichever is larger. The trial runs' own error (the
// integrator's tolerance) is far below the change such a step makes.
constexpr double kDifferenceStep = 1e-5;

double DifferenceStep(double v, double low, double high) {
    return kDifferenceStep * std::max(std::fabs(v), 0.1 * (high - low));
}

// The residuals of the search as one cost function of all its coordinates,
// with the Jacobian by forward differences over one batch of points.
class BatchCost : public ceres::CostFunction {
public:
    BatchCost(const LeastSquaresSettings& settings, const BatchEvaluator& evaluate,
              const std::vector<double>& start)
        : settings_(settings), evaluate_(evaluate), lastX_(start), lastR_(settings.startResiduals) {
        set_num_residuals(static_cast<int>(settings.startResiduals.size()));
        mutable_parameter_block_sizes()->push_back(static_cast<int>(start.size()));
    }

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        if (Ended()) return false;
        const size_t n = settings_.lower.size();
        const std::vector<double> x(parameters[0], parameters[0] + n);
        // The trust-region method asks for the residuals at a trial point
        // and, when it takes the step, for them again with the Jacobian
        // (more than once): the last point's are kept.
        if (x != lastX_) {
            const auto outcomes = Run({x});
            if (!outcomes) return false;
            if ((*outcomes)[0].kind != BatchOutcome::Done) return false;  // the step is rejected
            lastX_ = x;
            lastR_ = (*outcomes)[0].residuals;
            lastJ_.clear();
        }
        std::copy(lastR_.begin(), lastR_.end(), residuals);
        if (jacobians == nullptr || jacobians[0] == nullptr) return true;
        if (lastJ_.empty() && !Jacobian(x)) return false;
        std::copy(lastJ_.begin(), lastJ_.end(), jacobians[0]);
        return true;
    }

    bool Ended() const { return end_.maxRunsReached || end_.stopped; }
    LeastSquaresEnd End() const {
        LeastSquaresEnd end = end_;
        if (!Ended()) end.failure = failure_;
        return end;
    }

private:
    // The Jacobian at the last point x into lastJ_ (row-major, one row per
    // residual); false when its runs could not be made.
    bool Jacobian(const std::vector<double>& x) const {
        const size_t n = x.size(), m = lastR_.size();
        // One point a step forward along each coordinate (backward at the
        // upper bound), then backward for those whose run failed.
        std::vector<double> steps(n);
        std::vector<std::vector<double>> columns(n);
        std::vector<size_t> wanted(n);
        for (size_t i = 0; i < n; ++i) {
            wanted[i] = i;
            const double h = DifferenceStep(x[i], settings_.lower[i], settings_.upper[i]);
            steps[i] = x[i] + h <= settings_.upper[i] ? h : -h;
        }
        for (int attempt = 0; attempt < 2 && !wanted.empty(); ++attempt) {
            std::vector<std::vector<double>> points;
            for (size_t i : wanted) {
                if (attempt == 1) steps[i] = -steps[i];
                points.push_back(x);
                points.back()[i] = x[i] + steps[i];
                steps[i] = points.back()[i] - x[i];  // the step as represented
            }
            const auto outcomes = Run(points);
            if (!outcomes) return false;
            std::vector<size_t> failed;
            for (size_t k = 0; k < wanted.size(); ++k) {
                const size_t i = wanted[k];
                const double other = x[i] - steps[i];
                if ((*outcomes)[k].kind == BatchOutcome::Done) columns[i] = (*outcomes)[k].residuals;
                else if (other >= settings_.lower[i] && other <= settings_.upper[i]) failed.push_back(i);
            }
            wanted = failed;
        }
        for (size_t i = 0; i < n; ++i) {
            if (columns[i].size() != m) {
                failure_ = "the runs next to a point failed";
                return false;
            }
        }
        lastJ_.resize(m * n);
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < m; ++k) lastJ_[k * n + i] = (columns[i][k] - lastR_[k]) / steps[i];
        // A coordinate on a bound that the gradient pushes outwards is held
        // there (an active set): its column is made 0, so that the step is
        // the best one in the other coordinates. Otherwise every step is one
        // that leaves the bound, cut short by it, and the search crawls along
        // the bound for many more runs.
        for (size_t i = 0; i < n; ++i) {
            double gradient = 0;
            for (size_t k = 0; k < m; ++k) gradient += lastJ_[k * n + i] * lastR_[k];
            if ((x[i] <= settings_.lower[i] && gradient > 0) || (x[i] >= settings_.upper[i] && gradient < 0))
                for (size_t k = 0; k < m; ++k) lastJ_[k * n + i] = 0;
        }
        return true;
    }

    // The outcomes of the points, or nothing when the runs are spent or the
    // fit was cancelled.
    std::optional<std::vector<BatchOutcome>> Run(const std::vector<std::vector<double>>& points) const {
        if (end_.runs + static_cast<int>(points.size()) > settings_.maxRuns) {
            end_.maxRunsReached = true;
            return std::nullopt;
        }
        std::vector<BatchOutcome> outcomes = evaluate_(points);
        for (const BatchOutcome& o : outcomes) {
            if (o.kind == BatchOutcome::Stopped) {
                end_.stopped = true;
                return std::nullopt;
            }
            ++end_.runs;
        }
        return outcomes;
    }

    const LeastSquaresSettings& settings_;
    const BatchEvaluator& evaluate_;
    mutable std::vector<double> lastX_, lastR_, lastJ_;
    mutable LeastSquaresEnd end_;
    mutable std::string failure_;
};

// Ends the search once the runs are spent or the fit was cancelled.
class EndWhenDone : public ceres::IterationCallback {
public:
    explicit EndWhenDone(const BatchCost& cost) : cost_(cost) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
        return cost_.Ended() ? ceres::SOLVER_ABORT : ceres::SOLVER_CONTINUE;
    }

private:
    const BatchCost& cost_;
};

}  // namespace

LeastSquaresEnd MinimizeLeastSquares(const std::vector<double>& start, const LeastSquaresSettings& settings,
                                     const BatchEvaluator& evaluate) {
    std::vector<double> x = start;
    BatchCost cost(settings, evaluate, x);
    EndWhenDone callback(cost);

    ceres::Problem::Options problemOptions;
    problemOptions.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(problemOptions);
    problem.AddResidualBlock(&cost, nullptr, x.data());
    for (size_t i = 0; i < x.size(); ++i) {
        problem.SetParameterLowerBound(x.data(), static_cast<int>(i), settings.lower[i]);
        problem.SetParameterUpperBound(x.data(), static_cast<int>(i), settings.upper[i]);
    }

    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::DENSE_QR;
    options.num_threads = 1;
    options.max_num_iterations = std::max(1, settings.maxRuns);
    options.function_tolerance = settings.relativeTolerance;
    options.parameter_tolerance = 1e-8;
    options.gradient_tolerance = 1e-14;
    // No projected line search after the steps that bounds cut short: it
    // asks for the gradient, a whole Jacobian of runs, at each of its points,
    // and costs more runs than it saves. The trust region alone keeps the
    // search going, on steps projected onto the bounds.
    options.max_num_line_search_step_size_iterations = 0;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.callbacks.push_back(&callback);

    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    LeastSquaresEnd end = cost.End();
    if (end.failure.empty() && !cost.Ended() && summary.termination_type == ceres::FAILURE)
        end.failure = "every step tried from the best point failed";
    return end;
}

}  // namespace quillan
