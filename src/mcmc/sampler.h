// Differential-evolution Markov chain Monte Carlo with a past-states archive
// (DE-MC with sampling from past states): several chains over a log density
// that the caller gives, each chain proposing a jump along the difference of
// two states drawn from the archive of past states.
//
// The samples depend on the seed alone, never on the number of threads: each
// chain draws from its own random stream made from the seed and the chain's
// number; the proposals of an iteration read the archive as it stood when
// the iteration began; and the archive grows, in chain order, after every
// `archiveEvery` iterations. Between two additions to the archive a chain
// depends on nothing but the archive, its own state and its own stream, so
// the chains may run those iterations side by side, each at its own pace
// (with a density of one point), or in lockstep, the proposals of one
// iteration evaluated together through one batch function (with a batch
// density): the same samples either way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stats/random.h"
#include "mcmc/exchange.h"

namespace quillan::mcmc {

using Point = std::vector<double>;

// The log density at one point; -infinity (or NaN) for a point that is
// impossible or whose evaluation failed.
using LogDensity = std::function<double(const Point&)>;

// The log densities of a batch of points, one per point, in the points'
// order (`logDensities` is resized by the callee).
using BatchDensity = std::function<void(const std::vector<Point>& points, std::vector<double>& logDensities)>;

// The log density at one point for a density evaluated on several threads
// at once: `slot` is the index of the calling thread among them (0 to the
// number of threads - 1), so that one thing per slot (a model, a buffer) may
// serve the calls of that thread.
using SlotDensity = std::function<double(size_t slot, const Point&)>;

// A batch over a density that is a pure function of its point (safe to call
// from several threads at once): evaluated on `threads` threads when that is
// more than 1, in sequence otherwise; the values are the same.
BatchDensity PointwiseBatch(LogDensity density, int threads);

struct Problem {
    // The support: per dimension a lower and an upper bound (either may be
    // infinite), both inside. The density is zero beyond a bound: a proposal
    // there is rejected without being evaluated (see Sample).
    std::vector<double> lower, upper;
    // One draw from the initial distribution: the archive's first states and
    // the chains' start points (when `starts` is empty) are such draws.
    std::function<Point(SeededRandom&)> initial;
    // Start points, one per chain, used instead of draws when given.
    std::vector<Point> starts;
    // The density: of a batch of points, the chains then advancing in
    // lockstep; or of one point on `threads` threads, which runs the chains
    // side by side between the additions to the archive (each chain as one
    // task, a thread waiting for the others only when the archive grows).
    // The point density is used when given.
    BatchDensity density;
    SlotDensity pointDensity;
    int threads = 1;
    // Optional, with a point density: why the last evaluation on `slot`
    // gave an impossible point (-infinity or NaN), called on that slot's
    // thread right after it, for the first few such proposals of a chain.
    std::function<std::string(size_t slot)> failureReason;
    // Optional, with a point density: the processes that share the chains,
    // each running its own (see ProcessChains) on its `threads` and given
    // the others' between two additions to the archive. Every process
    // calls Sample alike and gets the whole result, the same as one process
    // alone. A cancel is then agreed on after each run of iterations (the
    // Observer's calls between the reports of a run are not polled).
    Exchange* exchange = nullptr;

