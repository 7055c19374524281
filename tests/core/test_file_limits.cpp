// Limits a file cannot push past: lines of megabytes read in linear time with
// the right value or message, and rows with more fields than the model never
// reach past the arrays' fixed capacities.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core_test_support.h"
#include "files/driverfile.h"
#include "files/outputfile.h"
#include "files/paramfile.h"
#include "model/equations.h"
#include "model/stypes.h"
#include "run/options.h"
#include "test_paths.h"

namespace quillan {
namespace {

constexpr size_t kHuge = 5u << 20;  // 5 MB

constexpr const char* kDriverHeadings =
    "Time, CO2, N deposition, P inputs, temperature, \r\nyears, a, b, c, d, \r\n";

class FileLimits : public testing::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        StopTime = 100;
    }
};

// A data row of the built-in model's 65 fields: time k, field j = k*1000 + j.
std::string OutputRow(int k) {
    std::string row = std::to_string(k);
    for (int j = 1; j < 65; ++j) row += ", " + std::to_string(k * 1000 + j);
    return row;
}

constexpr const char* kOutputHeadings = "Time, names\r\nyears, units\r\n";

// Reads one row into copies whose unused tail holds a sentinel; returns the
// conversion message, or "" when the row read.
struct OutputRead {
    double time = 0;
    driverarray drivers;
    statearray states;
    processarray processes;
    std::string message;
    bool read = false;
};

OutputRead ReadOneOutputRow(const std::string& path) {
    OutputRead r;
    r.drivers = Drivers;
    r.states = States;
    r.processes = Processes;
    for (auto& d : r.drivers) d.Value = -99;
    for (auto& s : r.states) s.Value = -99;
    for (auto& p : r.processes) p.Value = -99;
    OpenOutputFile(path, ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, false, Drivers, false);
    try {
        r.read = ReadOutputFile(r.time, r.drivers, ModelDef.NumStates, r.states, ModelDef.NumProcesses,
                                r.processes);
    } catch (const EConvertError& e) {
        r.message = e.what();
    }
    CloseOutputFile();
    return r;
}

void ExpectRowOne(const OutputRead& r) {
    ASSERT_TRUE(r.read) << r.message.substr(0, 200);
    EXPECT_EQ(r.time, 1);
    int j = 1;
    for (int i = 1; i <= ModelDef.NumDrivers; ++i) EXPECT_EQ(r.drivers[i].Value, 1000 + j++);
    for (int i = 1; i <= ModelDef.NumStates; ++i) EXPECT_EQ(r.states[i].Value, 1000 + j++);
    for (int i = ModelDef.NumStates + 1; i <= ModelDef.NumProcesses; ++i)
        EXPECT_EQ(r.processes[i].Value, 1000 + j++);
    // Nothing past the model's own entries was written.
    EXPECT_EQ(r.drivers[0].Value, -99);
    for (int i = ModelDef.NumDrivers + 1; i <= MaxDrivers; ++i) ASSERT_EQ(r.drivers[i].Value, -99) << i;
    for (int i = ModelDef.NumStates + 1; i <= MaxStates; ++i) ASSERT_EQ(r.states[i].Value, -99) << i;
    for (int i = 0; i <= ModelDef.NumStates; ++i) ASSERT_EQ(r.processes[i].Value, -99) << i;
    for (int i = ModelDef.NumProcesses + 1; i <= MaxProcesses; ++i) ASSERT_EQ(r.processes[i].Value, -99) << i;
}

TEST_F(FileLimits, OutputRowWithMegabytesOfExtraFieldsReadsTheModelsFields) {
    std::string row = OutputRow(1);
    row.reserve(kHuge + 100);
    while (row.size() < kHuge) row += ", 7";  // far beyond 500 processes
    ExpectRowOne(ReadOneOutputRow(WriteText("wide.out", kOutputHeadings + row + "\r\n")));
}

TEST_F(FileLimits, OutputFieldWithMegabytesOfSpacesReadsItsNumber) {
    std::string row = OutputRow(1);
    row.insert(row.find(", 1064") + 1, std::string(kHuge, ' '));  // before the last field
    ExpectRowOne(ReadOneOutputRow(WriteText("spaces.out", kOutputHeadings + row + "\r\n")));
}

// A line of megabytes without a comma has an empty time field; with a comma
// after megabytes of digits the time is too large for a double.
TEST_F(FileLimits, OutputLinesOfMegabytesWithOneBadField) {
    const std::string digits(kHuge, '9');
    OutputRead r = ReadOneOutputRow(WriteText("nocomma.out", kOutputHeadings + digits + "\r\n"));
    EXPECT_FALSE(r.read);
    EXPECT_EQ(r.message, "'' is not a valid floating point value");
    r = ReadOneOutputRow(WriteText("bigtime.out", kOutputHeadings + digits + OutputRow(1).substr(1) + "\r\n"));
    EXPECT_FALSE(r.read);
    // (compared as a whole; printing megabytes on failure helps nobody)
    EXPECT_TRUE(r.message == "'" + digits + "' is not a valid floating point value")
        << r.message.size() << " characters: " << r.message.substr(0, 60);
}

