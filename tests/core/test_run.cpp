// The run options' checks and the simulation run: row labels, Present Time,
// output offset and modes, steady state, repeated drivers and resets.
#include <cmath>

#include "core_test_support.h"

namespace quillan::testing {
namespace {

// ---- Options ----

class OptionsTest : public CoreTest {};

// Each case runs through both checks: pass 0 calls CheckOutputStep and pass 1 calls
// CheckDiscreteStep. The check corrects the step in place, so the test reads the corrected value
// from step after the call. It reads which check failed from the type of exception thrown. For
// example, {0.25, 0, 10, 0.6} gives a step of 0.6, which is not a multiple of 0.25, so it is set
// to 0.25 and EStepNotMultiple is raised.
TEST_F(OptionsTest, StepChecks) {
    struct Case {
        double timeStep, start, stop, step, corrected;
        // corrected is what step must hold after the check, whether or not it threw; a passing
        // case such as {0.1, 0, 10, 0.3} must leave 0.3 unchanged.
        int kind;  // 0 passes, 1 too small, 2 too large, 3 not a multiple
    };
    // The last two cases bound the multiple test's tolerance: a step off by 1e-9 from 2 still
    // passes unchanged, while one off by 1e-7 is replaced by the time step.
    const Case cases[] = {
        {1, 1, 2, 0.5, 1, 1},     {1, 1, 2, 3, 1, 2},        {0.25, 0, 10, 0.6, 0.25, 3},
        {0.5, 0, 10, 1, 1, 0},    {0.3, 0, 10, 1, 0.3, 3},   {1, 0, 10, 10, 10, 0},
        {1, 1, 2, 1, 1, 0},       {0.1, 0, 10, 0.3, 0.3, 0}, {1, 0, 10, 2.000000001, 2.000000001, 0},
        {1, 0, 10, 2.0000001, 1, 3},
    };
    // Indexed by kind, so entry 0 is never read. The output and discrete texts differ in more than
    // their first word, so each is spelled out in full.
    const char* outTexts[] = {
        nullptr,
        "Output time step is less than integrator time step. Output time step increased to time step. ",
        "Output time step is greater than run length. Output time step decreased to run length. ",
        "Output time step must be a multiple of integrator time step. Output time step changed to "
        "current integrator time_step. "};
    const char* discTexts[] = {
        nullptr,
        "Discrete time step is less than integrator time step. Discrete time step increased to time step. ",
        "Discrete time step is greater than run length. Discrete time step decreased to run length. ",
        "Discrete time step must be a multiple of integrator time step. Discrete time step changed to "
        "current integrator time step. "};
    for (const auto& c : cases) {
        for (int which = 0; which < 2; ++which) {
            // Tags any failure with the time step, the step and which check ran, since one case
            // covers two checks.
            SCOPED_TRACE(::testing::Message() << c.timeStep << " " << c.step << " " << which);
            RunOptions.TimeStep = c.timeStep;
            StartTime = c.start;
            StopTime = c.stop;
            double step = c.step;
            int kind = 0;
            std::string message;
            try {
                which == 0 ? CheckOutputStep(step) : CheckDiscreteStep(step);
            } catch (const EStepTooSmall& e) {
                kind = 1, message = e.what();
            } catch (const EStepTooLarge& e) {
                kind = 2, message = e.what();
            } catch (const EStepNotMultiple& e) {
                kind = 3, message = e.what();
            }
            // kind stays 0 when nothing is thrown, so this also catches a check that throws for a
            // valid step.
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(step, c.corrected);
            if (kind != 0) {
                EXPECT_EQ(message, (which == 0 ? outTexts : discTexts)[kind]);
            }
        }
    }
}

// With a time step of 0 the multiple test divides by zero: that is an
// arithmetic error, not a step correction, and the step is left alone.
TEST_F(OptionsTest, StepChecksWithAZeroTimeStepRaiseTheDivisionError) {
    StartTime = 1;
    StopTime = 10;
    RunOptions.TimeStep = 0;
    // 2/0 is a division by zero, while 0/0 is an invalid operation, so each value expects its own
    // text.
    for (const auto& [value, message] : {std::pair{2.0, "Floating point division by zero"},
                                         std::pair{0.0, "Invalid floating point operation"}}) {
        double step = value;
        try {
            CheckOutputStep(step);
            ADD_FAILURE() << "no error for " << value;
        } catch (const EStepError&) {
            ADD_FAILURE() << "treated as a step correction: " << value;
        } catch (const EMathError& e) {
            EXPECT_STREQ(e.what(), message);
        }
        // Whatever was thrown, the step itself must be unchanged.
        EXPECT_EQ(step, value);
    }
}

// An offset equal to the stop time, or one before the start, passes. Only an offset past the stop
// time throws.
TEST_F(OptionsTest, OffsetCheck) {
    StopTime = 10;
    EXPECT_NO_THROW(CheckOutputOffset(10));
    EXPECT_NO_THROW(CheckOutputOffset(-5));
    try {
        CheckOutputOffset(10.5);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Output offset is greater than simulation length. ");
    }
    // RoundEven rounds halves to the even neighbour: 2.5 goes down to 2, 3.5 goes up to 4 and -0.5
    // goes to 0.
    EXPECT_EQ(RoundEven(2.5), 2);
    EXPECT_EQ(RoundEven(3.5), 4);
    EXPECT_EQ(RoundEven(-0.5), 0);
}

// ---- Runs ----

class RunTest : public CoreTest {
protected:
    // Each test starts from a freshly loaded forest model with no driver-file message hook,
    // writing to run.out in the test's directory.
    void SetUp() override {
        CoreTest::SetUp();
        DriverFileMessageHook = nullptr;
        LoadForest();
        out = Path("run.out");
    }
    // Runs from start to stop and keeps both the result and the rows read back from the output
    // file, so tests can check either.
    RunResult Go(double start, double stop, const std::string& drr = ExamplePath("forest.drr")) {
        result = RunModel(start, stop, drr, out, &observer);
        rows = OutputRows(out);
        return result;
    }
    // Uses at(), so a column missing from a row throws instead of reading past its end.
    std::vector<double> Column(int column) const {
        std::vector<double> v;
        for (const auto& r : rows) v.push_back(r.values.at(column));
        return v;
    }
    // The 1e-9 slack keeps the end value in the list when the repeated additions overshoot it
    // slightly.
    static std::vector<double> Range(double from, double to, double by = 1) {
        std::vector<double> v;
        for (double t = from; t <= to + 1e-9; t += by) v.push_back(t);
        return v;
    }
    std::string out;
    RecordingObserver observer;
    RunResult result;
    std::vector<OutRow> rows;
};

// A run from 1 to 2 labels its rows one before the start up to the stop (0, 1, 2) and leaves the
// time at stop + 1.
TEST_F(RunTest, DefaultRunLabelsAndPresentTime) {
    Go(1, 2);
    ASSERT_NE(result.outcome, Outcome::Failed) << result.message;
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(CurrentTime, 3);
    EXPECT_EQ(FormatShort(CurrentTime), "3");
    EXPECT_EQ(result.rowsWritten, 3);
    EXPECT_TRUE(OutputReady);
    EXPECT_EQ(RunOptions.StepCounter, 1);
    EXPECT_EQ(RunOptions.OutputCounter, 0);
    EXPECT_EQ(rows[0].values[StateColumn(1)], 10000) << "the first row holds the starting states";
    EXPECT_NEAR(rows[2].values[StateColumn(1)], States[1].Value, 1e-10) << "the last row the states reached";
    EXPECT_EQ(rows[0].values[DriverColumn(1)], 280.3) << "drivers interpolated at the start time";
    // Progress is reported from 0 to 100 per cent, with one step event for each of the two steps,
    // at 1 and at 2.
    EXPECT_EQ(observer.percents.front(), 0);
    EXPECT_EQ(observer.percents.back(), 100);
    EXPECT_EQ(observer.events, 2);
}

TEST_F(RunTest, QuarterStepsKeepYearLabels) {
    const std::string drr = FixturePath("constant.drr");
    Go(1, 2, drr);
    // Copied because the second Go overwrites rows.
    const std::vector<OutRow> yearly = rows;
    // Reloading restores the starting states, so both runs begin alike.
    LoadForest();
    // Four quarter steps per year, with output still yearly, must give the same three year labels
    // and nearly the same states as the yearly run.
    RunOptions.TimeStep = RunOptions.DiscreteStep = 0.25;
    RunOptions.OutputTimeStep = 1;
    Go(1, 2, drr);
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(CurrentTime, 3);
    // rows labelled t hold the states at t + 1 either way
    for (size_t r = 0; r < 3; ++r)
        for (int i = 1; i <= 11; ++i)
            EXPECT_NEAR(rows[r].values[StateColumn(i)], yearly[r].values[StateColumn(i)],
                        1e-5 * std::fabs(yearly[r].values[StateColumn(i)]))
                << r << " " << i;
    // Guards against a vacuous match: if the states never moved, the comparison above would pass
    // trivially.
    EXPECT_GT(std::fabs(rows[2].values[StateColumn(1)] - rows[1].values[StateColumn(1)]), 0.01)
        << "rows 1 and 2 differ: each holds its own year";
}

TEST_F(RunTest, HalfStepOutputEveryStep) {
    RunOptions.TimeStep = RunOptions.DiscreteStep = RunOptions.OutputTimeStep = 0.5;
    Go(1, 2);
    // Both the integrator and the output use half steps: after the starting row at 0, the labels
    // go 1, 1.5, 2, 2.5, and the time still ends at 3.
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{0, 1, 1.5, 2, 2.5}));
    EXPECT_EQ(CurrentTime, 3);
}

