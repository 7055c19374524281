// Damaged and unwritable files, read and written for real: every failure
// carries its exact message, and nothing already stored is lost (a failed
// read into copies leaves the originals, a failed save leaves the old file).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

std::string Damaged(const std::string& name) {
    return quillan::testpaths::TestPath(QUILLAN_FIXTURES_DIR) + "/damaged/" + name;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class DamagedFiles : public testing::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        StopTime = 100;
    }

    // Distinct values in every state, flag, parameter and the residual.
    void FillModelValues() {
        for (int i = 1; i <= ModelDef.NumStates; ++i) {
            States[i].Value = 100 + i;
            States[i].HoldConstant = i % 2 == 0;
            States[i].Reset = i % 3 == 0;
        }
        for (int i = 1; i <= ModelDef.NumParams; ++i) Params[i].Value = 0.5 * i;
        TotalResidual = 42.25;
    }

    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
        return names;
    }

};

// ---- Saves that fail ----

// The parameter, driver and output files are written the same way: a save
// into a missing folder, onto a full device or cut off part-way (the file
// size limit stops it, as a full disk would) reports the system's message,
// leaves an existing file byte for byte and its folder without temporaries;
// a failed parameter save leaves the parameters marked as changed.
TEST_F(DamagedFiles, SavesThatFailKeepTheOldFile) {
    struct Writer {
        const char* what;
        std::function<void(const std::string&)> save;
    };
    const Writer writers[] = {
        {"parameter file",
         [](const std::string& path) {
             WriteParamFile(path, ModelDef.NumParams, Params, TotalResidual, States, ModelDef.NumStates);
         }},
        {"new driver file",
         [](const std::string& path) {
             OpenDriverFile(path, ModelDef.NumDrivers, Drivers, true);
             WriteDriverLine(0, ModelDef.NumDrivers, Drivers);
             CloseDriverFile();
         }},
        {"output file",
         [](const std::string& path) {
             OpenOutputFile(path, ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, true, Drivers, false);
             WriteOutputRow(ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, 1, Drivers);
             CloseOutputFile();
         }},
    };
    const auto failure = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const EInOutError& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    FillModelValues();
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        ParamsChanged = true;
        EXPECT_EQ(failure([&] { w.save(Path("no such folder/file")); }), "File not found");
        EXPECT_TRUE(FolderEntries().empty());
        EXPECT_EQ(failure([&] { w.save("/dev/full"); }), "Disk full");
        CloseDriverFile();
        AbandonOutputFile();

        const std::string path = Path("kept");
        const std::string before(3000, 'k');
        std::ofstream(path, std::ios::binary) << before;
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 100;  // every file is longer
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string message = failure([&] { w.save(path); });
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        CloseDriverFile();
        AbandonOutputFile();
        EXPECT_EQ(message, "File too large");
        EXPECT_EQ(Slurp(path), before);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"kept"}) << "a temporary file was left behind";
        EXPECT_TRUE(ParamsChanged);

        // and a save that succeeds replaces it
        w.save(path);
        EXPECT_NE(Slurp(path), before);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"kept"});
        std::filesystem::remove(path);
    }
}

// ---- Parameter file: damaged files read into copies ----

struct ParamCase {
    const char* file;
    const char* message;
    int statesRead;  // states 1..statesRead took the file's values
    int paramsRead;  // parameters 1..paramsRead took the file's values
};

// Printed by file name, so test listings do not change between builds.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.file; }

class DamagedParamFile : public DamagedFiles, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(DamagedParamFile, FailsWithItsMessageAndKeepsTheModelValues) {
    const ParamCase& c = GetParam();
    FillModelValues();
    const statearray statesBefore = States;
    const paramarray paramsBefore = Params;
    statearray states = States;
    paramarray params = Params;
    double residual = TotalResidual;
    ParamsChanged = true;

