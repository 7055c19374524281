// The posterior distribution of chosen parameters given observations, sampled
// by the differential-evolution sampler with trial runs of the model.
//
// Likelihood: Gaussian errors, with the residuals of the fit's objective:
// log L = -1/2 sum ((model - observed) / sd)^2 over the observations that
// give an sd. For each variable whose observations give none, its error sd
// sigma is sampled too (prior 1/sigma), and its observations add
// -n ln sigma - 1/2 sum ((model - observed) / sigma)^2.
// Priors: uniform within the bounds, log-uniform for parameters with
// positive bounds; a normal or log-normal prior on request, truncated to the
// bounds. Parameters with positive bounds, and the error sds, are sampled on
// a log scale. A proposal whose run fails is rejected and counted.
#pragma once

#include <string>
#include <vector>

#include "files/tidytable.h"
#include "fit/fit.h"
#include "run/objective.h"
#include "mcmc/diagnostics.h"
#include "mcmc/sampler.h"

namespace quillan {

struct Prior {
    enum Kind { Uniform, Normal, LogNormal } kind = Uniform;
    // Normal: the mean and sd of the value; LogNormal: the mean and sd of
    // the natural logarithm of the value.
    double mean = 0, sd = 1;
};

// Parses "normal:MEAN:SD" or "lognormal:MEAN:SD" (SD > 0); false otherwise.
bool ParsePrior(const std::string& text, Prior& prior);

struct PosteriorParameter {
    int index = 0;  // into Params
    double low = 0, high = 0;
    Prior prior;
};

// The burn-in when none is asked for: as many iterations as the kept
// samples span.
inline int DefaultBurnIn(int samples, int thin) { return samples * thin; }

struct PosteriorOptions {
    std::vector<PosteriorParameter> parameters;
    mcmc::Options sampling;
    // Start the chains around the least-squares fit's best point, spread by
    // its covariance, instead of dispersed over the bounds.
    bool startFromFit = false;
    // Threads for the chains' runs (and the fit's): all the machine's cores
    // for 0. The samples are the same for any number.
    int threads = 0;
    // Optional: the processes that share the chains (see mcmc::Problem),
    // every one calling SamplePosterior alike and getting the whole result.
    // The samples are the same for any number.
    mcmc::Exchange* exchange = nullptr;
};

// Raises Exception when the options cannot be sampled: those of
// CheckFitOptions, a log-normal prior on a parameter whose bounds are not
// positive, or sampling options the sampler refuses.
void CheckPosteriorOptions(const Model& model, const PosteriorOptions& options);

struct PosteriorProgress {
    int iteration = 0, iterations = 0;
    int kept = 0;  // kept samples per chain
    double acceptance = 0;
    long long runs = 0, failedRuns = 0;
    // The kept samples so far in the sampled scale (chain -> sample -> point).
    const std::vector<std::vector<mcmc::Point>>* samples = nullptr;
};

struct PosteriorResult;

class PosteriorObserver {
public:
    virtual ~PosteriorObserver() = default;
    virtual void Progress(const PosteriorProgress& /*progress*/) {}
    // Between the integrator steps of a trial run: the caller's events.
    virtual void ProcessEvents() {}
    // Polled between iterations and runs; true ends the sampling with the
    // samples kept so far.
    virtual bool CancelRequested() { return false; }
    // Once the chains have started, and after every whole run of iterations
    // between additions to the archive: the result so far (its samples on their own scale, its runs) and the
    // sampler's, whose continuation is where the sampling stands.
    virtual void Recorded(const PosteriorResult& /*soFar*/, const mcmc::Result& /*sampled*/) {}
};

// One sampled quantity: a fitted parameter or a variable's error sd.
struct PosteriorColumn {
    std::string name;      // the parameter's symbol, or "sd_" and the variable's symbol
    bool errorSd = false;
    int index = 0;         // into Params, or the output column of the variable
    double low = 0, high = 0;  // the bounds on the quantity's own scale
    bool logScale = false;
    mcmc::Summary summary;  // on the quantity's own scale
};

// A proposal whose run failed: where and why.
struct FailedProposal {
    int chain = 0;      // 1-based
    int iteration = 0;  // 1-based, the burn-in's included
    std::vector<double> values;  // of the result's columns, on their own scale
    std::string reason;
};

struct PosteriorResult {
    enum Outcome { Done, Cancelled, StartFailed } outcome = StartFailed;
    std::string message;  // why it could not start
    std::vector<PosteriorColumn> columns;
    // Kept samples on the quantities' own scale: chain -> sample -> value of
    // each column, with the iteration and the log posterior density (up to
    // a constant, of the values on their own scale) of each.
    std::vector<std::vector<std::vector<double>>> values;
    std::vector<std::vector<int>> iterations;
    std::vector<std::vector<double>> logPosterior;
    double acceptance = 0;
    long long runs = 0, failedRuns = 0;
    // The chains' proposals: made, beyond a bound (rejected without a run),
    // and whose run failed, during the burn-in and after it; the first few
    // failed ones.
    long long proposals = 0, outsideBounds = 0;
    long long failedInBurnIn = 0, failedAfterBurnIn = 0;
    std::vector<FailedProposal> failures;
    int observationsUsed = 0, observationsLeftOut = 0;
    std::vector<std::string> warnings;
    // Whether every quantity passed the convergence checks (R-hat, bulk and
    // tail ESS) on a whole sampling; the failed checks otherwise.
    bool converged = false;
    std::vector<std::string> notConverged;
    FitResult fit;  // the fit the chains started from (--start-from-fit)
    // The sampler's own result (in the sampled scale), whose continuation
    // says where the sampling stood after its last whole run of iterations,
    // and the runs spent until then: what a later sampling goes on from.
    mcmc::Result sampled;
    long long continuationRuns = 0, continuationFailedRuns = 0;

