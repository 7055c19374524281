/*
 * Samples the posterior of chosen model parameters, together with one error sd for each output
 * column whose used observations carry no sd, by handing an mcmc::Problem to mcmc::Sample.
 * SamplePosterior first runs the model at the user's values, which fixes the observations every
 * later run must reach, and may run a fit to centre the chains. It then builds the bounds, the
 * start points and the log density on a sampled scale, where quantities with a positive lower
 * bound are logarithms. The density runs trials on one TrialBatch slot per sampler thread and
 * counts runs per slot; SamplerEvents and SumRuns turn these counts into totals over threads and
 * processes. SummarizePosterior, PosteriorTable, PosteriorSummaryText and TakePosteriorMedians
 * then read the finished result.
 */
#include "fit/posterior.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include <Eigen/Cholesky>

#include "fit/trial.h"
#include "model/numbers.h"

namespace quillan {

namespace {

// What the density returns for a point the sampler must reject: a failed or cancelled run, or a
// NaN density.
constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

// The error sds range over these multiples of their variable's scale.
constexpr double kSdLowFactor = 1e-9, kSdHighFactor = 1e3;

// Besides text that does not parse, a parsed value that is infinite or NaN is refused.
bool FiniteNumber(const std::string& text, double& value) {
    return TryStrToFloat(text, value) && std::isfinite(value);
}

// The Symbol of an output column's variable.
const std::string& ColumnSymbol(const Model& model, int column) {
    // Columns run through the drivers, then the states, then the processes, and each group is
    // rebased by subtracting the earlier groups' counts. With 2 drivers and 3 states, column 4
    // becomes 2 and names States[2].
    if (column <= model.ModelDef.NumDrivers) return model.Drivers[column].Symbol;
    column -= model.ModelDef.NumDrivers;
    if (column <= model.ModelDef.NumStates) return model.States[column].Symbol;
    return model.Processes[column].Symbol;
}

// Only each parameter's index and bounds carry over, so the priors play no part in the fit's
// checks or in the start fit.
FitOptions AsFitOptions(const PosteriorOptions& options) {
    FitOptions f;
    for (const PosteriorParameter& p : options.parameters) f.parameters.push_back({p.index, p.low, p.high});
    return f;
}

// Lower-triangular L with L L' = a; false when a is not positive definite.
bool Cholesky(const std::vector<std::vector<double>>& a, std::vector<std::vector<double>>& l) {
    const auto n = static_cast<Eigen::Index>(a.size());
    Eigen::MatrixXd m(n, n);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < n; ++j) m(i, j) = a[static_cast<size_t>(i)][static_cast<size_t>(j)];
    const Eigen::LLT<Eigen::MatrixXd> llt(m);
    const Eigen::MatrixXd lower = llt.matrixL();
    // (LLT passes over a NaN, which is no positive pivot)
    if (llt.info() != Eigen::Success || !lower.allFinite() || !(lower.diagonal().array() > 0).all()) return false;
    // Only the lower triangle is filled and the rest is left 0; the start draw reads spread[i][k]
    // only for k up to i.
    l.assign(a.size(), std::vector<double>(a.size(), 0.0));
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j <= i; ++j) l[static_cast<size_t>(i)][static_cast<size_t>(j)] = lower(i, j);
    return true;
}

// Passes the start fit's event pumping and cancellation checks on to the posterior observer.
class FitEvents : public FitObserver {
public:
    explicit FitEvents(PosteriorObserver& observer) : observer_(observer) {}
    void ProcessEvents() override { observer_.ProcessEvents(); }
    bool CancelRequested() override { return observer_.CancelRequested(); }

private:
    PosteriorObserver& observer_;
};

// The runs of the chains' proposals made on one thread, and why the last
// one that failed did.
struct RunCounts {
    // There is one of these per sampler slot, changed only through that slot's density calls;
    // LocalRuns and SumRuns add them up.
    long long runs = 0, failed = 0;
    std::string lastFailure;
};

// A sample of the sampled scale on the quantities' own scale.
double OwnScale(const PosteriorColumn& c, double x) { return std::clamp(c.logScale ? std::exp(x) : x, c.low, c.high); }

