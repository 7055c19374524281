// The sampler on densities whose moments are known: a correlated Gaussian, a
// uniform within bounds, a banana-shaped density; the same chains on any
// number of threads, with the chains in lockstep or side by side; impossible
// proposals (failed evaluations) rejected and counted; starts that fail;
// cancelling, in lockstep and in the middle of iterations side by side; the
// calling thread's events while it waits for the other chains; the chains
// spread over processes (threads here) that exchange them.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "mcmc/diagnostics.h"
#include "mcmc/sampler.h"

namespace quillan::mcmc {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A problem over `density` with the initial distribution uniform in
// [-init, init] in every dimension and no bounds.
Problem Unbounded(size_t d, LogDensity density, double init = 5, int threads = 1) {
    Problem p;
    p.lower.assign(d, -kInf);
    p.upper.assign(d, kInf);
    p.initial = [d, init](SeededRandom& r) {
        Point x(d);
        for (double& v : x) v = init * (2 * r.Uniform() - 1);
        return x;
    };
    p.density = PointwiseBatch(std::move(density), threads);
    return p;
}

// One dimension of every chain's samples.
Chains Dimension(const Result& r, size_t j) {
    Chains out;
    for (const auto& chain : r.samples) {
        out.emplace_back();
        for (const Point& x : chain) out.back().push_back(x[j]);
    }
    return out;
}

std::vector<double> Pooled(const Chains& chains) {
    std::vector<double> all;
    for (const auto& c : chains) all.insert(all.end(), c.begin(), c.end());
    return all;
}

double Mean(const std::vector<double>& x) {
    double s = 0;
    for (double v : x) s += v;
    return s / static_cast<double>(x.size());
}

double Covariance(const std::vector<double>& x, const std::vector<double>& y) {
    const double mx = Mean(x), my = Mean(y);
    double s = 0;
    for (size_t i = 0; i < x.size(); ++i) s += (x[i] - mx) * (y[i] - my);
    return s / static_cast<double>(x.size() - 1);
}

Options Standard(int samples = 5000) {
    Options o;
    o.chains = 4;
    o.samples = samples;
    o.burnIn = 1000;
    o.seed = 7;
    return o;
}

TEST(Sampler, CorrelatedGaussianMomentsWithinMonteCarloError) {
    // Mean (1, -2), sds 1 and 2, correlation 0.8.
    const double m1 = 1, m2 = -2, s1 = 1, s2 = 2, rho = 0.8;
    const Problem p = Unbounded(2, [=](const Point& x) {
        const double a = (x[0] - m1) / s1, b = (x[1] - m2) / s2;
        return -(a * a - 2 * rho * a * b + b * b) / (2 * (1 - rho * rho));
    });
    Observer none;
    const Result r = Sample(p, Standard(), none);
    ASSERT_EQ(r.Kept(), 5000);
    const Chains x = Dimension(r, 0), y = Dimension(r, 1);
    const Summary sx = Summarize(x), sy = Summarize(y);
    EXPECT_LT(sx.rhat, 1.01);
    EXPECT_LT(sy.rhat, 1.01);
    EXPECT_GT(sx.ess, 400);
    // Means within four Monte Carlo standard errors.
    EXPECT_NEAR(sx.mean, m1, 4 * s1 / std::sqrt(sx.ess));
    EXPECT_NEAR(sy.mean, m2, 4 * s2 / std::sqrt(sy.ess));
    // Variances and correlation within their (larger) Monte Carlo error.
    const std::vector<double> px = Pooled(x), py = Pooled(y);
    EXPECT_NEAR(Covariance(px, px) / (s1 * s1), 1, 0.12);
    EXPECT_NEAR(Covariance(py, py) / (s2 * s2), 1, 0.12);
    EXPECT_NEAR(Covariance(px, py) / std::sqrt(Covariance(px, px) * Covariance(py, py)), rho, 0.04);
    // Quantiles of the marginal: 1 +- 1.96.
    EXPECT_NEAR(sx.q025, m1 - 1.96 * s1, 0.15);
    EXPECT_NEAR(sx.q975, m1 + 1.96 * s1, 0.15);
    EXPECT_GT(r.AcceptanceRate(), 0.1);
    EXPECT_EQ(r.impossible, 0);
}

TEST(Sampler, UniformWithinBoundsIsFlatAndStaysInside) {
    // A flat density on [0, 1] x [-2, 3]: proposals past a bound are
    // rejected unevaluated, so every sample is inside and the marginals are
    // uniform.
    Problem p;
    p.lower = {0, -2};
    p.upper = {1, 3};
    p.initial = [](SeededRandom& r) { return Point{r.Uniform(), -2 + 5 * r.Uniform()}; };
    p.density = PointwiseBatch([](const Point&) { return 0.0; }, 1);
    Observer none;
    const Result r = Sample(p, Standard(4000), none);
    for (size_t j = 0; j < 2; ++j) {
        const Chains c = Dimension(r, j);
        const std::vector<double> all = Pooled(c);
        const double lo = p.lower[j], w = p.upper[j] - p.lower[j];
        for (double v : all) {
            ASSERT_GE(v, lo);
            ASSERT_LE(v, lo + w);
        }
        const Summary s = Summarize(c);
        EXPECT_NEAR(s.mean, lo + w / 2, 4 * w / std::sqrt(12 * s.ess)) << j;
        EXPECT_NEAR(Covariance(all, all) / (w * w / 12), 1, 0.08) << j;
        EXPECT_NEAR(s.q025, lo + 0.025 * w, 0.01 * w) << j;
        EXPECT_NEAR(s.q975, lo + 0.975 * w, 0.01 * w) << j;
    }
    // Every proposal of a flat density within the bounds is taken; those
    // beyond are rejected and never evaluated.
    EXPECT_GT(r.outside, 0);
    EXPECT_EQ(r.accepted + r.outside, r.proposals);
    EXPECT_EQ(r.evaluations, 4 + r.proposals - r.outside);
}

// The standard bivariate normal of correlation rho cut at x2 >= 0. With
// c = sqrt(2 / pi): x2 is half-normal, E x2 = c, var x2 = 1 - c^2, its
// 2.5% and 97.5% quantiles Phi^-1(0.5125) and Phi^-1(0.9875); x1 = rho x2 +
// sqrt(1 - rho^2) e with e standard normal, so E x1 = rho c and var x1 =
// 1 - rho^2 c^2.
TEST(Sampler, CorrelatedNormalCutByABoundHasItsExactMoments) {
    const double c = std::sqrt(2 / M_PI);
    for (double rho : {0.9, 0.99}) {
        SCOPED_TRACE("rho " + std::to_string(rho));
        Problem p = Unbounded(2, [rho](const Point& x) {
            return -(x[0] * x[0] - 2 * rho * x[0] * x[1] + x[1] * x[1]) / (2 * (1 - rho * rho));
        }, 2);
        p.lower[1] = 0;
        p.initial = [](SeededRandom& r) { return Point{4 * r.Uniform() - 2, 2 * r.Uniform()}; };
        Options o = Standard(25000);
        o.chains = 8;
        o.burnIn = 2000;
        o.seed = 11;
        Observer none;
        const Result r = Sample(p, o, none);
        ASSERT_EQ(r.Kept(), 25000);
        EXPECT_GT(r.outside, 0);
        const struct {
            size_t j;
            double mean, variance;
        } expected[] = {{0, rho * c, 1 - rho * rho * c * c}, {1, c, 1 - c * c}};
        for (const auto& e : expected) {
            const Chains x = Dimension(r, e.j);
            const Summary s = Summarize(x);
            const double sd = std::sqrt(e.variance);
            // Enough samples to see a bias of a tenth of an sd at four
            // standard errors.
            ASSERT_LT(s.mcseMean, 0.025 * sd) << e.j;
            EXPECT_NEAR(s.mean, e.mean, 4 * s.mcseMean) << e.j;
            Chains squares = x;
            for (auto& chain : squares)
                for (double& v : chain) v = (v - e.mean) * (v - e.mean);
            EXPECT_NEAR(Mean(Pooled(squares)), e.variance, 4 * McseMean(squares)) << e.j;
            if (e.j == 1) {
                for (double v : Pooled(x)) ASSERT_GE(v, 0);
                EXPECT_NEAR(s.q025, 0.0313380, 4 * s.mcseQ025);
                EXPECT_NEAR(s.q975, 2.2414027, 4 * s.mcseQ975);
            }
        }
    }
}

TEST(Sampler, BananaShapedDensity) {
    // x ~ N(0, 2^2) and y | x ~ N(b (x^2 - 4), 1), b = 0.5: E y = 0 and
    // var y = 1 + b^2 var(x^2) = 1 + 0.25 * 2 * 16 = 9; the residual
    // y - b (x^2 - 4) is N(0, 1) whatever x.
    const double b = 0.5;
    const Problem p = Unbounded(2, [b](const Point& v) {
        const double u = v[0] / 2, e = v[1] - b * (v[0] * v[0] - 4);
        return -0.5 * (u * u + e * e);
    });
    Observer none;
    const Result r = Sample(p, Standard(), none);
    const Chains x = Dimension(r, 0), y = Dimension(r, 1);
    const std::vector<double> px = Pooled(x), py = Pooled(y);
    std::vector<double> residual;
    for (size_t i = 0; i < px.size(); ++i) residual.push_back(py[i] - b * (px[i] * px[i] - 4));
    const Summary sx = Summarize(x), sy = Summarize(y);
    EXPECT_LT(sx.rhat, 1.02);
    EXPECT_LT(sy.rhat, 1.02);
    EXPECT_NEAR(sx.mean, 0, 4 * 2 / std::sqrt(sx.ess));
    EXPECT_NEAR(sy.mean, 0, 4 * 3 / std::sqrt(sy.ess));
    EXPECT_NEAR(Covariance(px, px) / 4, 1, 0.15);
    EXPECT_NEAR(Covariance(py, py) / 9, 1, 0.25);
    EXPECT_NEAR(Mean(residual), 0, 0.05);
    EXPECT_NEAR(Covariance(residual, residual), 1, 0.1);
}

TEST(Sampler, SameChainsOnOneAndTwoThreads) {
    const auto density = [](const Point& x) {
        double s = 0;
        for (size_t j = 0; j < x.size(); ++j) s += (x[j] - static_cast<double>(j)) * (x[j] - static_cast<double>(j)) / (j + 1.0);
        return -0.5 * s;
    };
    Options o = Standard(300);
    o.burnIn = 50;
    o.thin = 2;
    Observer none;
    const Result one = Sample(Unbounded(3, density, 5, 1), o, none);
    const Result two = Sample(Unbounded(3, density, 5, 2), o, none);
    const Result again = Sample(Unbounded(3, density, 5, 2), o, none);
    ASSERT_EQ(one.Kept(), 300);
    EXPECT_EQ(one.samples, two.samples);
    EXPECT_EQ(one.logDensities, two.logDensities);
    EXPECT_EQ(one.iterations, two.iterations);
    EXPECT_EQ(one.accepted, two.accepted);
    EXPECT_EQ(two.samples, again.samples);
    EXPECT_EQ(one.iterations[0].front(), 52);  // burn-in 50, then every second
    o.seed = 8;
    EXPECT_NE(Sample(Unbounded(3, density, 5, 2), o, none).samples, one.samples);
    // The chains are not copies of one another.
    EXPECT_NE(one.samples[0], one.samples[1]);
}

TEST(Sampler, ImpossibleProposalsAreRejectedAndCounted) {
    // A standard normal whose evaluation "fails" (-inf) for x > 1, and NaN
    // for x < -3.
    std::atomic<long long> failures{0};
    const Problem p = Unbounded(1, [&failures](const Point& x) {
        if (x[0] > 1 || x[0] < -3) {
            ++failures;
            return x[0] > 1 ? -kInf : std::numeric_limits<double>::quiet_NaN();
        }
        return -0.5 * x[0] * x[0];
    }, 0.5);
    Options o = Standard(2000);
    Observer none;
    const Result r = Sample(p, o, none);
    for (const auto& chain : r.samples)
        for (const Point& x : chain) {
            ASSERT_LE(x[0], 1);
            ASSERT_GE(x[0], -3);
        }
    EXPECT_GT(r.impossible, 0);
    // Every failed evaluation was a proposal (the starts lie in [-0.5, 0.5]).
    EXPECT_EQ(r.impossible, failures.load());
    EXPECT_LE(r.accepted + r.impossible, r.proposals);
    EXPECT_EQ(r.proposals, 4LL * (o.burnIn + o.samples));
    // The truncated normal's mean: (phi(-3) - phi(1)) / (Phi(1) - Phi(-3)).
    const Summary s = Summarize(Dimension(r, 0));
    EXPECT_NEAR(s.mean, (0.0044318 - 0.2419707) / (0.8413447 - 0.0013499), 4 * 0.8 / std::sqrt(s.ess));
}

TEST(Sampler, FailedProposalsAreKeptWithTheirReasonsInOrder) {
    // A standard normal in 2 dimensions whose evaluation fails for x1 > 1,
    // with a bound at x2 <= 1.5; the reason names the failed point, so the
    // reasons are checked against the points kept with them.
    const auto reasonOf = [](const Point& x) { return "x1 = " + std::to_string(x[0]); };
    Options o = Standard(200);
    o.burnIn = 50;
    Result first;
    for (int threads : {1, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        std::vector<std::string> last(static_cast<size_t>(threads));
        Problem p = Unbounded(2, [](const Point&) { return 0.0; }, 0.5);
        p.upper[1] = 1.5;
        p.density = nullptr;
        p.threads = threads;
        p.pointDensity = [&](size_t slot, const Point& x) {
            if (x[0] > 1) {
                last[slot] = reasonOf(x);
                return -kInf;
            }
            return -0.5 * (x[0] * x[0] + x[1] * x[1]);
        };
        p.failureReason = [&](size_t slot) { return last[slot]; };
        Observer none;
        const Result r = Sample(p, o, none);
        EXPECT_GT(r.impossibleInBurnIn, 0);
        EXPECT_GT(r.impossible, r.impossibleInBurnIn);
        EXPECT_GT(r.outside, 0);
        // Every proposal within the bounds was evaluated, once.
        EXPECT_EQ(r.evaluations, 4 + r.proposals - r.outside);
        ASSERT_EQ(r.failures.size(), kFailuresKept);
        for (size_t k = 0; k < r.failures.size(); ++k) {
            const Failure& f = r.failures[k];
            EXPECT_GT(f.point[0], 1);
            EXPECT_EQ(f.reason, reasonOf(f.point));
            if (k > 0) {
                const Failure& before = r.failures[k - 1];
                EXPECT_TRUE(before.iteration < f.iteration ||
                            (before.iteration == f.iteration && before.chain < f.chain));
            }
        }
        // The same failures, in the same order, on any number of threads.
        if (threads == 1) {
            first = r;
        } else {
            EXPECT_EQ(r.samples, first.samples);
            for (size_t k = 0; k < r.failures.size(); ++k) {
                EXPECT_EQ(r.failures[k].chain, first.failures[k].chain);
                EXPECT_EQ(r.failures[k].iteration, first.failures[k].iteration);
                EXPECT_EQ(r.failures[k].point, first.failures[k].point);
            }
            EXPECT_EQ(r.impossibleInBurnIn, first.impossibleInBurnIn);
            EXPECT_EQ(r.outside, first.outside);
        }
    }
}

TEST(Sampler, StartsThatAllFailEndTheSampling) {
    const Problem p = Unbounded(2, [](const Point&) { return -kInf; });
    Observer none;
    const Result r = Sample(p, Standard(10), none);
    EXPECT_TRUE(r.startFailed);
    EXPECT_EQ(r.Kept(), 0);
    EXPECT_EQ(r.evaluations, 4 * 100);
}

TEST(Sampler, CancellingKeepsTheSamplesSoFar) {
    class CancelAfter : public Observer {
    public:
        void Iteration(const Progress& p) override { last = p; }
        bool CancelRequested() override { return last.iteration >= 30; }
        Progress last;
    } observer;
    Options o = Standard(100);
    o.burnIn = 10;
    const Result r = Sample(Unbounded(1, [](const Point& x) { return -x[0] * x[0]; }), o, observer);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.iterationsDone, 30);
    EXPECT_EQ(r.Kept(), 20);
    EXPECT_EQ(observer.last.kept, 20);
    EXPECT_EQ(observer.last.iterations, 110);
}

// A density for the chains side by side: a Gaussian with an impossible
// region (some proposals fail), that records a call on a slot beyond the
// threads or on a slot that another call is using, and counts the calls.
class SlotChecked {
public:
    explicit SlotChecked(int threads) : busy_(static_cast<size_t>(threads) + 1) {}