    int Kept() const { return values.empty() ? 0 : static_cast<int>(values[0].size()); }
};

// A sampling to go on from: the sampler's result where its continuation
// stands, and the runs spent until then.
struct PosteriorResume {
    mcmc::Result sampled;
    long long runs = 0, failedRuns = 0;
};

// Samples the posterior of `options` (checked with CheckPosteriorOptions)
// from the current Params, run options, times and driver file; or, given
// `from` (of the same options, observations and files, with fewer or as many
// iterations), goes on from where it stood, to the result a sampling without
// the stop would have given (the fit the chains started from is not made
// again). The global model state is as it was on return. Raises Exception
// when `from` does not fit the options.
PosteriorResult SamplePosterior(const RunContext& context, const Objective& objective,
                                const PosteriorOptions& options, PosteriorObserver& observer,
                                const PosteriorResume* from = nullptr);

// Fills in the summaries, the convergence checks and the warnings of the
// samples kept.
void SummarizePosterior(PosteriorResult& result);

// The summary as a table: the heading row (Symbol, Mean, SD, 2.5%, 50%,
// 97.5%, R-hat, Bulk ESS, Tail ESS, MCSE mean, MCSE 2.5%, MCSE 97.5%), then
// one row per column of the result with its numbers in the short format, the
// R-hat and the ESS as their warnings write them, the MCSEs to two
// significant digits, and "-" for a number that could not be computed.
TableRows PosteriorTable(const PosteriorResult& result);

// The lines that follow the table: the acceptance rate, the proposals
// beyond a bound and those whose run failed, the samples kept (chains, per
// chain, burn-in, thin, seed), the observations used, the runs, whether the
// chains converged by which checks, and a line "Warning: ..." for each
// warning, without a line end after the last.
std::string PosteriorSummaryText(const PosteriorResult& result, const mcmc::Options& sampling);

// Puts the posterior median of each sampled parameter into the model's
// Params (the error sds are no parameters); nothing without samples. The
// caller marks the parameters as changed.
void TakePosteriorMedians(Model& model, const PosteriorResult& result);

}  // namespace quillan