TEST_F(RunTest, OutputStepOfTwo) {
    RunOptions.OutputTimeStep = 2;
    Go(1, 10);
    // With yearly steps and output every 2, a run from 1 to 10 writes the starting row 0, then
    // every second label up to 10.
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{0, 2, 4, 6, 8, 10}));
}

TEST_F(RunTest, OutputOffset) {
    // An offset of 5 drops every row before label 5, including the starting row; the run itself
    // still goes to 10.
    RunOptions.OutputOffset = 5;
    Go(1, 10);
    EXPECT_EQ(RowTimes(rows), Range(5, 10));
    EXPECT_EQ(CurrentTime, 11);
    // an offset before the start writes every step but no starting row
    LoadForest();
    RunOptions.OutputOffset = -3;
    Go(1, 4);
    EXPECT_EQ(RowTimes(rows), Range(1, 4));
    // an offset between steps: the counter runs from the first step after it
    LoadForest();
    // With an offset of 4.5 and an output step of 2, the rows written are labelled 6, 8 and 10.
    RunOptions.OutputOffset = 4.5;
    RunOptions.OutputTimeStep = 2;
    Go(1, 10);
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{6, 8, 10}));
}

TEST_F(RunTest, EndOfRunOnly) {
    // Only the final row is written, labelled with the stop time. With half steps that gives two
    // rows, 5 and 5.5.
    RunOptions.OutEndofRunOnly = true;
    Go(1, 5);
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{5}));
    EXPECT_EQ(CurrentTime, 6);
    LoadForest();
    RunOptions.TimeStep = RunOptions.DiscreteStep = RunOptions.OutputTimeStep = 0.5;
    Go(1, 5);
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{5, 5.5}));
}