    double operator()(size_t slot, const Point& x) {
        ++calls;
        if (slot + 1 >= busy_.size() || busy_[slot]++ != 0) misuse = true;
        const double value = x[0] > 2.5 ? -kInf : -0.5 * (x[0] * x[0] + (x[1] - 1) * (x[1] - 1) / 4);
        --busy_[std::min(slot, busy_.size() - 1)];
        return value;
    }

    std::atomic<long long> calls{0};
    std::atomic<bool> misuse{false};

private:
    std::vector<std::atomic<int>> busy_;
};

Problem SideBySide(SlotChecked& density, int threads) {
    Problem p = Unbounded(2, [](const Point&) { return 0.0; });
    p.density = nullptr;
    p.pointDensity = [&density](size_t slot, const Point& x) { return density(slot, x); };
    p.threads = threads;
    return p;
}

Problem Lockstep() {
    return Unbounded(2, [](const Point& x) {
        return x[0] > 2.5 ? -kInf : -0.5 * (x[0] * x[0] + (x[1] - 1) * (x[1] - 1) / 4);
    });
}

// Records the progress of every iteration, and whether a call came on a
// thread other than the one that made it; cancels once `cancelAt` (when
// set) is true.
class Recording : public Observer {
public:
    void Iteration(const Progress& p) override {
        if (std::this_thread::get_id() != thread_) otherThread = true;
        progress.push_back(p);
        progress.back().samples = nullptr;
    }
    bool CancelRequested() override {
        if (std::this_thread::get_id() != thread_) otherThread = true;
        return cancelAt && cancelAt();
    }

