// quillan-mcmc's checkpoints: a sampling killed at any instant, or stopped by
// Ctrl+C, and taken up again ends with the files of a sampling that never
// stopped, on any number of threads; more samples for an ended sampling;
// checkpoints that are damaged, of another version or of changed files
// refused.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "call_main.h"
#include "cli/mcmc.h"
#include "core_test_support.h"
#include "ctrl_c_stream.h"
#include "test_paths.h"

extern char** environ;

namespace quillan::testing {
namespace {

class McmcCheckpointTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Plant C every 5 years of a 30-year run with Pmax 1.3 times the
        // example's, each with an sd of 2% of its value.
        LoadForest();
        Params[GetArrayIndex(vkParam, "Pmax")].Value *= 1.3;
        DriverFileName = ExamplePath("forest.drr");
        ASSERT_NE(RunModel(1, 30, DriverFileName, Path("truth.out")).outcome, Outcome::Failed);
        std::string obs = "time, name, value, sd\n";
        for (const OutRow& row : OutputRows(Path("truth.out")))
            if (row.time() > 0 && std::fmod(row.time(), 5) == 0)
                obs += FormatGeneral(row.time()) + ", plant C, " + FormatGeneral(row.values[StateColumn(1)]) + ", " +
                       FormatGeneral(0.02 * row.values[StateColumn(1)]) + "\n";
        obsFile = WriteText("obs.csv", obs);
    }
    int Main(const std::vector<std::string>& args, const volatile std::sig_atomic_t* interrupted = nullptr,
             std::ostream* progress = nullptr) {
        out.str("");
        err.str("");
        return CallMain("quillan-mcmc", args, [&](int argc, const char** argv) {
            return McmcMain(argc, argv, out, progress != nullptr ? *progress : err, progress != nullptr, interrupted);
        });
    }
    // A sampling of Pmax and KN writing into `dir`.
    std::vector<std::string> Sampling(const std::string& dir, int samples, int burnIn,
                                      std::vector<std::string> extra = {}) {
        std::filesystem::create_directories(Path(dir));
        std::vector<std::string> a = {ExamplePath("forest.par"), ExamplePath("forest.drr"), obsFile, "--stop", "30",
                                      "--fit", "Pmax", "--fit", "KN", "--chains", "3", "--samples",
                                      std::to_string(samples), "--burn-in", std::to_string(burnIn), "--seed", "5",
                                      "-o", Path(dir + "/chains.csv"), "--report", Path(dir + "/summary.csv")};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    // The files a sampling leaves, read whole.
    std::vector<std::string> Files(const std::string& dir) {
        std::vector<std::string> files;
        for (const char* name : {"chains.csv", "chains.json", "summary.csv", "summary.json"})
            files.push_back(ReadWholeFile(Path(dir + "/" + name)));
        return files;
    }
    std::string obsFile;
    std::ostringstream out, err;
};

// quillan-mcmc run as a process of its own, in the test's folder; SIGKILL
// after `killAfter` (never when it is zero). The exit status, or -1 when it
// was killed.
int RunProcess(const std::vector<std::string>& args, std::chrono::milliseconds killAfter) {
    std::vector<std::string> all{quillan::testpaths::TestPath(QUILLAN_MCMC_EXE)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -2;
    int status = 0;
    if (killAfter.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + killAfter;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, SIGKILL);
    }
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(McmcCheckpointTest, KilledAnywhereAndTakenUpGivesTheSamplingWithoutTheKills) {
    // 3 chains, 200 samples after a burn-in of 100: about 1,000 runs of 30
    // years. Each kill comes at an instant drawn with a fixed seed, within
    // the time of the whole sampling; a checkpoint is due every 20 ms.
    const std::vector<std::string> extra{"--checkpoint-every", "0.02", "--threads", "1"};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(RunProcess(Sampling("whole", 200, 100, extra), std::chrono::milliseconds(0)), 0);
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const std::vector<std::string> expected = Files("whole");
    ASSERT_GT(expected[0].size(), 1000u);
    std::mt19937_64 instants(2026);
    int allKills = 0;  // reported, not checked: a resumed process may end before its instant
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // In the same folder, so that the command lines recorded are the same.
        const std::string dir = "whole";
        std::filesystem::remove_all(Path(dir));
        const std::string checkpoint = Path(dir + "/chains.csv.checkpoint");
        int kills = 0, status = -1;
        for (int attempt = 0; attempt < 40 && status != 0; ++attempt) {
            // Two kills in each trial, then a run to the end; the first on
            // one thread, the ones that take up on two.
            const auto at = kills < 2 ? std::chrono::milliseconds(5 + instants() % static_cast<std::uint64_t>(
                                                                          std::max<long long>(whole.count() / 2, 10)))
                                      : std::chrono::milliseconds(0);
            const bool resuming = std::filesystem::exists(checkpoint);
            const std::vector<std::string> args =
                resuming ? std::vector<std::string>{"--resume", checkpoint, "--threads", "2"}
                         : Sampling(dir, 200, 100, extra);
            status = RunProcess(args, at);
            if (status == -1) ++kills;
            ASSERT_NE(status, -2) << "quillan-mcmc did not start";
            ASSERT_TRUE(status == 0 || status == -1) << "exit status " << status;
        }
        ASSERT_EQ(status, 0);
        EXPECT_GE(kills, 1) << "the first process is killed within half the time of the whole sampling";
        allKills += kills;
        const std::vector<std::string> files = Files(dir);
        for (size_t k = 0; k < files.size(); ++k) EXPECT_TRUE(files[k] == expected[k]) << "file " << k;
    }
    RecordProperty("kills", allKills);
}

TEST_F(McmcCheckpointTest, CtrlCInTheBurnInThenGoingOnGivesTheWholeSampling) {
    ASSERT_EQ(Main(Sampling("whole", 40, 30)), 0) << err.str();
    const std::vector<std::string> expected = Files("whole");
    for (const char* trigger : {"iteration 13/", "iteration 30/", "iteration 51/"}) {
        SCOPED_TRACE(trigger);
        const std::string dir = "whole";
        std::filesystem::remove_all(Path(dir));
        volatile std::sig_atomic_t interrupted = 0;
        CtrlCWhenSeen screen(trigger, interrupted);
        std::ostream progress(&screen);
        ASSERT_EQ(Main(Sampling(dir, 40, 30), &interrupted, &progress), 1);
        const std::string checkpoint = Path(dir + "/chains.csv.checkpoint");
        EXPECT_NE(screen.text.find("To go on: quillan-mcmc --resume " + checkpoint), std::string::npos) << screen.text;
        // The samples so far are a table that pandas reads: whole rows.
        const auto lines = FileLines(Path(dir + "/chains.csv"));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "run,chain,iteration,Pmax,KN,log_posterior");
        ASSERT_EQ(Main({"--resume", checkpoint}), 0) << err.str();
        const std::vector<std::string> files = Files(dir);
        for (size_t k = 0; k < files.size(); ++k) EXPECT_TRUE(files[k] == expected[k]) << "file " << k;
    }
    // More samples for a sampling that ended: those of a longer one.
    ASSERT_EQ(Main(Sampling("whole", 40, 30)), 0) << err.str();
    ASSERT_EQ(Main({"--resume", Path("whole/chains.csv.checkpoint"), "--samples", "70"}), 0) << err.str();
    ASSERT_EQ(Main(Sampling("longer", 70, 30)), 0) << err.str();
    EXPECT_TRUE(ReadWholeFile(Path("whole/chains.csv")) == ReadWholeFile(Path("longer/chains.csv")));
    EXPECT_TRUE(ReadWholeFile(Path("whole/summary.csv")) == ReadWholeFile(Path("longer/summary.csv")));
    // Its checkpoint is now of the longer sampling: taken up again, it has
    // nothing more to do and writes the same files.
    ASSERT_EQ(Main({"--resume", Path("whole/chains.csv.checkpoint")}), 0) << err.str();
    EXPECT_NE(out.str().find("Samples: 3 chains x 70 kept (burn-in 30"), std::string::npos) << out.str();
    EXPECT_TRUE(ReadWholeFile(Path("whole/chains.csv")) == ReadWholeFile(Path("longer/chains.csv")));
}

