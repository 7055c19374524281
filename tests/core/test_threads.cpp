// Runs side by side: every run on a context of its own gives, on any thread
// and beside any other run, the bytes, messages and status it gives alone.
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "call_main.h"
#include "cli/runner.h"
#include "core_test_support.h"

namespace quillan::testing {
namespace {

// One run of quillan-run in `folder`: its options, with "@" standing for
// the folder (output and --write-par files go there).
struct ThreadRun {
    std::string name;
    std::vector<std::string> args;
};

struct Outcome {
    int status = -1;
    std::string messages;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

class ThreadsTest : public CoreTest {
protected:
    // Runs `run` with its files in `folder`; the folder's name is taken out
    // of the messages, so that outcomes in different folders compare.
    Outcome RunIn(const ThreadRun& run, const std::string& folder) {
        std::filesystem::create_directories(folder);
        std::vector<std::string> args;
        for (const std::string& a : run.args) {
            std::string arg = a;
            for (size_t at; (at = arg.find('@')) != std::string::npos;) arg.replace(at, 1, folder);
            args.push_back(arg);
        }
        std::ostringstream err;
        Outcome o;
        o.status = CallMain("quillan-run", args,
                            [&](int argc, const char** argv) { return RunnerMain(argc, argv, err, false); });
        o.messages = err.str();
        for (size_t at; (at = o.messages.find(folder)) != std::string::npos;) o.messages.replace(at, folder.size(), "@");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) o.files.emplace_back(n, ReadWholeFile(folder + "/" + n));
        return o;
    }

    std::vector<ThreadRun> Runs() {
        const std::string par = ExamplePath("forest.par"), drr = ExamplePath("forest.drr");
        // The drivers, damaged at the row of year 100: a run that fails on the way.
        std::string damaged;
        for (const std::string& line : FileLines(drr)) damaged += (line.rfind("100,", 0) == 0 ? "100, x, 1, 0.05, 12, " : line) + "\r\n";
        const std::string bad = WriteText("damaged.drr", damaged);
        return {
            {"forest", {par, drr, "@/o.out", "--stop", "300"}},
            {"spinup", {par, drr, "@/o.out", "--stop", "3000", "--steady-state", "0.1", "--ss-time", "50", "--set",
                        "Pmax=2.8", "--output-step", "50", "--write-par", "@/spun.par"}},
            {"plant0", {par, drr, "@/o.out", "--stop", "40", "--set", "flag1=0", "--set", "flag2=0"}},
            {"microb2", {par, drr, "@/o.out", "--stop", "40", "--set", "flag1=3", "--set", "flag2=2"}},
            {"repeat", {par, drr, "@/o.out", "--stop", "60", "--repeat-drivers", "20", "--reset-states", "7"}},
            {"halfstep", {par, drr, "@/o.out", "--stop", "30", "--time-step", "0.5", "--output-step", "1"}},
            {"nodrivers", {par, "@/none.drr", "@/o.out", "--stop", "30"}},
            {"damaged", {par, bad, "@/o.out", "--stop", "150"}},
        };
    }
};

TEST_F(ThreadsTest, EightRunsOnFourThreadsGiveWhatEachGivesAlone) {
    const std::vector<ThreadRun> runs = Runs();
    std::vector<Outcome> alone;
    for (const ThreadRun& r : runs) alone.push_back(RunIn(r, Path("alone-" + r.name)));
    // The runs differ, and the last two fail: one before its first step, one
    // on the way.
    EXPECT_NE(alone[0].files, alone[2].files);
    EXPECT_EQ(alone[6].status, kRunnerFailed);
    EXPECT_NE(alone[6].messages.find("Cannot read driver file"), std::string::npos) << alone[6].messages;
    EXPECT_EQ(alone[7].status, kRunnerFailed);
    EXPECT_NE(alone[7].messages.find("stopped at time"), std::string::npos) << alone[7].messages;

    std::vector<Outcome> together(runs.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = t; i < runs.size(); i += 4)
                together[i] = RunIn(runs[i], Path("together-" + runs[i].name));
        });
    for (std::thread& t : threads) t.join();

    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].name);
        EXPECT_EQ(together[i].status, alone[i].status);
        EXPECT_EQ(together[i].messages, alone[i].messages);
        ASSERT_EQ(together[i].files.size(), alone[i].files.size());
        for (size_t f = 0; f < alone[i].files.size(); ++f) {
            EXPECT_EQ(together[i].files[f].first, alone[i].files[f].first);
            EXPECT_TRUE(together[i].files[f].second == alone[i].files[f].second) << alone[i].files[f].first;
        }
    }
}