    std::vector<Progress> progress;
    std::function<bool()> cancelAt;
    bool otherThread = false;

private:
    std::thread::id thread_ = std::this_thread::get_id();
};

TEST(Sampler, ChainsSideBySideGiveTheLockstepChains) {
    // 5 chains and an archive that grows every 3 iterations: 7 + 2 * 20 = 47
    // iterations, the last run of them 2 long.
    Options o = Standard(20);
    o.chains = 5;
    o.burnIn = 7;
    o.thin = 2;
    o.archiveEvery = 3;
    Recording lockstepEvents;
    const Result lockstep = Sample(Lockstep(), o, lockstepEvents);
    ASSERT_EQ(lockstep.iterationsDone, 47);
    ASSERT_GT(lockstep.impossible, 0);
    ASSERT_GT(lockstep.accepted, 0);
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        SlotChecked density(threads);
        Recording events;
        const Result r = Sample(SideBySide(density, threads), o, events);
        EXPECT_FALSE(density.misuse);
        EXPECT_FALSE(events.otherThread);
        EXPECT_EQ(r.samples, lockstep.samples);
        EXPECT_EQ(r.logDensities, lockstep.logDensities);
        EXPECT_EQ(r.iterations, lockstep.iterations);
        EXPECT_EQ(r.iterationsDone, lockstep.iterationsDone);
        EXPECT_EQ(r.proposals, lockstep.proposals);
        EXPECT_EQ(r.accepted, lockstep.accepted);
        EXPECT_EQ(r.impossible, lockstep.impossible);
        EXPECT_EQ(r.evaluations, lockstep.evaluations);
        EXPECT_EQ(density.calls.load(), r.evaluations);
        EXPECT_FALSE(r.cancelled);
        // Every iteration reported in order, with the counts it had in
        // lockstep.
        ASSERT_EQ(events.progress.size(), lockstepEvents.progress.size());
        for (size_t k = 0; k < events.progress.size(); ++k) {
            const Progress &a = events.progress[k], &b = lockstepEvents.progress[k];
            ASSERT_EQ(a.iteration, static_cast<int>(k) + 1);
            EXPECT_EQ(a.kept, b.kept);
            EXPECT_EQ(a.proposals, b.proposals);
            EXPECT_EQ(a.accepted, b.accepted);
            EXPECT_EQ(a.impossible, b.impossible);
        }
    }
}

