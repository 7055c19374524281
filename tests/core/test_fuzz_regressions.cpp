// Inputs found by the fuzz targets (fuzz/), kept in tests/fixtures/fuzz/ and
// checked for the same properties here: every file either reads or fails
// with a conversion message, and what reads is written back and reads again
// to the same values; every number text that reads can be formatted in each
// of the program's formats and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "files/driverfile.h"
#include "files/outputfile.h"
#include "files/paramfile.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "run/options.h"
#include "test_paths.h"

namespace quillan {
namespace {

namespace fs = std::filesystem;

// Joins the fixtures root, the fuzz subfolder, the target's folder and the file name with forward
// slashes; nothing here checks that the file exists.
std::string FuzzFixture(const std::string& folder, const std::string& name) {
    return quillan::testpaths::TestPath(QUILLAN_FIXTURES_DIR) + "/fuzz/" + folder + "/" + name;
}

// Binary mode keeps NUL bytes and CR LF pairs exactly as stored, which the NUL tests below depend
// on.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Agreement to 15 significant digits: what a written value reads back as.
::testing::AssertionResult Within15Digits(double written, double read) {
    // The equality test comes first so that equal infinities pass (their difference is NaN) and so
    // does a written 0, where the bound is 0. For written = 1e308 the allowed gap is 1e294.
    if (written == read || std::fabs(written - read) <= 1e-14 * std::fabs(written))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(read) << " differs from "
                                         << ::testing::PrintToString(written);
}

// The largest finite double, about 1.7976931348623157e308; rounded to nearest at 15 digits it
// would become 1.79769313486232e308, which lies above it and overflows when read.
constexpr double kLargest = std::numeric_limits<double>::max();

// ---- Number formats ----

// The largest double rounds up past itself to 15 (and to 5) digits; the
// formats round towards zero there so that the text reads back.
TEST(FuzzRegressions, FormatsOfTheLargestDoubleReadBack) {
    // The expected text of one value in each of the four formats: general and parameter-general
    // show up to 15 significant digits without trailing zeros, short shows 5, and scientific
    // always shows 15 with a signed exponent.
    struct Case {
        double value;
        std::string general, shortFormat, scientific, paramGeneral;
    };
    // The first three rows sit at the edge and expect ...231 instead of ...232. The last two round
    // to nearest: 1.79766e307 in short form becomes 1.7977E307 because the sixth digit is 6.
    const Case cases[] = {
        {kLargest, "1.79769313486231E308", "1.7976E308", "1.79769313486231E+308", "1.79769313486231E308"},
        {-kLargest, "-1.79769313486231E308", "-1.7976E308", "-1.79769313486231E+308", "-1.79769313486231E308"},
        {1.79769313486231e308, "1.79769313486231E308", "1.7976E308", "1.79769313486231E+308",
         "1.79769313486231E308"},
        // Below the edge, rounding is to nearest as everywhere else.
        {1.7976e308, "1.7976E308", "1.7976E308", "1.79760000000000E+308", "1.7976E308"},
        {1.79766e307, "1.79766E307", "1.7977E307", "1.79766000000000E+307", "1.79766E307"},
    };
    for (const Case& c : cases) {
        // Labels any failure with the expected general text, so the failing row can be found among
        // the cases.
        SCOPED_TRACE(c.general);
        EXPECT_EQ(FormatGeneral(c.value), c.general);
        EXPECT_EQ(FormatShort(c.value), c.shortFormat);
        EXPECT_EQ(FormatParamScientific(c.value), c.scientific);
        EXPECT_EQ(FormatParamGeneral(c.value), c.paramGeneral);
    }
}

// Every accepted text of tests/fixtures/fuzz/numbers: each format of its
// value reads back, the general format to 15 digits and stably.
TEST(FuzzRegressions, NumberTextsRoundTripThroughEveryFormat) {
    // Counts the texts that read. The final check needs at least 3, so an empty or wholly refused
    // fixture folder cannot pass unnoticed.
    int accepted = 0;
    for (const auto& entry : fs::directory_iterator(quillan::testpaths::TestPath(QUILLAN_FIXTURES_DIR) + "/fuzz/numbers")) {
        const std::string text = Slurp(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        double value = 0;
        // A text that TryStrToFloat refuses must also make StrToFloat throw EConvertError, so the
        // two readers agree on what they refuse.
        if (!TryStrToFloat(text, value)) {
            EXPECT_THROW(StrToFloat(text), EConvertError);
            continue;
        }
        ++accepted;
        // Each of the four formatted texts must read again, not only the general one; the
        // largest-double cases above show where this can fail.
        for (const std::string& formatted :
             {FormatGeneral(value), FormatShort(value), FormatParamScientific(value), FormatParamGeneral(value)}) {
            double back = 0;
            EXPECT_TRUE(TryStrToFloat(formatted, back)) << formatted;
        }
        // A general text, once read back, must format to the same text, so a second round trip
        // changes nothing.
        const std::string once = FormatGeneral(value);
        const double back = StrToFloat(once);
        EXPECT_TRUE(Within15Digits(value, back));
        EXPECT_EQ(FormatGeneral(back), once);
    }
    EXPECT_GE(accepted, 3);
}

// A NUL byte in a refused text: the message is cut at it (messages are C
// strings), and nothing worse happens.
TEST(FuzzRegressions, NulBytesInANumberText) {
    const std::string text = Slurp(FuzzFixture("numbers", "nul_bytes.bin"));
    // Stops the test if the fixture holds no NUL, because the expected message below would then be
    // the whole text and the test would prove nothing.
    ASSERT_NE(text.find('\0'), std::string::npos);
    try {
        StrToFloat(text);
        FAIL() << "a text with NUL bytes was read";
    } catch (const EConvertError& e) {
        // The whole message must equal one single quote followed by the text before its first NUL;
        // nothing from the NUL onwards appears in it.
        EXPECT_EQ(std::string(e.what()), "'" + text.substr(0, text.find('\0')));
    }
}

// ---- Files ----

class FuzzFileRegressions : public testing::CoreTest {
protected:
    void SetUp() override {
        // The stop time is set after the base setup, so the base cannot overwrite it; the
        // near-largest-time test sets its own stop times.
        CoreTest::SetUp();
        StopTime = 100;
    }
};

// What one parameter file read fills in, starting from the global States and Params; the residual
// starts at 0.
struct ParamValues {
    statearray states = States;
    paramarray params = Params;
    double residual = 0;
};

ParamValues ReadParams(const std::string& path) {
    ParamValues v;
    // The parameter arrays come before the residual and the states, and the counts come from the
    // model definition.
    ReadParamFile(path, ModelDef.NumParams, v.params, v.residual, v.states, ModelDef.NumStates);
    return v;
}

void WriteParams(const std::string& path, const ParamValues& v) {
    WriteParamFile(path, ModelDef.NumParams, v.params, v.residual, v.states, ModelDef.NumStates);
}

TEST_F(FuzzFileRegressions, ParameterFileWithTheLargestValuesIsWrittenBackReadably) {
    const ParamValues first = ReadParams(FuzzFixture("paramfile", "largest_double.par"));
    EXPECT_EQ(first.states[1].Value, kLargest);
    EXPECT_EQ(first.params[1].Value, -kLargest);
    // The residual is compared exactly with the literal that the fixture's text reads as.
    EXPECT_EQ(first.residual, 1.797693134862315e308);
    WriteParams(Path("a.par"), first);
    const ParamValues second = ReadParams(Path("a.par"));
    // Read again after writing, the values are the 15-digit texts, which are no longer the largest
    // double but lie just below it.
    EXPECT_EQ(second.states[1].Value, 1.79769313486231e308);
    EXPECT_EQ(second.params[1].Value, -1.79769313486231e308);
    EXPECT_TRUE(Within15Digits(first.residual, second.residual));
    // Index 1 was checked above; the rest of the states must come back bit for bit.
    for (int i = 2; i <= ModelDef.NumStates; ++i) EXPECT_EQ(second.states[i].Value, first.states[i].Value);
    WriteParams(Path("b.par"), second);
    // Writing what was read back gives the same bytes as the first write, so the written form is
    // stable.
    EXPECT_EQ(Slurp(Path("b.par")), Slurp(Path("a.par")));
}

TEST_F(FuzzFileRegressions, ParameterFileWithANulByteInAStateValue) {
    ParamValues v;
    try {
        ReadParamFile(FuzzFixture("paramfile", "nul_in_state_value.par"), ModelDef.NumParams, v.params,
                      v.residual, v.states, ModelDef.NumStates);
        FAIL() << "the file was read";
    } catch (const EConvertError& e) {
        // Only the opening quote of the message is checked; the rest depends on where the NUL
        // falls.
        EXPECT_EQ(std::string(e.what()).substr(0, 1), "'");
    }
}

// Rows of a driver file as numbers: time and the four drivers.
std::vector<std::vector<double>> DriverRows(const std::string& path) {
    std::vector<std::vector<double>> rows;
    // Each row is laid out with the time at index 0 and driver i at index i, the layout that
    // WriteDriverRows reads back.
    driverarray values = Drivers;
    double time = 0;
    // Opened with false here; WriteDriverRows passes true and then writes lines.
    OpenDriverFile(path, ModelDef.NumDrivers, Drivers, false);
    // Reads rows until ParseDriverLine returns false; a row that fails to convert throws instead,
    // as the NUL test expects.
    while (ParseDriverLine(time, ModelDef.NumDrivers, values)) {
        rows.push_back({time});
        for (int i = 1; i <= ModelDef.NumDrivers; ++i) rows.back().push_back(values[i].Value);
    }
    CloseDriverFile();
    return rows;
}

void WriteDriverRows(const std::string& path, const std::vector<std::vector<double>>& rows) {
    driverarray values = Drivers;
    OpenDriverFile(path, ModelDef.NumDrivers, Drivers, true);
    for (const auto& row : rows) {
        // row[0] is the time, so driver i is taken from row[i].
        for (int i = 1; i <= ModelDef.NumDrivers; ++i) values[i].Value = row[i];
        WriteDriverLine(row[0], ModelDef.NumDrivers, values);
    }
    CloseDriverFile();
}

TEST_F(FuzzFileRegressions, DriverFileWithTheLargestValuesIsWrittenBackReadably) {
    const auto first = DriverRows(FuzzFixture("driverfile", "largest_double.drr"));
    // The fixture holds two rows.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0][1], kLargest);
    EXPECT_EQ(first[0][2], -kLargest);
    WriteDriverRows(Path("a.drr"), first);
    const auto second = DriverRows(Path("a.drr"));
    ASSERT_EQ(second.size(), first.size());
    for (size_t r = 0; r < first.size(); ++r)
        for (size_t i = 0; i < first[r].size(); ++i) EXPECT_TRUE(Within15Digits(first[r][i], second[r][i]));
    WriteDriverRows(Path("b.drr"), second);
    EXPECT_EQ(Slurp(Path("b.drr")), Slurp(Path("a.drr")));

    // Interpolating from the largest values towards small ones stays finite.
    OpenDriverFile(Path("a.drr"), ModelDef.NumDrivers, Drivers, false);
    // The lookup is reset after the file is reopened, so the read at time 5 starts fresh.
    ResetDriverLookup();
    ReadDrivers(Drivers, 5);
    // Driver 1 is expected halfway between the written top value and 1, and driver 2 halfway
    // between its negative and 2, both as finite numbers.
    EXPECT_TRUE(Within15Digits(0.5 * 1.79769313486231e308 + 0.5, Drivers[1].Value));
    EXPECT_TRUE(Within15Digits(-0.5 * 1.79769313486231e308 + 1, Drivers[2].Value));
}

// One row at a time near the largest double: past it the lookup keeps the
// row's values (the time beyond the last row must not overflow).
TEST_F(FuzzFileRegressions, DriverRowNearTheLargestTime) {
    const std::string path = FuzzFixture("driverfile", "row_near_largest_time.drr");
    const auto rows = DriverRows(path);
    ASSERT_EQ(rows.size(), 1u);
    const double rowTime = rows[0][0];
    EXPECT_EQ(rowTime, 1.31156e308);
    // Each stop time is tried against each lookup time, before, at and far beyond the single row,
    // including both extremes of the double range.
    for (const double stop : {rowTime, kLargest, -kLargest, 100.0}) {
        SCOPED_TRACE(stop);
        StopTime = stop;
        for (const double t : {rowTime / 2, rowTime, kLargest}) {
            // The file is reopened and the lookup reset for every read, so no read depends on the
            // one before it.
            OpenDriverFile(path, ModelDef.NumDrivers, Drivers, false);
            ResetDriverLookup();
            ASSERT_NO_THROW(ReadDrivers(Drivers, t)) << t;
            // With one row, drivers 1 and 4 keep that row's values at every time tried.
            EXPECT_EQ(Drivers[1].Value, 30);
            EXPECT_EQ(Drivers[4].Value, 3);
            CloseDriverFile();
        }
    }
}

TEST_F(FuzzFileRegressions, DriverFileWithANulByteInAField) {
    const std::string path = FuzzFixture("driverfile", "nul_in_field.drr");
    // Reading the rows and the interpolating lookup must both refuse the NUL field with
    // EConvertError.
    EXPECT_THROW(DriverRows(path), EConvertError);
    OpenDriverFile(path, ModelDef.NumDrivers, Drivers, false);
    ResetDriverLookup();
    EXPECT_THROW(ReadDrivers(Drivers, 0), EConvertError);
}

// Reads every row of an output file: time, drivers, states, processes.
std::vector<std::vector<double>> OutputRows(const std::string& path) {
    std::vector<std::vector<double>> rows;
    // A row holds the time, then the drivers, then the states, then the processes; process entries
    // are numbered from NumStates + 1 up to NumProcesses.
    driverarray drivers = Drivers;
    statearray states = States;
    processarray processes = Processes;
    double time = 0;
    // Opened for reading with false; the write test below passes true in the same place.
    OpenOutputFile(path, ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, false, Drivers, false);
    try {
        while (ReadOutputFile(time, drivers, ModelDef.NumStates, states, ModelDef.NumProcesses, processes)) {
            std::vector<double> row{time};
            for (int i = 1; i <= ModelDef.NumDrivers; ++i) row.push_back(drivers[i].Value);
            for (int i = 1; i <= ModelDef.NumStates; ++i) row.push_back(states[i].Value);
            for (int i = ModelDef.NumStates + 1; i <= ModelDef.NumProcesses; ++i) row.push_back(processes[i].Value);
            rows.push_back(row);
        }
    } catch (...) {
        CloseOutputFile();
        throw;
    }
    CloseOutputFile();
    return rows;
}

TEST_F(FuzzFileRegressions, OutputFileWithTheLargestValuesIsWrittenBackReadably) {
    const auto first = OutputRows(FuzzFixture("outputfile", "largest_double.out"));
    ASSERT_EQ(first.size(), 1u);
    // With four drivers, index 6 is the first state.
    EXPECT_EQ(first[0][1], kLargest);
    EXPECT_EQ(first[0][6], -kLargest);
    statearray states = States;
    processarray processes = Processes;
    OpenOutputFile(Path("a.out"), ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, true, Drivers, false);
    size_t k = 1;
    // k walks the row in the same order that OutputRows filled it. The drivers go into the global
    // Drivers, because WriteOutputRow takes them from there.
    for (int i = 1; i <= ModelDef.NumDrivers; ++i) Drivers[i].Value = first[0][k++];
    for (int i = 1; i <= ModelDef.NumStates; ++i) states[i].Value = first[0][k++];
    for (int i = ModelDef.NumStates + 1; i <= ModelDef.NumProcesses; ++i) processes[i].Value = first[0][k++];
    // The time, at index 0, is passed after the processes.
    WriteOutputRow(ModelDef.NumStates, states, ModelDef.NumProcesses, processes, first[0][0], Drivers);
    CloseOutputFile();
    const auto second = OutputRows(Path("a.out"));
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(second[0].size(), first[0].size());
    // Every field must agree to 15 digits; the field's index is printed on failure.
    for (size_t i = 0; i < first[0].size(); ++i) EXPECT_TRUE(Within15Digits(first[0][i], second[0][i])) << i;
}

TEST_F(FuzzFileRegressions, OutputFileWithANulByteInAField) {
    // The exception escapes OutputRows only after the file has been closed.
    EXPECT_THROW(OutputRows(FuzzFixture("outputfile", "nul_in_field.out")), EConvertError);
}

}  // namespace
}  // namespace quillan