    size_t Dimension() const { return lower.size(); }
};

struct Options {
    int chains = 4;
    int samples = 1000;  // kept samples per chain
    int burnIn = 1000;   // iterations before the first kept one
    int thin = 1;        // keep every thin-th iteration after the burn-in
    std::uint64_t seed = 1;
    int archiveEvery = 10;  // iterations between additions to the archive
};

// Raises std::invalid_argument for options that cannot run (fewer than 1
// chain, sample or thinning, a negative burn-in, a problem without
// dimensions, bounds not ordered, no initial distribution or density, fewer
// than 1 thread for a point density, an exchange without a point density).
void CheckOptions(const Problem& problem, const Options& options);

struct Progress {
    int iteration = 0;        // iterations done
    int iterations = 0;       // iterations to do
    int kept = 0;             // kept samples per chain so far
    long long proposals = 0;  // proposals made so far
    long long accepted = 0;
    long long impossible = 0;  // proposals with a log density of -inf or NaN
    long long outside = 0;     // proposals beyond a bound, rejected unevaluated
    // The chains' kept samples so far (chain -> sample -> point), for a
    // caller that wants diagnostics while sampling.
    const std::vector<std::vector<Point>>* samples = nullptr;
};

struct Result;

// Called on the thread that called Sample only.
class Observer {
public:
    virtual ~Observer() = default;
    // After every iteration, in order; with a point density, after the
    // iterations the chains ran side by side, one call for each of them.
    virtual void Iteration(const Progress& /*progress*/) {}
    // Polled before and after the evaluations of each iteration (with a
    // point density: of each run of iterations side by side, between the
    // evaluations made on the calling thread, while it waits for the other
    // threads, and between the calls of Iteration after such a run); true
    // ends the sampling with what was kept. Iterations whose evaluations it
    // interrupted are dropped whole: with a point density, the iterations
    // since the archive last grew, so that every chain keeps the same
    // iterations; a cancel asked for in Iteration drops the iterations not
    // yet reported.
    virtual bool CancelRequested() { return false; }
    // With a point density, every few milliseconds while the calling thread,
    // done with its chains, waits for the others (and CancelRequested is
    // polled): for the caller's events.
    virtual void Waiting() {}
    // Once the chains have started (or the sampling has taken up where it
    // stood), and after every whole run of iterations (those between two
    // additions to the archive, or one iteration in lockstep) taken into the
    // result: the result so far, whose continuation is where the sampling
    // stands.
    virtual void Recorded(const Result& /*soFar*/) {}
};

// A proposal whose log density was -infinity or NaN.
struct Failure {
    int chain = 0;      // 0-based
    int iteration = 0;  // 1-based, counted from the first iteration of the burn-in
    Point point;
    std::string reason;  // from Problem::failureReason, empty without it
};

// The failures a result keeps, the first ones in the order of iterations and
// then chains.
constexpr size_t kFailuresKept = 5;

// One chain where it stands: its random stream, state and log density.
struct ChainState {
    SeededRandom stream{0};
    Point current;
    double currentLog = 0;
};

// Where a sampling stood after its last whole run of iterations: with the
// samples and failures kept until then, all that a sampling needs to go on
// from there as if it had never stopped.
struct Continuation {
    int iterationsDone = 0;
    std::vector<ChainState> chains;
    std::vector<Point> archive;
    std::vector<double> tinyScale;  // the scale of the tiny step of each dimension
    // The result's counts then.
    int kept = 0;
    long long proposals = 0, accepted = 0, impossible = 0, impossibleInBurnIn = 0, outside = 0, evaluations = 0;
    size_t failures = 0;
};

struct Result {
    // Kept samples: chain -> sample -> point, with the log density and the
    // iteration (1-based, counted from the first iteration of the burn-in)
    // of each.
    std::vector<std::vector<Point>> samples;
    std::vector<std::vector<double>> logDensities;
    std::vector<std::vector<int>> iterations;
    // The counts of the iterations done, those of the kept samples: a
    // cancel drops the proposals of the iterations it cut short, not their
    // evaluations.
    int iterationsDone = 0;
    long long proposals = 0, accepted = 0;
    long long impossible = 0;    // proposals rejected for a log density of -inf or NaN
    long long impossibleInBurnIn = 0;  // of which made during the burn-in
    long long outside = 0;       // proposals beyond a bound, rejected unevaluated
    long long evaluations = 0;   // every point evaluated, the starts included
    std::vector<Failure> failures;  // the first kFailuresKept impossible proposals
    bool cancelled = false;
    // Set when no chain could start: the initial distribution gave no point
    // with a finite log density in 100 tries for some chain.
    bool startFailed = false;
    // Where the sampling stood after its last whole run of iterations: the
    // end, or before the iterations that a cancel cut short or dropped.
    Continuation continuation;

    double AcceptanceRate() const {
        return proposals > 0 ? static_cast<double>(accepted) / static_cast<double>(proposals) : 0.0;
    }
    int Kept() const { return samples.empty() ? 0 : static_cast<int>(samples[0].size()); }
};

// Samples the density with `options` (checked with CheckOptions), from the
// start or, given `from` (a result of the same problem, options and seed,
// with fewer or as many iterations), from where `from.continuation` stands:
// the result is then the one a sampling without the stop would have given,
// more samples included when `options` asks for more. Raises
// std::invalid_argument when `from` does not fit the problem and options. By
// the
// Metropolis rule: a proposal y from the current state x is taken with
// probability min(1, p(y) / p(x)). The proposal is symmetric on the whole
// space: y = x + g e (b - c) + n, with archive states b and c drawn as an
// ordered pair of distinct states uniformly (so that (c, b), the jump back,
// is as likely as (b, c)), e uniform on [0.9, 1.1] and n a normal step of
// mean 0, so q(x -> y) = q(y -> x) for every x and y. Beyond a bound p is
// zero, and the rule rejects such a y whatever the jump: the chains sample p
// restricted to the bounds exactly. (Folding each coordinate back inside its
// own bound would not keep q symmetric when a jump's coordinates are
// correlated, as differences of archive states are.)
Result Sample(const Problem& problem, const Options& options, Observer& observer, const Result* from = nullptr);

}  // namespace quillan::mcmc
