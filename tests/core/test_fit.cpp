// Trial runs and parameter fits: the run without a file, recovery of known
// parameters from synthetic observations, intervals under noise, failing
// trials, cancelling, bounds, and the user's model state left alone.
#include <cmath>
#include <random>

#include <boost/math/distributions/students_t.hpp>

#include "core_test_support.h"
#include "run/symbols.h"
#include "fit/fit.h"
#include "fit/trial.h"
#include "row_recorder.h"

namespace quillan::testing {
namespace {

// Records the progress reports and cancels after a number of runs.
class RecordingFitObserver : public FitObserver {
public:
    void Progress(const FitProgress& p) override { reports.push_back(p); }
    bool CancelRequested() override {
        return cancelAfter > 0 && static_cast<int>(reports.size()) >= cancelAfter;
    }
    std::vector<FitProgress> reports;
    int cancelAfter = 0;
};

class FitTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        LoadForest();
        DriverFileName = ExamplePath("forest.drr");
        pmax = GetArrayIndex(vkParam, "Pmax");
        kn = GetArrayIndex(vkParam, "KN");
        rmc = GetArrayIndex(vkParam, "rmC");
    }

    // Observations of plant C, inorganic N and detrital C every `every`
    // years from a run with the given parameter values; with `noise` > 0
    // each gets normal noise of sd = noise * value (a fixed seed), and that
    // sd in the file.
    ObservationSet Synthetic(const std::vector<std::pair<int, double>>& truth, double stop,
                             double every, double noise = 0) {
        StartTime = 1;
        StopTime = stop;
        ObservationSet set = SyntheticObservations(truth, every);
        EXPECT_FALSE(set.items.empty()) << "the run failed";
        CurrentTime = 0;
        StopTime = stop;
        std::mt19937_64 rng(2);
        set.hasSd = noise > 0;
        if (noise > 0)
            for (Observation& o : set.items) {
                o.sd = noise * o.value;
                o.value += o.sd * NormalDraw(rng);
            }
        return set;
    }

    FitParameter Param(int index) const {
        FitParameter p;
        p.index = index;
        EXPECT_TRUE(DefaultBounds(Params[index].Value, p.low, p.high));
        return p;
    }

    static const FittedParameter& Of(const FitResult& r, int index) {
        for (const FittedParameter& p : r.parameters)
            if (p.index == index) return p;
        throw std::runtime_error("not fitted");
    }

    int pmax = 0, kn = 0, rmc = 0;
};

TEST_F(FitTest, RunWithoutFileGivesTheFileRowsToTheObserver) {
    StopTime = 20;
    OutputFileName = Path("run.out");
    RowRecorder withFile;
    const statearray start = States;
    ASSERT_NE(ExecuteRun(withFile).outcome, Outcome::Failed);
    const auto fileRows = OutputRows(OutputFileName);
    ASSERT_EQ(RowTimes(fileRows), withFile.times);
    for (size_t r = 0; r < fileRows.size(); ++r)
        for (int c = 1; c <= OutputColumnCount(); ++c)
            EXPECT_NEAR(fileRows[r].values[c], withFile.values[r][c - 1],
                        1e-14 * std::fabs(withFile.values[r][c - 1]))
                << r << " " << c;

    States = start;
    OutputReady = false;
    std::filesystem::remove(OutputFileName);
    RowRecorder alone;
    const RunResult result = ExecuteRun(alone, RunOutput::ObserverOnly);
    EXPECT_NE(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.rowsWritten, static_cast<long long>(fileRows.size()));
    EXPECT_EQ(alone.values, withFile.values);
    EXPECT_FALSE(std::filesystem::exists(OutputFileName));
    EXPECT_FALSE(OutputReady);
}

