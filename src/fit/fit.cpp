#include "fit/fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <memory>

#include <Eigen/Eigenvalues>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <nlopt.hpp>

#include "stats/sobol.h"
#include "batch/batch.h"
#include "fit/leastsquares.h"
#include "fit/record.h"
#include "fit/trial.h"
#include "model/numbers.h"
#include "run/simulation.h"
#include "run/symbols.h"

namespace quillan {

const char* FitMethodName(FitMethod method) {
    switch (method) {
        case FitMethod::LeastSquares: return "lsq";
        case FitMethod::Bobyqa: return "bobyqa";
        case FitMethod::Sbplx: return "sbplx";
        case FitMethod::NelderMead: return "neldermead";
        case FitMethod::Global: return "global";
    }
    return "";
}

bool ParseFitMethod(const std::string& name, FitMethod& method) {
    for (FitMethod m : {FitMethod::LeastSquares, FitMethod::Bobyqa, FitMethod::Sbplx, FitMethod::NelderMead,
                        FitMethod::Global}) {
        if (name == FitMethodName(m)) {
            method = m;
            return true;
        }
    }
    return false;
}

void CheckFitOptions(const Model& model, const FitOptions& options) {
    if (options.parameters.empty()) throw Exception("No parameter to fit");
    if (options.maxRuns < 1) throw Exception("The maximum number of runs must be at least 1");
    std::set<int> seen;
    for (const FitParameter& p : options.parameters) {
        if (p.index < 1 || p.index > model.ModelDef.NumParams)
            throw Exception("Parameter " + std::to_string(p.index) + " does not exist");
        const std::string& symbol = model.Params[p.index].Symbol;
        if (!seen.insert(p.index).second) throw Exception(symbol + " is to be fitted twice");
        const double start = model.Params[p.index].Value;
        if (!(std::isfinite(p.low) && std::isfinite(p.high) && p.low < p.high))
            throw Exception("The bounds of " + symbol + " must be two numbers, the lower first");
        if (!(p.low <= start && start <= p.high))
            throw Exception("The bounds " + FormatGeneral(p.low) + " to " + FormatGeneral(p.high) +
                            " of " + symbol + " do not hold its start value " +
                            FormatGeneral(start));
    }
}

std::string IntervalText(const FittedParameter& p) {
    if (p.haveInterval && !p.determined) return "not determined";
    return p.haveInterval ? FormatShort(p.lower) + " to " + FormatShort(p.upper) : "-";
}

void AddIntervalWarnings(FitResult& r) {
    const size_t p = r.parameters.size();
    for (size_t i = 0; i < r.correlation.size() && i < p; ++i)
        for (size_t j = i + 1; j < r.correlation[i].size() && j < p; ++j)
            if (std::fabs(r.correlation[i][j]) > kHighCorrelation)
                r.warnings.push_back(r.parameters[i].symbol + " and " + r.parameters[j].symbol +
                                     " are correlated (r = " + FormatGeneral(r.correlation[i][j]) +
                                     "): the observations hardly tell them apart");
    for (FittedParameter& f : r.parameters) {
        if (!f.haveInterval) continue;
        f.determined = f.low <= f.lower && f.upper <= f.high;
        if (!f.determined)
            r.warnings.push_back("The 95% interval of " + f.symbol + " (" + FormatShort(f.lower) + " to " +
                                 FormatShort(f.upper) + ") reaches beyond its bounds " + FormatGeneral(f.low) +
                                 " to " + FormatGeneral(f.high) + ": " + f.symbol +
                                 " is not determined by the data");
    }
}

std::string CovarianceConventionText(bool knownSd) {
    return knownSd ? "Covariance (J'J)^-1 with the observations' sds as the errors' known sds (no s^2 scaling); "
                     "normal 95% intervals"
                   : "Covariance s^2 (J'J)^-1, s^2 = objective / (n - p): the sds as relative weights; "
                     "Student's t 95% intervals";
}

double IntervalQuantile(bool knownSd, int df) {
    return knownSd ? boost::math::quantile(boost::math::normal(), 0.975) : StudentT975(df);
}

std::string StartFailedText(const std::string& message, long long failedRuns) {
    return failedRuns > 0 ? "the run at the start values failed: " + message : message;
}

std::string ObservationsAndRunsText(int used, int leftOut, long long runs, long long failedRuns) {
    std::string text = "Observations used: " + std::to_string(used);
    if (leftOut > 0) text += " (" + std::to_string(leftOut) + " outside the run's times left out)";
    text += "\nRuns: " + std::to_string(runs);
    if (failedRuns > 0) text += " (" + std::to_string(failedRuns) + " failed)";
    return text;
}

std::string FitSummaryText(const FitResult& r) {
    return "Objective at start: " + FormatGeneral(r.startObjective) +
           "\nObjective at end: " + FormatGeneral(r.bestObjective) + "\n" +
           ObservationsAndRunsText(r.observationsUsed, r.observationsLeftOut, r.runs, r.failedRuns) +
           (r.correlation.empty() ? std::string() : "\n" + CovarianceConventionText(r.knownSd));
}

double StudentT975(int df) {
    if (df < 1) return std::numeric_limits<double>::quiet_NaN();
    return boost::math::quantile(boost::math::students_t(df), 0.975);
}

namespace {

// The most local searches of the least-squares method (LeastSquares).
constexpr int kLeastSquaresStarts = 8;

// The upper 1% points of the standard normal distribution and of the
// chi-square distribution with df degrees of freedom.
double NormalQuantile99() { return boost::math::quantile(boost::math::normal(), 0.99); }
double ChiSquareQuantile99(int df) {
    return boost::math::quantile(boost::math::complement(boost::math::chi_squared(df), 0.01));
}

// The search in the fitted scale: ln p for parameters with positive bounds,
// p itself otherwise.
class Search {
public:
    Search(const RunContext& context, const Objective& objective, const FitOptions& options,
           FitObserver& observer, TrialRecord* record)
        : context_(context),
          objective_(objective),
          options_(options),
          observer_(observer),
          record_(record),
          trials_(context, objective),
          threads_(static_cast<int>(ThreadCount(options.threads))) {
        trials_.processEvents = [this] {
            observer_.ProcessEvents();
            return observer_.CancelRequested();
        };
        const size_t n = options.parameters.size();
        for (const FitParameter& p : options.parameters) {
            FittedParameter f;
            f.index = p.index;
            f.symbol = context.Params[p.index].Symbol;
            f.start = context.Params[p.index].Value;
            f.low = p.low;
            f.high = p.high;
            f.logScale = p.low > 0;
            result_.parameters.push_back(f);
        }
        lower_.resize(n);
        upper_.resize(n);
        start_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            lower_[i] = ToFitted(i, result_.parameters[i].low);
            upper_[i] = ToFitted(i, result_.parameters[i].high);
            start_[i] = std::clamp(ToFitted(i, result_.parameters[i].start), lower_[i], upper_[i]);
        }
    }

