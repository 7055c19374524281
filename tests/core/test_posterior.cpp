// The posterior of the model's parameters: credible intervals that cover the
// truth of synthetic observations with known noise and agree with the fit's
// standard errors, error sds sampled for observations without sd, priors,
// failing runs rejected, the same samples and counts on any number of
// threads, cancelling, and the user's model state left alone.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "core_test_support.h"
#include "run/symbols.h"
#include "fit/posterior.h"
#include "row_recorder.h"

namespace quillan::testing {
namespace {

class RecordingPosteriorObserver : public PosteriorObserver {
public:
    void Progress(const PosteriorProgress& p) override { reports.push_back(p); }
    bool CancelRequested() override { return cancelAfter > 0 && static_cast<int>(reports.size()) >= cancelAfter; }
    std::vector<PosteriorProgress> reports;
    int cancelAfter = 0;
};

class PosteriorTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        LoadForest();
        DriverFileName = ExamplePath("forest.drr");
        pmax = GetArrayIndex(vkParam, "Pmax");
        rmc = GetArrayIndex(vkParam, "rmC");
        truePmax = Params[pmax].Value * 1.3;
        trueRmC = Params[rmc].Value * 1.2;
        StartTime = 1;
        StopTime = 20;
    }

    // Observations every 2 years up to StopTime from a run with the true values, each
    // with normal noise of sd `relative` times its value; `writeSd` puts
    // that sd into the set, otherwise the noise sd of a variable is
    // `relative` times its mean (returned per column in `noiseSd`).
    ObservationSet Noisy(double relative, bool writeSd) {
        ObservationSet set = SyntheticObservations({{pmax, truePmax}, {rmc, trueRmC}}, 2);
        EXPECT_FALSE(set.items.empty());
        CurrentTime = 0;
        std::map<int, std::pair<double, int>> totals;
        for (const Observation& o : set.items) {
            totals[o.column].first += o.value;
            ++totals[o.column].second;
        }
        for (const auto& [column, t] : totals) noiseSd[column] = relative * std::fabs(t.first / t.second);
        std::mt19937_64 rng(5);
        set.hasSd = writeSd;
        for (Observation& o : set.items) {
            const double sd = writeSd ? relative * o.value : noiseSd[o.column];
            o.value += sd * NormalDraw(rng);
            if (writeSd) o.sd = sd;
        }
        return set;
    }

    PosteriorParameter Param(int index) const {
        PosteriorParameter p;
        p.index = index;
        EXPECT_TRUE(DefaultBounds(Params[index].Value, p.low, p.high));
        return p;
    }

    static PosteriorOptions Options(std::vector<PosteriorParameter> parameters, int samples, int burnIn) {
        PosteriorOptions o;
        o.parameters = std::move(parameters);
        o.sampling.samples = samples;
        o.sampling.burnIn = burnIn;
        o.sampling.seed = 3;
        return o;
    }

    static const PosteriorColumn& Column(const PosteriorResult& r, const std::string& name) {
        for (const PosteriorColumn& c : r.columns)
            if (c.name == name) return c;
        throw std::runtime_error("no column " + name);
    }

    int pmax = 0, rmc = 0;
    double truePmax = 0, trueRmC = 0;
    std::map<int, double> noiseSd;
};