TEST_F(FitTest, TrialsLeaveTheModelStateAlone) {
    StopTime = 30;
    RunOptions.ResetStates = true;  // a run changes States, SavedStates and the counters
    RunOptions.ResetStateTime = 7;
    States[1].Reset = true;
    OutputFileName = WriteText("user.out", "keep me");
    const Objective objective(Synthetic({}, 30, 10));
    const paramarray params = Params;
    const statearray states = States;
    const TRunOptions options = RunOptions;
    CurrentTime = 123;
    const auto same = [&] {
        for (int i = 1; i <= ModelDef.NumParams; ++i) EXPECT_EQ(Params[i].Value, params[i].Value) << i;
        for (int i = 1; i <= ModelDef.NumStates; ++i) {
            EXPECT_EQ(States[i].Value, states[i].Value) << i;
            EXPECT_EQ(States[i].Reset, states[i].Reset) << i;
        }
        EXPECT_EQ(RunOptions, options);
        EXPECT_EQ(CurrentTime, 123);
        EXPECT_EQ(StopTime, 30);
        EXPECT_EQ(ReadWholeFile(OutputFileName), "keep me");
    };
    {
        TrialRunner trials(NamedContext(), objective);
        const TrialOutcome a = trials.Run({{pmax, 3}});
        same();
        const TrialOutcome b = trials.Run({{pmax, 3}});
        ASSERT_EQ(a.kind, Outcome::Done);
        EXPECT_EQ(a.value.sum, b.value.sum) << "every trial starts from the user's states";
        EXPECT_EQ(trials.Run({}).value.sum, 0) << "the user's values reproduce their own run";
    }
    same();
    RecordingFitObserver observer;
    FitOptions fit;
    fit.parameters = {Param(pmax)};
    fit.maxRuns = 10;
    FitParameters(objective, fit, observer);
    same();
}

TEST_F(FitTest, TrialsKeepTheRowsTheObservationsNeed) {
    // Times on rows, between rows, several between the same two rows, before
    // the first row and after the last: the trial's objective is the one over
    // every row of the run.
    StopTime = 20;
    RunOptions.TimeStep = 0.5;
    RunOptions.DiscreteStep = 0.5;
    RunOptions.OutputTimeStep = 1;
    ObservationSet set;
    const int plantC = OutputColumnCalled("plant C"), npp = OutputColumnCalled("NPP");
    for (double t : {-5.0, 0.0, 0.5, 3.0, 7.25, 7.5, 7.75, 20.0, 20.5, 40.0}) {
        set.items.push_back({t, plantC, 9000 + t, 0, 0});
        set.items.push_back({t, npp, 500, 0, 0});
    }
    const Objective objective(set);
    TrialRunner trials(NamedContext(), objective);
    const TrialOutcome t = trials.Run({{pmax, 3}});
    ASSERT_EQ(t.kind, Outcome::Done) << t.message;

    Params[pmax].Value = 3;
    RowRecorder rows;
    ASSERT_NE(ExecuteRun(rows, RunOutput::ObserverOnly).outcome, Outcome::Failed);
    ModelRows all;
    all.times = rows.times;
    for (const auto& row : rows.values) {
        all.columns[plantC].push_back(row[plantC - 1]);
        all.columns[npp].push_back(row[npp - 1]);
    }
    const ObjectiveValue expected = objective.Evaluate(all);
    EXPECT_EQ(expected.used, 14);
    EXPECT_EQ(expected.leftOut, 6);
    EXPECT_EQ(t.value.sum, expected.sum);
    EXPECT_EQ(t.value.usedFlags, expected.usedFlags);
}

