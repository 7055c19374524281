// The driver file: creating, parsing rows, and the lookup with steps,
// interpolation and its forward-only movement.
#include "core_test_support.h"

namespace quillan::testing {
namespace {

const char* kHeading =
    "Time, CO2, N deposition, P inputs, temperature, \r\n"
    "years, MJ m-2 year-1, g N m-2 year-1, g P m-2 year-1, oC, \r\n";

class DriverFileTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The hook collects the messages that driver-file calls report, such as the missing-file
        // notice checked in MissingFile; it captures this, so TearDown clears it before the
        // fixture is destroyed.
        DriverFileMessageHook = [this](const std::string& m) { messages.push_back(m); };
    }
    void TearDown() override {
        DriverFileMessageHook = nullptr;
        CoreTest::TearDown();
    }
    void Open(const std::string& path) {
        OpenDriverFile(path, ModelDef.NumDrivers, Drivers, false);
        // The lookup only moves forward, so each opening starts it again from the first row.
        ResetDriverLookup();
    }
    // All four drivers at t.
    std::vector<double> At(double t) {
        // ReadDrivers sets Drivers in place for time t; the copy returned assumes the model has
        // four drivers.
        ReadDrivers(Drivers, t);
        return {Drivers[1].Value, Drivers[2].Value, Drivers[3].Value, Drivers[4].Value};
    }
    static std::vector<double> All(double v) { return {v, v, v, v}; }
    // Every call writes the same d.drr under the heading, so the loops below close the driver file
    // before writing the next rows.
    std::string Rows(const std::string& rows) { return WriteText("d.drr", kHeading + rows); }
    std::vector<std::string> messages;
};

TEST_F(DriverFileTest, CreatedFileHasHeadingsAndAZeroRow) {
    const std::string path = Path("new.drr");
    OpenDriverFile(path, ModelDef.NumDrivers, Drivers, true);
    driverarray zero = Drivers;
    for (int i = 1; i <= 4; ++i) zero[i].Value = 0;
    WriteDriverLine(0, ModelDef.NumDrivers, zero);
    CloseDriverFile();
    // A row is the time and then each value, each followed by ", ", and the line ends in CR LF as
    // the headings do.
    EXPECT_EQ(ReadWholeFile(path), std::string(kHeading) + "0, 0, 0, 0, 0, \r\n");
    Open(path);
    // Time -1 and values 9 make a successful parse visibly overwrite both; after the single row
    // the next parse returns false.
    double t = -1;
    driverarray values = Drivers;
    for (int i = 1; i <= 4; ++i) values[i].Value = 9;
    ASSERT_TRUE(ParseDriverLine(t, 4, values));
    EXPECT_EQ(t, 0);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(values[i].Value, 0);
    EXPECT_FALSE(ParseDriverLine(t, 4, values));
}

TEST_F(DriverFileTest, WrittenRowsUseTheGeneralFormat) {
    const std::string path = Path("fmt.drr");
    OpenDriverFile(path, ModelDef.NumDrivers, Drivers, true);
    driverarray v = Drivers;
    v[1].Value = 1e-5;
    v[2].Value = 1.5e20;
    v[3].Value = -2.25e-7;
    v[4].Value = 280.3;
    WriteDriverLine(-100, 4, v);
    CloseDriverFile();
    EXPECT_EQ(FileLines(path)[2], "-100, 1E-5, 1.5E20, -2.25E-7, 280.3, ");
}

TEST_F(DriverFileTest, StepsBetweenRows) {
    Open(FixturePath("step.drr"));
    // Each row's values hold until the next row's time is reached: 9.999 still gives 1, 10 gives
    // 2.
    EXPECT_EQ(At(5), All(1));
    EXPECT_EQ(At(9.999), All(1));
    EXPECT_EQ(At(10), All(2));
    EXPECT_EQ(At(15), All(2));
    EXPECT_EQ(At(1e6), All(2)) << "the last row holds for ever";
}

TEST_F(DriverFileTest, InterpolationTowardsANegativeTime) {
    Open(FixturePath("ramp.drr"));
    // Between rows the values change linearly, here by 0.1 per unit of time: 2.5 gives 1.25 and 5
    // gives 1.5.
    EXPECT_EQ(At(2.5), All(1.25));
    EXPECT_EQ(At(5), All(1.5));
    EXPECT_EQ(At(10), All(2));
    EXPECT_EQ(At(11), All(2));
    // the lookup only moves forward: a time before the row in force keeps
    // that row's values
    ResetDriverLookup();
    EXPECT_EQ(At(5), All(1.5));
    EXPECT_EQ(At(2.5), All(1.25)) << "a negative next row extrapolates its segment";
    EXPECT_EQ(At(0), All(1));
}