TEST_F(PosteriorTest, CredibleIntervalsCoverTheTruthAndMatchTheFit) {
    const Objective objective(Noisy(0.02, true));
    const double userPmax = Params[pmax].Value, userRmC = Params[rmc].Value;
    // The chains start around the fit's best point (a short burn-in
    // suffices); the fit is made again below for its standard errors.
    PosteriorOptions options = Options({Param(pmax), Param(rmc)}, 500, 150);
    options.startFromFit = true;
    RecordingPosteriorObserver observer;
    const PosteriorResult r = SamplePosterior(NamedContext(), objective, options, observer);
    ASSERT_EQ(r.outcome, PosteriorResult::Done) << r.message;
    EXPECT_EQ(Params[pmax].Value, userPmax) << "the user's parameters are as they were";
    EXPECT_EQ(Params[rmc].Value, userRmC);
    ASSERT_EQ(r.columns.size(), 2u) << "every observation gives its sd: no error sd is sampled";
    ASSERT_EQ(r.Kept(), 500);
    EXPECT_EQ(r.values.size(), 4u);
    FitOptions fitOptions;
    fitOptions.parameters = {{pmax, options.parameters[0].low, options.parameters[0].high},
                             {rmc, options.parameters[1].low, options.parameters[1].high}};
    FitObserver quiet;
    const FitResult fit = FitParameters(objective, fitOptions, quiet);
    ASSERT_EQ(fit.outcome, FitOutcome::Converged);
    EXPECT_EQ(r.fit.bestObjective, fit.bestObjective) << "the chains start from the default method's fit";
    // The search from the example's values ends first where Pmax is about a
    // third of its true value, far from the posterior (an objective of
    // about 5,600 for 30 observations); the fit goes on to the main one.
    EXPECT_LT(fit.bestObjective, 48) << "within the upper 1% of chi-square with 28 degrees of freedom";
    for (const auto& [name, truth, k] : {std::tuple{"Pmax", truePmax, 0}, std::tuple{"rmC", trueRmC, 1}}) {
        const mcmc::Summary& s = Column(r, name).summary;
        EXPECT_LT(s.q025, truth) << name;
        EXPECT_GT(s.q975, truth) << name;
        EXPECT_LT(s.rhat, 1.05) << name;
        const FittedParameter& f = fit.parameters[static_cast<size_t>(k)];
        ASSERT_TRUE(f.haveInterval);
        EXPECT_NEAR(s.sd / f.standardError, 1, 0.2) << name;
    }
    EXPECT_GT(r.acceptance, 0.05);
    EXPECT_EQ(r.failedRuns, 0);
    EXPECT_EQ(r.proposals, 4 * 650);
    EXPECT_EQ(r.runs, 1 + r.fit.runs + 1 + 4 + 4 * 650 - r.outsideBounds)
        << "the start, the fit, its best point, the chains' starts, the proposals within the bounds";
    ASSERT_EQ(observer.reports.size(), 650u);
    EXPECT_EQ(observer.reports.back().kept, 500);
}

TEST_F(PosteriorTest, ChainsStartFromTheFit) {
    const Objective objective(Noisy(0.02, true));
    PosteriorOptions options = Options({Param(pmax), Param(rmc)}, 20, 0);
    options.startFromFit = true;
    PosteriorObserver none;
    const PosteriorResult r = SamplePosterior(NamedContext(), objective, options, none);
    ASSERT_EQ(r.outcome, PosteriorResult::Done) << r.message;
    ASSERT_EQ(r.fit.outcome, FitOutcome::Converged);
    EXPECT_EQ(r.runs, 1 + r.fit.runs + 1 + 4 + 4 * 20 - r.outsideBounds);
    // Without a burn-in the first samples lie within a few standard errors
    // of the best point.
    for (const auto& chain : r.values)
        for (size_t k = 0; k < 2; ++k) {
            const FittedParameter& f = r.fit.parameters[k];
            EXPECT_NEAR(chain.front()[k], f.best, 5 * f.standardError) << f.symbol;
        }
}