// Takes into `result` the kept samples of `sampled` that it lacks, on the
// quantities' own scale, with their log posterior density there.
void TakeSamples(const mcmc::Result& sampled, PosteriorResult& result) {
    const size_t chains = sampled.samples.size();
    result.values.resize(chains);
    result.logPosterior.resize(chains);
    result.iterations.resize(chains);
    for (size_t c = 0; c < chains; ++c) {
        // Each chain resumes at the number of rows already taken. As a result, the calls from
        // Recorded and the final call after sampling each add only the samples that are new since
        // the previous call.
        for (size_t s = result.values[c].size(); s < sampled.samples[c].size(); ++s) {
            const mcmc::Point& x = sampled.samples[c][s];
            std::vector<double> row(x.size());
            double jacobian = 0;
            for (size_t j = 0; j < x.size(); ++j) {
                row[j] = OwnScale(result.columns[j], x[j]);
                if (result.columns[j].logScale) jacobian += x[j];
            }
            result.values[c].push_back(std::move(row));
            // The sampled density of a log-scaled quantity carries the Jacobian term x, so
            // subtracting the sum of x gives the density on the own scale. E.g. one log column at
            // x = ln 2 ≈ 0.693 with a sampled log density of -3 gives -3.693.
            result.logPosterior[c].push_back(sampled.logDensities[c][s] - jacobian);
            result.iterations[c].push_back(sampled.iterations[c][s]);
        }
    }
}

// The runs of `counts` summed over the processes that share the chains.
void SumRuns(mcmc::Exchange* exchange, const std::vector<RunCounts>& counts, long long& runs, long long& failed) {
    // Both counts travel in one vector, so a single SumOverProcesses call sums them together.
    std::vector<long long> sum{0, 0};
    for (const RunCounts& c : counts) {
        sum[0] += c.runs;
        sum[1] += c.failed;
    }
    sum = mcmc::SumOverProcesses(exchange, sum);
    runs = sum[0];
    failed = sum[1];
}

// Relays the sampler's progress, cancellation checks and waiting to the posterior observer. On
// each record it copies the new samples and the run totals so far into the result before passing
// the result on.
class SamplerEvents : public mcmc::Observer {
public:
    // The runs so far: those of `result` and those of `counts`, this
    // process's, summed over the processes when the sampler records.
    SamplerEvents(PosteriorObserver& observer, PosteriorResult& result, const std::vector<RunCounts>& counts,
                  mcmc::Exchange* exchange)
        : observer_(observer), result_(result), counts_(counts), exchange_(exchange) {}
    void Iteration(const mcmc::Progress& p) override {
        PosteriorProgress q;
        q.iteration = p.iteration;
        q.iterations = p.iterations;
        q.kept = p.kept;
        // Set to 0 before the first proposal, which avoids a division by zero.
        q.acceptance = p.proposals > 0 ? static_cast<double>(p.accepted) / static_cast<double>(p.proposals) : 0;
        RunsSoFar(q.runs, q.failedRuns);
        q.samples = p.samples;
        observer_.Progress(q);
    }
    bool CancelRequested() override { return observer_.CancelRequested(); }
    void Waiting() override { observer_.ProcessEvents(); }
    void Recorded(const mcmc::Result& soFar) override {
        TakeSamples(soFar, result_);
        // The runs of the iterations recorded: every other thread, and every
        // process, is done with them.
        const long long runs = result_.runs, failed = result_.failedRuns;
        // These snapshots must come before RunsSoFar. Right after them, this process's count
        // equals local_, so the reported totals are the base plus the shared sums, e.g. a base of
        // 5 and shared runs of 120 give 125.
        LocalRuns(local_, localFailed_);
        SumRuns(exchange_, counts_, shared_, sharedFailed_);
        RunsSoFar(result_.runs, result_.failedRuns);
        result_.continuationRuns = result_.runs;
        result_.continuationFailedRuns = result_.failedRuns;
        observer_.Recorded(result_, soFar);
        // The base is restored, so result_.runs keeps only the runs counted outside the sampler.
        // SamplePosterior adds the sampler's summed counts once after sampling, and they would be
        // counted twice if the reported totals stayed here.
        result_.runs = runs;
        result_.failedRuns = failed;
    }

private:
    // This process's counts summed over its slots, with no exchange between processes.
    void LocalRuns(long long& runs, long long& failed) const {
        runs = failed = 0;
        for (const RunCounts& c : counts_) {
            runs += c.runs;
            failed += c.failed;
        }
    }
    // Those of all processes when the sampler last recorded, and this
    // process's since (all of them with one process).
    void RunsSoFar(long long& runs, long long& failed) const {
        long long localRuns = 0, localFailed = 0;
        LocalRuns(localRuns, localFailed);
        runs = result_.runs + shared_ + localRuns - local_;
        failed = result_.failedRuns + sharedFailed_ + localFailed - localFailed_;
    }