// The example's Pmax, KN and rmC changed by 1.3, 0.7 and 1.2 make
// observations every 10 years for 300 years; from twice those values the
// fit finds them again.
TEST_F(FitTest, RecoversKnownParameters) {
    StopTime = 300;
    const double truePmax = Params[pmax].Value * 1.3, trueKN = Params[kn].Value * 0.7,
                 trueRmC = Params[rmc].Value * 1.2;
    const Objective objective(Synthetic({{pmax, truePmax}, {kn, trueKN}, {rmc, trueRmC}}, 300, 10));
    ASSERT_EQ(objective.Observations().size(), 90u);
    Params[pmax].Value = 2 * truePmax;
    Params[kn].Value = 2 * trueKN;
    Params[rmc].Value = 2 * trueRmC;
    const paramarray user = Params;
    FitOptions options;
    options.parameters = {Param(pmax), Param(kn), Param(rmc)};
    RecordingFitObserver observer;
    const FitResult r = FitParameters(objective, options, observer);
    EXPECT_EQ(r.outcome, FitOutcome::Converged) << r.message;
    EXPECT_NEAR(Of(r, pmax).best / truePmax, 1, 1e-3);
    EXPECT_NEAR(Of(r, kn).best / trueKN, 1, 1e-3);
    EXPECT_NEAR(Of(r, rmc).best / trueRmC, 1, 1e-3);
    EXPECT_TRUE(Of(r, pmax).logScale);
    EXPECT_EQ(r.observationsUsed, 90);
    EXPECT_LT(r.bestObjective, 1e-6 * r.startObjective);
    EXPECT_EQ(r.failedRuns, 0);
    ASSERT_FALSE(observer.reports.empty());
    EXPECT_EQ(observer.reports.back().bestObjective, r.bestObjective);
    EXPECT_LE(r.runs, options.maxRuns + 6);
    for (int i = 1; i <= ModelDef.NumParams; ++i)
        ASSERT_EQ(Params[i].Value, user[i].Value) << "the user's parameters stay until taken";
    TakeFitResult(r);
    EXPECT_EQ(Params[pmax].Value, Of(r, pmax).best);
    EXPECT_EQ(Params[kn].Value, Of(r, kn).best);
}

TEST_F(FitTest, IntervalsCoverTheTruthUnderKnownNoise) {
    StopTime = 300;
    const double truePmax = Params[pmax].Value * 1.3, trueKN = Params[kn].Value * 0.7,
                 trueRmC = Params[rmc].Value * 1.2;
    const Objective objective(
        Synthetic({{pmax, truePmax}, {kn, trueKN}, {rmc, trueRmC}}, 300, 10, 0.02));
    Params[pmax].Value = 2 * truePmax;
    Params[kn].Value = 2 * trueKN;
    Params[rmc].Value = 2 * trueRmC;
    FitOptions options;
    options.parameters = {Param(pmax), Param(kn), Param(rmc)};
    RecordingFitObserver observer;
    const FitResult r = FitParameters(objective, options, observer);
    ASSERT_EQ(r.outcome, FitOutcome::Converged) << r.message;
    // The best point is at least as good as the truth; with the right
    // weights the residual variance is about 1.
    TrialRunner trials(NamedContext(), objective);
    EXPECT_LE(r.bestObjective, trials.Run({{pmax, truePmax}, {kn, trueKN}, {rmc, trueRmC}}).value.sum);
    const double s2 = r.bestObjective / (r.observationsUsed - 3);
    EXPECT_GT(s2, 0.5);
    EXPECT_LT(s2, 1.6);
    for (const auto& [index, truth] : {std::pair{pmax, truePmax}, {kn, trueKN}, {rmc, trueRmC}}) {
        const FittedParameter& p = Of(r, index);
        ASSERT_TRUE(p.haveInterval) << p.symbol;
        EXPECT_LT(p.lower, truth) << p.symbol;
        EXPECT_GT(p.upper, truth) << p.symbol;
        EXPECT_LT(p.lower, p.best);
        EXPECT_GT(p.upper, p.best);
        EXPECT_GT(p.standardError, 0);
        // On the log scale the interval is wider above the best value.
        EXPECT_GT(p.upper - p.best, p.best - p.lower) << p.symbol;
    }
    ASSERT_EQ(r.correlation.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.correlation[i][i], 1, 1e-12);
        for (size_t j = 0; j < 3; ++j) {
            EXPECT_DOUBLE_EQ(r.correlation[i][j], r.correlation[j][i]);
            EXPECT_LE(std::fabs(r.correlation[i][j]), 1 + 1e-12);
        }
    }
}