TEST_F(PosteriorTest, ErrorSdsAreSampledForObservationsWithoutSd) {
    StopTime = 30;
    const Objective objective(Noisy(0.03, false));
    Params[rmc].Value = trueRmC;  // Pmax alone is sampled
    PosteriorObserver none;
    const PosteriorResult r = SamplePosterior(NamedContext(), objective, Options({Param(pmax)}, 400, 200), none);
    ASSERT_EQ(r.outcome, PosteriorResult::Done) << r.message;
    // Pmax, then one sd per observed variable in the order first observed.
    ASSERT_EQ(r.columns.size(), 4u);
    EXPECT_EQ(r.columns[0].name, "Pmax");
    int checked = 0;
    for (const auto& [column, sd] : noiseSd) {
        const PosteriorColumn& c = Column(r, "sd_" + States[column - ModelDef.NumDrivers].Symbol);
        EXPECT_TRUE(c.errorSd);
        EXPECT_EQ(c.index, column);
        // Within four posterior sds (a 95% interval of each of four
        // quantities would miss one in five seeds).
        EXPECT_NEAR(c.summary.mean, sd, 4 * c.summary.sd) << c.name;
        EXPECT_NEAR(c.summary.q50 / sd, 1, 0.4) << c.name;
        ++checked;
    }
    EXPECT_EQ(checked, 3);
    const mcmc::Summary& p = Column(r, "Pmax").summary;
    EXPECT_NEAR(p.mean, truePmax, 4 * p.sd);
    EXPECT_LT(p.sd / truePmax, 0.02);

    // Taking the medians sets Pmax to the median of all its samples; the
    // error sds are no parameters, and every other parameter stays.
    const paramarray before = Params;
    TakePosteriorMedians(NamedContext(), r);
    std::vector<double> all;
    for (const auto& chain : r.values)
        for (const auto& row : chain) all.push_back(row[0]);
    EXPECT_EQ(Params[pmax].Value, Quantile(all, 0.5));
    for (int i = 1; i <= ModelDef.NumParams; ++i) {
        if (i != pmax) {
            EXPECT_EQ(Params[i].Value, before[i].Value) << Params[i].Symbol;
        }
    }
}

TEST_F(PosteriorTest, FailingRunsAreRejectedAndCounted) {
    // Runs of 30 years with Pmax from about 1,400 fail (an invalid
    // operation).
    StopTime = 30;
    const Objective objective(Noisy(0.02, true));
    Params[rmc].Value = trueRmC;  // Pmax alone is sampled
    PosteriorParameter p;
    p.index = pmax;
    p.low = 1;
    p.high = 1e4;
    PosteriorOptions options = Options({p}, 200, 100);
    RecordingPosteriorObserver observer;
    const PosteriorResult r = SamplePosterior(NamedContext(), objective, options, observer);
    ASSERT_EQ(r.outcome, PosteriorResult::Done) << r.message;
    EXPECT_GT(r.failedRuns, 0);
    EXPECT_EQ(observer.reports.back().failedRuns, r.failedRuns);
    for (const auto& chain : r.values)
        for (const auto& row : chain) ASSERT_LT(row[0], 1400);
    EXPECT_LT(Column(r, "Pmax").summary.q025, truePmax);
    EXPECT_GT(Column(r, "Pmax").summary.q975, truePmax);
    // The proposals whose run failed, by phase, and the first of them with
    // their values and reason; the other failed runs were chains' starts.
    EXPECT_GT(r.failedInBurnIn, 0);
    EXPECT_LE(r.failedInBurnIn + r.failedAfterBurnIn, r.failedRuns);
    ASSERT_EQ(r.failures.size(), mcmc::kFailuresKept);
    for (const FailedProposal& f : r.failures) {
        EXPECT_GT(f.values[0], 1000) << f.iteration;
        EXPECT_EQ(f.reason, "Invalid floating point operation");
        EXPECT_LE(f.iteration, 100) << "within the burn-in";
        EXPECT_GE(f.chain, 1);
        EXPECT_LE(f.chain, 4);
    }

    // A start that fails ends before any sampling.
    Params[pmax].Value = 2000;
    p.high = 1e4;
    const PosteriorResult failed = SamplePosterior(NamedContext(), objective, Options({p}, 10, 0), observer);
    EXPECT_EQ(failed.outcome, PosteriorResult::StartFailed);
    EXPECT_EQ(failed.message, "Invalid floating point operation");
    EXPECT_EQ(failed.Kept(), 0);
}