void ExpectSameSampling(const Result& a, const Result& b) {
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.logDensities, b.logDensities);
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_EQ(a.iterationsDone, b.iterationsDone);
    EXPECT_EQ(a.proposals, b.proposals);
    EXPECT_EQ(a.accepted, b.accepted);
    EXPECT_EQ(a.impossible, b.impossible);
    EXPECT_EQ(a.impossibleInBurnIn, b.impossibleInBurnIn);
    EXPECT_EQ(a.outside, b.outside);
    EXPECT_EQ(a.evaluations, b.evaluations);
    ASSERT_EQ(a.failures.size(), b.failures.size());
    for (size_t k = 0; k < a.failures.size(); ++k) {
        EXPECT_EQ(a.failures[k].chain, b.failures[k].chain);
        EXPECT_EQ(a.failures[k].iteration, b.failures[k].iteration);
        EXPECT_EQ(a.failures[k].point, b.failures[k].point);
    }
    EXPECT_EQ(a.continuation.iterationsDone, b.continuation.iterationsDone);
    EXPECT_EQ(a.continuation.archive, b.continuation.archive);
    ASSERT_EQ(a.continuation.chains.size(), b.continuation.chains.size());
    for (size_t c = 0; c < a.continuation.chains.size(); ++c) {
        EXPECT_TRUE(a.continuation.chains[c].stream == b.continuation.chains[c].stream);
        EXPECT_EQ(a.continuation.chains[c].current, b.continuation.chains[c].current);
    }
}