// Known sds against a hand calculation: with one parameter fitted on its
// log scale, J is the column of d(residual)/d(ln Pmax) (central differences
// at the best point) and (J'J)^-1 its variance: the known-sd interval is
// exp(ln best +/- 1.959964 se), the other s se with s^2 = objective / (n - 1)
// and Student's t. Known sds need an sd for every observation.
TEST_F(FitTest, KnownSdIntervalsMatchAHandCalculation) {
    const double truePmax = Params[pmax].Value * 1.3;
    const Objective objective(Synthetic({{pmax, truePmax}}, 30, 5, 0.02));
    Params[pmax].Value = truePmax * 1.5;
    FitOptions options;
    options.parameters = {Param(pmax)};
    RecordingFitObserver observer;
    options.knownSd = true;
    const FitResult known = FitParameters(objective, options, observer);
    options.knownSd = false;
    const FitResult scaled = FitParameters(objective, options, observer);
    ASSERT_EQ(known.outcome, FitOutcome::Converged) << known.message;
    ASSERT_EQ(scaled.outcome, FitOutcome::Converged) << scaled.message;
    EXPECT_TRUE(known.knownSd);
    EXPECT_FALSE(scaled.knownSd);
    EXPECT_NE(FitSummaryText(known).find("no s^2 scaling"), std::string::npos) << FitSummaryText(known);
    EXPECT_NE(FitSummaryText(scaled).find("s^2 = objective / (n - p)"), std::string::npos);
    const FittedParameter& k = Of(known, pmax);
    const FittedParameter& u = Of(scaled, pmax);
    ASSERT_TRUE(k.haveInterval && u.haveInterval);
    EXPECT_EQ(k.best, u.best);
    // by hand
    TrialRunner trials(NamedContext(), objective);
    const double h = 1e-4, x = std::log(k.best);
    const ObjectiveValue up = trials.Run({{pmax, std::exp(x + h)}}).value;
    const ObjectiveValue down = trials.Run({{pmax, std::exp(x - h)}}).value;
    ASSERT_EQ(up.residuals.size(), down.residuals.size());
    double jtj = 0;
    for (size_t i = 0; i < up.residuals.size(); ++i)
        if (up.usedFlags[i]) jtj += std::pow((up.residuals[i] - down.residuals[i]) / (2 * h), 2);
    const double seLog = 1 / std::sqrt(jtj);
    const int n = known.observationsUsed;
    const double s = std::sqrt(known.bestObjective / (n - 1));
    const double z = 1.959963984540054;
    const double t = boost::math::quantile(boost::math::students_t(n - 1), 0.975);
    EXPECT_NEAR(k.lower, std::exp(x - z * seLog), 1e-4 * k.best);
    EXPECT_NEAR(k.upper, std::exp(x + z * seLog), 1e-4 * k.best);
    EXPECT_NEAR(k.standardError, k.best * seLog, 1e-4 * k.standardError);
    EXPECT_NEAR(u.lower, std::exp(x - t * s * seLog), 1e-4 * k.best);
    EXPECT_NEAR(u.upper, std::exp(x + t * s * seLog), 1e-4 * k.best);
    EXPECT_NEAR(u.standardError, k.best * s * seLog, 1e-4 * u.standardError);

    // an observation without an sd: the fit does not start
    ObservationSet mixed = Synthetic({{pmax, truePmax}}, 30, 5, 0.02);
    mixed.items[0].sd = 0;
    const Objective without(mixed);
    options.knownSd = true;
    const FitResult refused = FitParameters(without, options, observer);
    EXPECT_EQ(refused.outcome, FitOutcome::StartFailed);
    EXPECT_EQ(refused.message, "known sds need an sd for every observation: 1 of " +
                                   std::to_string(mixed.items.size()) + " give none");
}