// Runs of 30 years with Pmax from 1 to 10,000: about 1,400 and above fail.
class ThreadedPosteriorTest : public PosteriorTest {
protected:
    void SetUp() override {
        PosteriorTest::SetUp();
        StopTime = 30;
        Params[rmc].Value = trueRmC;
    }
    PosteriorOptions Failing(int threads, int samples, int burnIn) const {
        PosteriorParameter p;
        p.index = pmax;
        p.low = 1;
        p.high = 1e4;
        PosteriorOptions options = Options({p}, samples, burnIn);
        options.threads = threads;
        return options;
    }
};

// Records the reports and counts the events; cancels after
// `cancelAfterEvents` events once `cancelFromReport` iterations are reported
// (when set); notes a call on another thread than the one that made it.
class EventsObserver : public RecordingPosteriorObserver {
public:
    void Progress(const PosteriorProgress& p) override {
        if (std::this_thread::get_id() != thread_) otherThread = true;
        RecordingPosteriorObserver::Progress(p);
    }
    void ProcessEvents() override {
        if (std::this_thread::get_id() != thread_) otherThread = true;
        ++allEvents;
        if (cancelFromReport > 0 && static_cast<int>(reports.size()) >= cancelFromReport) ++events;
    }
    bool CancelRequested() override {
        if (std::this_thread::get_id() != thread_) otherThread = true;
        return cancelFromReport > 0 && events >= cancelAfterEvents;
    }
    int cancelFromReport = 0, cancelAfterEvents = 0, events = 0;
    long long allEvents = 0;
    bool otherThread = false;

private:
    std::thread::id thread_ = std::this_thread::get_id();
};