TEST(Sampler, GoingOnFromAStopGivesTheSamplingWithoutIt) {
    // 3 chains, the archive growing every 4 iterations, 12 + 2 * 25 = 62
    // iterations, with a bound (x2 <= 4) and an impossible region (x1 > 2.5).
    Options o = Standard(25);
    o.chains = 3;
    o.burnIn = 12;
    o.thin = 2;
    o.archiveEvery = 4;
    const auto bounded = [](Problem p) {
        p.upper[1] = 4;
        return p;
    };
    SlotChecked once(1);
    Observer none;
    const Result reference = Sample(bounded(SideBySide(once, 1)), o, none);
    ASSERT_EQ(reference.iterationsDone, 62);
    ASSERT_GT(reference.impossible, 0);
    ASSERT_GT(reference.outside, 0);
    EXPECT_EQ(reference.continuation.iterationsDone, 62);
    EXPECT_EQ(reference.continuation.kept, 25);
    // Stopped when iteration k is reported (the rest of its run of
    // iterations dropped or kept as reported), or during the evaluations
    // after the n-th call of the density; taken up on as many threads or
    // another number.
    const struct {
        int reportedIteration;
        long long call;
        int threadsBefore, threadsAfter;
        bool lockstep;
    } cases[] = {
        {1, 0, 1, 1, false},  {6, 0, 2, 1, false}, {12, 0, 1, 3, false}, {13, 0, 3, 2, false},
        {61, 0, 2, 2, false}, {0, 5, 1, 2, false}, {0, 70, 2, 1, false}, {0, 110, 3, 3, false},
        {7, 0, 1, 1, true},   {40, 0, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("iteration " + std::to_string(c.reportedIteration) + ", call " + std::to_string(c.call) +
                     (c.lockstep ? ", lockstep" : ""));
        SlotChecked before(c.threadsBefore), after(c.threadsAfter);
        Recording events;
        events.cancelAt = [&] {
            if (c.call > 0) return before.calls.load() >= c.call;
            return !events.progress.empty() && events.progress.back().iteration >= c.reportedIteration;
        };
        const Result stopped =
            Sample(c.lockstep ? bounded(Lockstep()) : bounded(SideBySide(before, c.threadsBefore)), o, events);
        ASSERT_TRUE(stopped.cancelled);
        EXPECT_LE(stopped.continuation.iterationsDone, stopped.iterationsDone);
        const Result resumed = Sample(c.lockstep ? bounded(Lockstep()) : bounded(SideBySide(after, c.threadsAfter)),
                                      o, none, &stopped);
        EXPECT_FALSE(resumed.cancelled);
        ExpectSameSampling(resumed, reference);
    }
    // More samples asked for: the sampling goes on past its end, to what a
    // longer one gives.
    Options longer = o;
    longer.samples = 40;
    SlotChecked a(1), b(2);
    ExpectSameSampling(Sample(bounded(SideBySide(a, 2)), longer, none, &reference),
                       Sample(bounded(SideBySide(b, 1)), longer, none));
    // A result of other options is refused.
    Options moreChains = o;
    moreChains.chains = 4;
    EXPECT_THROW(Sample(bounded(SideBySide(a, 1)), moreChains, none, &reference), std::invalid_argument);
    Options fewer = o;
    fewer.samples = 10;
    EXPECT_THROW(Sample(bounded(SideBySide(a, 1)), fewer, none, &reference), std::invalid_argument);
}

TEST(Sampler, CancelAmongChainsSideBySideKeepsWholeIterations) {
    // 4 chains, the archive growing every 5 iterations, 4 + 30 iterations.
    Options o = Standard(30);
    o.burnIn = 4;
    o.archiveEvery = 5;
    Recording full;
    const Result reference = Sample(Lockstep(), o, full);
    ASSERT_EQ(reference.iterationsDone, 34);
    // The evaluations of the starts (some fall in the impossible region and
    // are drawn again), the same in every sampling with the seed.
    const long long starts = reference.evaluations - 4 * 34;
    // A cancel during the evaluations of iterations 11 to 15, which drops
    // them all, or one asked for when iteration 12 is reported (after the
    // chains did 11 to 15), which keeps it.
    const struct {
        int threads;
        long long cancelAtCall;  // counted after the starts; 0: at the report of iteration 12
        int done;
    } cases[] = {
        {1, 4 * 11 + 2, 10}, {2, 4 * 11 + 2, 10}, {3, 4 * 12 + 1, 10}, {2, 4 * 10 + 1, 10},
        {1, 0, 12},          {2, 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", at call " + std::to_string(c.cancelAtCall));
        SlotChecked density(c.threads);
        Recording events;
        events.cancelAt = [&] {
            return c.cancelAtCall > 0 ? density.calls >= starts + c.cancelAtCall
                                      : !events.progress.empty() && events.progress.back().iteration >= 12;
        };
        const Result r = Sample(SideBySide(density, c.threads), o, events);
        EXPECT_FALSE(density.misuse);
        EXPECT_FALSE(events.otherThread);
        EXPECT_TRUE(r.cancelled);
        ASSERT_EQ(r.iterationsDone, c.done);
        ASSERT_EQ(events.progress.size(), static_cast<size_t>(c.done));
        const Progress& at = full.progress[static_cast<size_t>(c.done) - 1];
        EXPECT_EQ(r.proposals, 4 * c.done);
        EXPECT_EQ(r.proposals, at.proposals);
        EXPECT_EQ(r.accepted, at.accepted);
        EXPECT_EQ(r.impossible, at.impossible);
        const size_t kept = static_cast<size_t>(c.done - o.burnIn);
        ASSERT_EQ(r.Kept(), static_cast<int>(kept));
        for (size_t chain = 0; chain < 4; ++chain) {
            EXPECT_EQ(r.samples[chain],
                      std::vector<Point>(reference.samples[chain].begin(), reference.samples[chain].begin() + kept));
            EXPECT_EQ(r.logDensities[chain], std::vector<double>(reference.logDensities[chain].begin(),
                                                                 reference.logDensities[chain].begin() + kept));
            EXPECT_EQ(r.iterations[chain].back(), c.done);
        }
        // Every point evaluated is counted, those of the dropped iterations
        // too: with one thread, up to the one that saw the cancel.
        EXPECT_EQ(r.evaluations, density.calls.load());
        if (c.cancelAtCall > 0 && c.threads == 1) {
            EXPECT_EQ(r.evaluations, starts + c.cancelAtCall);
        }
        EXPECT_GE(r.evaluations, starts + (c.cancelAtCall > 0 ? c.cancelAtCall : 4 * 15));
        EXPECT_LE(r.evaluations, starts + 4 * 15);
    }
}

TEST(Sampler, TheCallingThreadLetsInEventsWhileItWaitsForTheOtherChains) {
    // 2 chains on 2 threads, 5 iterations in one run: an evaluation takes
    // 40 ms on the other thread and 5 ms on the calling one, which then waits
    // about 175 ms.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<long long> calls{0};
    Problem p = Unbounded(1, [](const Point&) { return 0.0; });
    p.density = nullptr;
    p.threads = 2;
    p.pointDensity = [&](size_t, const Point& x) {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::this_thread::get_id() == caller ? 5 : 40));
        return -0.5 * x[0] * x[0];
    };
    Options o = Standard(5);
    o.chains = 2;
    o.burnIn = 0;
    class Waits : public Observer {
    public:
        void Waiting() override {
            if (std::this_thread::get_id() != thread_) otherThread = true;
            ++waits;
        }
        bool CancelRequested() override {
            if (std::this_thread::get_id() != thread_) otherThread = true;
            return cancelAfter > 0 && waits >= cancelAfter;
        }
        int waits = 0, cancelAfter = 0;
        bool otherThread = false;

    private:
        std::thread::id thread_ = std::this_thread::get_id();
    };
    Waits events;
    const Result r = Sample(p, o, events);
    EXPECT_FALSE(events.otherThread);
    EXPECT_EQ(r.iterationsDone, 5);
    EXPECT_GE(events.waits, 5);
    // A cancel asked for while waiting stops the other chain after the
    // evaluation under way (the calling thread waiting for it as before),
    // and drops the run of iterations.
    calls = 0;
    Waits cancelling;
    cancelling.cancelAfter = 2;
    const Result cut = Sample(p, o, cancelling);
    EXPECT_FALSE(cancelling.otherThread);
    EXPECT_TRUE(cut.cancelled);
    EXPECT_EQ(cut.iterationsDone, 0);
    EXPECT_EQ(cut.Kept(), 0);
    EXPECT_LT(calls.load(), 2 + 2 * 5);
    EXPECT_EQ(cut.evaluations, calls.load());
}