TEST_F(McmcCheckpointTest, DamagedForeignAndOutdatedCheckpointsAreRefused) {
    ASSERT_EQ(Main(Sampling("a", 20, 10)), 0) << err.str();
    const std::string good = ReadWholeFile(Path("a/chains.csv.checkpoint"));
    ASSERT_EQ(good.rfind("quillan-mcmc checkpoint 1\n", 0), 0u);
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;
    std::string otherVersion = good;
    otherVersion.replace(0, 26, "quillan-mcmc checkpoint 2\n");
    const struct {
        std::string text, message;
    } cases[] = {
        {good.substr(0, good.size() / 3), "the checkpoint is damaged (it has no checksum at its end: cut short?)"},
        {good.substr(0, good.size() - 1), "the checkpoint is damaged (it has no checksum at its end: cut short?)"},
        {flipped, "the checkpoint is damaged (its checksum differs)"},
        {otherVersion, "a checkpoint of another version (2); this quillan-mcmc reads version 1"},
        {"time, name, value\n", "not a checkpoint of quillan-mcmc"},
        {"", "not a checkpoint of quillan-mcmc"},
    };
    for (const auto& c : cases) {
        const std::string path = WriteText("bad.checkpoint", c.text);
        EXPECT_EQ(Main({"--resume", path}), 1);
        EXPECT_EQ(err.str(), "quillan-mcmc: " + path + ": " + c.message + "\n");
    }
    // The observations changed since: refused, unless forced.
    const std::string path = WriteText("a.checkpoint", good);
    std::ofstream(obsFile, std::ios::app) << "30, Detrital C, 15000, 300\n";
    EXPECT_EQ(Main({"--resume", path}), 1);
    EXPECT_EQ(err.str(), "quillan-mcmc: " + obsFile + " has changed since the checkpoint was taken; --force goes on "
                         "with it as it is now\n");
    EXPECT_EQ(Main({"--resume", path, "--force"}), 0) << err.str();
    // Only a few options go with --resume.
    EXPECT_EQ(Main({"--resume", path, "--seed", "3"}), 2);
    EXPECT_EQ(Main(Sampling("b", 20, 10, {"--force"})), 2);
}

}  // namespace
}  // namespace quillan::testing