    PosteriorObserver& observer_;
    PosteriorResult& result_;
    const std::vector<RunCounts>& counts_;
    mcmc::Exchange* exchange_;
    // Snapshots taken at the last record. They are all 0 before the first record, when RunsSoFar
    // gives the base plus every local run.
    long long shared_ = 0, sharedFailed_ = 0, local_ = 0, localFailed_ = 0;
};

// A variable whose observations give no sd: the observations (indices into
// the objective's) and their scale.
struct SdVariable {
    int column = 0;
    std::vector<size_t> observations;
    // Taken from the variable's first observation. All sd-less observations of one column share
    // the same scale, the absolute mean of the column's observed values.
    double scale = 0;
};

// The root mean square misfit (model - observed) of a variable's
// observations in a run.
double RootMeanSquare(const SdVariable& v, const Objective& objective, const ObjectiveValue& value) {
    double s = 0;
    int n = 0;
    for (size_t k : v.observations) {
        if (!value.usedFlags[k]) continue;
        // Residuals were divided by the scale, so multiplying back gives model minus observed: a
        // residual of 0.5 with scale 4 gives 2.
        const double d = value.residuals[k] * objective.Scale(k);
        s += d * d;
        ++n;
    }
    // Returns 0 when no observation was used; the caller then starts from a small fraction of the
    // scale.
    return n > 0 ? std::sqrt(s / n) : 0;
}

}  // namespace

// The text has the form kind:mean:sd, where the kind is normal or lognormal: "lognormal:0:0.5"
// gives LogNormal with mean 0 and sd 0.5. The mean lies between the first two colons and the sd is
// everything after the second. `prior` is written only after every part has passed, so a failure
// leaves it unchanged.
bool ParsePrior(const std::string& text, Prior& prior) {
    const size_t first = text.find(':');
    if (first == std::string::npos) return false;
    const size_t second = text.find(':', first + 1);
    if (second == std::string::npos) return false;
    const std::string kind = text.substr(0, first);
    Prior p;
    if (kind == "normal") p.kind = Prior::Normal;
    else if (kind == "lognormal") p.kind = Prior::LogNormal;
    else return false;
    if (!FiniteNumber(text.substr(first + 1, second - first - 1), p.mean)) return false;
    if (!FiniteNumber(text.substr(second + 1), p.sd) || !(p.sd > 0)) return false;
    prior = p;
    return true;
}

void CheckPosteriorOptions(const Model& model, const PosteriorOptions& options) {
    CheckFitOptions(model, AsFitOptions(options));
    for (const PosteriorParameter& p : options.parameters) {
        if (p.prior.kind != Prior::Uniform && !(p.prior.sd > 0 && std::isfinite(p.prior.sd) &&
                                                std::isfinite(p.prior.mean)))
            throw Exception("The prior of " + model.Params[p.index].Symbol + " needs a finite mean and an sd above 0");
        // A log-normal prior takes the logarithm of the value, which needs every allowed value to
        // be above 0.
        if (p.prior.kind == Prior::LogNormal && !(p.low > 0))
            throw Exception("A log-normal prior needs positive bounds: " + model.Params[p.index].Symbol + " has " +
                            FormatGeneral(p.low) + " to " + FormatGeneral(p.high));
    }
    const mcmc::Options& s = options.sampling;
    if (s.chains < 1) throw Exception("The number of chains must be at least 1");
    if (s.samples < 1) throw Exception("The number of samples must be at least 1");
    if (s.thin < 1) throw Exception("The thinning must be at least 1");
    if (s.burnIn < 0) throw Exception("The burn-in must not be negative");
    // Computed in long long so the product cannot overflow before the comparison: 100000 samples
    // thinned by 30000 make 3e9, which is above the int limit, so it throws.
    if (static_cast<long long>(s.samples) * s.thin + s.burnIn > std::numeric_limits<int>::max())
        throw Exception("Too many iterations");
}