// Processes that share the chains, played by threads: each gathers through
// a common table between two waits at a barrier.
class ThreadProcesses {
public:
    explicit ThreadProcesses(int n) : parts_(static_cast<size_t>(n)), barrier_(n) {}

    class One : public Exchange {
    public:
        One(ThreadProcesses& all, int process) : all_(all), process_(process) {}
        int Processes() const override { return static_cast<int>(all_.parts_.size()); }
        int Process() const override { return process_; }
        std::vector<std::string> Gather(const std::string& mine) override {
            all_.parts_[static_cast<size_t>(process_)] = mine;
            all_.barrier_.arrive_and_wait();
            std::vector<std::string> all = all_.parts_;
            all_.barrier_.arrive_and_wait();
            ++gathers;
            return all;
        }
        int gathers = 0;

    private:
        ThreadProcesses& all_;
        int process_;
    };

    // Samples on every process, each with its own problem and observer.
    std::vector<Result> Sample(const std::function<Problem(int process)>& problem, const Options& options,
                               const std::function<Observer&(int process)>& events, const Result* from = nullptr) {
        const int n = static_cast<int>(parts_.size());
        std::vector<Result> results(static_cast<size_t>(n));
        std::vector<std::thread> threads;
        for (int p = 0; p < n; ++p)
            threads.emplace_back([&, p] {
                One exchange(*this, p);
                Problem mine = problem(p);
                mine.exchange = &exchange;
                results[static_cast<size_t>(p)] = mcmc::Sample(mine, options, events(p), from);
            });
        for (std::thread& t : threads) t.join();
        return results;
    }

private:
    std::vector<std::string> parts_;
    std::barrier<> barrier_;
};