    FitResult Run();

private:
    double ToFitted(size_t i, double p) const {
        return result_.parameters[i].logScale ? std::log(p) : p;
    }
    double FromFitted(size_t i, double x) const {
        const FittedParameter& f = result_.parameters[i];
        const double p = f.logScale ? std::exp(x) : x;
        return std::clamp(p, f.low, f.high);  // rounding in exp() never leaves the bounds
    }
    // Whether x_i lies on a bound (to a millionth of the range).
    bool AtLowerBound(size_t i, double x) const { return x - lower_[i] <= 1e-6 * (upper_[i] - lower_[i]); }
    bool AtUpperBound(size_t i, double x) const { return upper_[i] - x <= 1e-6 * (upper_[i] - lower_[i]); }
    std::vector<std::pair<int, double>> Values(const std::vector<double>& x) const {
        std::vector<std::pair<int, double>> v;
        for (size_t i = 0; i < x.size(); ++i) v.emplace_back(result_.parameters[i].index, FromFitted(i, x[i]));
        return v;
    }

    // One trial: Failed also when the run misses observations the start used.
    TrialOutcome Trial(const std::vector<double>& x) {
        const std::vector<std::pair<int, double>> values = Values(x);
        if (const TrialOutcome* recorded = Recorded(values)) return Counted(*recorded);
        TrialOutcome t = trials_.Run(values);
        Remember(values, t);
        return Counted(std::move(t));
    }