PosteriorResult SamplePosterior(const RunContext& context, const Objective& objective,
                                const PosteriorOptions& options, PosteriorObserver& observer,
                                const PosteriorResume* from) {
    CheckPosteriorOptions(context, options);
    PosteriorResult result;
    const size_t p = options.parameters.size();
    for (const PosteriorParameter& q : options.parameters) {
        PosteriorColumn c;
        c.name = context.Params[q.index].Symbol;
        c.index = q.index;
        c.low = q.low;
        c.high = q.high;
        // Parameters with a positive lower bound are sampled as their logarithm; with a uniform
        // prior they then get the log-uniform density in logPrior.
        c.logScale = q.low > 0;
        result.columns.push_back(c);
    }

    TrialRunner trials(context, objective);
    trials.processEvents = [&observer] {
        observer.ProcessEvents();
        return observer.CancelRequested();
    };

    // The run at the user's values: what a run must reach, and the misfit
    // the error sds start from.
    const TrialOutcome start = trials.Run({});
    // Counted even when the run is cancelled or fails. On a resume, this count is replaced below
    // by the stored totals.
    ++result.runs;
    if (start.kind == Outcome::Cancelled) {
        result.outcome = PosteriorResult::Cancelled;
        result.message = "Cancelled before the first run ended";
        return result;
    }
    // A run that used no observation leaves nothing to compare the model with.
    if (start.kind == Outcome::Failed || start.value.used == 0) {
        result.message = start.kind == Outcome::Failed ? start.message : NoObservationInRunMessage(start);
        if (start.kind == Outcome::Failed) ++result.failedRuns;
        return result;
    }
    if (from != nullptr) {
        // Going on: the runs are those spent until the stop.
        result.runs = from->runs;
        result.failedRuns = from->failedRuns;
    }
    // Every later run must reach each observation the start run used, and the likelihood uses only
    // those observations, so every run is judged on the same set.
    const std::vector<char> startUsed = start.value.usedFlags;
    result.observationsUsed = start.value.used;
    result.observationsLeftOut = start.value.leftOut;
    if (start.value.leftOut > 0) result.warnings.push_back(ObservationsOutsideRunWarning(start));

    // The variables whose error sd is sampled.
    std::vector<SdVariable> sdVariables;
    {
        std::map<int, size_t> at;
        const auto& obs = objective.Observations();
        for (size_t k = 0; k < obs.size(); ++k) {
            // Only observations without an sd that the start run used get a sampled sd, one per
            // column; `at` maps a column to its entry in sdVariables.
            if (obs[k].sd > 0 || !startUsed[k]) continue;
            auto found = at.find(obs[k].column);
            if (found == at.end()) {
                found = at.emplace(obs[k].column, sdVariables.size()).first;
                sdVariables.push_back({obs[k].column, {}, objective.Scale(k)});
            }
            sdVariables[found->second].observations.push_back(k);
        }
    }
    for (const SdVariable& v : sdVariables) {
        PosteriorColumn c;
        c.name = "sd_" + ColumnSymbol(context, v.column);
        c.errorSd = true;
        c.index = v.column;
        // E.g. scale 4 gives bounds of 4e-9 to 4000, which are sampled as their logarithms.
        c.low = v.scale * kSdLowFactor;
        c.high = v.scale * kSdHighFactor;
        c.logScale = true;
        result.columns.push_back(c);
    }
    const size_t d = result.columns.size();

    // The sampled scale: ln of the quantities on a log scale.
    const auto toSampled = [&](size_t j, double value) {
        return result.columns[j].logScale ? std::log(value) : value;
    };
    // The clamp keeps rounding in exp from leaving the bounds on the own scale.
    const auto fromSampled = [&](size_t j, double x) { return OwnScale(result.columns[j], x); };
    mcmc::Problem problem;
    for (size_t j = 0; j < d; ++j) {
        problem.lower.push_back(toSampled(j, result.columns[j].low));
        problem.upper.push_back(toSampled(j, result.columns[j].high));
    }

    // Where the chains start: the fit's best point and covariance, or
    // anywhere within the bounds; the error sds near the misfit there.
    std::vector<double> centre(d, 0.0), sdStart(sdVariables.size(), 0.0);
    std::vector<std::vector<double>> spread;  // Cholesky factor of the start covariance (sampled scale)
    ObjectiveValue misfitAt = start.value;
    // This happens only on a fresh start; a resume passes the earlier sampling to mcmc::Sample
    // instead.
    if (options.startFromFit && from == nullptr) {
        FitEvents events(observer);
        FitOptions fitOptions = AsFitOptions(options);
        fitOptions.threads = options.threads;
        result.fit = FitParameters(context, objective, fitOptions, events);
        result.runs += result.fit.runs;
        result.failedRuns += result.fit.failedRuns;
        if (result.fit.outcome == FitOutcome::Cancelled) {
            result.outcome = PosteriorResult::Cancelled;
            result.message = "Cancelled during the fit the chains were to start from";
            return result;
        }
        if (result.fit.outcome == FitOutcome::StartFailed) {
            result.message = result.fit.message;
            return result;
        }
        std::vector<double> se(p, 0.0);
        std::vector<std::pair<int, double>> best;
        for (size_t i = 0; i < p; ++i) {
            const FittedParameter& f = result.fit.parameters[i];
            centre[i] = toSampled(i, f.best);
            best.emplace_back(f.index, f.best);
            // On a log scale the standard error of ln x is about se/x, so a best value of 2 with
            // se 0.1 gives 0.05. A parameter without an interval gets 0.
            se[i] = f.haveInterval ? (f.logScale ? f.standardError / f.best : f.standardError) : 0;
        }
        std::vector<std::vector<double>> cov(p, std::vector<double>(p, 0.0));
        const bool haveCov = !result.fit.correlation.empty();
        for (size_t i = 0; i < p; ++i)
            for (size_t j = 0; j < p; ++j)
                cov[i][j] = haveCov ? result.fit.correlation[i][j] * se[i] * se[j] : 0.0;
        // A zero standard error makes a zero row, which has no positive pivot, so Cholesky returns
        // false and the spread falls back to the diagonal. For bounds 1 to 100 on a log scale, the
        // span is ln 100 ≈ 4.6, giving 0.046.
        if (!haveCov || !Cholesky(cov, spread)) {
            // No usable covariance: a hundredth of the span around the best point.
            spread.assign(p, std::vector<double>(p, 0.0));
            for (size_t i = 0; i < p; ++i) spread[i][i] = (problem.upper[i] - problem.lower[i]) / 100;
        }
        // This run at the best point gives the misfit the error sds start from. If it fails or is
        // cancelled, the start run's misfit is kept.
        const TrialOutcome atBest = trials.Run(best);
        ++result.runs;
        if (atBest.kind == Outcome::Done) misfitAt = atBest.value;
        else if (atBest.kind == Outcome::Failed) ++result.failedRuns;
    }
    for (size_t v = 0; v < sdVariables.size(); ++v) {
        const double rms = RootMeanSquare(sdVariables[v], objective, misfitAt);
        const PosteriorColumn& c = result.columns[p + v];
        // With no misfit, the start is the scale times 1e-6; either way the value is clamped into
        // the bounds before its logarithm is taken.
        sdStart[v] = std::log(std::clamp(rms > 0 ? rms : sdVariables[v].scale * 1e-6, c.low, c.high));
    }
    problem.initial = [&](SeededRandom& r) {
        mcmc::Point x(d);
        if (options.startFromFit) {
            // Up to 101 draws of centre + L z, with z standard normal, are made until one lies
            // inside every bound; if none does, the last draw is clamped into the bounds.
            for (int attempt = 0;; ++attempt) {
                std::vector<double> z(p);
                for (double& v : z) v = StandardNormal(r);
                bool inside = true;
                for (size_t i = 0; i < p; ++i) {
                    x[i] = centre[i];
                    for (size_t k = 0; k <= i; ++k) x[i] += spread[i][k] * z[k];
                    inside = inside && problem.lower[i] <= x[i] && x[i] <= problem.upper[i];
                }
                if (inside) break;
                if (attempt == 100) {
                    for (size_t i = 0; i < p; ++i) x[i] = std::clamp(x[i], problem.lower[i], problem.upper[i]);
                    break;
                }
            }
        } else {
            for (size_t i = 0; i < p; ++i)
                x[i] = problem.lower[i] + (problem.upper[i] - problem.lower[i]) * r.Uniform();
        }
        // Each error sd starts within ±0.2 of its start logarithm when there is a fit, a factor of
        // about 0.82 to 1.22, and within ±1 when there is none.
        for (size_t v = 0; v < sdVariables.size(); ++v)
            x[p + v] = std::clamp(sdStart[v] + (2 * r.Uniform() - 1) * (options.startFromFit ? 0.2 : 1.0),
                                  problem.lower[p + v], problem.upper[p + v]);
        return x;
    };

    // The log density in the sampled scale: log L + log prior (own scale)
    // + the log Jacobian of the log scales, sum of x over those dimensions.
    // The log prior of a point, with the parameter values its run takes.
    const auto logPrior = [&](const mcmc::Point& x, std::vector<std::pair<int, double>>& values) {
        // Normalising constants are left out, so the density is known only up to an added
        // constant. For a log-normal prior on a log-scaled parameter, the -ln v and the Jacobian x
        // cancel, leaving a normal in x; a uniform prior there gives -ln v + x = 0, which is flat
        // in x.
        double logDensity = 0;
        for (size_t i = 0; i < p; ++i) {
            const double v = fromSampled(i, x[i]);
            values.emplace_back(result.columns[i].index, v);
            const Prior& prior = options.parameters[i].prior;
            if (prior.kind == Prior::Normal) {
                const double z = (v - prior.mean) / prior.sd;
                logDensity -= z * z / 2;
            } else if (prior.kind == Prior::LogNormal) {
                const double z = (std::log(v) - prior.mean) / prior.sd;
                logDensity -= z * z / 2 + std::log(v);
            } else if (result.columns[i].logScale) {
                logDensity -= std::log(v);  // log-uniform
            }
            if (result.columns[i].logScale) logDensity += x[i];
        }
        return logDensity;
    };
    // The log likelihood of a point from its run (counted in `counts`).
    const auto logLikelihood = [&](const mcmc::Point& x, const TrialOutcome& t, RunCounts& counts) -> double {
        // A run counts as failed when it failed, when its misfit sum is not finite, or when it
        // missed an observation the start run used. Each failure records its reason for
        // failureReason and returns minus infinity.
        ++counts.runs;
        bool failed = true;
        std::string failure;
        if (t.kind == Outcome::Failed) failure = t.message.empty() ? "the run failed" : t.message;
        else if (!std::isfinite(t.value.sum)) failure = "the misfit is not a finite number";
        else failed = false;
        for (size_t k = 0; !failed && k < startUsed.size(); ++k)
            if (startUsed[k] && !t.value.usedFlags[k]) {
                failed = true;
                failure = "the run did not reach every observation of the run at the start values";
            }
        if (failed) {
            ++counts.failed;
            counts.lastFailure = std::move(failure);
            return kMinusInf;
        }
        double logDensity = 0;
        const auto& obs = objective.Observations();
        // The observations of the start run, every run alike (a run that
        // reaches further does not bring more).
        for (size_t k = 0; k < obs.size(); ++k)
            if (startUsed[k] && obs[k].sd > 0) logDensity -= t.value.residuals[k] * t.value.residuals[k] / 2;
        // Observations with an sd were already divided by it above and give -r²/2 each; those
        // without an sd use their column's sampled sigma.
        for (size_t v = 0; v < sdVariables.size(); ++v) {
            // prior 1/sigma and its Jacobian cancel in ln sigma
            const double sigma = fromSampled(p + v, x[p + v]);
            for (size_t k : sdVariables[v].observations) {
                // The residual times the scale is model minus observed, which is then divided by
                // sigma: a residual of 0.5, scale 4 and sigma 1 give e = 2, adding -2 - ln 1 = -2.
                const double e = t.value.residuals[k] * objective.Scale(k) / sigma;
                logDensity -= e * e / 2 + std::log(sigma);
            }
        }
        return logDensity;
    };
    // The chains run side by side, each thread's runs on a runner of its own
    // and counted apart (summed, the same totals for any number of threads).
    TrialBatch batch(context, objective, options.threads);
    batch.processEvents = [&observer] { observer.ProcessEvents(); };
    batch.cancelRequested = [&observer] { return observer.CancelRequested(); };
    // With processes sharing the chains, this one's chains alone.
    const auto [firstChain, lastChain] =
        options.exchange != nullptr
            ? mcmc::ProcessChains(static_cast<size_t>(options.sampling.chains), options.exchange->Process(),
                                  options.exchange->Processes())
            : std::pair<size_t, size_t>(0, static_cast<size_t>(options.sampling.chains));
    // Begin is given this process's chain count, from firstChain up to lastChain exclusive, which
    // is all chains without an exchange. The slots it grants set the sampler's threads and the
    // number of run counters.
    const size_t slots = batch.Begin(lastChain - firstChain);
    problem.threads = static_cast<int>(slots);
    std::vector<RunCounts> counts(slots);
    problem.pointDensity = [&](size_t slot, const mcmc::Point& x) {
        std::vector<std::pair<int, double>> values;
        const double prior = logPrior(x, values);
        const TrialOutcome outcome = batch.RunOn(slot, values);
        // A cancelled run is rejected without being counted as a run or as a failure.
        if (outcome.kind == Outcome::Cancelled) return kMinusInf;
        const double logDensity = prior + logLikelihood(x, outcome, counts[slot]);
        // NaN becomes minus infinity, so the sampler rejects the point.
        return std::isnan(logDensity) ? kMinusInf : logDensity;
    };
    problem.failureReason = [&](size_t slot) { return counts[slot].lastFailure; };
    problem.exchange = options.exchange;

    SamplerEvents events(observer, result, counts, options.exchange);
    mcmc::Result sampled;
    try {
        sampled = mcmc::Sample(problem, options.sampling, events, from != nullptr ? &from->sampled : nullptr);
    } catch (const std::invalid_argument& e) {
        // The sampler's argument errors reach the user as an Exception carrying the sampler's
        // message.
        throw Exception(std::string("The sampling cannot go on: ") + e.what());
    }
    {
        long long runs = 0, failed = 0;
        // The sampler's runs over all threads and processes, added once to the base that Recorded
        // restored.
        SumRuns(options.exchange, counts, runs, failed);
        result.runs += runs;
        result.failedRuns += failed;
    }
    if (sampled.startFailed) {
        result.message = "No chain found a start point whose run succeeded (100 tries each)";
        return result;
    }
    result.outcome = sampled.cancelled ? PosteriorResult::Cancelled : PosteriorResult::Done;
    result.acceptance = sampled.AcceptanceRate();
    result.proposals = sampled.proposals;
    result.outsideBounds = sampled.outside;
    result.failedInBurnIn = sampled.impossibleInBurnIn;
    // Failures after the burn-in are the total less those within it.
    result.failedAfterBurnIn = sampled.impossible - sampled.impossibleInBurnIn;
    for (const mcmc::Failure& f : sampled.failures) {
        // Chains are numbered from 1 here, and the values are given on the own scale.
        FailedProposal failed{f.chain + 1, f.iteration, {}, f.reason};
        for (size_t j = 0; j < d; ++j) failed.values.push_back(fromSampled(j, f.point[j]));
        result.failures.push_back(std::move(failed));
    }
    TakeSamples(sampled, result);
    result.sampled = std::move(sampled);
    SummarizePosterior(result);
    return result;
}