TEST_F(RunTest, YearlyOutput) {
    // Day 0 writes one row per year, the same as default output. Day 180 leaves only the starting
    // row in this yearly-step run.
    RunOptions.OutputAnnual = true;
    RunOptions.OutputDayofYear = 0;
    Go(1, 4);
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{0, 1, 2, 3, 4}));
    LoadForest();
    RunOptions.OutputDayofYear = 180;
    Go(1, 4);
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{0}));
}

TEST_F(RunTest, AppendAddsRowsWithoutHeader) {
    Go(1, 2);
    LoadForest();
    // The second run's rows 1, 2 and 3 follow the first run's rows, with no header or starting row
    // of their own in between.
    RunOptions.AppendOutput = true;
    Go(1, 3);
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{0, 1, 2, 1, 2, 3}));
    EXPECT_EQ(FileLines(out)[2].substr(0, 3), "0, ");
    // appending to a file that is not there fails before any step
    RunOptions.AppendOutput = true;
    out = Path("absent.out");
    Go(1, 2);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.message, "File not found");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(RunTest, SteadyState) {
    // Checks for a steady state come every 10 years. A criterion of 10 is met at the first check,
    // so the run stops at 10 with the time at 11. StopTime keeps its value of 100.
    RunOptions.RuntoSS = true;
    RunOptions.SSTime = 10;
    RunOptions.SSCriteria = 10;  // a thousand per cent: the first check succeeds
    Go(1, 100);
    EXPECT_EQ(RowTimes(rows), Range(0, 10));
    EXPECT_EQ(CurrentTime, 11);
    EXPECT_EQ(StopTime, 100);
    // a criterion that cannot be met runs to the stop time
    LoadForest();
    // A criterion of 0 is never met, so all rows up to the stop time are written.
    RunOptions.SSCriteria = 0;
    Go(1, 25);
    EXPECT_EQ(RowTimes(rows), Range(0, 25));
    // with SSTime equal to the step no check ever happens
    LoadForest();
    // The run reaches 12 even though a criterion of 10 is easy to meet.
    RunOptions.SSTime = 1;
    RunOptions.SSCriteria = 10;
    Go(1, 12);
    EXPECT_EQ(RowTimes(rows), Range(0, 12));
    EXPECT_EQ(CurrentTime, 13);
}

