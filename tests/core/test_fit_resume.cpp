// quillan-fit interrupted and resumed: the checkpoint it leaves, --resume
// ending the fit with the same files as an uninterrupted fit, periodic
// checkpoints, damaged checkpoints and changed files refused.
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <streambuf>

#include "call_main.h"
#include "cli/fitcheckpoint.h"
#include "cli/fitter.h"
#include "core_test_support.h"
#include "files/checkpoint.h"

namespace quillan::testing {
namespace {

// A stream for the progress line that calls `action` once the text written
// to it ends with `trigger` (a fit's "runs N," after its Nth run).
class ActWhenSeen : public std::streambuf {
public:
    ActWhenSeen(std::string trigger, std::function<void()> action)
        : trigger_(std::move(trigger)), action_(std::move(action)) {}
    std::string text;

protected:
    int overflow(int c) override {
        if (c != EOF) {
            text.push_back(static_cast<char>(c));
            if (!done_ && text.size() >= trigger_.size() &&
                text.compare(text.size() - trigger_.size(), trigger_.size(), trigger_) == 0) {
                done_ = true;
                action_();
            }
        }
        return c;
    }

private:
    std::string trigger_;
    std::function<void()> action_;
    bool done_ = false;
};

// The files a fit leaves and what it prints.
struct FitFiles {
    int status = -1;
    std::string table, report, json, correlation, par;
};

class FitResumeTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Plant C every 5 years of a 30-year run with Pmax 1.3 times the
        // example's. `exactObs` holds those values; `biasedObs` has them 4%
        // low in the first 15 years and 4% high after, with an sd of 1%: a
        // misfit that no parameter values remove, so the least-squares
        // search searches again from its further starts.
        LoadForest();
        Params[GetArrayIndex(vkParam, "Pmax")].Value *= 1.3;
        ASSERT_NE(RunModel(1, 30, ExamplePath("forest.drr"), Path("truth.out")).outcome, Outcome::Failed);
        std::string exact = "time, name, value\n", biased = "time, name, value, sd\n";
        for (const OutRow& row : OutputRows(Path("truth.out"))) {
            if (!(row.time() > 0 && std::fmod(row.time(), 5) == 0)) continue;
            const double v = row.values[StateColumn(1)];
            exact += FormatGeneral(row.time()) + ", plant C, " + FormatGeneral(v) + "\n";
            biased += FormatGeneral(row.time()) + ", plant C, " + FormatGeneral(v * (row.time() <= 15 ? 0.96 : 1.04)) +
                      ", " + FormatGeneral(0.01 * v) + "\n";
        }
        exactObs = WriteText("exact.obs", exact);
        biasedObs = WriteText("biased.obs", biased);
    }

    int Main(const std::vector<std::string>& args, const volatile std::sig_atomic_t* interrupted = nullptr,
             std::ostream* progress = nullptr) {
        out.str("");
        err.str("");
        return CallMain("quillan-fit", args, [&](int argc, const char** argv) {
            return FitterMain(argc, argv, out, progress != nullptr ? *progress : err, progress != nullptr,
                              interrupted);
        });
    }