TEST_F(ThreadedPosteriorTest, SameSamplesAndRunsOnAnyThreads) {
    const Objective objective(Noisy(0.02, true));
    EventsObserver alone;
    const PosteriorResult one = SamplePosterior(NamedContext(), objective, Failing(1, 200, 100), alone);
    ASSERT_EQ(one.outcome, PosteriorResult::Done) << one.message;
    ASSERT_GT(one.failedRuns, 0);
    EXPECT_GE(one.runs, 1 + 4 + 4 * 300 - one.outsideBounds)
        << "the start, the chains' starts, the proposals within the bounds";
    for (int threads : {2, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        EventsObserver observer;
        const PosteriorResult r = SamplePosterior(NamedContext(), objective, Failing(threads, 200, 100), observer);
        EXPECT_FALSE(observer.otherThread);
        ASSERT_EQ(r.outcome, PosteriorResult::Done) << r.message;
        EXPECT_EQ(r.values, one.values);
        EXPECT_EQ(r.logPosterior, one.logPosterior);
        EXPECT_EQ(r.iterations, one.iterations);
        EXPECT_EQ(r.acceptance, one.acceptance);
        EXPECT_EQ(r.runs, one.runs);
        EXPECT_EQ(r.failedRuns, one.failedRuns);
        EXPECT_EQ(r.failedInBurnIn, one.failedInBurnIn);
        EXPECT_EQ(r.outsideBounds, one.outsideBounds);
        ASSERT_EQ(r.failures.size(), one.failures.size());
        for (size_t k = 0; k < r.failures.size(); ++k) {
            EXPECT_EQ(r.failures[k].values, one.failures[k].values);
            EXPECT_EQ(r.failures[k].reason, one.failures[k].reason);
        }
        ASSERT_EQ(observer.reports.size(), 300u);
        EXPECT_EQ(observer.reports.back().runs, one.runs);
        EXPECT_EQ(observer.reports.back().failedRuns, one.failedRuns);
    }
}

TEST_F(ThreadedPosteriorTest, CancelDuringTheRunsKeepsWholeIterations) {
    // Asked for during the runs of iterations 41 to 50 (the archive grows
    // every 10): the chains keep iterations 1 to 40, the same as without a
    // cancel.
    const Objective objective(Noisy(0.02, true));
    PosteriorOptions options = Failing(1, 60, 20);
    EventsObserver full;
    const PosteriorResult whole = SamplePosterior(NamedContext(), objective, options, full);
    ASSERT_EQ(whole.outcome, PosteriorResult::Done) << whole.message;
    // In the middle of the fourth run the calling thread makes in them.
    const long long perRun = full.allEvents / whole.runs;
    ASSERT_GT(perRun, 2);
    for (int threads : {1, 2}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        options.threads = threads;
        EventsObserver observer;
        observer.cancelFromReport = 35;
        observer.cancelAfterEvents = static_cast<int>(3 * perRun + perRun / 2);
        const PosteriorResult r = SamplePosterior(NamedContext(), objective, options, observer);
        EXPECT_FALSE(observer.otherThread);
        ASSERT_EQ(r.outcome, PosteriorResult::Cancelled);
        ASSERT_EQ(r.Kept(), 20);
        ASSERT_EQ(observer.reports.size(), 40u);
        for (size_t c = 0; c < r.values.size(); ++c) {
            EXPECT_EQ(r.iterations[c].back(), 40);
            EXPECT_EQ(r.values[c], std::vector<std::vector<double>>(whole.values[c].begin(),
                                                                     whole.values[c].begin() + 20));
            EXPECT_EQ(r.logPosterior[c],
                      std::vector<double>(whole.logPosterior[c].begin(), whole.logPosterior[c].begin() + 20));
        }
        // The runs done are counted, some of iterations 41 to 50 among them.
        EXPECT_GT(r.runs, observer.reports.back().runs);
        EXPECT_LT(r.runs, 1 + 4 + 4 * 50);
        if (threads == 1) {
            EXPECT_EQ(r.runs, observer.reports.back().runs + 3);
        }
    }
}

TEST_F(PosteriorTest, APriorPullsThePosterior) {
    const Objective objective(Noisy(0.05, true));
    Params[rmc].Value = trueRmC;
    PosteriorParameter p = Param(pmax);
    // A normal prior far narrower than the likelihood, off the truth.
    p.prior = {Prior::Normal, truePmax * 1.05, truePmax * 0.001};
    PosteriorObserver none;
    const PosteriorResult r = SamplePosterior(NamedContext(), objective, Options({p}, 100, 100), none);
    ASSERT_EQ(r.outcome, PosteriorResult::Done) << r.message;
    EXPECT_NEAR(Column(r, "Pmax").summary.mean / (truePmax * 1.05), 1, 0.002);
    // The same with a log-normal prior on the logarithm.
    p.prior = {Prior::LogNormal, std::log(truePmax * 0.95), 0.001};
    const PosteriorResult l = SamplePosterior(NamedContext(), objective, Options({p}, 100, 100), none);
    EXPECT_NEAR(Column(l, "Pmax").summary.q50 / (truePmax * 0.95), 1, 0.002);
    // A log-normal prior needs positive bounds.
    PosteriorParameter q = Param(rmc);
    q.low = 0;
    q.prior = {Prior::LogNormal, 0, 1};
    EXPECT_THROW(CheckPosteriorOptions(NamedContext(), Options({q}, 10, 0)), Exception);
}

// The posterior of Pmax and KN, correlated through plant C and Detrital C,
// with KN's lower bound at its true value so that it cuts the posterior in
// the middle: the sampler's moments against those of a grid of runs.
TEST_F(PosteriorTest, ABoundCuttingACorrelatedPosteriorAgreesWithAGrid) {
    const int kn = GetArrayIndex(vkParam, "KN");
    StopTime = 20;
    ObservationSet set = SyntheticObservations({}, 2);
    std::erase_if(set.items, [](const Observation& o) { return o.column == OutputColumnCalled("Inorganic N"); });
    set.hasSd = true;
    for (Observation& o : set.items) o.sd = 0.015 * o.value;
    const Objective objective(set);
    PosteriorParameter pp = Param(pmax), pk = Param(kn);
    pk.low = Params[kn].Value;
    PosteriorOptions options = Options({pp, pk}, 3000, 1000);
    options.startFromFit = true;
    PosteriorObserver none;
    const PosteriorResult r = SamplePosterior(NamedContext(), objective, options, none);
    ASSERT_EQ(r.outcome, PosteriorResult::Done) << r.message;
    EXPECT_GT(r.outsideBounds, 0);
    ASSERT_TRUE(r.columns[0].logScale && r.columns[1].logScale);

    // The grid in the sampled scale (logarithms, where the log-uniform
    // priors are flat) over the samples' range and 40% more on either side,
    // KN's from its bound; trapezoidal weights exp(log L).
    double lo[2], hi[2];
    for (size_t j = 0; j < 2; ++j) {
        lo[j] = hi[j] = std::log(r.values[0][0][j]);
        for (const auto& chain : r.values)
            for (const auto& row : chain) {
                lo[j] = std::min(lo[j], std::log(row[j]));
                hi[j] = std::max(hi[j], std::log(row[j]));
            }
        const double margin = 0.4 * (hi[j] - lo[j]);
        lo[j] -= margin;
        hi[j] += margin;
    }
    lo[1] = std::log(pk.low);
    constexpr int kPoints = 48;
    TrialRunner trials(NamedContext(), objective);
    std::vector<double> logL;
    double most = -std::numeric_limits<double>::infinity();
    for (int a = 0; a < kPoints; ++a)
        for (int b = 0; b < kPoints; ++b) {
            const double u = lo[0] + (hi[0] - lo[0]) * a / (kPoints - 1), v = lo[1] + (hi[1] - lo[1]) * b / (kPoints - 1);
            const TrialOutcome t = trials.Run({{pmax, std::exp(u)}, {kn, std::exp(v)}});
            ASSERT_EQ(t.kind, Outcome::Done) << t.message;
            logL.push_back(-t.value.sum / 2);
            most = std::max(most, logL.back());
        }
    double total = 0, moment[2][2] = {{0, 0}, {0, 0}};
    for (int a = 0; a < kPoints; ++a)
        for (int b = 0; b < kPoints; ++b) {
            const double edge = (a == 0 || a == kPoints - 1 ? 0.5 : 1) * (b == 0 || b == kPoints - 1 ? 0.5 : 1);
            const double w = edge * std::exp(logL[static_cast<size_t>(a * kPoints + b)] - most);
            const double x[2] = {std::exp(lo[0] + (hi[0] - lo[0]) * a / (kPoints - 1)),
                                 std::exp(lo[1] + (hi[1] - lo[1]) * b / (kPoints - 1))};
            total += w;
            for (size_t j = 0; j < 2; ++j) {
                moment[j][0] += w * x[j];
                moment[j][1] += w * x[j] * x[j];
            }
        }
    for (size_t j = 0; j < 2; ++j) {
        SCOPED_TRACE(r.columns[j].name);
        const double mean = moment[j][0] / total, variance = moment[j][1] / total - mean * mean;
        const mcmc::Chains chains = mcmc::ChainsOf(r.values, j);
        const mcmc::Summary& s = r.columns[j].summary;
        EXPECT_NEAR(s.mean, mean, 4 * s.mcseMean);
        mcmc::Chains squares = chains;
        for (auto& chain : squares)
            for (double& v : chain) v = (v - mean) * (v - mean);
        EXPECT_NEAR(mcmc::Summarize(squares).mean, variance, 4 * mcmc::McseMean(squares));
    }
}

TEST(PosteriorSummary, BoundWarningsOnTheSampledScale) {
    // 4 chains of 400 values evenly from `from` to `to`: the 2.5% quantile
    // lies 2.5% of the way. Near a bound is within a thousandth of the
    // span, on the logarithms for a log-scaled quantity.
    const struct {
        double low, high;
        bool logScale;
        double from, to;
        bool lowerWarning, upperWarning;
    } cases[] = {
        // Near the lower bound on the values, far on the logarithms.
        {0.001, 10, true, 0.0049, 0.0089, false, false},
        {0.001, 10, false, 0.0049, 0.0089, true, false},
        {0.001, 10, true, 0.001, 0.0011, true, false},
        // Near the upper bound on the logarithms, far on the values.
        {1, 100, true, 99, 99.72, false, true},
        {1, 100, false, 99, 99.72, false, false},
        {1, 2, false, 1.98, 2, false, true},
    };
    for (const auto& c : cases) {
        PosteriorResult r;
        r.outcome = PosteriorResult::Done;
        PosteriorColumn column;
        column.name = "p";
        column.low = c.low;
        column.high = c.high;
        column.logScale = c.logScale;
        r.columns = {column};
        r.values.assign(4, {});
        for (auto& chain : r.values)
            for (int k = 0; k < 400; ++k) chain.push_back({c.from + (c.to - c.from) * k / 399.0});
        SummarizePosterior(r);
        const auto has = [&](const std::string& text) {
            return std::find(r.warnings.begin(), r.warnings.end(), text) != r.warnings.end();
        };
        EXPECT_EQ(has("p: the posterior reaches its lower bound " + FormatGeneral(c.low)), c.lowerWarning)
            << c.low << " " << c.from;
        EXPECT_EQ(has("p: the posterior reaches its upper bound " + FormatGeneral(c.high)), c.upperWarning)
            << c.high << " " << c.to;
    }
}

TEST(Prior, ParsesNormalAndLogNormal) {
    const struct {
        const char* text;
        bool ok;
        Prior::Kind kind;
        double mean, sd;
    } cases[] = {
        {"normal:3:0.5", true, Prior::Normal, 3, 0.5},
        {"lognormal:-1.5:2e-1", true, Prior::LogNormal, -1.5, 0.2},
        {"normal:3:0", false, Prior::Uniform, 0, 0},
        {"normal:3:-1", false, Prior::Uniform, 0, 0},
        {"normal:3", false, Prior::Uniform, 0, 0},
        {"gamma:1:2", false, Prior::Uniform, 0, 0},
        {"normal:x:1", false, Prior::Uniform, 0, 0},
        {"normal:1:2:3", false, Prior::Uniform, 0, 0},
    };
    for (const auto& c : cases) {
        Prior p;
        EXPECT_EQ(ParsePrior(c.text, p), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(p.kind, c.kind) << c.text;
        EXPECT_EQ(p.mean, c.mean) << c.text;
        EXPECT_EQ(p.sd, c.sd) << c.text;
    }
}

TEST_F(PosteriorTest, CancelKeepsTheSamplesSoFar) {
    const Objective objective(Noisy(0.02, true));
    RecordingPosteriorObserver observer;
    observer.cancelAfter = 25;
    const PosteriorResult r = SamplePosterior(NamedContext(), objective, Options({Param(pmax)}, 100, 10), observer);
    EXPECT_EQ(r.outcome, PosteriorResult::Cancelled);
    EXPECT_EQ(r.Kept(), 15);
    EXPECT_EQ(r.iterations[0].back(), 25);
    // Too few samples: the ESS that the table shows is the one its warning
    // names.
    const TableRows table = PosteriorTable(r);
    ASSERT_EQ(table.size(), 2u);
    ASSERT_EQ(table[0][7], "Bulk ESS");
    const std::string warning = "Pmax: bulk ESS " + table[1][7] + " is below 400 (100 per chain)";
    EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(), warning), r.warnings.end())
        << warning << " among\n" << PosteriorSummaryText(r, {});

    // Cancelled within the burn-in: no sample, and no median to take.
    RecordingPosteriorObserver early;
    early.cancelAfter = 5;
    const PosteriorResult none = SamplePosterior(NamedContext(), objective, Options({Param(pmax)}, 100, 10), early);
    EXPECT_EQ(none.outcome, PosteriorResult::Cancelled);
    EXPECT_EQ(none.Kept(), 0);
    const double user = Params[pmax].Value;
    TakePosteriorMedians(NamedContext(), none);
    EXPECT_EQ(Params[pmax].Value, user);
}

}  // namespace
}  // namespace quillan::testing