// A failing trial during the search is a bad point (BOBYQA) or a rejected
// step (least squares) and the search goes on; a failing start ends the fit.
TEST_F(FitTest, FailingTrialsAreBadPointsAndAFailingStartEndsTheFit) {
    // Pmax from about 33 makes the 30-year run fail (an invalid operation),
    // and 2000 at its first step.
    StopTime = 30;
    struct Case {
        FitMethod method;
        double truePmax, start;
    };
    const Case cases[] = {
        {FitMethod::Bobyqa, Params[pmax].Value * 1.3, 20},  // 40 fails, BOBYQA's first step up
        {FitMethod::LeastSquares, 30, 10},                  // steps overshoot towards 30
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FitMethodName(c.method));
        const Objective objective(Synthetic({{pmax, c.truePmax}}, 30, 5));
        Params[pmax].Value = c.start;
        FitOptions options;
        options.method = c.method;
        options.parameters = {{pmax, 1, 1000}};
        RecordingFitObserver observer;
        const FitResult r = FitParameters(objective, options, observer);
        EXPECT_EQ(r.outcome, FitOutcome::Converged) << r.message;
        EXPECT_GT(r.failedRuns, 0);
        EXPECT_NEAR(Of(r, pmax).best / c.truePmax, 1, 1e-3);
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
        int failures = 0;
        for (const FitProgress& report : observer.reports) failures += report.failed;
        EXPECT_EQ(failures, r.failedRuns) << "every failed run of the search is reported";

        Params[pmax].Value = 2000;
        options.parameters[0].high = 1e4;
        const FitResult failed = FitParameters(objective, options, observer);
        EXPECT_EQ(failed.outcome, FitOutcome::StartFailed);
        EXPECT_EQ(failed.message, "Invalid floating point operation");
        EXPECT_EQ(failed.runs, 1);
        EXPECT_EQ(Params[pmax].Value, 2000);
    }
}

// The default method, least squares, finds known values from either side:
// Pmax, KN and rmC from twice and from half their values, Pmax and KN from
// half. From half all three, the search ends first with KN on its lower
// bound, where the model runs on one side of the observations for
// stretches, and again from the next start; it goes on from further starts
// to the known values. The same fit with 1 and 2 threads.
TEST_F(FitTest, TheDefaultRecoversKnownValuesFromEitherSide) {
    StopTime = 300;
    const double truth[] = {Params[pmax].Value * 1.3, Params[kn].Value * 0.7, Params[rmc].Value * 1.2};
    const Objective objective(
        Synthetic({{pmax, truth[0]}, {kn, truth[1]}, {rmc, truth[2]}}, 300, 10));
    const paramarray user = Params;
    struct Case {
        double factor;
        std::vector<int> fitted;  // indices into truth
        int maxRuns;              // the search's and the intervals' together
    };
    const Case cases[] = {{2, {0, 1, 2}, 60}, {0.5, {0, 1}, 40}, {0.5, {0, 1, 2}, 160}};
    const int indices[] = {pmax, kn, rmc};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        SCOPED_TRACE(c.fitted.size());
        Params = user;
        for (int k = 0; k < 3; ++k) Params[indices[k]].Value = truth[k];
        FitOptions options;
        ASSERT_EQ(options.method, FitMethod::LeastSquares);
        for (int k : c.fitted) {
            Params[indices[k]].Value = c.factor * truth[k];
            options.parameters.push_back(Param(indices[k]));
        }
        options.threads = 1;
        RecordingFitObserver observer;
        const FitResult r = FitParameters(objective, options, observer);
        EXPECT_EQ(r.outcome, FitOutcome::Converged) << r.message;
        for (int k : c.fitted) EXPECT_NEAR(Of(r, indices[k]).best / truth[k], 1, 1e-3) << k;
        EXPECT_LT(r.bestObjective, 1e-8 * r.startObjective);
        EXPECT_LE(r.runs, c.maxRuns);
        // Pmax and KN are correlated beyond 0.95; nothing else may be said.
        for (const std::string& w : r.warnings) EXPECT_NE(w.find(" are correlated (r = "), std::string::npos) << w;
        EXPECT_TRUE(Of(r, pmax).haveInterval);
        ASSERT_FALSE(observer.reports.empty());
        EXPECT_EQ(observer.reports.back().bestObjective, r.bestObjective);
        EXPECT_EQ(static_cast<int>(observer.reports.size()), r.runs - 2 * static_cast<int>(c.fitted.size()))
            << "every run of the search reported, those of the intervals not";

        options.threads = 2;
        RecordingFitObserver observer2;
        const FitResult r2 = FitParameters(objective, options, observer2);
        EXPECT_EQ(FitSummaryText(r2), FitSummaryText(r));
        EXPECT_EQ(r2.warnings, r.warnings);
        for (size_t i = 0; i < r.parameters.size(); ++i) {
            EXPECT_EQ(r2.parameters[i].best, r.parameters[i].best);
            EXPECT_EQ(r2.parameters[i].standardError, r.parameters[i].standardError);
        }
        ASSERT_EQ(observer2.reports.size(), observer.reports.size());
        for (size_t k = 0; k < observer.reports.size(); ++k)
            ASSERT_EQ(observer2.reports[k].values, observer.reports[k].values) << "run " << k + 1;
    }
}