    // The parameter values alone, as the record keeps them.
    static std::vector<double> PlainValues(const std::vector<std::pair<int, double>>& values) {
        std::vector<double> v;
        for (const auto& [index, value] : values) v.push_back(value);
        return v;
    }
    // The record's outcome of a trial at these values, or nullptr. An outcome
    // made against another number of observations (a record kept across a
    // changed observation file) does not count: the trial is run.
    const TrialOutcome* Recorded(const std::vector<std::pair<int, double>>& values) const {
        if (record_ == nullptr) return nullptr;
        const TrialOutcome* t = record_->Find(PlainValues(values));
        if (t == nullptr || t->kind == Outcome::Cancelled) return nullptr;
        const size_t n = objective_.Observations().size();
        if (t->kind == Outcome::Done && (t->value.usedFlags.size() != n || t->value.residuals.size() != n))
            return nullptr;
        return t;
    }
    // Adds a trial just run to the record, as the runner gave it (before
    // Counted, which the replay applies again).
    void Remember(const std::vector<std::pair<int, double>>& values, const TrialOutcome& t) {
        if (record_ != nullptr) record_->Add(PlainValues(values), t);
    }

    // Trials at several points, each outcome given to `take` (with the
    // point's number) in the order of the points; after a cancel the
    // remaining points are Cancelled without a run. On one thread each trial
    // is taken as soon as it ends; on more, the batch runs side by side and
    // the outcomes are counted and taken in the order of the points
    // afterwards, so the fit is the same for any number of threads.
    template <class Take>
    std::vector<TrialOutcome> EvaluateBatch(const std::vector<std::vector<double>>& points, Take&& take) {
        std::vector<TrialOutcome> outcomes(points.size());
        const size_t threads = std::min(points.size(), static_cast<size_t>(threads_));
        if (threads <= 1) {
            for (size_t k = 0; k < points.size(); ++k) {
                if (cancelled_ || observer_.CancelRequested()) {
                    cancelled_ = true;
                    outcomes[k].kind = Outcome::Cancelled;
                } else {
                    outcomes[k] = Trial(points[k]);
                    if (outcomes[k].kind == Outcome::Cancelled) cancelled_ = true;
                }
                take(k, outcomes[k]);
            }
            return outcomes;
        }
        if (!batch_) {
            batch_ = std::make_unique<TrialBatch>(context_, objective_, threads_);
            batch_->processEvents = [this] { observer_.ProcessEvents(); };
            batch_->cancelRequested = [this] { return cancelled_ || observer_.CancelRequested(); };
        }
        // The points the record holds are answered from it; the others run
        // side by side, and are added to the record in the order of the points.
        std::vector<std::vector<std::pair<int, double>>> values;
        std::vector<size_t> runOf;  // the points run, by their number
        for (size_t k = 0; k < points.size(); ++k) {
            std::vector<std::pair<int, double>> v = Values(points[k]);
            if (const TrialOutcome* recorded = Recorded(v)) {
                outcomes[k] = *recorded;
            } else {
                values.push_back(std::move(v));
                runOf.push_back(k);
            }
        }
        if (!values.empty()) {
            std::vector<TrialOutcome> ran = batch_->Run(values);
            for (size_t j = 0; j < ran.size(); ++j) {
                Remember(values[j], ran[j]);
                outcomes[runOf[j]] = std::move(ran[j]);
            }
        }
        for (size_t k = 0; k < points.size(); ++k) {
            if (outcomes[k].kind == Outcome::Cancelled) cancelled_ = true;
            else outcomes[k] = Counted(std::move(outcomes[k]));
            take(k, outcomes[k]);
        }
        return outcomes;
    }