    // A fit of Pmax and KN to `obs` writing report.csv and best.par.
    std::vector<std::string> FitArgs(const std::string& obs, std::vector<std::string> extra) {
        std::vector<std::string> a = {ExamplePath("forest.par"), ExamplePath("forest.drr"), obs, "--stop", "30",
                                      "--fit", "Pmax", "--fit", "KN", "--report", Path("report.csv"),
                                      "--write-par", Path("best.par")};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // The results in the folder, taken away so that the next fit writes
    // them anew.
    FitFiles Take(int status) {
        FitFiles f;
        f.status = status;
        f.table = out.str();
        for (auto [member, name] : {std::pair{&FitFiles::report, "report.csv"}, {&FitFiles::json, "report.json"},
                                    {&FitFiles::correlation, "report_correlation.csv"},
                                    {&FitFiles::par, "best.par"}}) {
            f.*member = ReadWholeFile(Path(name));
            std::filesystem::remove(Path(name));
        }
        return f;
    }

    // Runs the fit until its Nth run has been reported, then "presses
    // Ctrl+C"; returns the exit status.
    int InterruptAfter(int runs, const std::vector<std::string>& args) {
        volatile std::sig_atomic_t interrupted = 0;
        ActWhenSeen screen("runs " + std::to_string(runs) + ",", [&] { interrupted = 1; });
        std::ostream progress(&screen);
        const int status = Main(args, &interrupted, &progress);
        progressText = screen.text;
        return status;
    }

    std::string Checkpoint() const { return Path("report.csv.checkpoint"); }

    std::string exactObs, biasedObs, progressText;
    std::ostringstream out, err;
};

void ExpectSameFiles(const FitFiles& resumed, const FitFiles& whole) {
    EXPECT_EQ(resumed.status, whole.status);
    EXPECT_EQ(resumed.table, whole.table);
    EXPECT_EQ(resumed.report, whole.report);
    EXPECT_EQ(resumed.json, whole.json);
    EXPECT_EQ(resumed.correlation, whole.correlation);
    EXPECT_EQ(resumed.par, whole.par);
}

// A fit interrupted once or more, each time after the given number of runs
// (counted from the fit's start), and resumed to its end gives the table
// and the files of the uninterrupted fit, byte for byte: the global search
// (a random search, then bobyqa) and the least-squares search with its
// further starts, on one thread and on two.
TEST_F(FitResumeTest, ResumedFitEndsAsTheUninterruptedOne) {
    struct Case {
        const char* method;
        bool biased;
        const char* threads;
        std::vector<int> interruptAfter;
        const char* resumeThreads;  // --threads given with the last --resume, or none
    };
    const Case cases[] = {
        {"global", false, "1", {1}, nullptr},
        {"global", false, "1", {37}, "2"},
        {"global", false, "2", {120}, nullptr},
        {"global", false, "2", {10, 60, 61}, "1"},
        {"lsq", true, "1", {2}, nullptr},
        {"lsq", true, "1", {25}, "2"},
        {"lsq", true, "2", {90}, nullptr},
        {"lsq", true, "2", {7, 50, 140}, "1"},
        {"lsq", false, "1", {4}, nullptr},
    };
    for (const Case& c : cases) {
        std::string trace = std::string(c.method) + (c.biased ? " biased" : " exact") + ", threads " + c.threads +
                            ", interrupted after";
        for (int n : c.interruptAfter) trace += " " + std::to_string(n);
        SCOPED_TRACE(trace);
        const auto args = FitArgs(c.biased ? biasedObs : exactObs, {"--method", c.method, "--threads", c.threads});
        const FitFiles whole = Take(Main(args));
        ASSERT_EQ(whole.status, 0) << err.str();
        ASSERT_FALSE(std::filesystem::exists(Checkpoint())) << "a fit that ends leaves no checkpoint";
        const int wholeRuns = std::stoi(whole.table.substr(whole.table.find("Runs: ") + 6));
        ASSERT_LT(c.interruptAfter.back(), wholeRuns) << "interrupts within the fit";

        // The first interruption from the command line, the others from the
        // checkpoint.
        ASSERT_EQ(InterruptAfter(c.interruptAfter[0], args), 1) << progressText;
        for (size_t k = 1; k < c.interruptAfter.size(); ++k)
            ASSERT_EQ(InterruptAfter(c.interruptAfter[k], {"--resume", Checkpoint()}), 1) << progressText;
        EXPECT_NE(progressText.find("the best point so far is shown"), std::string::npos) << progressText;
        EXPECT_NE(progressText.find("to go on with the fit: quillan-fit --resume " + Checkpoint() + "\n"),
                  std::string::npos)
            << progressText;
        ASSERT_TRUE(std::filesystem::exists(Checkpoint()));
        const FitCheckpoint saved = ParseFitCheckpoint(ReadWholeFile(Checkpoint()));
        EXPECT_GE(saved.record.Trials().size(), static_cast<size_t>(c.interruptAfter.back()));
        EXPECT_LT(saved.record.Trials().size(), static_cast<size_t>(wholeRuns));
        Take(1);

        std::vector<std::string> resume = {"--resume", Checkpoint()};
        if (c.resumeThreads != nullptr) resume.insert(resume.end(), {"--threads", c.resumeThreads});
        const FitFiles resumed = Take(Main(resume));
        EXPECT_EQ(err.str(), "");
        ExpectSameFiles(resumed, whole);
        EXPECT_FALSE(std::filesystem::exists(Checkpoint())) << "the checkpoint has served";
    }
}

// The runs a checkpoint holds are answered from it, not run again: a
// checkpoint whose record says otherwise than the model (made here, with a
// correct checksum) leads the resumed fit elsewhere.
TEST_F(FitResumeTest, RecordedRunsAreNotRunAgain) {
    ASSERT_EQ(InterruptAfter(6, FitArgs(exactObs, {"--method", "global"})), 1) << progressText;
    FitCheckpoint saved = ParseFitCheckpoint(ReadWholeFile(Checkpoint()));
    ASSERT_FALSE(saved.record.Trials().empty());
    const RecordedTrial start = saved.record.Trials().front();
    ASSERT_EQ(start.outcome.kind, Outcome::Done);

    // The start's run recorded as failed.
    FitCheckpoint failed;
    failed.folder = saved.folder;
    failed.arguments = saved.arguments;
    failed.files = saved.files;
    TrialOutcome failure;
    failure.kind = Outcome::Failed;
    failure.message = "a failure\nof the record";
    failed.record.Add(start.values, failure);
    WriteText("failed.checkpoint", FitCheckpointText(failed));
    EXPECT_EQ(Main({"--resume", Path("failed.checkpoint")}), 1);
    EXPECT_NE(err.str().find("the run at the start values failed: a failure\nof the record\n"), std::string::npos)
        << err.str();

    // The start's run recorded with every residual doubled.
    FitCheckpoint doubled = failed;
    doubled.record = TrialRecord();
    TrialOutcome twice = start.outcome;
    twice.value.sum *= 4;
    for (double& r : twice.value.residuals) r *= 2;
    doubled.record.Add(start.values, twice);
    WriteText("doubled.checkpoint", FitCheckpointText(doubled));
    ASSERT_EQ(Main({"--resume", Path("doubled.checkpoint")}), 0) << err.str();
    EXPECT_NE(out.str().find("Objective at start: " + FormatGeneral(twice.value.sum) + "\n"), std::string::npos)
        << out.str();
}

// With --checkpoint-every the checkpoint is written as the fit goes: a fit
// killed outright (its checkpoint taken as it was at the Nth run) resumes
// from it to the uninterrupted fit's results. A fit that ends removes it.
// (A checkpoint after every run: the fits are kept short.)
TEST_F(FitResumeTest, PeriodicCheckpointSurvivesAKill) {
    const std::string kept = Path("killed.checkpoint"), checkpoint = Path("my.checkpoint");
    for (const char* method : {"global", "lsq"}) {
        SCOPED_TRACE(method);
        const auto args = FitArgs(biasedObs, {"--method", method, "--max-runs", "120", "--checkpoint", checkpoint,
                                              "--checkpoint-every", "1e-9"});
        ActWhenSeen screen("runs 30,", [&] { std::filesystem::copy_file(checkpoint, kept,
                                                  std::filesystem::copy_options::overwrite_existing); });
        std::ostream progress(&screen);
        const FitFiles whole = Take(Main(args, nullptr, &progress));
        ASSERT_EQ(whole.status, 0) << screen.text;
        EXPECT_FALSE(std::filesystem::exists(checkpoint));
        ASSERT_TRUE(std::filesystem::exists(kept)) << screen.text;
        // At least the runs reported (more when a batch of runs side by
        // side was made before they were reported), and fewer than all.
        const size_t trials = ParseFitCheckpoint(ReadWholeFile(kept)).record.Trials().size();
        EXPECT_GE(trials, 30u);
        EXPECT_LT(trials, 40u);

        const FitFiles resumed = Take(Main({"--resume", kept}));
        ExpectSameFiles(resumed, whole);
    }
    // Without --checkpoint-every 0 the default of 60 s writes nothing in a
    // fit this short; with 0 nothing is written before an interruption.
    ASSERT_EQ(Main(FitArgs(exactObs, {"--checkpoint-every", "0"})), 0) << err.str();
    EXPECT_FALSE(std::filesystem::exists(Checkpoint()));
}

// Without --report and --checkpoint the checkpoint goes to the current
// folder; an interruption before any run ended leaves none.
TEST_F(FitResumeTest, CheckpointPlaces) {
    volatile std::sig_atomic_t interrupted = 1;
    EXPECT_EQ(Main(FitArgs(exactObs, {}), &interrupted), 1);
    EXPECT_NE(err.str().find("interrupted before the first run ended\n"), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(Checkpoint()));

    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(Path(""));
    const std::vector<std::string> args = {ExamplePath("forest.par"), ExamplePath("forest.drr"), exactObs,
                                           "--stop", "30", "--fit", "Pmax"};
    const int status = InterruptAfter(3, args);
    const bool written = std::filesystem::exists(Path("quillan-fit.checkpoint"));
    std::filesystem::current_path(here);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(written) << progressText;
    EXPECT_NE(progressText.find("--resume quillan-fit.checkpoint\n"), std::string::npos) << progressText;
}

// A fit started in one folder with relative file names, resumed from
// another, reads and writes the files of its own folder, and its files are
// those of the uninterrupted fit, the names in the JSON file included.
TEST_F(FitResumeTest, ResumedFromAnotherFolder) {
    const auto here = std::filesystem::current_path();
    std::filesystem::create_directory(Path("work"));
    std::filesystem::copy_file(exactObs, Path("work/exact.obs"));
    const std::vector<std::string> args = {ExamplePath("forest.par"), ExamplePath("forest.drr"), "exact.obs",
                                           "--stop", "30", "--fit", "Pmax", "--fit", "KN", "--method", "global",
                                           "--report", "fit.csv", "--write-par", "best.par"};
    const auto taken = [&] {
        std::vector<std::string> files;
        for (const char* name : {"fit.csv", "fit.json", "fit_correlation.csv", "best.par"}) {
            files.push_back(ReadWholeFile(Path("work/") + name));
            std::filesystem::remove(Path("work/") + name);
        }
        return files;
    };
    std::filesystem::current_path(Path("work"));
    const int wholeStatus = Main(args);
    const std::string wholeTable = out.str();
    const std::vector<std::string> whole = taken();
    const int interruptedStatus = InterruptAfter(40, args);
    taken();
    std::filesystem::current_path(Path(""));
    const int resumedStatus = Main({"--resume", "work/fit.csv.checkpoint"});
    std::filesystem::current_path(here);
    ASSERT_EQ(wholeStatus, 0);
    ASSERT_EQ(interruptedStatus, 1) << progressText;
    ASSERT_EQ(resumedStatus, 0) << err.str();
    EXPECT_EQ(out.str(), wholeTable);
    size_t k = 0;
    for (const char* name : {"fit.csv", "fit.json", "fit_correlation.csv", "best.par"})
        EXPECT_EQ(ReadWholeFile(Path("work/") + name), whole[k++]) << name;
    EXPECT_NE(whole[1].find("\"parameters\": \"fit.csv\""), std::string::npos) << whole[1];
    EXPECT_FALSE(std::filesystem::exists(Path("work/fit.csv.checkpoint")));
}

// A checkpoint cut short, with a byte changed, of another format or not one
// at all is refused with exit status 1 and a message, and nothing is fitted.
TEST_F(FitResumeTest, DamagedCheckpointsAreRefused) {
    ASSERT_EQ(InterruptAfter(12, FitArgs(exactObs, {"--method", "global"})), 1) << progressText;
    const std::string good = ReadWholeFile(Checkpoint());
    ASSERT_GT(good.size(), 400u);
    const auto flipped = [&](size_t at) {
        std::string t = good;
        t[at] = static_cast<char>(t[at] ^ 0x04);
        return t;
    };
    std::string otherFormat = good;
    otherFormat.replace(otherFormat.find(" 1\n"), 3, " 2\n");
    struct Case {
        const char* what;
        std::string text;
        const char* needle;
    };
    const Case cases[] = {
        {"empty", "", "not a quillan-fit checkpoint"},
        {"another file", "time, name, value\n5, plant C, 1\n", "not a quillan-fit checkpoint"},
        {"another format", otherFormat, "written by another version of quillan-fit (checkpoint format '2'"},
        {"cut in the middle", good.substr(0, good.size() / 2), "damaged: it is cut short"},
        {"cut at a line's end", good.substr(0, good.rfind('\n', good.size() - 2) + 1), "damaged"},
        {"last byte missing", good.substr(0, good.size() - 1), "damaged: it is cut short"},
        {"a byte of the command changed", flipped(good.find("--stop") + 3), "damaged: its checksum does not match"},
        {"a byte of a point changed", flipped(good.find("trial done") + 20), "damaged: its checksum does not match"},
        {"a byte of a residual changed", flipped(good.rfind("trial done") - 8), "damaged: its checksum does not match"},
        {"the checksum changed", flipped(good.size() - 3), "damaged: "},
        {"the count changed", flipped(good.rfind("end ") + 4), "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteText("bad.checkpoint", c.text);
        EXPECT_EQ(Main({"--resume", path}), 1);
        EXPECT_NE(err.str().find("quillan-fit: " + path + ": " + c.needle), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("it cannot be resumed\n"), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
        EXPECT_TRUE(std::filesystem::exists(path)) << "a refused checkpoint is kept";
    }
    EXPECT_EQ(Main({"--resume", Path("none.checkpoint")}), 1);
    EXPECT_NE(err.str().find("none.checkpoint: File not found"), std::string::npos) << err.str();
}

// Resuming with an observation file changed since the checkpoint is refused,
// naming the file, unless --force; a change of nothing but a comment leaves
// the results as they were.
TEST_F(FitResumeTest, ChangedFileIsRefusedUnlessForced) {
    const auto args = FitArgs(exactObs, {"--method", "global"});
    const FitFiles whole = Take(Main(args));
    ASSERT_EQ(whole.status, 0) << err.str();
    ASSERT_EQ(InterruptAfter(20, args), 1) << progressText;
    Take(1);
    const std::string obs = ReadWholeFile(exactObs);
    WriteText("exact.obs", "# checked again\n" + obs);

    EXPECT_EQ(Main({"--resume", Checkpoint()}), 1);
    EXPECT_NE(err.str().find("quillan-fit: " + exactObs +
                             " has changed since the checkpoint was written; resume with --force"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(out.str(), "");
    ASSERT_TRUE(std::filesystem::exists(Checkpoint()));

    const FitFiles forced = Take(Main({"--resume", Checkpoint(), "--force"}));
    EXPECT_NE(err.str().find(exactObs + " has changed since the checkpoint was written; resuming all the same"),
              std::string::npos)
        << err.str();
    ExpectSameFiles(forced, whole);
}

TEST_F(FitResumeTest, ResumeCommandLines) {
    struct Case {
        std::vector<std::string> args;
        const char* needle;
    };
    const Case cases[] = {
        {{"--resume", "x.checkpoint", "--fit", "Pmax"},
         "--resume takes no other arguments than --force, --threads and --checkpoint-every, not --fit"},
        {{"--resume"}, "--resume needs a value"},
        {{"--resume", "x.checkpoint", "--threads", "0"}, "--threads must be at least 1"},
        {FitArgs(exactObs, {"--force"}), "--force goes with --resume only"},
        {FitArgs(exactObs, {"--checkpoint-every", "-1"}), "--checkpoint-every must be 0 or more seconds"},
        {FitArgs(exactObs, {"--checkpoint-every", "soon"}), "'soon' is not a valid floating point value"},
        {FitArgs(exactObs, {"--checkpoint"}), "--checkpoint needs a value"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Main(c.args), 2) << c.needle;
        EXPECT_NE(err.str().find(c.needle), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("quillan-fit --resume CHECKPOINT"), std::string::npos) << err.str();
    }
}

// Doubles as checkpoints keep them: every bit back, the awkward ones too.
TEST(ExactText, ReadsBackEveryBit) {
    for (double v : {0.0, -0.0, 1.0 / 3, -2.5e-310, 4.9406564584124654e-324, 1.7976931348623157e308,
                     0.1 + 0.2, -123456.789, HUGE_VAL, -HUGE_VAL}) {
        double back = 0;
        ASSERT_TRUE(ParseExact(ExactText(v), back)) << ExactText(v);
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << ExactText(v);
    }
    double v = 0;
    for (const char* bad : {"", "0x1.8p+1 ", "1,5", "x"}) EXPECT_FALSE(ParseExact(bad, v)) << bad;
}

// The checksum is the catalogued CRC-64/WE; a fingerprint changes with any
// byte; an atomic write replaces the file and leaves nothing beside it.
TEST_F(FitResumeTest, ChecksumFingerprintAndAtomicWrite) {
    EXPECT_EQ(Checksum("123456789"), 0x62EC59E3F1A4F00AULL);
    EXPECT_EQ(Checksum(""), 0u);
    const std::string path = Path("sub.txt");
    WriteFileAtomically(path, "first\n");
    WriteFileAtomically(path, "second\n");
    EXPECT_EQ(ReadWholeFile(path), "second\n");
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(Path(""))) entries += e.path().filename() == "sub.txt";
    EXPECT_EQ(entries, 1u);
    const FileFingerprint before = FingerprintOf(path);
    EXPECT_EQ(before.size, 7u);
    WriteFileAtomically(path, "secohd\n");
    EXPECT_NE(FingerprintOf(path), before);
    EXPECT_THROW(WriteFileAtomically(Path("no/such/folder/x"), "x"), EInOutError);
    EXPECT_THROW(FingerprintOf(Path("none.txt")), EInOutError);
}

}  // namespace
}  // namespace quillan::testing