TEST(Sampler, ChainsOfProcessesAreConsecutiveAndEven) {
    const struct {
        size_t chains;
        int processes;
        std::vector<std::pair<size_t, size_t>> expected;
    } cases[] = {
        {4, 1, {{0, 4}}},
        {4, 2, {{0, 2}, {2, 4}}},
        {5, 3, {{0, 2}, {2, 4}, {4, 5}}},
        {7, 3, {{0, 3}, {3, 5}, {5, 7}}},
        {2, 4, {{0, 1}, {1, 2}, {2, 2}, {2, 2}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<size_t, size_t>> got;
        for (int p = 0; p < c.processes; ++p) got.push_back(ProcessChains(c.chains, p, c.processes));
        EXPECT_EQ(got, c.expected) << c.chains << " chains on " << c.processes << " processes";
    }
}

TEST(Sampler, ChainsSpreadOverProcessesGiveTheSamplingOfOne) {
    // 47 iterations in runs of 3, a bound (x2 <= 4) and an impossible
    // region (x1 > 2.5) with a reason for each failure.
    Options o = Standard(20);
    o.burnIn = 7;
    o.thin = 2;
    o.archiveEvery = 3;
    const auto problem = [](SlotChecked& density, int threads) {
        Problem p = SideBySide(density, threads);
        p.upper[1] = 4;
        p.failureReason = [](size_t) { return std::string("beyond 2.5"); };
        return p;
    };
    Observer none;
    const auto quiet = [&none](int) -> Observer& { return none; };
    // Processes with different numbers of chains, more processes than
    // chains, threads in each.
    const struct {
        int chains, processes, threads;
    } cases[] = {{4, 2, 1}, {5, 3, 1}, {5, 3, 2}, {5, 2, 3}, {2, 3, 1}, {1, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.chains) + " chains, " + std::to_string(c.processes) + " processes, " +
                     std::to_string(c.threads) + " threads");
        o.chains = c.chains;
        SlotChecked alone(1);
        const Result reference = Sample(problem(alone, 1), o, none);
        ASSERT_EQ(reference.iterationsDone, 47);
        ASSERT_GT(reference.impossible, 0);
        ASSERT_GT(reference.outside, 0);
        ASSERT_FALSE(reference.failures.empty());
        std::vector<std::unique_ptr<SlotChecked>> densities;
        for (int p = 0; p < c.processes; ++p) densities.push_back(std::make_unique<SlotChecked>(c.threads));
        ThreadProcesses processes(c.processes);
        const std::vector<Result> results = processes.Sample(
            [&](int p) { return problem(*densities[static_cast<size_t>(p)], c.threads); }, o, quiet);
        // Each evaluation made once, by the process of its chain: none by
        // the processes without a chain.
        long long calls = 0;
        for (int p = 0; p < c.processes; ++p) {
            const SlotChecked& d = *densities[static_cast<size_t>(p)];
            EXPECT_FALSE(d.misuse);
            if (p >= c.chains) {
                EXPECT_EQ(d.calls.load(), 0);
            }
            calls += d.calls.load();
        }
        EXPECT_EQ(calls, reference.evaluations);
        for (const Result& r : results) {
            ExpectSameSampling(r, reference);
            EXPECT_FALSE(r.cancelled);
            ASSERT_EQ(r.failures.size(), reference.failures.size());
            for (size_t k = 0; k < r.failures.size(); ++k)
                EXPECT_EQ(r.failures[k].reason, reference.failures[k].reason);
            ASSERT_EQ(r.continuation.chains.size(), reference.continuation.chains.size());
            for (size_t k = 0; k < r.continuation.chains.size(); ++k)
                EXPECT_EQ(r.continuation.chains[k].currentLog, reference.continuation.chains[k].currentLog);
        }
    }
}

TEST(Sampler, ACancelOnOneProcessStopsEveryOneWhereOneProcessGoesOn) {
    // 5 chains, 3 + 40 iterations in runs of 4.
    Options o = Standard(40);
    o.chains = 5;
    o.burnIn = 3;
    o.archiveEvery = 4;
    Observer none;
    SlotChecked alone(1);
    const Result reference = Sample(SideBySide(alone, 1), o, none);
    ASSERT_EQ(reference.iterationsDone, 43);
    // A cancel asked for on one process after its n-th evaluation (during
    // the starts for n = 1); taken up by one process or by another number.
    const struct {
        int processes, cancelling;
        long long call;
        int processesAfter;
    } cases[] = {{2, 1, 1, 1}, {2, 0, 30, 1}, {3, 2, 25, 1}, {3, 1, 60, 2}, {2, 1, 70, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.processes) + " processes, process " + std::to_string(c.cancelling) +
                     " cancelling at call " + std::to_string(c.call));
        std::vector<std::unique_ptr<SlotChecked>> densities;
        for (int p = 0; p < c.processes; ++p) densities.push_back(std::make_unique<SlotChecked>(1));
        std::vector<Recording> events(static_cast<size_t>(c.processes));
        for (int q = 0; q < c.processes; ++q)
            if (q == c.cancelling) {
                SlotChecked& d = *densities[static_cast<size_t>(q)];
                events[static_cast<size_t>(q)].cancelAt = [&d, &c] { return d.calls.load() >= c.call; };
            }
        ThreadProcesses processes(c.processes);
        const std::vector<Result> stopped = processes.Sample(
            [&](int q) { return SideBySide(*densities[static_cast<size_t>(q)], 1); }, o,
            [&](int q) -> Observer& { return events[static_cast<size_t>(q)]; });
        for (const Result& r : stopped) {
            EXPECT_TRUE(r.cancelled);
            EXPECT_EQ(r.continuation.iterationsDone, stopped[0].continuation.iterationsDone);
            EXPECT_EQ(r.samples, stopped[0].samples);
            EXPECT_EQ(r.continuation.archive, stopped[0].continuation.archive);
        }
        EXPECT_LT(stopped[0].continuation.iterationsDone, 43);
        // Every process reported the same iterations.
        for (const Recording& e : events) EXPECT_EQ(e.progress.size(), events[0].progress.size());
        if (c.processesAfter == 1) {
            SlotChecked again(1);
            ExpectSameSampling(Sample(SideBySide(again, 1), o, none, &stopped[0]), reference);
        } else {
            std::vector<std::unique_ptr<SlotChecked>> again;
            for (int q = 0; q < c.processesAfter; ++q) again.push_back(std::make_unique<SlotChecked>(1));
            ThreadProcesses after(c.processesAfter);
            for (const Result& r : after.Sample([&](int q) { return SideBySide(*again[static_cast<size_t>(q)], 1); },
                                                o, [&none](int) -> Observer& { return none; }, &stopped[1]))
                ExpectSameSampling(r, reference);
        }
    }
    // A sampling stopped by one process taken up by three.
    Recording events;
    events.cancelAt = [&events] { return !events.progress.empty() && events.progress.back().iteration >= 18; };
    SlotChecked before(1);
    const Result stopped = Sample(SideBySide(before, 1), o, events);
    ASSERT_TRUE(stopped.cancelled);
    std::vector<std::unique_ptr<SlotChecked>> after;
    for (int q = 0; q < 3; ++q) after.push_back(std::make_unique<SlotChecked>(2));
    ThreadProcesses three(3);
    for (const Result& r : three.Sample([&](int q) { return SideBySide(*after[static_cast<size_t>(q)], 2); }, o,
                                        [&none](int) -> Observer& { return none; }, &stopped))
        ExpectSameSampling(r, reference);
}