    // Counts a trial and marks it Failed also when it missed observations
    // the start used.
    TrialOutcome Counted(TrialOutcome t) {
        if (t.kind == Outcome::Cancelled) return t;
        ++result_.runs;
        if (t.kind == Outcome::Done) {
            if (!std::isfinite(t.value.sum)) {
                t.kind = Outcome::Failed;
                t.message = "Floating point overflow";
            } else if (!startUsed_.empty()) {
                for (size_t k = 0; k < startUsed_.size(); ++k) {
                    if (startUsed_[k] && !t.value.usedFlags[k]) {
                        t.kind = Outcome::Failed;
                        t.message = "The run did not reach every observation";
                        break;
                    }
                }
            }
        }
        if (t.kind == Outcome::Failed) ++result_.failedRuns;
        return t;
    }

    double Evaluate(const std::vector<double>& x, nlopt::opt& opt) {
        if (x == start_ && haveStart_) return result_.startObjective;  // the first call repeats the start
        if (observer_.CancelRequested()) {
            cancelled_ = true;
            opt.force_stop();
            return best_;
        }
        const TrialOutcome t = Trial(x);
        if (t.kind == Outcome::Cancelled) {
            cancelled_ = true;
            opt.force_stop();
            return best_;
        }
        return Record(x, t);
    }

    // Keeps the best point and reports a search's trial; its objective, or
    // the penalty when it failed.
    double Record(const std::vector<double>& x, const TrialOutcome& t) {
        double value = Penalty();
        last_.failed = t.kind != Outcome::Done;
        last_.objective = t.value.sum;
        last_.values.clear();
        for (const auto& [index, v] : Values(x)) last_.values.push_back(v);
        if (t.kind == Outcome::Done) {
            value = t.value.sum;
            worst_ = std::max(worst_, value);
            if (value < best_) {
                best_ = value;
                bestX_ = x;
                bestValue_ = t.value;
            }
        }
        Report();
        return value;
    }

    // A failed trial counts as a point much worse than any seen.
    double Penalty() const { return std::max(1e10, 1e3 * worst_); }

    void Report() {
        FitProgress p = last_;
        p.runs = result_.runs;
        p.failedRuns = result_.failedRuns;
        p.bestObjective = best_;
        observer_.Progress(p);
    }

    // Runs one NLopt algorithm from x with at most maxEval runs.
    void Optimize(nlopt::algorithm algorithm, std::vector<double>& x, int maxEval) {
        nlopt::opt opt(algorithm, static_cast<unsigned>(x.size()));
        opt.set_lower_bounds(lower_);
        opt.set_upper_bounds(upper_);
        opt.set_ftol_rel(options_.relativeTolerance);
        opt.set_maxeval(std::max(1, maxEval));
        std::vector<double> step(x.size());
        for (size_t i = 0; i < x.size(); ++i) step[i] = (upper_[i] - lower_[i]) / 10;
        opt.set_initial_step(step);
        struct Data {
            Search* self;
            nlopt::opt* opt;
        } data{this, &opt};
        opt.set_min_objective(
            [](const std::vector<double>& v, std::vector<double>&, void* d) {
                auto* data = static_cast<Data*>(d);
                return data->self->Evaluate(v, *data->opt);
            },
            &data);
        double f = 0;
        try {
            const nlopt::result r = opt.optimize(x, f);
            if (r == nlopt::MAXEVAL_REACHED) maxEvalReached_ = true;
        } catch (const nlopt::forced_stop&) {
        } catch (const nlopt::roundoff_limited&) {
        } catch (const std::exception& e) {
            if (!cancelled_) result_.warnings.push_back(std::string("The search stopped early: ") + e.what());
        }
    }

    // The least-squares search from x, then from further starts while its
    // minimum is not Explained.
    void LeastSquares(const std::vector<double>& x);
    // One least-squares search from x, whose weighted residuals (of the
    // observations the start used) are r; why it ended early, if it did.
    std::string LocalLeastSquares(const std::vector<double>& x, const std::vector<double>& r);
    // Whether the best point leaves nothing that other parameter values
    // could be expected to remove: the run's values match the observations
    // to the run's own precision, or, with no parameter stopped by a bound,
    // the residuals look like independent noise (no serial correlation and,
    // where every observation gives its sd, a sum of squares that the noise
    // explains).
    bool Explained() const;
    // Standard errors, 95% intervals and correlations at the best point, from
    // the covariance s2 (J'J)^-1; a warning says why when there are none.
    void Intervals();
    // The weighted residuals of a trial at the observations used at the best
    // point.
    std::vector<double> UsedResiduals(const ObjectiveValue& v) const;
    // The central-difference Jacobian of those residuals, one column per
    // parameter; false (with a warning) when a run near the best point fails.
    bool Jacobian(const std::vector<double>& r0, std::vector<std::vector<double>>& jac);
    // s2 (J'J)^-1 from J'J and n observations, through the eigen-decomposition
    // of J'J scaled to a unit diagonal; false (with a warning) when J'J is
    // singular.
    bool Covariance(std::vector<std::vector<double>> a, int n, std::vector<std::vector<double>>& cov);
    // The parameters' standard errors and intervals, and the correlations.
    void SetIntervals(const std::vector<std::vector<double>>& cov, double z);