// Both lists are rebuilt from the columns and counts, so calling this again on the same result
// gives the same lists.
void SummarizePosterior(PosteriorResult& result) {
    result.warnings.clear();
    result.notConverged.clear();
    const size_t chains = result.values.size();
    for (size_t j = 0; j < result.columns.size(); ++j) {
        PosteriorColumn& c = result.columns[j];
        c.summary = mcmc::Summarize(mcmc::ChainsOf(result.values, j));
        for (const std::string& w : mcmc::Warnings(c.name, c.summary, chains)) {
            result.warnings.push_back(w);
            result.notConverged.push_back(w);
        }
        // How near the 95% interval comes to a bound, on the scale sampled:
        // a log-scaled quantity within a thousandth of its span of logarithms.
        const auto scaled = [&c](double v) { return c.logScale ? std::log(v) : v; };
        const double span = scaled(c.high) - scaled(c.low);
        // The check runs on the sampled scale. With bounds 1 to 1000 on a log scale, the span is
        // ln 1000 ≈ 6.91, so a 2.5% quantile below about exp(0.0069) ≈ 1.007 warns. Error sds are
        // left out of this check.
        if (!c.errorSd && scaled(c.summary.q025) - scaled(c.low) <= 1e-3 * span)
            result.warnings.push_back(c.name + ": the posterior reaches its lower bound " + FormatGeneral(c.low));
        if (!c.errorSd && scaled(c.high) - scaled(c.summary.q975) <= 1e-3 * span)
            result.warnings.push_back(c.name + ": the posterior reaches its upper bound " + FormatGeneral(c.high));
    }
    if (result.outcome != PosteriorResult::Done)
        result.notConverged.insert(result.notConverged.begin(), "the sampling was interrupted");
    // Each insertion goes to the front, so when both apply, "no sample was kept" comes first.
    if (result.Kept() == 0) result.notConverged.insert(result.notConverged.begin(), "no sample was kept");
    result.converged = result.notConverged.empty();
    // Warns when more than a tenth of the runs failed: 11 of 100 warns, 10 of 100 does not.
    if (result.runs > 0 && result.failedRuns * 10 > result.runs)
        result.warnings.push_back(std::to_string(result.failedRuns) + " of " + std::to_string(result.runs) +
                                  " runs failed");
}

