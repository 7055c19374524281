// Shared fixture and helpers of the core tests. Most tests work on the test
// program's one run context under the names of named_context.h; every test
// starts from a fresh context (ResetCoreState) with the model defined, and
// an empty temporary folder of its own, and resets the context when it ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/driverfile.h"
#include "files/outputfile.h"
#include "files/paramfile.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "run/options.h"
#include "ui/named_context.h"
#include "run/simulation.h"
#include "test_paths.h"

namespace quillan::testing {

inline std::string ExamplePath(const std::string& name) {
    return testpaths::TestPath(QUILLAN_EXAMPLES_DIR) + "/" + name;
}
inline std::string FixturePath(const std::string& name) {
    return testpaths::TestPath(QUILLAN_FIXTURES_DIR) + "/" + name;
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lines of a file without their CR LF ends (a last line without an end too).
inline std::vector<std::string> FileLines(const std::string& path) {
    const std::string text = ReadWholeFile(path);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

inline std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t p = line.find(", ", start);
        if (p == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, p - start));
        start = p + 2;
    }
}

// One data row of an output file, as numbers.
struct OutRow {
    std::vector<double> values;  // [0] is the time label
    double time() const { return values.at(0); }
};

inline std::vector<OutRow> OutputRows(const std::string& path) {
    std::vector<OutRow> rows;
    const auto lines = FileLines(path);
    for (size_t i = 2; i < lines.size(); ++i) {
        OutRow row;
        for (const auto& f : SplitFields(lines[i])) row.values.push_back(StrToFloat(f));
        rows.push_back(row);
    }
    return rows;
}

inline std::vector<double> RowTimes(const std::vector<OutRow>& rows) {
    std::vector<double> t;
    for (const auto& r : rows) t.push_back(r.time());
    return t;
}

// Column of an output row: 0 time, 1..4 drivers, 5..15 states, then processes.
inline int StateColumn(int state) { return 4 + state; }
inline int DriverColumn(int driver) { return driver; }

class RecordingObserver : public RunObserver {
public:
    void Progress(int percent) override { percents.push_back(percent); }
    void ProcessEvents() override {
        ++events;
        if (abortAfter > 0 && events >= abortAfter) AbortRun = true;
    }
    void Failure(const std::string& message) override { failures.push_back(message); }
    std::vector<int> percents;
    std::vector<std::string> failures;
    int events = 0;
    int abortAfter = 0;
};

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartModel();
        StartTime = 1;
        StopTime = 2;
        CalcTime = StartTime;
        std::string templ = (std::filesystem::temp_directory_path() / "quillan-core-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }

    void TearDown() override {
        ResetCoreState();  // nothing of this test reaches the next
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string WriteText(const std::string& name, const std::string& text) const {
        const std::string path = Path(name);
        std::ofstream out(path, std::ios::binary);
        out << text;
        return path;
    }

    // The example forest: its states, flags and parameters into the model.
    void LoadForest() {
        ReadParamFile(ExamplePath("forest.par"), ModelDef.NumParams, Params, TotalResidual, States,
                      ModelDef.NumStates);
    }

    // Drivers in force for a direct evaluation of the equations.
    void SetDrivers(double co2, double in, double ip, double temp) {
        Drivers[1].Value = co2;
        Drivers[2].Value = in;
        Drivers[3].Value = ip;
        Drivers[4].Value = temp;
    }

    // A run from start to stop with the current RunOptions into `out`.
    RunResult RunModel(double start, double stop, const std::string& driverFile,
                       const std::string& out, RecordingObserver* observer = nullptr) {
        StartTime = start;
        StopTime = stop;
        DriverFileName = driverFile;
        OutputFileName = out;
        RecordingObserver local;
        return ExecuteRun(observer != nullptr ? *observer : local);
    }

    std::string dir_;
};

}  // namespace quillan::testing