    try {
        ReadParamFile(Damaged(c.file), ModelDef.NumParams, params, residual, states, ModelDef.NumStates);
        FAIL() << c.file << " was read";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(ParamsChanged);
    // The copies hold what was read before the failing line and nothing
    // after. The damaged files are made from the example, which reads whole.
    statearray fileStates = States;
    paramarray fileParams = Params;
    double fileResidual = 0;
    ReadParamFile(quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR) + "/forest.par", ModelDef.NumParams, fileParams,
                  fileResidual, fileStates, ModelDef.NumStates);
    for (int i = 1; i <= ModelDef.NumStates; ++i) {
        const Tstatevariable& want = i <= c.statesRead ? fileStates[i] : statesBefore[i];
        EXPECT_EQ(states[i].Value, want.Value) << "state " << i;
        EXPECT_EQ(states[i].HoldConstant, want.HoldConstant) << "state " << i;
        EXPECT_EQ(states[i].Reset, want.Reset) << "state " << i;
        EXPECT_EQ(states[i].Name, statesBefore[i].Name);
    }
    for (int i = 1; i <= ModelDef.NumParams; ++i)
        EXPECT_EQ(params[i].Value, i <= c.paramsRead ? fileParams[i].Value : paramsBefore[i].Value)
            << "parameter " << i;
    EXPECT_EQ(residual, 42.25);
}

constexpr const char* kNotCompatible =
    "The parameter file selected is not compatible with this model. No parameters read.";

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedParamFile,
    ::testing::Values(
        ParamCase{"par_other_version.par", kNotCompatible, 0, 0},
        ParamCase{"par_missing_heading.par", kNotCompatible, 0, 0},
        // Cut inside the name of state 6: its value piece is empty.
        ParamCase{"par_truncated_states.par", "'' is not a valid floating point value", 5, 0},
        // A letter O for a zero in state 3's value: the whole 26-character piece is quoted.
        ParamCase{"par_letters_in_state.par",
                  "'4.0000000000000OE+001     ' is not a valid floating point value", 2, 0},
        ParamCase{"par_letters_in_parameter.par", "Invalid numeric input", 11, 3}),
    [](const ::testing::TestParamInfo<ParamCase>& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

// ---- Driver file ----

struct DriverCase {
    const char* file;
    const char* message;
    int goodRows;  // rows at times 0, 10, 20 (values 1, 2, 3) before the damage
};

// Printed by file name, so test listings do not change between builds.
void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.file; }

class DamagedDriverFile : public DamagedFiles, public ::testing::WithParamInterface<DriverCase> {};

// Listing the rows stops at the damaged one with its message; the rows before
// it were delivered intact.
TEST_P(DamagedDriverFile, ListingStopsAtTheDamagedRow) {
    const DriverCase& c = GetParam();
    OpenDriverFile(Damaged(c.file), ModelDef.NumDrivers, Drivers, false);
    driverarray values = Drivers;
    std::vector<double> times;
    std::string message;
    try {
        double t = 0;
        while (ParseDriverLine(t, ModelDef.NumDrivers, values)) {
            times.push_back(t);
            for (int i = 1; i <= ModelDef.NumDrivers; ++i) EXPECT_EQ(values[i].Value, times.size());
        }
    } catch (const Exception& e) {
        message = e.what();
    }
    CloseDriverFile();
    EXPECT_EQ(message, c.message);
    const std::vector<double> good{0, 10, 20};
    EXPECT_EQ(times, std::vector<double>(good.begin(), good.begin() + c.goodRows));
}

