// The objective: weighted squared differences between observations and the
// model's rows, with interpolation between rows and observations outside the
// rows left out.
#include "core_test_support.h"
#include "fit/objective.h"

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

}  // namespace
}  // namespace quillan::testing