namespace {

// A number of the table in the short format; "-" when it could not be
// computed.
std::string Short(double v) { return std::isfinite(v) ? FormatShort(v) : "-"; }

// A standard error to two significant digits; "-" when it could not be
// computed.
std::string TwoDigits(double v) {
    if (!std::isfinite(v)) return "-";
    char text[64];
    // Rounds to two significant digits by printing with precision 2 and reading the text back
    // before formatting: 0.012345 prints as 0.012.
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 2).ptr;
    double rounded = v;
    std::from_chars(text, end, rounded);
    return FormatShort(rounded);
}

}  // namespace

TableRows PosteriorTable(const PosteriorResult& result) {
    TableRows rows{{"Symbol", "Mean", "SD", "2.5%", "50%", "97.5%", "R-hat", "Bulk ESS", "Tail ESS", "MCSE mean",
                    "MCSE 2.5%", "MCSE 97.5%"}};
    const auto ess = [](double v) { return std::isfinite(v) ? mcmc::EssText(v) : "-"; };
    for (const PosteriorColumn& c : result.columns) {
        const mcmc::Summary& s = c.summary;
        rows.push_back({c.name, Short(s.mean), Short(s.sd), Short(s.q025), Short(s.q50), Short(s.q975),
                        std::isfinite(s.rhat) ? mcmc::RhatText(s.rhat) : "-", ess(s.ess), ess(s.essTail),
                        TwoDigits(s.mcseMean), TwoDigits(s.mcseQ025), TwoDigits(s.mcseQ975)});
    }
    return rows;
}

