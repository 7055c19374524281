// Frozen example runs: each run of tests/golden/runs.txt, made again, gives
// the very text of its frozen output file (and of its --write-par file). On a
// difference the first differing row and field are named.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "cli/runner.h"
#include "call_main.h"
#include "core_test_support.h"
#include "test_paths.h"

namespace quillan::testing {
namespace {

// One line of runs.txt: a run name, then options that go after the parameter, driver and output
// file arguments.
struct GoldenRun {
    std::string name;
    std::vector<std::string> options;
};

// gtest uses this to show a parameter, so failures print only the run name.
void PrintTo(const GoldenRun& run, std::ostream* os) { *os << run.name; }

std::string GoldenPath(const std::string& name) { return quillan::testpaths::TestPath(QUILLAN_GOLDEN_DIR) + "/" + name; }

// Each line gives one run: its first word is the name and the rest are options. Blank lines, and
// lines whose first word starts with '#', are skipped even if they begin with spaces.
std::vector<GoldenRun> GoldenRuns() {
    std::vector<GoldenRun> runs;
    std::istringstream in(ReadWholeFile(GoldenPath("runs.txt")));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        GoldenRun run;
        if (!(words >> run.name) || run.name[0] == '#') continue;
        for (std::string w; words >> w;) run.options.push_back(w);
        runs.push_back(run);
    }
    return runs;
}

// Where two texts of the same file format first differ: the line, and for a
// data row its time label and the name of the differing column.
std::string FirstDifference(const std::string& wantPath, const std::string& gotPath) {
    const auto want = FileLines(wantPath), got = FileLines(gotPath);
    // Column names come from the expected file's first line; they are empty when that file has no
    // lines.
    const auto names = want.empty() ? std::vector<std::string>{} : SplitFields(want[0]);
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        std::ostringstream s;
        s << "line " << i + 1;
        if (i >= want.size()) return s.str() + ": an extra line \"" + got[i] + "\"";
        if (i >= got.size()) return s.str() + ": missing, expected \"" + want[i] + "\"";
        if (want[i] == got[i]) continue;
        const auto w = SplitFields(want[i]), g = SplitFields(got[i]);
        // Lines from the third on are data rows, labelled by their first field; the first two are
        // headers.
        if (i >= 2) s << " (row labelled " << w[0] << ")";
        for (size_t f = 0; f < std::max(w.size(), g.size()); ++f) {
            const std::string wf = f < w.size() ? w[f] : "(none)", gf = f < g.size() ? g[f] : "(none)";
            if (wf == gf) continue;
            s << ", field " << f + 1;
            // A column name is added only when the header gave more than one name.
            if (f < names.size() && names.size() > 1) s << " (" << names[f] << ")";
            s << ": expected " << wf << ", got " << gf;
            return s.str();
        }
        // Reached when the fields match although the lines differ, as when the lines differ only
        // in what SplitFields drops.
        return s.str() + ": the line ends differ";
    }
    // Reached when every line compares equal although the caller found the two texts unequal.
    return "the line ends differ";
}

class GoldenTest : public CoreTest, public ::testing::WithParamInterface<GoldenRun> {};

TEST_P(GoldenTest, RunGivesTheFrozenFiles) {
    const GoldenRun& run = GetParam();
    std::vector<std::string> args = {ExamplePath("forest.par"), ExamplePath("forest.drr"),
                                     Path(run.name + ".out")};
    std::vector<std::string> frozen = {run.name + ".out"};
    for (size_t i = 0; i < run.options.size(); ++i) {
        args.push_back(run.options[i]);
        // A --write-par option takes the next word as a frozen file name; that file is written in
        // the test folder and compared as well. A trailing --write-par with no name is passed on
        // alone.
        if (run.options[i] == "--write-par" && i + 1 < run.options.size()) {
            frozen.push_back(run.options[++i]);
            args.push_back(Path(frozen.back()));
        }
    }
    std::ostringstream err;
    const auto runner = [&](int argc, const char** argv) { return RunnerMain(argc, argv, err, false); };
    // The run must exit with 0; its error stream is shown otherwise.
    ASSERT_EQ(CallMain("quillan-run", args, runner), 0) << err.str();
    for (const auto& file : frozen) {
        const std::string want = ReadWholeFile(GoldenPath(file)), got = ReadWholeFile(Path(file));
        // An empty frozen text fails at once instead of being compared.
        ASSERT_FALSE(want.empty()) << GoldenPath(file);
        // The texts are compared whole, so line endings and final bytes matter as much as values.
        EXPECT_TRUE(want == got) << file << " differs from the frozen file at "
                                 << FirstDifference(GoldenPath(file), Path(file));
    }
}

// Tests are named after the run names, so each name in runs.txt must be unique and allowed in a
// gtest name.
INSTANTIATE_TEST_SUITE_P(Examples, GoldenTest, ::testing::ValuesIn(GoldenRuns()),
                         [](const ::testing::TestParamInfo<GoldenRun>& info) { return info.param.name; });

// An unreadable or emptied list of runs would make the tests above vanish.
TEST(GoldenRuns, EveryFrozenFileBelongsToARun) {
    const std::vector<GoldenRun> runs = GoldenRuns();
    ASSERT_FALSE(runs.empty()) << GoldenPath("runs.txt");
    for (const auto& entry : std::filesystem::directory_iterator(quillan::testpaths::TestPath(QUILLAN_GOLDEN_DIR))) {
        const std::string name = entry.path().filename().string();
        if (name == "runs.txt") continue;
        // A frozen file belongs to a run when its name without the extension matches a run name,
        // as both name.out and a --write-par file must.
        const std::string stem = entry.path().stem().string();
        EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [&](const GoldenRun& r) { return r.name == stem; }))
            << name << " belongs to no run in runs.txt";
    }
}

// The report names the first differing row and field.
TEST_F(CoreTest, GoldenComparisonNamesTheFirstDifference) {
    const std::string a = WriteText("a.out", "Time, CO2, plant C\r\nyears, ppm, g\r\n0, 350, 10\r\n1, 350, 11\r\n");
    const std::string b = WriteText("b.out", "Time, CO2, plant C\r\nyears, ppm, g\r\n0, 350, 10\r\n1, 350, 11.5\r\n");
    EXPECT_EQ(FirstDifference(a, b), "line 4 (row labelled 1), field 3 (plant C): expected 11, got 11.5");
    const std::string c = WriteText("c.out", "Time, CO2, plant C\r\nyears, ppm, g\r\n0, 350, 10\r\n");
    EXPECT_EQ(FirstDifference(a, c), "line 4: missing, expected \"1, 350, 11\"");
}

}  // namespace
}  // namespace quillan::testing
