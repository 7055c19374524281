// The objective: weighted squared differences between observations and the
// model's rows, with interpolation between rows and observations outside the
// rows left out; how well a value's residuals are explained.
#include <cmath>
#include <random>

#include "core_test_support.h"
#include "run/objective.h"
#include "row_recorder.h"

namespace quillan::testing {
namespace {

class ObjectiveTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        plantC = OutputColumnCalled("plant C");
        npp = OutputColumnCalled("NPP");
        rows.times = {0, 1, 2, 4};
        rows.columns[plantC] = {10, 20, 40, 80};
        rows.columns[npp] = {1, 1, 1, 1};
    }
    Objective FromText(const std::string& text) {
        return Objective(ReadObservationFile(WriteText("obs.csv", text)));
    }
    int plantC = 0, npp = 0;
    ModelRows rows;
};

TEST_F(ObjectiveTest, KnownValueWithInterpolationAndLeftOutTimes) {
    // plant C: mean observation (22 + 50 + 30 + 18) / 4 = 30. At 1 the row
    // labelled 1 (20); at 3 halfway between 40 and 80 (60); 5 and -1 lie
    // outside the rows. NPP: mean 2, model 1 at 0.5 between two rows of 1.
    const Objective objective = FromText(
        "time, name, value\n1, plant C, 22\n3, plant C, 50\n5, plant C, 30\n-1, BC, 18\n0.5, NPP, 2\n");
    EXPECT_DOUBLE_EQ(objective.Scale(0), 30);
    EXPECT_DOUBLE_EQ(objective.Scale(4), 2);
    ObjectiveValue v = objective.Evaluate(rows);
    EXPECT_DOUBLE_EQ(v.sum, 329.0 / 900.0);  // (2/30)^2 + (10/30)^2 + (1/2)^2
    EXPECT_EQ(v.used, 3);
    EXPECT_EQ(v.leftOut, 2);
    EXPECT_EQ(v.usedFlags, (std::vector<char>{1, 1, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(v.residuals[0], -2.0 / 30);
    EXPECT_DOUBLE_EQ(v.residuals[1], 10.0 / 30);
    EXPECT_DOUBLE_EQ(v.residuals[4], -0.5);

    // Only the series present count: without NPP neither its term nor its
    // observation.
    rows.columns.erase(npp);
    v = objective.Evaluate(rows);
    EXPECT_DOUBLE_EQ(v.sum, 26.0 / 225.0);
    EXPECT_EQ(v.used, 2);
    EXPECT_EQ(v.leftOut, 2);
}

TEST_F(ObjectiveTest, StandardDeviationsFromTheFile) {
    const Objective objective =
        FromText("time, name, value, sd\n2, plant C, 43, 2\n4, plant C, 79, 0.5\n0, NPP, 1.5, 0.25\n");
    const ObjectiveValue v = objective.Evaluate(rows);
    EXPECT_DOUBLE_EQ(v.sum, 1.5 * 1.5 + 2.0 * 2.0 + 2.0 * 2.0);  // both ends of the rows count
    EXPECT_EQ(v.used, 3);
    EXPECT_EQ(v.leftOut, 0);
}

TEST_F(ObjectiveTest, ModelValueAtRows) {
    struct Case {
        std::vector<double> times, values;
        double t;
        bool found;
        double value;
    };
    const Case cases[] = {
        {{0, 1, 2}, {5, 7, 11}, 1, true, 7},
        {{0, 1, 2}, {5, 7, 11}, 1.25, true, 8},
        {{0, 1, 2}, {5, 7, 11}, 2, true, 11},
        {{0, 1, 2}, {5, 7, 11}, 2.0001, false, 0},
        {{0, 1, 2}, {5, 7, 11}, -0.5, false, 0},
        {{0, 1, 1, 2}, {0, 10, 20, 30}, 1, true, 10},       // the first row labelled 1
        {{0, 1, 1, 2}, {0, 10, 20, 30}, 1.5, true, 25},     // from the last row labelled 1
        {{0, 1, 2, 0, 1, 2}, {0, 2, 4, 9, 9, 9}, 1.5, true, 3},  // appended runs: the first
        {{0, 1, 2, 0, 1, 2}, {0, 2, 4, 9, 9, 9}, 2, true, 4},
        {{}, {}, 0, false, 0},
    };
    for (const Case& c : cases) {
        double value = 0;
        EXPECT_EQ(ModelValueAt(c.times, c.values, c.t, value), c.found) << c.t;
        if (c.found) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.t;
        }
    }
}

TEST_F(ObjectiveTest, ObservationsAveragingZeroNeedAnSd) {
    const Objective objective = FromText("time, name, value\n1, NPP, 1\n2, NPP, -1\n1, plant C, 20\n");
    try {
        objective.Evaluate(rows);
        ADD_FAILURE() << "no scale for NPP";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("'NPP' average 0"), std::string::npos) << e.what();
    }
    rows.columns.erase(npp);  // not plotted: no matter
    EXPECT_DOUBLE_EQ(objective.Evaluate(rows).sum, 0);
}

// Observations of plant C and NPP at the times 1 to n each, listed by time,
// and a value that uses them all with residuals from `residual`(column's
// number 0 or 1, time).
struct TwoSeries {
    template <class Residual>
    TwoSeries(int n, Residual residual) {
        for (int t = 1; t <= n; ++t)
            for (int c = 0; c < 2; ++c) {
                Observation o;
                o.time = t;
                o.column = c == 0 ? OutputColumnCalled("plant C") : OutputColumnCalled("NPP");
                o.value = 10 + t;
                set.items.push_back(o);
                value.usedFlags.push_back(1);
                value.residuals.push_back(residual(c, t));
            }
    }
    ObservationSet set;
    ObjectiveValue value;
};

TEST_F(ObjectiveTest, MisfitAndKnownNoiseOfTheObservationsUsed) {
    // plant C: 100 and 300 (scale 200); NPP: 0 and 4 (scale 2).
    const Objective objective = FromText("time, name, value\n1, plant C, 100\n2, plant C, 300\n"
                                         "1, NPP, 0\n2, NPP, 4\n");
    ObjectiveValue v;
    v.usedFlags = {1, 1, 1, 1};
    v.residuals = {0.01, 0.3, 0, 0.5};  // misfits 2, 60, 0, 1: relative 0.02, 0.2, -, 0.25
    EXPECT_DOUBLE_EQ(objective.LargestRelativeMisfit(v), 0.25);
    v.usedFlags[3] = 0;
    EXPECT_DOUBLE_EQ(objective.LargestRelativeMisfit(v), 0.2) << "only the observations used";
    v.residuals[2] = 1e-9;
    EXPECT_EQ(objective.LargestRelativeMisfit(v), HUGE_VAL) << "an observation of 0 missed";
    v.residuals = {0, -0, 0, 0};
    EXPECT_EQ(objective.LargestRelativeMisfit(v), 0);

    EXPECT_FALSE(objective.NoiseKnown(v));
    const Objective withSd = FromText("time, name, value, sd\n1, plant C, 100, 3\n1, NPP, 1, 0.5\n");
    v.usedFlags = {1, 1};
    v.residuals = {1, -1};
    EXPECT_TRUE(withSd.NoiseKnown(v));
    ObservationSet mixed;  // only some observations give their sd
    mixed.items = {{1, OutputColumnCalled("NPP"), 1, 0.5, 1}, {2, OutputColumnCalled("NPP"), 2, 0, 2}};
    EXPECT_FALSE(Objective(mixed).NoiseKnown(v));
    v.usedFlags = {1, 0};
    EXPECT_TRUE(Objective(mixed).NoiseKnown(v)) << "only the observations used";
}

// The score against the upper 1% point of the standard normal distribution
// (2.33): independent noise stays below it, a model that runs on one side of
// the observations for stretches goes above it.
TEST_F(ObjectiveTest, SerialCorrelationScoreTellsSystematicMisfitFromNoise) {
    std::mt19937_64 rng(11);
    const auto noise = [&](int, int) { return 0.1 * NormalDraw(rng); };
    const auto slow = [](int c, int t) { return 0.01 * std::sin(t / 8.0 + c); };
    struct Case {
        const char* name;
        TwoSeries series;
        double low, high;  // the score lies between
    };
    const Case cases[] = {
        {"noise", TwoSeries(40, noise), -2.33, 2.33},
        {"alternating signs", TwoSeries(40, [](int, int t) { return t % 2 ? 0.1 : -0.1; }), -HUGE_VAL, -2.33},
        {"slow swings", TwoSeries(40, slow), 2.33, HUGE_VAL},
        // Large noise of one variable does not hide the slow swings of the other.
        {"noise beside slow swings",
         TwoSeries(40, [&](int c, int t) { return c == 0 ? 100 * NormalDraw(rng) : slow(c, t); }), 2.33, HUGE_VAL},
    };
    for (const Case& c : cases) {
        const double score = Objective(c.series.set).SerialCorrelationScore(c.series.value);
        EXPECT_GT(score, c.low) << c.name;
        EXPECT_LT(score, c.high) << c.name;
    }

    // Time order, whatever the order of the file; the observations not used
    // left out.
    TwoSeries swings(40, slow);
    const double inOrder = Objective(swings.set).SerialCorrelationScore(swings.value);
    TwoSeries reversed = swings;
    std::reverse(reversed.set.items.begin(), reversed.set.items.end());
    std::reverse(reversed.value.residuals.begin(), reversed.value.residuals.end());
    EXPECT_DOUBLE_EQ(Objective(reversed.set).SerialCorrelationScore(reversed.value), inOrder);
    TwoSeries withUnused = swings;
    for (int t = 1; t <= 10; ++t) {
        withUnused.set.items.push_back({t + 0.5, OutputColumnCalled("NPP"), 1, 0, 0});
        withUnused.value.usedFlags.push_back(0);
        withUnused.value.residuals.push_back(t % 2 ? 1e3 : -1e3);
    }
    EXPECT_DOUBLE_EQ(Objective(withUnused.set).SerialCorrelationScore(withUnused.value), inOrder);

    // Nothing to correlate: 0.
    EXPECT_EQ(Objective(TwoSeries(1, slow).set).SerialCorrelationScore(TwoSeries(1, slow).value), 0);
    EXPECT_EQ(Objective(TwoSeries(5, [](int, int) { return 0.0; }).set)
                  .SerialCorrelationScore(TwoSeries(5, [](int, int) { return 0.0; }).value),
              0);
}

}  // namespace
}  // namespace quillan::testing