std::string PosteriorSummaryText(const PosteriorResult& r, const mcmc::Options& o) {
    // The acceptance rate is rounded to three decimals first, so 0.23456 shows as 0.235.
    std::string text = "Acceptance rate: " + FormatShort(std::round(r.acceptance * 1000) / 1000) +
                       "\nSamples: " + std::to_string(r.values.size()) + (r.values.size() == 1 ? " chain x " : " chains x ") + std::to_string(r.Kept()) +
                       " kept (burn-in " + std::to_string(o.burnIn) + ", thin " + std::to_string(o.thin) +
                       ", seed " + std::to_string(o.seed) + ")\n" +
                       ObservationsAndRunsText(r.observationsUsed, r.observationsLeftOut, r.runs, r.failedRuns);
    if (r.outsideBounds > 0)
        text += "\nProposals beyond a bound: " + std::to_string(r.outsideBounds) + " of " +
                std::to_string(r.proposals) + ", rejected without a run";
    if (r.failedInBurnIn + r.failedAfterBurnIn > 0)
        text += "\nProposals whose run failed: " + std::to_string(r.failedInBurnIn) + " in the burn-in, " +
                std::to_string(r.failedAfterBurnIn) + " after it";
    text += std::string("\nConverged: ") + (r.converged ? "yes (" : "no (needed: ") +
            "every rank-normalised split R-hat at most 1.01, every bulk and tail ESS at least " +
            mcmc::EssText(mcmc::EssLimit(r.values.size())) + ")";
    for (const std::string& w : r.warnings) text += "\nWarning: " + w;
    return text;
}

void TakePosteriorMedians(Model& model, const PosteriorResult& result) {
    // Without kept samples there are no medians, so the model is left as it is. Error sd columns
    // hold a column index rather than a parameter index, and are skipped.
    if (result.Kept() == 0) return;
    for (const PosteriorColumn& c : result.columns)
        if (!c.errorSd) model.Params[c.index].Value = c.summary.q50;
}

}  // namespace quillan