TEST_F(RunTest, SteadyStateComparesWithTheLastCheck) {
    // The largest relative change of a state between two rows of a full run.
    Go(1, 100);
    ASSERT_EQ(rows.size(), 101u);
    const std::vector<OutRow> all = rows;
    // States whose value at the later row is not positive are skipped, so the relative change
    // never divides by zero or by a negative value.
    const auto change = [&all](int from, int to) {
        double largest = 0;
        for (int i = 1; i <= 11; ++i) {
            const double now = all[to].values[StateColumn(i)], before = all[from].values[StateColumn(i)];
            if (now > 0) largest = std::max(largest, std::fabs(before - now) / now);
        }
        return largest;
    };
    // A check every ten years: the first check k whose change since the
    // check before (not since the start) is clearly below every earlier one.
    // A criterion just above it stops the run there, and only a run that
    // compares with the last check stops there.
    int stopAt = 0;
    double criterion = 0;
    // At each decade k, others is the smallest of the change since the start and the changes
    // between earlier checks. c is the change over the last decade alone.
    for (int k = 2; k <= 9 && stopAt == 0; ++k) {
        double others = change(0, 10 * k);
        for (int j = 1; j < k; ++j) others = std::min(others, change(10 * (j - 1), 10 * j));
        const double c = change(10 * (k - 1), 10 * k);
        if (c < 0.9 * others) {
            stopAt = k;
            // The midpoint lies strictly between c and others. So only a comparison with the
            // previous check falls below it at decade k; comparing with the start or with any
            // earlier pair of checks would not.
            criterion = (c + others) / 2;
        }
    }
    ASSERT_NE(stopAt, 0) << "the example's changes shrink from decade to decade";
    LoadForest();
    RunOptions.RuntoSS = true;
    RunOptions.SSTime = 10;
    RunOptions.SSCriteria = criterion;
    Go(1, 100);
    // Stopping at check k means rows up to 10k and a time of 10k + 1.
    EXPECT_EQ(CurrentTime, 10 * stopAt + 1);
    EXPECT_EQ(RowTimes(rows), Range(0, 10 * stopAt));
}

TEST_F(RunTest, SteadyStateWithEndOfRunOnly) {
    RunOptions.RuntoSS = true;
    RunOptions.SSTime = 10;
    RunOptions.SSCriteria = 10;
    RunOptions.OutEndofRunOnly = true;
    Go(1, 100);
    // With end-of-run only, the steady-state stop writes a single row labelled 11, and StopTime is
    // lowered to 11.
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{11}));
    EXPECT_EQ(StopTime, 11);
    EXPECT_EQ(CurrentTime, 12);
    LoadForest();
    // The first run lowered StopTime to 11, so it is set back before the half-step run.
    StopTime = 100;
    RunOptions.TimeStep = RunOptions.DiscreteStep = RunOptions.OutputTimeStep = 0.5;
    Go(1, 100);
    // With half steps, the end-of-run rows are 10.5 and 11, and StopTime becomes 10.5.
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{10.5, 11}));
    EXPECT_EQ(StopTime, 10.5);
}