// Runs of the core API itself on contexts of their own, two threads at once,
// against the same runs one after another on one context.
TEST_F(ThreadsTest, ContextsOnTwoThreadsRunAsOneAfterAnother) {
    const auto runOn = [&](RunContext& c, double pmax, const std::string& out) {
        StartModel(c);
        ReadParamFile(c, ExamplePath("forest.par"), c.ModelDef.NumParams, c.Params, c.TotalResidual, c.States,
                      c.ModelDef.NumStates);
        c.Params[GetArrayIndex(c, vkParam, "Pmax")].Value = pmax;
        c.StartTime = 1;
        c.StopTime = 200;
        c.DriverFileName = ExamplePath("forest.drr");
        c.OutputFileName = out;
        RunObserver quiet;
        return ExecuteRun(c, quiet);
    };
    const auto first = std::make_unique<RunContext>(), second = std::make_unique<RunContext>();
    ASSERT_NE(runOn(*first, 2.1, Path("a1.out")).outcome, quillan::Outcome::Failed);
    ASSERT_NE(runOn(*first, 2.9, Path("b1.out")).outcome, quillan::Outcome::Failed);
    RunResult a, b;
    std::thread ta([&] { a = runOn(*first, 2.1, Path("a2.out")); });
    std::thread tb([&] { b = runOn(*second, 2.9, Path("b2.out")); });
    ta.join();
    tb.join();
    EXPECT_TRUE(a.outcome != quillan::Outcome::Failed && b.outcome != quillan::Outcome::Failed);
    EXPECT_EQ(ReadWholeFile(Path("a2.out")), ReadWholeFile(Path("a1.out")));
    EXPECT_EQ(ReadWholeFile(Path("b2.out")), ReadWholeFile(Path("b1.out")));
    EXPECT_NE(ReadWholeFile(Path("a1.out")), ReadWholeFile(Path("b1.out")));
}

// quillan-run --threads N: every file of every run is that of --threads 1,
// failing runs included, and each run's messages come whole, headed by its id.
class RunnerConcurrentTest : public CoreTest {
protected:
    int Main(std::vector<std::string> args, std::string& messages) {
        std::ostringstream err;
        const int status = CallMain("quillan-run", args,
                                    [&](int argc, const char** argv) { return RunnerMain(argc, argv, err, false); });
        messages = err.str();
        return status;
    }
};

TEST_F(RunnerConcurrentTest, ThreadsWriteWhatOneThreadWrites) {
    // Run 3 overflows: it fails on the way and leaves its rows in .failed.
    WriteText("runs.csv", "run, Pmax, KC\r\n1, 2.1, 120\r\n2, 2.9, 180.5\r\n3, 1e300, 150\r\n4, 2.5, 130\r\n"
                          "5, 2.2, 140\r\n6, 2.7, 160\r\n");
    const auto args = [&](const std::string& folder, const std::string& threads) {
        std::filesystem::create_directories(Path(folder));
        std::vector<std::string> a{ExamplePath("forest.par"), ExamplePath("forest.drr"),
                                   Path(folder + "/run-{run}.out"), "--manifest", Path("runs.csv"), "--stop", "60",
                                   "--write-par", Path(folder + "/p-{run}.par"), "--threads", threads};
        for (int id = 1; id <= 6; ++id) a.insert(a.end(), {"--run", std::to_string(id)});
        return a;
    };
    std::string one, three;
    const int statusOne = Main(args("one", "1"), one);
    const int statusThree = Main(args("three", "3"), three);
    EXPECT_EQ(statusOne, kRunnerFailed) << one;
    EXPECT_EQ(statusThree, statusOne) << three;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path("one"))) names.push_back(e.path().filename());
    EXPECT_EQ(names.size(), 12u);  // 6 outputs (one of them .failed, with its reason) and 5 parameter files
    for (const std::string& n : names) {
        ASSERT_TRUE(std::filesystem::exists(Path("three/" + n))) << n;
        EXPECT_TRUE(ReadWholeFile(Path("one/" + n)) == ReadWholeFile(Path("three/" + n))) << n;
    }
    EXPECT_TRUE(std::filesystem::exists(Path("three/run-3.out.failed")));
    // Each run's lines, one after another and headed by its id.
    for (int id = 1; id <= 6; ++id) {
        const std::string head = "run " + std::to_string(id) + ": ";
        const size_t at = three.find(head);
        ASSERT_NE(at, std::string::npos) << three;
        const size_t end = three.find('\n', at);
        const std::string line = three.substr(at + head.size(), end - at - head.size());
        EXPECT_TRUE(line.rfind("quillan-run: ", 0) == 0 || line.rfind("Reached time", 0) == 0) << line;
    }
    std::istringstream lines(three);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("run ", 0), 0u) << line;
    EXPECT_NE(three.find("run 3: quillan-run: stopped at time"), std::string::npos) << three;
}

TEST_F(RunnerConcurrentTest, AnInterruptionStartsNoRun) {
    WriteText("runs.csv", "run, Pmax\r\n1, 2\r\n2, 2.5\r\n3, 3\r\n");
    const volatile std::sig_atomic_t interrupted = 1;  // as the signal handler leaves it
    const std::vector<std::string> args{ExamplePath("forest.par"), ExamplePath("forest.drr"), Path("run-{run}.out"),
                                        "--manifest", Path("runs.csv"), "--run", "1", "--run", "2", "--run", "3",
                                        "--threads", "2", "--stop", "50"};
    std::ostringstream err;
    const int status = CallMain("quillan-run", args, [&](int argc, const char** argv) {
        return RunnerMain(argc, argv, err, false, &interrupted);
    });
    EXPECT_EQ(status, kRunnerFailed);
    for (int id = 1; id <= 3; ++id) EXPECT_FALSE(std::filesystem::exists(Path("run-" + std::to_string(id) + ".out")));
}

TEST_F(RunnerConcurrentTest, ThreadsMustBeOneOrMore) {
    std::string messages;
    EXPECT_EQ(Main({ExamplePath("forest.par"), ExamplePath("forest.drr"), Path("o.out"), "--threads", "0"}, messages),
              kRunnerUsage);
    EXPECT_NE(messages.find("--threads: the number of threads must be 1 or more"), std::string::npos) << messages;
}

}  // namespace
}  // namespace quillan::testing