// The lookup fails when it reaches the damaged row and not before; the
// drivers keep the values of the row in force.
TEST_P(DamagedDriverFile, LookupFailsOnlyWhenItReachesTheDamagedRow) {
    const DriverCase& c = GetParam();
    OpenDriverFile(Damaged(c.file), ModelDef.NumDrivers, Drivers, false);
    ResetDriverLookup();
    // Times just past each good row: the last of them reaches the damage.
    for (int k = 1; k <= c.goodRows; ++k) {
        const double t = 10.0 * k - 5;
        if (k < c.goodRows) {
            ReadDrivers(Drivers, t);
            for (int i = 1; i <= ModelDef.NumDrivers; ++i) EXPECT_EQ(Drivers[i].Value, k) << "t=" << t;
            continue;
        }
        try {
            ReadDrivers(Drivers, t);
            FAIL() << "the damaged row was not noticed";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        for (int i = 1; i <= ModelDef.NumDrivers; ++i) EXPECT_EQ(Drivers[i].Value, k);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedDriverFile,
    ::testing::Values(DriverCase{"drv_cut_mid_row.drr", "Error reading driver file. Comma not found.", 2},
                      DriverCase{"drv_empty_line.drr", "Error reading driver file. Comma not found.", 2},
                      // Met only when the lookup passes the last row.
                      DriverCase{"drv_empty_line_at_end.drr", "Error reading driver file. Comma not found.", 3},
                      DriverCase{"drv_too_few_fields.drr", "Error reading driver file. Comma not found.", 2},
                      // Three numbers and a trailing comma: the fourth value is empty.
                      DriverCase{"drv_too_few_trailing_comma.drr", "'' is not a valid floating point value", 2},
                      DriverCase{"drv_too_many_fields.drr", "' 3, 3' is not a valid floating point value", 2},
                      DriverCase{"drv_not_a_number.drr", "'3x' is not a valid floating point value", 2}),
    [](const ::testing::TestParamInfo<DriverCase>& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

TEST_F(DamagedFiles, DriverFileWithHeadingsOnlyIsEmpty) {
    OpenDriverFile(Damaged("drv_headings_only.drr"), ModelDef.NumDrivers, Drivers, false);
    ResetDriverLookup();
    Drivers[1].Value = 7;
    try {
        ReadDrivers(Drivers, 0);
        FAIL() << "an empty driver file was accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Error reading driver file. File is empty. Run aborted.");
    }
    EXPECT_EQ(Drivers[1].Value, 7);
}

// ---- Output file ----

struct OutputCase {
    const char* file;
    const char* message;  // nullptr: every row reads
    int goodRows;         // rows read before the failure (or in all)
};

// Printed by file name, so test listings do not change between builds.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.file; }

class DamagedOutputFile : public DamagedFiles, public ::testing::WithParamInterface<OutputCase> {};

// Row k of the fixtures holds time k and k*1000 + j in field j.
TEST_P(DamagedOutputFile, ReadsTheRowsBeforeTheDamageAndReportsIt) {
    const OutputCase& c = GetParam();
    const statearray modelStates = States;
    driverarray drivers = Drivers;
    statearray states = States;
    processarray processes = Processes;
    double time = 0;
    OpenOutputFile(Damaged(c.file), ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, false, Drivers, false);
    std::vector<std::vector<double>> rows;
    std::string message;
    try {
        while (ReadOutputFile(time, drivers, ModelDef.NumStates, states, ModelDef.NumProcesses, processes)) {
            std::vector<double> row{time};
            for (int i = 1; i <= ModelDef.NumDrivers; ++i) row.push_back(drivers[i].Value);
            for (int i = 1; i <= ModelDef.NumStates; ++i) row.push_back(states[i].Value);
            for (int i = ModelDef.NumStates + 1; i <= ModelDef.NumProcesses; ++i)
                row.push_back(processes[i].Value);
            rows.push_back(row);
        }
    } catch (const EConvertError& e) {
        message = e.what();
    }
    CloseOutputFile();
    EXPECT_EQ(message, c.message ? c.message : "");
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.goodRows));
    for (size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), 65u);
        EXPECT_EQ(rows[k][0], k + 1);
        for (size_t j = 1; j < 65; ++j) EXPECT_EQ(rows[k][j], (k + 1) * 1000 + j) << "row " << k << " field " << j;
    }
    for (int i = 1; i <= ModelDef.NumStates; ++i) EXPECT_EQ(States[i].Value, modelStates[i].Value);
    EXPECT_EQ(states[1].Name, modelStates[1].Name);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedOutputFile,
    ::testing::Values(
        // Row 2 stops after nine fields: the tenth is an empty piece.
        OutputCase{"out_short_row.out", "'' is not a valid floating point value", 1},
        OutputCase{"out_empty_line.out", "'' is not a valid floating point value", 1},
        // The tab is kept in the field (only spaces are blank).
        OutputCase{"out_tab_before_number.out", "' \t2005' is not a valid floating point value", 1},
        // Lines ending in a bare line feed, the last without any end, read in full.
        OutputCase{"out_line_feed_only.out", nullptr, 3}),
    [](const ::testing::TestParamInfo<OutputCase>& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

}  // namespace
}  // namespace quillan