TEST_F(DriverFileTest, ValuesBeforeTheFirstRow) {
    for (const char* first : {"5", "-5"}) {
        // With the first row at 5 or at -5, every time before 20 takes that row's 3, including
        // time 0 before a first row at 5.
        Open(Rows(std::string(first) + ", 3, 3, 3, 3\r\n20, 4, 4, 4, 4\r\n"));
        EXPECT_EQ(At(0), All(3)) << first;
        EXPECT_EQ(At(5), All(3)) << first;
        EXPECT_EQ(At(19), All(3)) << first;
        CloseDriverFile();
    }
}

TEST_F(DriverFileTest, SameTimeTwiceNoDivision) {
    // The second and third rows both stand at time 10, as the test's name has it; the lookup gives
    // the later row's 3 at 10 and 15, not a division by their zero gap, and 4 from 20.
    Open(Rows("0, 1, 1, 1, 1\r\n10, 2, 2, 2, 2\r\n-10, 3, 3, 3, 3\r\n20, 4, 4, 4, 4\r\n"));
    EXPECT_EQ(At(10), All(3));
    EXPECT_EQ(At(15), All(3));
    EXPECT_EQ(At(20), All(4));
}

TEST_F(DriverFileTest, RewindReplaysTheSeries) {
    Open(FixturePath("yearly.drr"));
    EXPECT_EQ(At(3)[0], 103);
    EXPECT_EQ(At(1)[0], 103) << "no going back without a rewind";
    ResetDriverLookup();
    EXPECT_EQ(At(1)[0], 101);
    // the lookup re-opens the file even after it was closed
    CloseDriverFile();
    ResetDriverLookup();
    EXPECT_EQ(At(2)[0], 102);
}

TEST_F(DriverFileTest, RowForms) {
    // Spaces around commas, no trailing comma, a bare line feed and a tab after a comma all read
    // as the values 1 to 4.
    const std::string forms[] = {
        "0, 1, 2, 3, 4, \r\n", "0,1,2,3,4\r\n", "0 ,1 , 2,3 , 4 ,  \r\n", "  0, 1, 2, 3, 4\n",
        "0,\t1,2,3,4,\r\n",
    };
    for (const auto& row : forms) {
        Open(Rows(row));
        EXPECT_EQ(At(0), (std::vector<double>{1, 2, 3, 4})) << row;
        CloseDriverFile();
    }
}

TEST_F(DriverFileTest, Failures) {
    struct Case {
        std::string rows;
        double t;
        std::string message;
    };
    // Too few fields run out of commas; with too many, the text after the last comma needed
    // becomes the final value, as ' 4, 5' shows. A blank line fails only when a lookup at 5 must
    // read past the first row.
    const Case cases[] = {
        {"", 0, "Error reading driver file. File is empty. Run aborted."},
        {"0, 1, 2, 3\r\n", 0, "Error reading driver file. Comma not found."},
        {"0 1 2 3 4\r\n", 0, "Error reading driver file. Comma not found."},
        {"0, 1, 2, 3, 4, 5\r\n", 0, "' 4, 5' is not a valid floating point value"},
        {"0, 1, x, 3, 4\r\n", 0, "'x' is not a valid floating point value"},
        {"0, 1, inf, 3, 4\r\n", 0, "'inf' is not a valid floating point value"},
        {"0, 1, 1,5, 3, 4\r\n", 0, "' 3, 4' is not a valid floating point value"},
        {"0, 1, 2, 3, 4\r\n\r\n10, 1, 2, 3, 4\r\n", 5, "Error reading driver file. Comma not found."},
        {"0, 1, 2, 3, 4\r\n\r\n", 5, "Error reading driver file. Comma not found."},
    };
    for (const auto& c : cases) {
        Open(Rows(c.rows));
        try {
            ReadDrivers(Drivers, c.t);
            ADD_FAILURE() << "accepted " << c.rows;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.rows;
        }
        CloseDriverFile();
    }
}

TEST_F(DriverFileTest, MissingFile) {
    // Opening a missing file does not throw: it reports through the hook, parsing returns false,
    // and only the lookup throws.
    OpenDriverFile(Path("absent.drr"), 4, Drivers, false);
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot read driver file. File does not exist."});
    double t = 0;
    driverarray v = Drivers;
    EXPECT_FALSE(ParseDriverLine(t, 4, v));
    ResetDriverLookup();
    try {
        ReadDrivers(Drivers, 1);
        ADD_FAILURE();
    } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), "File not found");
    }
}

TEST_F(DriverFileTest, CreateFailureAndReplacement) {
    // A file cannot be created in a missing folder.
    EXPECT_THROW(OpenDriverFile(Path("none/x.drr"), 4, Drivers, true), EInOutError);
    // a new file replaces an old one only when complete
    const std::string path = WriteText("old.drr", "old contents");
    OpenDriverFile(path, 4, Drivers, true);
    EXPECT_EQ(ReadWholeFile(path), "old contents");
    CloseDriverFile();
    // After closing, the new file holds just the two heading lines, since no row was written.
    EXPECT_EQ(FileLines(path).size(), 2u);
}

}  // namespace
}  // namespace quillan::testing
