// The headless runner: exit statuses, usage errors and what it writes.
#include "cli/runner.h"

#include <cstdio>

#include "call_main.h"
#include "core_test_support.h"

namespace quillan::testing {
namespace {

class RunnerTest : public CoreTest {
protected:
    // Clears err so each call's messages stand alone. The args are passed to RunnerMain as a
    // "quillan-run" command line, and its exit status is returned.
    int Main(const std::vector<std::string>& args) {
        err.str("");
        return CallMain("quillan-run", args, [&](int argc, const char** argv) {
            return RunnerMain(argc, argv, err, false);
        });
    }
    // The parameter file, driver file and output file, in that order; the output file is o.out
    // unless given.
    std::vector<std::string> Files(const std::string& out = "") {
        return {ExamplePath("forest.par"), ExamplePath("forest.drr"), out.empty() ? Path("o.out") : out};
    }
    // Options go after the three file arguments.
    std::vector<std::string> With(std::vector<std::string> extra) {
        auto a = Files();
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    std::ostringstream err;
};

TEST_F(RunnerTest, DefaultRun) {
    // Status 0, rows 0 to 2, and a summary line giving the final time and the row count.
    EXPECT_EQ(Main(Files()), 0) << err.str();
    EXPECT_EQ(RowTimes(OutputRows(Path("o.out"))), (std::vector<double>{0, 1, 2}));
    EXPECT_NE(err.str().find("Reached time 3; 3 rows written to"), std::string::npos) << err.str();
}

// --stats: the integrator's work and the rows, the same at every call; each
// trial step takes ten evaluations of the derivatives and each step begins
// with one (the example raises no fault, which would repeat a trial).
TEST_F(RunnerTest, StatsGiveTheRunsWork) {
    long long accepted = 0, rejected = 0, evaluations = 0, rows = 0;
    std::string first;
    // Runs twice so the second line can be checked against the first: the counts must not depend
    // on earlier calls.
    for (int call = 0; call < 2; ++call) {
        ASSERT_EQ(Main(With({"--stop", "40", "--stats"})), 0) << err.str();
        const std::string text = err.str();
        const size_t at = text.find("Steps accepted: ");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        // sscanf returns 4 only when all four numbers were read.
        ASSERT_EQ(std::sscanf(line.c_str(),
                              "Steps accepted: %lld; rejected: %lld; evaluations of the derivatives: %lld; "
                              "rows written: %lld",
                              &accepted, &rejected, &evaluations, &rows),
                  4)
            << line;
        if (call == 0) first = line;
        else EXPECT_EQ(line, first);
    }
    // Rows are labelled 0 to 40, so 41 rows. Evaluations equal 11 per accepted step and 10 per
    // rejected one.
    EXPECT_EQ(rows, 41);  // times 0 to 40
    EXPECT_GE(accepted, 40) << "a step at least for each time step";
    EXPECT_EQ(evaluations, 11 * accepted + 10 * rejected);
    // Without --stats the line must not appear.
    ASSERT_EQ(Main(Files()), 0);
    EXPECT_EQ(err.str().find("Steps accepted"), std::string::npos) << "only with --stats";
}

TEST_F(RunnerTest, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* needle;
    };
    // Covers each usage error: a wrong argument count, an unknown option, an option missing its
    // value, a bad or non-finite number, options given without their partner or that exclude each
    // other, the step and offset checks, and --set with a bad form or an unknown name. Unknown
    // names get the nearest parameter suggested, including a case-only mismatch and a name with
    // spaces.
    const Case cases[] = {
        {{}, "expected PARAMFILE DRIVERFILE OUTPUTFILE"},
        {{"a.par", "b.drr"}, "expected PARAMFILE DRIVERFILE OUTPUTFILE"},
        {With({"extra"}), "expected PARAMFILE DRIVERFILE OUTPUTFILE"},
        {With({"--bogus"}), "unknown option --bogus"},
        {With({"--stop"}), "--stop needs a value"},
        {With({"--stop", "abc"}), "'abc' is not a valid floating point value"},
        {With({"--stop", "inf"}), "'inf' is not a valid floating point value"},
        {With({"--start", "5", "--stop", "5"}), "the stop time must be greater than the start time"},
        {With({"--time-step", "0"}), "the time step must be greater than 0"},
        {With({"--error-mult", "1.5"}), "'1.5' is not a valid integer value"},
        {With({"--steady-state", "1"}), "--steady-state and --ss-time go together"},
        {With({"--ss-time", "10"}), "--steady-state and --ss-time go together"},
        {With({"--end-of-run-only", "--yearly", "0"}), "exclude each other"},
        {With({"--stop", "10", "--output-step", "0.5"}),
         "Output time step is less than integrator time step."},
        {With({"--stop", "10", "--time-step", "0.25", "--output-step", "0.6"}),
         "Output time step must be a multiple of integrator time step."},
        {With({"--output-step", "3"}), "Output time step is greater than run length."},
        {With({"--discrete-step", "3"}), "Discrete time step is greater than run length."},
        {With({"--output-offset", "5"}), "Output offset is greater than simulation length. "},
        {With({"--set", "Pmax"}), "--set takes SYMBOL=VALUE"},
        {With({"--set", "Pmax=1,5"}), "'1,5' is not a valid floating point value"},
        {With({"--set", "Pmaxx=1"}), "--set: Pmaxx is not a parameter; did you mean Pmax?\n"},
        {With({"--set", "pmax=1"}), "--set: pmax is not a parameter; did you mean Pmax?\n"},
        {With({"--set", "Max NPP rat=1"}), "--set: Max NPP rat is not a parameter; did you mean Pmax?\n"},
        {With({"--set", "K=1"}), "--set: K is not a parameter; did you mean "},
        {With({"--reset-states", "0"}), "--reset-states: the interval must not be 0"},
        {With({"--repeat-drivers", "0"}), "--repeat-drivers: the interval must not be 0"},
        {With({"--steady-state", "1", "--ss-time", "0"}), "--ss-time: the interval must not be 0"},
    };
    for (const auto& c : cases) {
        // Usage errors exit with 2. The message always comes with the usage text and ends with the
        // pointer to --help.
        EXPECT_EQ(Main(c.args), 2) << c.needle;
        EXPECT_NE(err.str().find(c.needle), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("Usage: quillan-run"), std::string::npos) << err.str();
        const std::string tail = "\nTry 'quillan-run --help'.\n";
        // The min keeps substr in range when err is shorter than the tail.
        EXPECT_EQ(err.str().substr(err.str().size() - std::min(err.str().size(), tail.size())), tail) << err.str();
    }
    // Every case above failed before any run, so no output file was created.
    EXPECT_FALSE(std::filesystem::exists(Path("o.out"))) << "no run after a usage error";
}

// --quiet leaves out the line of a run that ends well, not the run.
TEST_F(RunnerTest, QuietRunsSayNothingWhenAllGoesWell) {
    ASSERT_EQ(Main(Files(Path("loud.out"))), 0);
    EXPECT_NE(err.str().find("Reached time 3; 3 rows written to "), std::string::npos) << err.str();
    std::vector<std::string> quiet = Files(Path("quiet.out"));
    quiet.push_back("--quiet");
    ASSERT_EQ(Main(quiet), 0);
    EXPECT_EQ(err.str(), "");
    // --quiet changes only the messages; the output file is identical to the one from the normal
    // run.
    EXPECT_EQ(FileLines(Path("quiet.out")), FileLines(Path("loud.out")));
}

// --help goes to the standard output, as every tool's does.
TEST_F(RunnerTest, Help) {
    std::ostringstream out;
    err.str("");
    // The extra stream given here takes the help text, which must leave err empty.
    EXPECT_EQ(CallMain("quillan-run", {"--help"},
                       [&](int argc, const char** argv) { return RunnerMain(argc, argv, err, false, nullptr, &out); }),
              0);
    EXPECT_NE(out.str().find("--repeat-drivers N"), std::string::npos);
    EXPECT_EQ(err.str(), "");
}

TEST_F(RunnerTest, FileFailures) {
    struct Case {
        std::vector<std::string> args;
        const char* needle;
    };
    // File problems exit with 1: a missing or unwritable file, a driver file given as the
    // parameter file, /dev/full reporting a full disk, appending to a missing output file, and a
    // --write-par path in a missing directory.
    const Case cases[] = {
        {{Path("none.par"), ExamplePath("forest.drr"), Path("o.out")}, "File not found"},
        {{ExamplePath("forest.drr"), ExamplePath("forest.drr"), Path("o.out")},
         "not compatible with this model"},
        {{ExamplePath("forest.par"), Path("none.drr"), Path("o.out")}, "File not found"},
        {{ExamplePath("forest.par"), ExamplePath("forest.drr"), Path("no/dir/o.out")}, "File not found"},
        {{ExamplePath("forest.par"), ExamplePath("forest.drr"), "/dev/full"}, "Disk full"},
        {{ExamplePath("forest.par"), ExamplePath("forest.drr"), Path("fresh.out"), "--append"},
         "File not found"},
        {With({"--write-par", Path("no/dir/x.par")}), "File not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Main(c.args), 1) << c.needle;
        EXPECT_NE(err.str().find(c.needle), std::string::npos) << err.str();
    }
}

// At a trial state with inorganic P clamped to 0, the microbial scheme's
// expression meets 0/0 before a division by zero, whichever operand the
// compiler evaluates first: the run ends with the invalid operation.
TEST_F(RunnerTest, FirstFaultOfAnExpressionEndsTheRun) {
    // Exit 1, with the fault text first and then the stop line, which gives the time reached and
    // the rows already written.
    EXPECT_EQ(Main(With({"--stop", "40", "--set", "epsilonCx=0.5", "--set", "flag1=1", "--set", "flag2=3"})), 1);
    EXPECT_NE(err.str().find("quillan-run: Invalid floating point operation\n"
                             "quillan-run: stopped at time 1; 1 rows written to"),
              std::string::npos)
        << err.str();
}

// The runner's hook writes to a stream that lives only as long as the call:
// after it, on every path, the program-start hook is in force again.
// The runner runs on contexts of its own: the caller's hook and model stay.
TEST_F(RunnerTest, LeavesTheCallersContextAlone) {
    // A run that succeeds, one that fails on a missing file, and a usage error. All three must
    // leave the caller's context untouched.
    const std::vector<std::string> runs[] = {
        Files(), {ExamplePath("forest.par"), Path("none.drr"), Path("o.out")}, With({"--bogus"})};
    using Plain = void (*)(const std::string&);
    // A captureless lambda converts to a plain function pointer, so target<Plain> can find it
    // again after the call.
    const Plain mine = [](const std::string&) {};
    for (const auto& args : runs) {
        DriverFileMessageHook = mine;
        const double before = States[1].Value;
        Main(args);
        // target returns null if the hook now holds some other callable, which means the runner
        // did not put the caller's hook back.
        const Plain* hook = DriverFileMessageHook.target<Plain>();
        ASSERT_NE(hook, nullptr) << args[1];
        EXPECT_EQ(*hook, mine) << args[1];
        EXPECT_EQ(States[1].Value, before) << args[1];
        EXPECT_EQ(ParamFileName, "") << args[1];
    }
    EXPECT_NE(err.str().find("unknown option"), std::string::npos);
}

TEST_F(RunnerTest, OptionsReachTheRun) {
    // Each option must change the output file as its RunTest counterpart does: the offset gives
    // rows 5 to 10, and end-of-run-only with half steps gives 5 and 5.5.
    EXPECT_EQ(Main(With({"--stop", "10", "--output-offset", "5"})), 0) << err.str();
    EXPECT_EQ(RowTimes(OutputRows(Path("o.out"))), (std::vector<double>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(Main(With({"--stop", "5", "--end-of-run-only", "--time-step", "0.5"})), 0) << err.str();
    EXPECT_EQ(RowTimes(OutputRows(Path("o.out"))), (std::vector<double>{5, 5.5}));
    // A steady-state criterion of 1000, checked every 10 years, stops at the first check: 11 rows.
    // Appending a run to 3 then adds rows 1 to 3, for 14.
    EXPECT_EQ(Main(With({"--stop", "100", "--steady-state", "1000", "--ss-time", "10"})), 0);
    EXPECT_EQ(OutputRows(Path("o.out")).size(), 11u);
    EXPECT_EQ(Main(With({"--stop", "3", "--append"})), 0);
    EXPECT_EQ(OutputRows(Path("o.out")).size(), 14u);
}

TEST_F(RunnerTest, SetAndWritePar) {
    const std::string before = ReadWholeFile(ExamplePath("forest.par"));
    EXPECT_EQ(Main(With({"--set", "Pmax=0", "--write-par", Path("spun.par")})), 0) << err.str();
    // --set changes only the run; the parameter file it read from keeps its contents.
    EXPECT_EQ(ReadWholeFile(ExamplePath("forest.par")), before);
    const auto rows = OutputRows(Path("o.out"));
    EXPECT_EQ(rows[1].values[16], 0) << "NPP with Pmax 0";
    const auto lines = FileLines(Path("spun.par"));
    // The written file has 64 lines. The 13th holds the value 0 that --set gave, in the file's
    // exponent format.
    ASSERT_EQ(lines.size(), 64u);
    EXPECT_EQ(lines[12].substr(26, 21), "0.00000000000000E+000");
    EXPECT_EQ(lines[63].substr(26), "999                      ");
    // the states written are those reached, which start the next run
    ClearModelState();
    DefineModel();
    ReadParamFile(Path("spun.par"), 51, Params, TotalResidual, States, 11);
    EXPECT_NEAR(States[1].Value, rows.back().values[StateColumn(1)], 1e-9 * States[1].Value);
}

}  // namespace
}  // namespace quillan::testing