    // The weighted residuals of the observations the start used.
    std::vector<double> StartResiduals(const ObjectiveValue& v) const {
        std::vector<double> r;
        for (size_t k = 0; k < v.residuals.size(); ++k)
            if (startUsed_[k]) r.push_back(v.residuals[k]);
        return r;
    }

    const RunContext& context_;
    const Objective& objective_;
    const FitOptions& options_;
    FitObserver& observer_;
    TrialRecord* record_;  // the trials made so far, or none
    TrialRunner trials_;
    const int threads_;
    std::unique_ptr<TrialBatch> batch_;  // the trials of a batch side by side
    FitResult result_;
    std::vector<double> lower_, upper_, start_;
    bool haveStart_ = false, cancelled_ = false, maxEvalReached_ = false;
    std::vector<char> startUsed_;
    double best_ = std::numeric_limits<double>::infinity(), worst_ = 0;
    std::vector<double> bestX_;
    ObjectiveValue bestValue_;
    FitProgress last_;
};

FitResult Search::Run() {
    result_.knownSd = options_.knownSd;
    if (options_.knownSd) {
        int without = 0;
        for (const Observation& o : objective_.Observations())
            if (!(o.sd > 0)) ++without;
        if (without > 0) {
            result_.outcome = FitOutcome::StartFailed;
            result_.message = "known sds need an sd for every observation: " + std::to_string(without) + " of " +
                              std::to_string(objective_.Observations().size()) + " give none";
            return result_;
        }
    }
    const TrialOutcome start = Trial(start_);
    if (start.kind == Outcome::Cancelled) {
        result_.outcome = FitOutcome::Cancelled;
        result_.message = "Cancelled before the first run ended";
        return result_;
    }
    if (start.kind == Outcome::Failed || start.value.used == 0) {
        result_.outcome = FitOutcome::StartFailed;
        result_.message = start.kind == Outcome::Failed ? start.message : NoObservationInRunMessage(start);
        result_.observationsLeftOut = start.value.leftOut;
        return result_;
    }
    haveStart_ = true;
    startUsed_ = start.value.usedFlags;
    result_.startObjective = best_ = worst_ = start.value.sum;
    result_.observationsUsed = start.value.used;
    result_.observationsLeftOut = start.value.leftOut;
    if (start.value.leftOut > 0) result_.warnings.push_back(ObservationsOutsideRunWarning(start));
    bestX_ = start_;
    bestValue_ = start.value;
    for (const auto& [index, v] : Values(start_)) last_.values.push_back(v);
    last_.objective = start.value.sum;
    Report();

    std::vector<double> x = start_;
    const int budget = options_.maxRuns - 1;
    if (budget > 0) {
        switch (options_.method) {
            case FitMethod::LeastSquares: LeastSquares(x); break;
            case FitMethod::Bobyqa: Optimize(nlopt::LN_BOBYQA, x, budget); break;
            case FitMethod::Sbplx: Optimize(nlopt::LN_SBPLX, x, budget); break;
            case FitMethod::NelderMead: Optimize(nlopt::LN_NELDERMEAD, x, budget); break;
            case FitMethod::Global: {
                nlopt::srand(20261214);  // the same search every time
                Optimize(nlopt::GN_CRS2_LM, x, budget * 3 / 4);
                maxEvalReached_ = false;
                x = bestX_;
                if (!cancelled_) Optimize(nlopt::LN_BOBYQA, x, options_.maxRuns - result_.runs);
                break;
            }
        }
    } else {
        maxEvalReached_ = true;
    }
    result_.outcome = cancelled_ ? FitOutcome::Cancelled
                      : maxEvalReached_ ? FitOutcome::MaxRuns
                                        : FitOutcome::Converged;
    if (result_.outcome == FitOutcome::MaxRuns)
        result_.warnings.push_back("The search spent its " + std::to_string(options_.maxRuns) +
                                   " runs before the objective settled");
    result_.bestObjective = best_;
    for (size_t i = 0; i < bestX_.size(); ++i) {
        FittedParameter& f = result_.parameters[i];
        f.best = FromFitted(i, bestX_[i]);
        const bool atLow = AtLowerBound(i, bestX_[i]), atHigh = AtUpperBound(i, bestX_[i]);
        f.onBound = atLow || atHigh;
        if (f.onBound)
            result_.warnings.push_back(f.symbol + " ended on its " + (atLow ? "lower" : "upper") +
                                       " bound " + FormatGeneral(atLow ? f.low : f.high));
    }
    if (result_.outcome != FitOutcome::Cancelled) {
        Intervals();
        if (cancelled_) result_.outcome = FitOutcome::Cancelled;  // during the interval runs
    }
    return result_;
}

using Matrix = std::vector<std::vector<double>>;

// J'J of a Jacobian held as one column per parameter, of `rows` residuals.
Matrix NormalMatrix(const Matrix& jac, size_t rows) {
    const size_t p = jac.size();
    Matrix a(p, std::vector<double>(p, 0.0));
    for (size_t i = 0; i < p; ++i)
        for (size_t j = 0; j < p; ++j)
            for (size_t k = 0; k < rows; ++k) a[i][j] += jac[i][k] * jac[j][k];
    return a;
}


// The weighted residuals of the observations used at the best point, taken
// from a trial's value.
std::vector<double> Search::UsedResiduals(const ObjectiveValue& v) const {
    std::vector<double> r;
    for (size_t k = 0; k < v.residuals.size(); ++k)
        if (bestValue_.usedFlags[k]) r.push_back(v.residuals[k]);
    return r;
}

bool Search::Jacobian(const std::vector<double>& r0, Matrix& jac) {
    const size_t p = bestX_.size();
    // The central differences: a point on either side of the best one along
    // each coordinate, all run as one batch (a point that a bound makes the
    // best one is not run again).
    std::vector<std::vector<double>> points, around(2 * p);
    std::vector<size_t> pointOf;
    std::vector<double> width(p);
    for (size_t i = 0; i < p; ++i) {
        const bool logScale = result_.parameters[i].logScale;
        const double h = logScale ? 1e-3
                         : bestX_[i] != 0 ? 1e-3 * std::fabs(bestX_[i])
                                          : 1e-6 * (upper_[i] - lower_[i]);
        std::vector<double> up = bestX_, down = bestX_;
        up[i] = std::min(bestX_[i] + h, upper_[i]);
        down[i] = std::max(bestX_[i] - h, lower_[i]);
        width[i] = up[i] - down[i];
        for (const std::vector<double>* x : {&up, &down}) {
            const size_t k = x == &up ? 2 * i : 2 * i + 1;
            if (*x == bestX_) {
                around[k] = r0;
            } else {
                points.push_back(*x);
                pointOf.push_back(k);
            }
        }
    }
    bool failed = false;
    EvaluateBatch(points, [&](size_t j, const TrialOutcome& t) {
        bool done = t.kind == Outcome::Done;
        for (size_t k = 0; done && k < t.value.usedFlags.size(); ++k)
            if (bestValue_.usedFlags[k] && !t.value.usedFlags[k]) done = false;
        if (done) around[pointOf[j]] = UsedResiduals(t.value);
        failed = failed || !done;
    });
    if (failed) {
        if (!cancelled_) result_.warnings.push_back("A run near the best point failed: no intervals");
        return false;
    }
    jac.assign(p, std::vector<double>(r0.size()));  // one column per parameter
    for (size_t i = 0; i < p; ++i)
        for (size_t k = 0; k < r0.size(); ++k) jac[i][k] = (around[2 * i][k] - around[2 * i + 1][k]) / width[i];
    return true;
}

bool Search::Covariance(Matrix a, int n, Matrix& cov) {
    const size_t p = a.size();
    // J'J scaled to a unit diagonal for its condition.
    std::vector<double> d(p);
    std::vector<std::string> idle;
    for (size_t i = 0; i < p; ++i) {
        if (!(a[i][i] > 0)) idle.push_back(result_.parameters[i].symbol);
        d[i] = std::sqrt(a[i][i]);
    }
    if (!idle.empty()) {
        result_.warnings.push_back(JoinWords(idle, "and") + (idle.size() == 1 ? " does" : " do") +
                                   " not change the model at the observations: no intervals");
        return false;
    }
    for (size_t i = 0; i < p; ++i)
        for (size_t j = 0; j < p; ++j) a[i][j] /= d[i] * d[j];
    Eigen::MatrixXd normal(p, p);
    for (size_t i = 0; i < p; ++i)
        for (size_t j = 0; j < p; ++j) normal(i, j) = a[i][j];
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(normal);
    const Eigen::VectorXd& values = eigen.eigenvalues();  // ascending
    const Eigen::MatrixXd& vectors = eigen.eigenvectors();
    const double largest = values(static_cast<Eigen::Index>(p) - 1);
    const double smallest = values(0);
    const double rcond = smallest / largest;
    if (!(rcond > 1e-14)) {
        result_.warnings.push_back(
            "J'J is singular: the parameters cannot be told apart by the observations; no intervals");
        return false;
    }
    if (rcond < 1e-8)
        result_.warnings.push_back("J'J is near singular (condition number " +
                                   FormatShort(1 / rcond) + "): the intervals are unreliable");
    const double s2 = options_.knownSd ? 1.0 : best_ / (n - static_cast<int>(p));
    cov.assign(p, std::vector<double>(p, 0.0));
    for (size_t i = 0; i < p; ++i)
        for (size_t j = 0; j < p; ++j) {
            double s = 0;
            for (size_t k = 0; k < p; ++k) s += vectors(i, k) * vectors(j, k) / values(k);
            cov[i][j] = s2 * s / (d[i] * d[j]);
        }
    return true;
}

void Search::SetIntervals(const Matrix& cov, double z) {
    const size_t p = cov.size();
    result_.correlation.assign(p, std::vector<double>(p, 0.0));
    for (size_t i = 0; i < p; ++i) {
        FittedParameter& f = result_.parameters[i];
        const double se = std::sqrt(cov[i][i]);
        for (size_t j = 0; j < p; ++j)
            result_.correlation[i][j] = cov[i][j] / (se * std::sqrt(cov[j][j]));
        f.haveInterval = true;
        if (f.logScale) {
            f.standardError = f.best * se;
            f.lower = std::exp(bestX_[i] - z * se);
            f.upper = std::exp(bestX_[i] + z * se);
        } else {
            f.standardError = se;
            f.lower = f.best - z * se;
            f.upper = f.best + z * se;
        }
    }
    AddIntervalWarnings(result_);
}

void Search::Intervals() {
    const size_t p = bestX_.size();
    const int n = bestValue_.used;
    if (n <= static_cast<int>(p)) {
        result_.warnings.push_back(std::to_string(n) + " observations for " + std::to_string(p) +
                                   " parameters: no intervals");
        return;
    }
    const std::vector<double> r0 = UsedResiduals(bestValue_);
    Matrix jac, cov;
    if (!Jacobian(r0, jac)) return;
    if (!Covariance(NormalMatrix(jac, r0.size()), n, cov)) return;
    SetIntervals(cov, IntervalQuantile(options_.knownSd, n - static_cast<int>(p)));
}

// The least-squares search ends in the minimum nearest its start, and the
// objective may have several: a valley that bends away, a parameter that
// its bound stops. A search whose minimum is not Explained is followed by
// one from the next of the points of a Sobol sequence over the bounds (in
// the fitted scale), from its third point on (its first two are the corner
// of the lower bounds and the centre, which is the start itself with the
// default bounds), until a search ends in a minimum that is explained or
// kLeastSquaresStarts searches were made. The points depend on the bounds
// alone, so the fit is the same every time.
void Search::LeastSquares(const std::vector<double>& start) {
    const size_t p = start.size();
    const std::vector<std::vector<double>> unit = SobolPoints(kLeastSquaresStarts + 1, static_cast<int>(p));
    std::vector<double> x = start;
    std::vector<double> r = StartResiduals(bestValue_);
    std::string failure;  // why the search that holds the best point ended early
    int starts = 1;       // the start points tried
    for (;;) {
        const double bestBefore = best_;
        const std::string ended = LocalLeastSquares(x, r);
        if (starts == 1 || best_ < bestBefore) failure = ended;
        if (cancelled_ || maxEvalReached_ || Explained()) break;
        // The next start whose run does not fail.
        bool started = false;
        while (!started && !cancelled_ && starts < kLeastSquaresStarts) {
            if (result_.runs >= options_.maxRuns) {
                maxEvalReached_ = true;
                break;
            }
            for (size_t i = 0; i < p; ++i) x[i] = lower_[i] + unit[static_cast<size_t>(starts) + 1][i] * (upper_[i] - lower_[i]);
            ++starts;
            const TrialOutcome t = EvaluateBatch({x}, [&](size_t, const TrialOutcome& o) {
                                       if (o.kind != Outcome::Cancelled) Record(x, o);
                                   }).front();
            if (t.kind == Outcome::Done) {
                r = StartResiduals(t.value);
                started = true;
            }
        }
        if (!started) break;
    }
    if (!failure.empty() && !cancelled_) result_.warnings.push_back("The search stopped early: " + failure);
}

std::string Search::LocalLeastSquares(const std::vector<double>& x, const std::vector<double>& r) {
    LeastSquaresSettings settings;
    settings.lower = lower_;
    settings.upper = upper_;
    settings.startResiduals = r;
    settings.maxRuns = options_.maxRuns - result_.runs;
    settings.relativeTolerance = options_.relativeTolerance;
    if (settings.maxRuns < 1) {
        maxEvalReached_ = true;
        return "";
    }
    const auto evaluate = [this](const std::vector<std::vector<double>>& points) {
        std::vector<BatchOutcome> outcomes(points.size());
        EvaluateBatch(points, [&](size_t k, const TrialOutcome& t) {
            if (t.kind == Outcome::Cancelled) {
                outcomes[k].kind = BatchOutcome::Stopped;
                return;
            }
            Record(points[k], t);
            if (t.kind == Outcome::Done) outcomes[k].residuals = StartResiduals(t.value);
            else outcomes[k].kind = BatchOutcome::Failed;
        });
        return outcomes;
    };
    const LeastSquaresEnd end = MinimizeLeastSquares(x, settings, evaluate);
    if (end.maxRunsReached) maxEvalReached_ = true;
    return end.failure;
}

bool Search::Explained() const {
    const ObjectiveValue& v = bestValue_;
    const double precision = kStepTolerance * std::max(1, context_.RunOptions.ErrorMult);
    if (objective_.LargestRelativeMisfit(v) <= precision) return true;
    for (size_t i = 0; i < bestX_.size(); ++i)
        if (AtLowerBound(i, bestX_[i]) || AtUpperBound(i, bestX_[i])) return false;
    if (objective_.SerialCorrelationScore(v) > NormalQuantile99()) return false;
    const int df = v.used - static_cast<int>(bestX_.size());
    return !objective_.NoiseKnown(v) || df < 1 || v.sum <= ChiSquareQuantile99(df);
}

}  // namespace

FitResult FitParameters(const RunContext& context, const Objective& objective,
                        const FitOptions& options, FitObserver& observer, TrialRecord* record) {
    CheckFitOptions(context, options);
    Search search(context, objective, options, observer, record);
    return search.Run();
}

void TakeFitResult(Model& model, const FitResult& result) {
    if (result.outcome == FitOutcome::StartFailed) return;
    for (const FittedParameter& f : result.parameters) model.Params[f.index].Value = f.best;
}

}  // namespace quillan