// Pmax and rmC from the example's values against 20 years of observations
// with 2% noise and that sd: the search from there ends where Pmax is about
// a third of its true value and the objective about 5,600 for 30
// observations, far beyond what the noise explains; the search goes on from
// other starts to the minimum near the truth. From near the truth one search
// is enough.
TEST_F(FitTest, TheDefaultGoesOnFromAMinimumThatTheNoiseDoesNotExplain) {
    StopTime = 20;
    const double truePmax = Params[pmax].Value * 1.3, trueRmC = Params[rmc].Value * 1.2;
    const Objective objective(Synthetic({{pmax, truePmax}, {rmc, trueRmC}}, 20, 2, 0.02));
    ASSERT_EQ(objective.Observations().size(), 30u);
    const double atTruth = TrialRunner(NamedContext(), objective).Run({{pmax, truePmax}, {rmc, trueRmC}}).value.sum;
    const paramarray user = Params;
    int runsFromExample = 0;
    for (const double factor : {1 / 1.3, 1.05}) {
        SCOPED_TRACE(factor);
        Params = user;
        Params[pmax].Value = factor * truePmax;
        Params[rmc].Value = factor * trueRmC;
        FitOptions options;
        options.parameters = {Param(pmax), Param(rmc)};
        FitObserver quiet;
        const FitResult r = FitParameters(objective, options, quiet);
        ASSERT_EQ(r.outcome, FitOutcome::Converged) << r.message;
        EXPECT_LE(r.bestObjective, atTruth);
        EXPECT_LT(r.bestObjective, 48) << "within the upper 1% of chi-square with 28 degrees of freedom";
        for (const auto& [index, truth] : {std::pair{pmax, truePmax}, {rmc, trueRmC}}) {
            const FittedParameter& p = Of(r, index);
            ASSERT_TRUE(p.haveInterval) << p.symbol;
            EXPECT_LT(p.lower, truth) << p.symbol;
            EXPECT_GT(p.upper, truth) << p.symbol;
        }
        if (factor < 1) runsFromExample = r.runs;
        else EXPECT_LT(r.runs, runsFromExample / 2) << "one search";
    }
}