TEST_F(RunTest, RepeatDrivers) {
    // After 3 years the drivers start over. Labels 0 to 9 read 101, 101, 102, 103, then the
    // three-year cycle repeats.
    RunOptions.RepeatDrivers = true;
    RunOptions.RepeatDriveTime = 3;
    Go(1, 9, FixturePath("yearly.drr"));
    ASSERT_NE(result.outcome, Outcome::Failed) << result.message;
    EXPECT_EQ(RowTimes(rows), Range(0, 9));
    EXPECT_EQ(Column(DriverColumn(1)),
              (std::vector<double>{101, 101, 102, 103, 101, 102, 103, 101, 102, 103}));
    // without the option the drivers follow the time
    LoadForest();
    RunOptions.RepeatDrivers = false;
    Go(1, 5, FixturePath("yearly.drr"));
    EXPECT_EQ(Column(DriverColumn(1)), (std::vector<double>{101, 101, 102, 103, 104, 105}));
}

// Steps after which a reset took place, seen as a jump of inorganic N back up
// to its start value (it drains quickly from 50).
std::vector<double> ResetSteps(const std::vector<OutRow>& rows) {
    std::vector<double> steps;
    for (size_t r = 2; r < rows.size(); ++r)
        if (rows[r].values[StateColumn(7)] > rows[r - 1].values[StateColumn(7)] + 5)
            steps.push_back(rows[r - 1].time());
    return steps;
}

TEST_F(RunTest, ResetSchedules) {
    struct Case {
        double timeStep;
        int interval;
        double stop;
        std::vector<double> resets;  // the steps after which states are set back
    };
    // In the third case the steps start at 1, 4, 7 and so on. Each reset follows the first step
    // starting at or after a multiple of 10: 10, then 22 for 20, 31 for 30, 40, 52 and 61.
    const Case cases[] = {
        {1, 10, 62, {10, 20, 30, 40, 50, 60}},
        {1, 7, 30, {7, 14, 21, 28}},
        // a step that does not divide the interval: the first step that
        // starts at or after each multiple
        {3, 10, 64, {10, 22, 31, 40, 52, 61}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        LoadForest();
        // Raising inorganic N to 50 and marking it for reset makes each reset show as a jump back
        // up.
        States[7].Value = 50;
        States[7].Reset = true;
        // RunOptions outlives each case, so it is set back to the defaults before the case's own
        // options are applied.
        RunOptions = TRunOptions{};
        RunOptions.TimeStep = RunOptions.DiscreteStep = RunOptions.OutputTimeStep = c.timeStep;
        RunOptions.ResetStates = true;
        RunOptions.ResetStateTime = c.interval;
        Go(1, c.stop);
        ASSERT_NE(result.outcome, Outcome::Failed) << result.message;
        EXPECT_EQ(ResetSteps(rows), c.resets);
        EXPECT_EQ(States[7].Value, 50) << "set back again at the end";
    }
}

// A state marked Reset gets its starting value back once the run ends, even though its last row
// shows where it got to.
TEST_F(RunTest, ResetStatesComeBackAtTheEndEvenWithoutTheOption) {
    States[1].Reset = true;
    States[2].HoldConstant = true;
    Go(1, 3);
    EXPECT_EQ(States[1].Value, 10000);
    EXPECT_NE(rows.back().values[StateColumn(1)], 10000);
    // HoldConstant does nothing on its own; it only takes effect together with HoldStatesConstant,
    // as the next test shows.
    EXPECT_NE(States[2].Value, rows[0].values[StateColumn(2)]) << "HoldConstant alone does nothing";
}

TEST_F(RunTest, HoldConstant) {
    States[2].HoldConstant = true;
    RunOptions.HoldStatesConstant = true;
    Go(1, 5);
    // Every row, the starting row included, holds state 2 at its first value, while state 1 still
    // moves.
    for (const auto& r : rows) EXPECT_EQ(r.values[StateColumn(2)], rows[0].values[StateColumn(2)]);
    EXPECT_NE(rows.back().values[StateColumn(1)], rows[0].values[StateColumn(1)]);
}

TEST_F(RunTest, ZeroIntervalsFailAtTheFirstStep) {
    // An interval of 0 raises a division by zero at the first step. The run counts as started, and
    // the rows 0 and 1 written before the fault stay in the file.
    RunOptions.ResetStates = true;
    RunOptions.ResetStateTime = 0;
    Go(1, 5);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.message, "Floating point division by zero");
    EXPECT_EQ(observer.failures, std::vector<std::string>{"Floating point division by zero"});
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{0, 1})) << "rows before the failure stay";
    EXPECT_EQ(RunOptions.StepCounter, 1);
    LoadForest();
    RunOptions = TRunOptions{};
    // A steady-state interval of 0 fails in the same way.
    RunOptions.RuntoSS = true;
    RunOptions.SSTime = 0;
    Go(1, 5);
    EXPECT_EQ(result.message, "Floating point division by zero");
}