// ---- Driver file ----

struct DriverRead {
    bool parsed = false;
    double time = 0;
    driverarray values;
    std::string message;
};

DriverRead ParseFirstDriverRow(const std::string& path) {
    DriverRead r;
    r.values = Drivers;
    for (auto& v : r.values) v.Value = -99;
    OpenDriverFile(path, ModelDef.NumDrivers, Drivers, false);
    try {
        r.parsed = ParseDriverLine(r.time, ModelDef.NumDrivers, r.values);
    } catch (const Exception& e) {
        r.message = e.what();
    }
    CloseDriverFile();
    return r;
}

TEST_F(FileLimits, DriverRowsOfMegabytesReadInFull) {
    struct Case {
        const char* what;
        std::string row;
        double time, last;
    };
    const std::string pad(kHuge, ' ');
    const std::string zeros(kHuge, '0');
    const Case cases[] = {
        {"spaces before the trailing comma", "5, 1, 2, 3, 4" + pad + ",", 5, 4},
        {"spaces inside a field", "5, 1," + pad + "2, 3, 4", 5, 4},
        {"leading zeros of a number", "5, 1, 2, 3, " + zeros + "12.5", 5, 12.5},
        {"a fraction of many digits", "5, 1, 2, 3, 0." + zeros + "1", 5, 0},  // underflows to zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DriverRead r = ParseFirstDriverRow(WriteText("long.drr", kDriverHeadings + c.row + "\r\n"));
        ASSERT_TRUE(r.parsed) << r.message.substr(0, 200);
        EXPECT_EQ(r.time, c.time);
        EXPECT_EQ(r.values[1].Value, 1);
        EXPECT_EQ(r.values[4].Value, c.last);
        for (int i = ModelDef.NumDrivers + 1; i <= MaxDrivers; ++i) ASSERT_EQ(r.values[i].Value, -99);
    }
}

// More fields than the model has drivers, even more than the capacity of
// the arrays, end in one bad last field; nothing past the drivers is written.
TEST_F(FileLimits, DriverRowWithMoreFieldsThanTheCapacityFails) {
    for (const size_t extra : {static_cast<size_t>(MaxDrivers) + 10, kHuge / 3}) {
        std::string tail;
        for (size_t i = 0; i < extra; ++i) tail += ", 7";
        const DriverRead r = ParseFirstDriverRow(WriteText("wide.drr", std::string(kDriverHeadings) + "5, 1, 2, 3, 4" + tail + "\r\n"));
        EXPECT_FALSE(r.parsed);
        EXPECT_TRUE(r.message == "' 4" + tail + "' is not a valid floating point value")
            << r.message.substr(0, 60);
        for (int i = ModelDef.NumDrivers; i <= MaxDrivers; ++i) ASSERT_EQ(r.values[i].Value, -99) << i;
    }
}

// The lookup passes a row of megabytes once and keeps its position.
TEST_F(FileLimits, DriverLookupOverALongRow) {
    const std::string path = WriteText(
        "lookup.drr", std::string(kDriverHeadings) + "0, 1, 1, 1, 1" + std::string(kHuge, ' ') + "\r\n-10, 3, 3, 3, 3\r\n");
    OpenDriverFile(path, ModelDef.NumDrivers, Drivers, false);
    ResetDriverLookup();
    for (const double t : {0.0, 5.0, 10.0, 20.0}) {
        ReadDrivers(Drivers, t);
        EXPECT_EQ(Drivers[2].Value, t >= 10 ? 3 : 1 + t / 5) << "t=" << t;
    }
}

// ---- Parameter file ----

TEST_F(FileLimits, ParameterFileLinesOfMegabytes) {
    // The example with a heading of megabytes and a parameter line carrying
    // megabytes of text after its number.
    std::ifstream in(quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR) + "/forest.par", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.insert(text.find("\r\n"), std::string(kHuge, ' '));
    const size_t param1 = [&] {
        size_t p = 0;
        for (int line = 0; line < 1 + ModelDef.NumStates; ++line) p = text.find("\r\n", p) + 2;
        return p;
    }();
    text.insert(text.find("\r\n", param1), std::string(kHuge, 'x'));
    statearray states = States;
    paramarray params = Params;
    double residual = 0;
    ReadParamFile(WriteText("long.par", text), ModelDef.NumParams, params, residual, states,
                  ModelDef.NumStates);
    EXPECT_EQ(states[1].Value, 1e4);
    EXPECT_EQ(params[1].Value, 2.668);
    EXPECT_EQ(residual, 999);
}

}  // namespace
}  // namespace quillan