TEST_F(FitTest, CancelEndsWithTheBestPointSoFar) {
    StopTime = 30;
    const Objective objective(Synthetic({{pmax, Params[pmax].Value * 1.3}, {kn, Params[kn].Value * 0.7}}, 30, 5));
    // cancelled after as many runs as make the last trial not the best
    for (const auto& [method, cancelAfter] : {std::pair{FitMethod::Bobyqa, 11}, {FitMethod::LeastSquares, 12}}) {
        SCOPED_TRACE(FitMethodName(method));
        FitOptions options;
        options.method = method;
        options.parameters = {Param(pmax), Param(kn)};
        RecordingFitObserver observer;
        observer.cancelAfter = cancelAfter;
        const FitResult r = FitParameters(objective, options, observer);
        EXPECT_EQ(r.outcome, FitOutcome::Cancelled);
        ASSERT_EQ(observer.reports.size(), static_cast<size_t>(cancelAfter));
        EXPECT_EQ(r.runs, cancelAfter) << "the run under way when cancelled is not counted";
        const FitProgress* best = &observer.reports.front();
        for (const FitProgress& report : observer.reports)
            if (!report.failed && report.objective < best->objective) best = &report;
        EXPECT_EQ(r.bestObjective, best->objective);
        EXPECT_EQ(Of(r, pmax).best, best->values[0]);
        EXPECT_EQ(Of(r, kn).best, best->values[1]);
        EXPECT_NE(best, &observer.reports.back()) << "a case where the last trial is not the best";
        EXPECT_FALSE(Of(r, pmax).haveInterval);
    }
}

TEST_F(FitTest, BoundsAreRespectedAndABoundReached) {
    StopTime = 30;
    const double truePmax = Params[pmax].Value * 1.3;  // 3.4684, below the bounds
    const Objective objective(Synthetic({{pmax, truePmax}, {rmc, Params[rmc].Value * 1.2}}, 30, 5));
    FitOptions options;
    FitParameter p;
    p.index = pmax;
    p.low = 4;
    p.high = 10;
    Params[pmax].Value = 8;
    FitParameter q;
    q.index = rmc;
    q.low = 0;  // not positive: a linear scale
    q.high = 1;
    options.parameters = {p, q};
    for (FitMethod method : {FitMethod::LeastSquares, FitMethod::Bobyqa, FitMethod::Sbplx,
                             FitMethod::NelderMead, FitMethod::Global}) {
        options.method = method;
        options.maxRuns = 300;
        RecordingFitObserver observer;
        const FitResult r = FitParameters(objective, options, observer);
        EXPECT_NE(r.outcome, FitOutcome::StartFailed) << r.message;
        for (const FitProgress& report : observer.reports) {
            EXPECT_GE(report.values[0], 4) << FitMethodName(method);
            EXPECT_LE(report.values[0], 10) << FitMethodName(method);
            EXPECT_GE(report.values[1], 0) << FitMethodName(method);
            EXPECT_LE(report.values[1], 1) << FitMethodName(method);
        }
        const FittedParameter& fp = Of(r, pmax);
        EXPECT_TRUE(fp.logScale);
        EXPECT_FALSE(Of(r, rmc).logScale);
        EXPECT_NEAR(fp.best, 4, 1e-4) << FitMethodName(method);
        EXPECT_TRUE(fp.onBound) << FitMethodName(method);
        EXPECT_FALSE(Of(r, rmc).onBound) << FitMethodName(method);
        bool warned = false;
        for (const std::string& w : r.warnings) warned = warned || w == "Pmax ended on its lower bound 4";
        EXPECT_TRUE(warned) << FitMethodName(method);
    }
}

TEST_F(FitTest, TooFewObservationsGiveNoIntervals) {
    StopTime = 30;
    ObservationSet two = Synthetic({}, 30, 15);
    two.items.resize(2);
    FitOptions options;
    options.parameters = {Param(pmax), Param(kn)};
    options.maxRuns = 20;
    RecordingFitObserver observer;
    const FitResult r = FitParameters(Objective(two), options, observer);
    EXPECT_FALSE(Of(r, pmax).haveInterval);
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_EQ(r.warnings.back(), "2 observations for 2 parameters: no intervals");
}