TEST(Sampler, OptionsThatCannotRunAreRefused) {
    const Problem p = Unbounded(1, [](const Point&) { return 0.0; });
    Observer none;
    Options o;
    o.chains = 0;
    EXPECT_THROW(Sample(p, o, none), std::invalid_argument);
    o = Options();
    o.thin = 0;
    EXPECT_THROW(Sample(p, o, none), std::invalid_argument);
    Problem reversed = p;
    reversed.lower = {1};
    reversed.upper = {0};
    EXPECT_THROW(Sample(reversed, Options(), none), std::invalid_argument);
    Problem noThreads = p;
    noThreads.density = nullptr;
    noThreads.pointDensity = [](size_t, const Point&) { return 0.0; };
    noThreads.threads = 0;
    EXPECT_THROW(Sample(noThreads, Options(), none), std::invalid_argument);
    noThreads.pointDensity = nullptr;
    EXPECT_THROW(Sample(noThreads, Options(), none), std::invalid_argument);
    // Chains shared among processes need a density of one point.
    ThreadProcesses two(2);
    ThreadProcesses::One exchange(two, 0);
    Problem lockstep = p;
    lockstep.exchange = &exchange;
    EXPECT_THROW(Sample(lockstep, Options(), none), std::invalid_argument);
}

}  // namespace
}  // namespace quillan::mcmc