TEST_F(RunTest, AbortEndsAfterTheStep) {
    // The observer asks to abort after the second step. The run ends Cancelled once that step is
    // done, clears AbortRun and still restores the Reset state.
    observer.abortAfter = 2;
    States[1].Reset = true;
    Go(1, 10);
    EXPECT_EQ(result.outcome, Outcome::Cancelled);
    EXPECT_FALSE(AbortRun);
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(CurrentTime, 3);
    EXPECT_EQ(States[1].Value, 10000);
}

TEST_F(RunTest, FailureBeforeTheFirstStepKeepsTheOldOutput) {
    const std::string old = WriteText("run.out", "earlier output\r\n");
    // A missing driver file fails before the first step, so the earlier output file is left as it
    // was.
    Go(1, 2, Path("absent.drr"));
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.message, "File not found");
    EXPECT_EQ(ReadWholeFile(old), "earlier output\r\n");
    // a driver file that fails in the middle of the run keeps the rows so far
    const std::string drr = WriteText(
        "bad.drr", "Time\r\nyears\r\n0, 1, 1, 0.05, 11\r\n3, 1, 1, 0.05, 11\r\n4, x, 1, 1, 1\r\n");
    LoadForest();
    Go(1, 10, drr);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.message, "'x' is not a valid floating point value");
    EXPECT_EQ(RowTimes(rows), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(CurrentTime, 3);
}

// The step counter is 32 bits wide: a run that would take more steps than it
// can count is refused before it starts, saying how many it would take.
TEST_F(RunTest, RunsTooLongForTheStepCounterAreRefused) {
    struct Case {
        double start, stop, step;
        long long steps;
    };
    // A run from 0.5 to 2 with a step of 1 counts 3 steps. A run from 1 to 2147483646 is the
    // longest allowed, and one step more is refused.
    const Case cases[] = {
        {1, 2, 1, 2},
        {1, 300, 1, 300},
        {1, 2, 0.5, 4},
        {0.5, 2, 1, 3},
        {1, 2147483646, 1, kMaxRunSteps},  // the longest run allowed
        {1, 2147483647, 1, kMaxRunSteps + 1},
        {1, 9999999, 0.001, 9999999000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunStepCount(c.start, c.stop, c.step), c.steps) << c.stop << " " << c.step;

    // the count is the one the run makes, rounding of the times included
    for (const double step : {0.1, 0.25, 1.0 / 3, 0.00273972602739726}) {
        LoadForest();
        RunOptions.TimeStep = RunOptions.DiscreteStep = RunOptions.OutputTimeStep = step;
        RecordingObserver counted;
        // A fresh observer, so the events counted are this run's alone.
        observer = counted;
        Go(1, 3);
        ASSERT_NE(result.outcome, Outcome::Failed) << result.message;
        EXPECT_EQ(observer.events, RunStepCount(1, 3, step)) << step;
    }

    const std::string old = WriteText("run.out", "earlier output\r\n");
    LoadForest();
    RunOptions = TRunOptions{};
    RunOptions.TimeStep = RunOptions.DiscreteStep = RunOptions.OutputTimeStep = 0.001;
    observer = RecordingObserver{};
    // 9999999000 steps is beyond the limit. The run is refused before it starts: the old output is
    // kept, and no step event is seen.
    Go(1, 9999999);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.message,
              "The run would take 9999999000 steps; one run can take at most 2147483646. Choose a "
              "larger time step or a shorter run.");
    EXPECT_EQ(ReadWholeFile(old), "earlier output\r\n");
    EXPECT_EQ(observer.events, 0);
}

}  // namespace
}  // namespace quillan::testing
