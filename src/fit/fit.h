// Fitting chosen parameters to observations: weighted least squares within
// bounds (parameters with positive bounds on a log scale), by a trust-region
// least-squares method (Ceres Solver), searching again from further starts
// while its minimum leaves a misfit that noise does not explain, or NLopt's
// derivative-free methods, with the best point kept at every run, followed by
// standard errors, 95% intervals and correlations from a central-difference
// Jacobian at the best point. The user's model state is untouched: the
// caller takes the result with TakeFitResult.
#pragma once

#include <string>
#include <vector>

#include "run/objective.h"
#include "run/context.h"

namespace quillan {

enum class FitMethod { LeastSquares, Bobyqa, Sbplx, NelderMead, Global };

// "lsq", "bobyqa", "sbplx", "neldermead", "global".
const char* FitMethodName(FitMethod method);
bool ParseFitMethod(const std::string& name, FitMethod& method);

// The method a fit uses when none is named.
constexpr FitMethod kDefaultFitMethod = FitMethod::LeastSquares;

struct FitParameter {
    int index = 0;  // into Params
    double low = 0, high = 0;
};


struct FitOptions {
    std::vector<FitParameter> parameters;
    FitMethod method = FitMethod::LeastSquares;
    int maxRuns = 2000;                // trial runs of the search (the intervals' runs come on top)
    double relativeTolerance = 1e-8;   // stop when the objective changes relatively less
    int threads = 0;                   // trial runs side by side; 0: as many as the machine has cores
    // The observations' sds are the errors' known sds: the covariance is
    // (J'J)^-1 as it stands, the intervals use the normal quantile. Otherwise
    // the sds are relative weights: s^2 (J'J)^-1, s^2 = objective / (n - p),
    // and Student's t with n - p degrees of freedom. Needs an sd for every
    // observation (the fit does not start otherwise).
    bool knownSd = false;
};

// Raises Exception when the options cannot be fitted: no parameter, one named
// twice or not a parameter, bounds not around the current value in Params,
// a maximum number of runs below 1. The model gives the parameters.
void CheckFitOptions(const Model& model, const FitOptions& options);

struct FitProgress {
    int runs = 0;                // trial runs done
    int failedRuns = 0;          // of which failed
    double bestObjective = 0;    // the best objective so far
    // The run just done: its parameter values (in the order of the options),
    // whether it failed, and otherwise its objective.
    std::vector<double> values;
    bool failed = false;
    double objective = 0;
};

class FitObserver {
public:
    virtual ~FitObserver() = default;
    // After every trial run.
    virtual void Progress(const FitProgress& /*progress*/) {}
    // Between the integrator steps of a trial run: the caller's events.
    virtual void ProcessEvents() {}
    // Polled between steps and runs; true ends the fit with the best point.
    virtual bool CancelRequested() { return false; }
};

struct FittedParameter {
    int index = 0;
    std::string symbol;
    double start = 0, best = 0, low = 0, high = 0;
    bool logScale = false;
    bool onBound = false;
    bool haveInterval = false;
    double standardError = 0;  // on the parameter's own scale
    double lower = 0, upper = 0;  // the 95% interval
    // False when the interval reaches beyond the bounds: the data do not
    // determine the parameter, and the interval is no result.
    bool determined = true;
};

enum class FitOutcome {
    Converged,    // the objective changed relatively less than the tolerance
    MaxRuns,      // the maximum number of runs was spent
    Cancelled,    // cancelled: the best point so far
    StartFailed,  // the run at the start point failed (message), nothing fitted
};

struct FitResult {
    FitOutcome outcome = FitOutcome::StartFailed;
    std::string message;
    std::vector<FittedParameter> parameters;
    double startObjective = 0, bestObjective = 0;
    int observationsUsed = 0, observationsLeftOut = 0;
    int runs = 0;        // every trial run, those of the intervals included
    int failedRuns = 0;
    bool knownSd = false;  // the convention of the intervals (FitOptions::knownSd)
    std::vector<std::vector<double>> correlation;  // empty without intervals
    std::vector<std::string> warnings;
};

class TrialRecord;

// Fits the parameters of `options` (checked with CheckFitOptions) from their
// values in the context's Params, with its run options, times and driver
// file. The context is only read: every trial runs on a copy. With a record
// (fit/record.h), a trial at a point it holds is answered from it, and every
// trial run is added to it: given the record of an interrupted fit with the
// same inputs, the fit ends exactly as the uninterrupted one.
FitResult FitParameters(const RunContext& context, const Objective& objective,
                        const FitOptions& options, FitObserver& observer, TrialRecord* record = nullptr);

// Puts the best values of a fit into the model's Params. The caller marks
// the parameters as changed.
void TakeFitResult(Model& model, const FitResult& result);

// The two-sided 97.5% quantile of Student's t distribution with `df` degrees
// of freedom (1.96 for many).
double StudentT975(int df);

// "LOWER to UPPER" of a parameter's 95% interval, "not determined" when it
// reaches beyond the bounds, or "-" without one.
std::string IntervalText(const FittedParameter& p);

// "Observations used: N" (with the number left out, if any) and "Runs: N"
// (with the failed ones, if any) on two lines, without a line end after the
// last: the closing lines of a fit's and a posterior's summary.
std::string ObservationsAndRunsText(int used, int leftOut, long long runs, long long failedRuns);

// What a fit or sampling that could not start says: "the run at the start
// values failed: WHY" when that run failed (`failedRuns` > 0), otherwise
// (no observation within the run) its message alone.
std::string StartFailedText(const std::string& message, long long failedRuns);

// Which convention the intervals follow, in a sentence for reports.
std::string CovarianceConventionText(bool knownSd);
// The quantile the 95% intervals use: the normal's with known sds,
// Student's t with `df` degrees of freedom otherwise.
double IntervalQuantile(bool knownSd, int df);

// Correlations above this (in absolute value) draw a warning.
constexpr double kHighCorrelation = 0.95;

// Marks the intervals that reach beyond their parameter's bounds as not
// determined and adds a warning for each, and one for each pair of
// parameters correlated beyond kHighCorrelation.
void AddIntervalWarnings(FitResult& r);

// The lines that sum a fit up, as the fit dialog and quillan-fit show them:
// the objective at the start and at the end, the observations used and the
// runs, without a line end after the last.
std::string FitSummaryText(const FitResult& r);

}  // namespace quillan