TEST(FitWarnings, CorrelationAndIntervalsBeyondTheBounds) {
    struct Case {
        double r;                 // correlation of A and B
        double lower, upper;      // A's interval, A's bounds being 1 to 10
        bool correlated, determined;
    };
    const Case cases[] = {
        {0.5, 2, 5, false, true},     {0.95, 1, 10, false, true},   {0.9501, 2, 5, true, true},
        {-0.99, 2, 5, true, true},    {0.2, 0.99, 5, false, false}, {0.2, 2, 10.01, false, false},
        {0.99999978, 3.7E-40, 4E41, true, false},
    };
    for (const Case& c : cases) {
        FitResult r;
        FittedParameter a, b;
        a.symbol = "A", b.symbol = "B";
        a.low = b.low = 1, a.high = b.high = 10;
        a.haveInterval = b.haveInterval = true;
        a.lower = c.lower, a.upper = c.upper;
        b.lower = 2, b.upper = 3;
        r.parameters = {a, b};
        r.correlation = {{1, c.r}, {c.r, 1}};
        AddIntervalWarnings(r);
        bool correlated = false, undetermined = false;
        for (const std::string& w : r.warnings) {
            correlated = correlated || w.rfind("A and B are correlated (r = " + FormatGeneral(c.r) + ")", 0) == 0;
            undetermined = undetermined || w.find("A is not determined by the data") != std::string::npos;
        }
        EXPECT_EQ(correlated, c.correlated) << c.r;
        EXPECT_EQ(undetermined, !c.determined) << c.lower << " " << c.upper;
        EXPECT_EQ(r.parameters[0].determined, c.determined);
        EXPECT_TRUE(r.parameters[1].determined);
        EXPECT_EQ(IntervalText(r.parameters[0]) == "not determined", !c.determined);
        EXPECT_EQ(r.warnings.size(), (c.correlated ? 1u : 0u) + (c.determined ? 0u : 1u));
    }
}

TEST_F(FitTest, OptionsAndBounds) {
    double low = 0, high = 0;
    EXPECT_TRUE(DefaultBounds(2, low, high));
    EXPECT_EQ(low, 0.2);
    EXPECT_EQ(high, 20);
    EXPECT_TRUE(DefaultBounds(-2, low, high));
    EXPECT_EQ(low, -20);
    EXPECT_EQ(high, -0.2);
    EXPECT_FALSE(DefaultBounds(0, low, high));

    Params[pmax].Value = 3;
    const auto check = [&](std::vector<FitParameter> ps, int maxRuns = 10) {
        FitOptions o;
        o.parameters = std::move(ps);
        o.maxRuns = maxRuns;
        CheckFitOptions(o);
    };
    EXPECT_NO_THROW(check({{pmax, 3, 4}}));
    EXPECT_NO_THROW(check({{pmax, 1, 3}}));
    EXPECT_THROW(check({}), Exception);
    EXPECT_THROW(check({{pmax, 4, 5}}), Exception);
    EXPECT_THROW(check({{pmax, 1, 2}}), Exception);
    EXPECT_THROW(check({{pmax, 5, 1}}), Exception);
    EXPECT_THROW(check({{pmax, 1, 5}, {pmax, 1, 5}}), Exception);
    EXPECT_THROW(check({{0, 1, 5}}), Exception);
    EXPECT_THROW(check({{pmax, 1, 5}}, 0), Exception);

    for (FitMethod m : {FitMethod::LeastSquares, FitMethod::Bobyqa, FitMethod::Sbplx,
                        FitMethod::NelderMead, FitMethod::Global}) {
        FitMethod parsed = FitMethod::Bobyqa;
        EXPECT_TRUE(ParseFitMethod(FitMethodName(m), parsed));
        EXPECT_EQ(parsed, m);
    }
    FitMethod parsed;
    EXPECT_FALSE(ParseFitMethod("BOBYQA", parsed));
}

TEST_F(FitTest, StudentQuantiles) {
    const std::pair<int, double> table[] = {{1, 12.7062}, {2, 4.3027}, {5, 2.5706}, {10, 2.2281},
                                            {30, 2.0423}, {87, 1.9876}, {1000, 1.9623}};
    for (const auto& [df, t] : table) EXPECT_NEAR(StudentT975(df), t, 1e-4) << df;
}

}  // namespace
}  // namespace quillan::testing
