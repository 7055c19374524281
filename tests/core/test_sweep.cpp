// quillan-sweep and the manifest runs of quillan-run: usage errors, resuming
// with --skip-existing, failed runs, collecting with missing runs, and
// predictive bands over the runs.
#include "cli/runner.h"
#include "cli/sweep.h"
#include "call_main.h"
#include "core_test_support.h"
#include "files/tidytable.h"
#include "plain_csv.h"
#include "ensemble/band.h"
#include "ensemble/collect.h"
#include "ensemble/table.h"

namespace quillan::testing {
namespace {

// Fixture that calls the quillan-sweep and quillan-run entry points in the same process, capturing
// standard output in out and diagnostics in err. The tests read the exit codes as 0 for success, 2
// for a usage error and 1 for a file, run or read failure.
class SweepTest : public CoreTest {
protected:
    // Both streams are cleared first, so ErrHas and out.str() see only this call's messages and
    // never those of an earlier command in the same test.
    int Sweep(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        // SweepMain writes to the fixture's streams rather than the process's, which is what lets
        // the tests inspect the messages.
        const auto sweep = [&](int argc, const char** argv) { return SweepMain(argc, argv, out, err); };
        return CallMain("quillan-sweep", args, sweep);
    }
    // Builds the positional arguments quillan-run expects (parameter file, drivers file, output
    // pattern) and appends the options after them. An empty outPattern means run-{run}.out in the
    // test directory, and empty drivers means the example's drivers file.
    int Run(std::vector<std::string> extra, const std::string& outPattern = "",
            const std::string& drivers = "") {
        std::vector<std::string> args{ExamplePath("forest.par"), drivers.empty() ? ExamplePath("forest.drr") : drivers,
                                      outPattern.empty() ? Path("run-{run}.out") : outPattern};
        args.insert(args.end(), extra.begin(), extra.end());
        // Only err is cleared here because RunnerMain is given err alone; out keeps whatever the
        // last Sweep call printed.
        err.str("");
        const auto runner = [&](int argc, const char** argv) { return RunnerMain(argc, argv, err, false); };
        return CallMain("quillan-run", args, runner);
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
    // Always writes runs.csv, so each call replaces the manifest an earlier call or an earlier
    // loop iteration left behind. It returns that file's path.
    std::string Manifest(const std::string& text) { return WriteText("runs.csv", text); }
    // Plain substring search over everything written to err since the last clear.
    bool ErrHas(const std::string& needle) const { return err.str().find(needle) != std::string::npos; }

    std::ostringstream out, err;
};

// Each design method is run twice with identical arguments and seed 11. The CSV and JSON outputs
// must match byte for byte, so a design depends only on its command line.
TEST_F(SweepTest, SameCommandSameManifest) {
    for (const char* method : {"grid", "lhs", "sobol", "morris", "saltelli"}) {
        // The argument list ends with "-o" so that each copy can append its own output path.
        const std::vector<std::string> args{"design", "--param", "Pmax=2:3", "--param", "KC=100:200:log",
                                            "--method", method, "--n", "5", "--seed", "11", "-o"};
        auto a = args, b = args;
        a.push_back(Path("a.csv"));
        b.push_back(Path("b.csv"));
        ASSERT_EQ(Sweep(a), 0) << err.str();
        ASSERT_EQ(Sweep(b), 0) << err.str();
        EXPECT_EQ(ReadWholeFile(Path("a.csv")), ReadWholeFile(Path("b.csv"))) << method;
        EXPECT_EQ(ReadWholeFile(Path("a.json")), ReadWholeFile(Path("b.json"))) << method;
        // The recorded command puts --method, --n and --seed before the --param options, although
        // they were given after them, and it leaves out -o. The same design written to a.csv and
        // to b.csv therefore records the same text.
        EXPECT_EQ(ReadJsonStrings(Path("a.json"), "made_by"),
                  std::vector<std::string>{std::string("quillan-sweep design --method ") + method +
                                           " --n 5 --seed 11 --param Pmax=2:3 --param KC=100:200:log"});
        const PlainCsv csv = ExpectPlainCsv(Path("a.csv"), {"run", "Pmax", "KC"});
        ASSERT_FALSE(csv.rows.empty());
        // The first design row is numbered 1, matching run ids that must be 1 or more.
        EXPECT_EQ(csv.rows[0][0], "1");
        // the design reads back from the table and its JSON file
        const SweepTable table = ReadSweepTable(Path("a.csv"));
        // The design read back from the CSV, formatted as the manifest's comment line, must equal
        // "# " followed by the made_by command, tying the table's first line to its JSON file.
        EXPECT_EQ(DesignComment(table.Design()), "# " + ReadJsonStrings(Path("a.json"), "made_by")[0]);
    }
}

// Every case must exit with 2 and print its needle. Because each case passes -o x.csv or stops
// before needing it, the final check shows that no usage error creates the output file.
TEST_F(SweepTest, SweepUsageErrors) {
    const std::string o = Path("x.csv");
    struct Case {
        std::vector<std::string> args;
        const char* needle;
    };
    const Case cases[] = {
        {{}, "no command"},
        {{"plan"}, "unknown command plan"},
        {{"design", "--param", "Pmax=2:3", "--method", "lhs", "--n", "5"}, "needs --method, --n and -o"},
        {{"design", "--param", "Pmaxx=2:3", "--method", "lhs", "--n", "5", "-o", o},
         "--param: Pmaxx is not a parameter; did you mean Pmax?"},
        {{"design", "--param", "Pmax=3:2", "--method", "lhs", "--n", "5", "-o", o}, "LOW must be less"},
        {{"design", "--param", "Pmax=2:3", "--method", "fast", "--n", "5", "-o", o}, "unknown method"},
        {{"design", "--param", "Pmax=2:3", "--method", "lhs", "--n", "0", "-o", o}, "--n must be at least 1"},
        {{"design", "--param", "Pmax=2:3", "--method", "lhs", "--n", "5", "--seed", "-1", "-o", o},
         "must not be negative"},
        {{"collect", Path("runs.csv"), "out.out", "--var", "NPP", "-o", o}, "must contain {run}"},
        {{"collect", Path("runs.csv"), "r-{run}.out", "-o", o}, "at least one --var"},
        {{"collect", Path("runs.csv"), "r-{run}.out", "--var", "nosuch", "-o", o}, "no output named 'nosuch'"},
        {{"collect", Path("runs.csv"), "r-{run}.out", "--var", "NPP", "--at", "3", "--mean-over", "1:2", "-o", o},
         "exclude each other"},
        {{"collect", Path("runs.csv"), "r-{run}.out", "--var", "NPP", "--mean-over", "5:2", "-o", o},
         "T1 at most T2"},
        {{"analyse"}, "analyse takes one summary file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sweep(c.args), 2) << c.needle;
        EXPECT_TRUE(ErrHas(c.needle)) << err.str();
    }
    EXPECT_FALSE(Exists("x.csv"));
}

// Problems in the manifest or in --run are reported like bad options: exit 2, the usage text, and
// no run output.
TEST_F(SweepTest, ManifestErrorsAreUsageErrors) {
    struct Case {
        std::string manifest;
        std::vector<std::string> args;
        const char* needle;
    };
    // The comment line, CRLF endings and spaces after commas are all part of the accepted manifest
    // syntax, so only the fault each case adds is reported.
    const std::string head = "# quillan-sweep design --method lhs --n 3 --seed 1 --param Pmax=2:3\r\n";
    const Case cases[] = {
        {head + "run, Pmaxx\r\n1, 2\r\n", {"--run", "1"}, "Pmaxx is not a parameter; did you mean Pmax?"},
        {head + "run, Pmax\r\n1, 2\r\n3, 2.5\r\n1, 3\r\n", {"--run", "3"}, "line 5: run 1 appears twice"},
        {head + "run, Pmax\r\n1, 2\r\n2, 2.5\r\n", {"--run", "3"}, "no run 3 in the manifest (it has 2 runs)"},
        {head + "run, Pmax\r\n", {"--run", "1"}, "no run 1 in the manifest (it has no runs)"},
        {head + "run, Pmax\r\n1, 2\r\n", {"--run", "0"}, "the run id must be 1 or more"},
        {head + "run, Pmax\r\n1, 2\r\n", {"--run", "x"}, "'x' is not a valid integer value"},
        {head + "run, Pmax\r\n1, 2, 3\r\n", {"--run", "1"}, "expected 2 fields, found 3"},
        {head + "run, Pmax\r\n1, two\r\n", {"--run", "1"}, "'two' is not a valid floating point value"},
        {head + "Pmax\r\n2\r\n", {"--run", "1"}, "the header must begin with \"run\""},
        {head, {"--run", "1"}, "no header line"},
        {head + "run, Pmax\r\n1, 2\r\n", {"--set", "Pmax=2.5", "--run", "1"}, "the manifest already sets Pmax"},
        {head + "run, Pmax\r\n1, 2\r\n", {}, "--manifest and --run go together"},
        // several runs in one process: all are checked before any is done
        {head + "run, Pmax\r\n1, 2\r\n2, 2.5\r\n", {"--run", "1", "--run", "3"}, "no run 3 in the manifest"},
        {head + "run, Pmax\r\n1, 2\r\n2, 2.5\r\n", {"--run", "1", "--run=1"}, "--run 1 is given twice"},
        {head + "run, Pmax\r\n1, 2\r\n2, 2.5\r\n", {"--run", "1", "--run", "2", "--write-par", Path("p.par")},
         "the --write-par file must contain {run}"},
    };
    for (const auto& c : cases) {
        const std::string path = Manifest(c.manifest);
        std::vector<std::string> args{"--manifest", path};
        // A case with no extra arguments tests --run without --manifest. Replacing args drops the
        // manifest, and the insert below then appends nothing.
        if (c.args.empty()) args = {"--run", "1"};  // --run without --manifest
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Run always passes run-{run}.out, so a run that slipped past the checks would leave
        // run-1.out behind. The Exists check below catches that.
        EXPECT_EQ(Run(args), 2) << c.needle;
        EXPECT_TRUE(ErrHas(c.needle)) << c.needle << "\n" << err.str();
        EXPECT_TRUE(ErrHas("Usage: quillan-run")) << err.str();
        EXPECT_FALSE(Exists("run-1.out")) << c.needle << ": no run after a usage error";
    }
    // With two --run options and the fixed file one.out, every run would get the same output path,
    // so the missing {run} is rejected as a usage error. runs.csv here is the manifest left by the
    // last loop case.
    EXPECT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "1", "--run", "2"}, Path("one.out")), 2);
    EXPECT_TRUE(ErrHas("with more than one --run, OUTPUTFILE must contain {run}")) << err.str();
    // A manifest that cannot be opened is a file error, exit 1, rather than a usage error.
    EXPECT_EQ(Run({"--manifest", Path("none.csv"), "--run", "1"}), 1);
    EXPECT_TRUE(ErrHas("File not found")) << err.str();
    EXPECT_FALSE(Exists("run-1.out")) << "no run after a manifest error";
}

// Run ids are names: a thinned or filtered manifest holds any runs in any
// order, and each run takes its own row.
TEST_F(SweepTest, ManifestIdsAreNamesNotPositions) {
    // Ids 40, 5 and 17 are deliberately out of numeric order and not contiguous.
    Manifest("run,Pmax\r\n40,2.9\r\n5,2.1\r\n17,2.4\r\n");
    ASSERT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "5", "--run", "40", "--stop", "3"}), 0) << err.str();
    // Setting the same Pmax directly must reproduce run 5 line for line, so run 5 took its own row
    // (2.1) and not the second row's position or the first row's value.
    ASSERT_EQ(Run({"--set", "Pmax=2.1", "--stop", "3"}, Path("set.out")), 0) << err.str();
    EXPECT_EQ(FileLines(Path("run-5.out")), FileLines(Path("set.out")));
    EXPECT_FALSE(Exists("run-17.out"));
    // collect and band take the runs present, in the manifest's order
    ASSERT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "17", "--stop", "3"}), 0) << err.str();
    ASSERT_EQ(Sweep({"collect", Path("runs.csv"), Path("run-{run}.out"), "--var", "NPP", "-o", Path("sum.csv")}), 0)
        << err.str();
    const PlainCsv sum = ExpectPlainCsv(Path("sum.csv"), {"run", "Pmax", "NPP"});
    // After run 17 is added, all three outputs exist. The summary follows the manifest's row order
    // 40, 5, 17 rather than sorting by id.
    ASSERT_EQ(sum.rows.size(), 3u);
    EXPECT_EQ(sum.rows[0][0], "40");
    EXPECT_EQ(sum.rows[1][0], "5");
    EXPECT_EQ(Sweep({"band", Path("runs.csv"), Path("run-{run}.out"), "--var", "NPP", "-o", Path("band.csv")}), 0)
        << err.str();
}

TEST_F(SweepTest, ManifestRunEqualsSetRun) {
    Manifest("run, Pmax, KC\r\n1, 2.1, 120\r\n2, 2.9, 180.5\r\n");
    // --write-par expands {run} just like the output pattern, giving p-2.par for run 2.
    ASSERT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "2", "--stop", "5", "--write-par", Path("p-{run}.par")}),
              0)
        << err.str();
    ASSERT_EQ(Run({"--set", "Pmax=2.9", "--set", "KC=180.5", "--stop", "5"}, Path("direct.out")), 0) << err.str();
    // A manifest run must be byte-identical to a run given the same values with --set, including
    // KC's non-integer 180.5.
    EXPECT_EQ(ReadWholeFile(Path("run-2.out")), ReadWholeFile(Path("direct.out")));
    EXPECT_TRUE(Exists("p-2.par"));
    EXPECT_FALSE(Exists("run-1.out"));
    // other parameters can be fixed for the whole sweep with --set
    ASSERT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "1", "--set", "UNmax=0.04", "--stop", "5"}), 0);
    ASSERT_EQ(Run({"--set", "Pmax=2.1", "--set", "KC=120", "--set", "UNmax=0.04", "--stop", "5"}, Path("direct.out")),
              0);
    EXPECT_EQ(ReadWholeFile(Path("run-1.out")), ReadWholeFile(Path("direct.out")));
}

// The runs are given in the order 3, 2, 1, 4, mixing the "--run=2" and "--stop=5" forms with
// separate values. The comparisons below show neither the order nor run 2's failure changes any
// other run's files.
TEST_F(SweepTest, SeveralRunsInOneProcessEqualRunsAlone) {
    // run 2 overflows in its first year; the runs after it must not notice
    Manifest("run, Pmax, KC\r\n1, 2.1, 120\r\n2, 1e300, 150\r\n3, 2.9, 180.5\r\n4, 2.5, 130\r\n");
    // The batch continues past the failed run and reports the failure only in its exit code, 1.
    EXPECT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "3", "--run=2", "--run", "1", "--run", "4", "--stop=5",
                   "--write-par", Path("p-{run}.par")}),
              1)
        << "one run failed";
    EXPECT_TRUE(ErrHas("Floating point overflow")) << err.str();
    // A failed run gets no output file and no parameter file. Its partial rows go to the .failed
    // file instead.
    EXPECT_FALSE(Exists("run-2.out"));
    EXPECT_TRUE(Exists("run-2.out.failed"));
    EXPECT_FALSE(Exists("p-2.par"));
    // Each surviving run is redone alone in a fresh call with other file patterns, and both its
    // output and its parameter file must match the batch's byte for byte.
    for (const char* id : {"1", "3", "4"}) {
        ASSERT_EQ(Run({"--manifest", Path("runs.csv"), "--run", id, "--stop", "5", "--write-par",
                       Path("alone-{run}.par")},
                      Path("alone-{run}.out")),
                  0)
            << err.str();
        EXPECT_EQ(ReadWholeFile(Path(std::string("run-") + id + ".out")),
                  ReadWholeFile(Path(std::string("alone-") + id + ".out")))
            << "run " << id;
        EXPECT_EQ(ReadWholeFile(Path(std::string("p-") + id + ".par")),
                  ReadWholeFile(Path(std::string("alone-") + id + ".par")))
            << "run " << id;
    }
    // resuming the batch redoes only the failed run
    EXPECT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "1", "--run", "2", "--run", "3", "--run", "4",
                   "--stop", "5", "--skip-existing"}),
              1);
    // Counts every occurrence of the skip message by searching again from one past the last hit.
    // Runs 1, 3 and 4 have outputs, so the expected count is 3.
    size_t skipped = 0;
    for (size_t at = err.str().find("exists; run skipped"); at != std::string::npos;
         at = err.str().find("exists; run skipped", at + 1))
        ++skipped;
    EXPECT_EQ(skipped, 3u) << err.str();
    // Run 2 has only a .failed file, not run-2.out, so it is not skipped. It fails again and
    // rewrites its partial rows, which keeps the exit code at 1.
    EXPECT_TRUE(ErrHas("rows written to " + Path("run-2.out.failed"))) << err.str();
}

TEST_F(SweepTest, InterruptionStopsTheRemainingRuns) {
    Manifest("run, Pmax\r\n1, 2\r\n2, 2.5\r\n");
    // Passing a flag that is already set means the first run sees an interruption at once. No real
    // signal is involved.
    const volatile std::sig_atomic_t interrupted = 1;  // as the signal handler leaves it
    const std::vector<std::string> args{ExamplePath("forest.par"), ExamplePath("forest.drr"), Path("run-{run}.out"),
                                        "--manifest", Path("runs.csv"), "--run", "1", "--run", "2", "--stop", "50"};
    // RunnerMain takes the flag's address as an extra argument; the other calls in this file leave
    // it out.
    EXPECT_EQ(CallMain("quillan-run", args,
                       [&](int argc, const char** argv) { return RunnerMain(argc, argv, err, false, &interrupted); }),
              1);
    EXPECT_TRUE(ErrHas("interrupted at time")) << err.str();
    // An interrupted run leaves neither an output nor a .failed file, and the remaining run is
    // never started.
    EXPECT_FALSE(Exists("run-1.out"));
    EXPECT_FALSE(Exists("run-2.out")) << "no run starts after an interruption";
    EXPECT_FALSE(Exists("run-2.out.failed"));
}

TEST_F(SweepTest, SkipExistingResumes) {
    Manifest("run, Pmax\r\n1, 2\r\n2, 2.5\r\n3, 3\r\n");
    // The content is arbitrary: --skip-existing looks only at whether run-2.out exists, as the
    // unchanged text below shows.
    WriteText("run-2.out", "done before\r\n");
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(Run({"--manifest", Path("runs.csv"), "--run", std::to_string(id), "--skip-existing"}), 0);
    // err holds only the last call's messages, so this checks that run 3, the last one, ran to
    // time 3 without --stop.
    EXPECT_TRUE(ErrHas("Reached time 3")) << err.str();
    EXPECT_EQ(ReadWholeFile(Path("run-2.out")), "done before\r\n") << "an existing output is kept";
    const std::string first = ReadWholeFile(Path("run-1.out"));
    EXPECT_EQ(FileLines(Path("run-1.out")).size(), 5u);
    // resubmitting the whole job runs nothing again
    WriteText("run-1.out", "kept\r\n");
    EXPECT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "1", "--skip-existing"}), 0);
    EXPECT_TRUE(ErrHas("exists; run skipped")) << err.str();
    EXPECT_EQ(ReadWholeFile(Path("run-1.out")), "kept\r\n");
    // without --skip-existing the run is done again
    EXPECT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "1"}), 0);
    // Without the flag the run is redone and reproduces its first output exactly.
    EXPECT_EQ(ReadWholeFile(Path("run-1.out")), first);
    // a usage error still counts before skipping
    EXPECT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "4", "--skip-existing"}), 2);
}

TEST_F(SweepTest, FailedManifestRunLeavesNoOutputAndIsRerun) {
    // temperature jumps to a million degrees in year 5: the run overflows there
    const std::string hot = WriteText("hot.drr",
                                      "Time, CO2, N deposition, P inputs, temperature,\r\nyears, a, b, c, d,\r\n"
                                      "0, 280, 1, 0.05, 11,\r\n5, 280, 1, 0.05, 1000000,\r\n");
    Manifest("run, Pmax\r\n1, 2\r\n");
    // "" keeps the default output pattern while the third argument swaps in the hot drivers. There
    // is no run-1.out yet, so --skip-existing does not skip.
    EXPECT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "1", "--stop", "10", "--skip-existing"}, "", hot), 1);
    EXPECT_TRUE(ErrHas("Floating point overflow")) << err.str();
    EXPECT_TRUE(ErrHas("rows written to " + Path("run-1.out.failed"))) << err.str();
    EXPECT_FALSE(Exists("run-1.out"));
    EXPECT_EQ(FileLines(Path("run-1.out.failed")).size(), 7u) << "header lines and the rows before year 5";
    // collect says why it failed
    err.str("");
    // Collect exits with 1 when a run has failed and reports the failure's reason, its time and
    // the file holding the partial rows.
    EXPECT_EQ(Sweep({"collect", Path("runs.csv"), Path("run-{run}.out"), "--var", "NPP", "-o", Path("s.csv")}), 1);
    EXPECT_TRUE(ErrHas("run 1: failed: Floating point overflow (at time 5); the rows written before the failure "
                       "are in " + Path("run-1.out.failed") + " ("))
        << err.str();
    // resuming reruns it; once it completes the failed rows go
    EXPECT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "1", "--stop", "3", "--skip-existing"}), 0);
    EXPECT_TRUE(Exists("run-1.out"));
    EXPECT_FALSE(Exists("run-1.out.failed"));
    // The reason is kept in its own file beside the failed rows, and a completed run removes it
    // too.
    EXPECT_FALSE(Exists("run-1.out.failed.reason"));
}

// A run that fails before its first row still leaves its reason.
TEST_F(SweepTest, CollectGivesTheReasonOfARunThatFailedAtOnce) {
    Manifest("run, Pmax\r\n1, 2\r\n");
    // The drivers file does not exist, so the run fails before writing a row and leaves no .failed
    // file. Collect must still find the reason, "File not found".
    EXPECT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "1", "--stop", "3"}, "", Path("none.drr")), 1);
    EXPECT_FALSE(Exists("run-1.out.failed"));
    err.str("");
    EXPECT_EQ(Sweep({"collect", Path("runs.csv"), Path("run-{run}.out"), "--var", "NPP", "-o", Path("s.csv")}), 1);
    EXPECT_TRUE(ErrHas("run 1: failed: ")) << err.str();
    EXPECT_TRUE(ErrHas("File not found")) << err.str();
}

TEST_F(SweepTest, CollectListsMissingAndFailedRuns) {
    // The comment line gives the summary's JSON the design command as the first made_by entry.
    Manifest("# quillan-sweep design --method lhs --n 4 --seed 1 --param Pmax=2:3\r\n"
             "run, Pmax\r\n1, 2.1\r\n2, 2.4\r\n3, 2.6\r\n4, 2.9\r\n");
    for (const int id : {1, 3, 4})
        ASSERT_EQ(Run({"--manifest", Path("runs.csv"), "--run", std::to_string(id), "--stop", id == 4 ? "3" : "6"}), 0);
    // A hand-made .failed file with no reason beside it. Collect then reports "failed:" followed
    // straight by where the rows are.
    WriteText("run-2.out.failed", "partial\r\n");
    const std::vector<std::string> collect{"collect", Path("runs.csv"), Path("run-{run}.out"), "--var", "NPP",
                                           "--var", "BC", "-o", Path("sum.csv")};
    // Without --allow-missing the failed run makes collect exit with 1, yet it still writes the
    // three runs it could read.
    EXPECT_EQ(Sweep(collect), 1);
    EXPECT_TRUE(ErrHas("run 2: failed: the rows written before the failure are in")) << err.str();
    EXPECT_TRUE(ErrHas("3 of 4 runs collected")) << err.str();
    const PlainCsv sum = ExpectPlainCsv(Path("sum.csv"), {"run", "Pmax", "NPP", "BC"});
    ASSERT_EQ(sum.rows.size(), 3u);
    // the commands that made it are in its JSON file
    const auto madeBy = ReadJsonStrings(Path("sum.json"), "made_by");
    // The summary's made_by chains the manifest's design command with the collect command that
    // read it.
    ASSERT_EQ(madeBy.size(), 2u);
    EXPECT_EQ(madeBy[0].substr(0, 28), "quillan-sweep design --metho");
    EXPECT_EQ(madeBy[1].substr(0, 22), "quillan-sweep collect ");
    EXPECT_NE(ReadWholeFile(Path("sum.json")).find("\"run\": 2, \"reason\": \"failed: the rows"), std::string::npos)
        << ReadWholeFile(Path("sum.json"));
    // the values are those of the output file's last row, digit for digit
    const auto row = SplitFields(FileLines(Path("run-3.out")).back());
    // Row 1 of the summary is run 3 (rows follow runs 1, 3, 4). Its NPP and BC are the text of
    // fields 16 and 5 of run 3's last output line, copied without reformatting.
    EXPECT_EQ(sum.rows[1], (std::vector<std::string>{"3", "2.6", row[16], row[5]}));
    // removing the failed rows leaves a plain missing run; --allow-missing accepts it
    std::filesystem::remove(Path("run-2.out.failed"));
    EXPECT_EQ(Sweep({"collect", Path("runs.csv"), Path("run-{run}.out"), "--var", "NPP", "--allow-missing", "-o",
                     Path("sum.csv")}),
              0);
    EXPECT_TRUE(ErrHas("run 2: missing:")) << err.str();
    // a row labelled 5 exists in runs 1 and 3 only; run 4 stopped at year 3
    EXPECT_EQ(Sweep({"collect", Path("runs.csv"), Path("run-{run}.out"), "--var", "plant C", "--at", "5",
                     "--allow-missing", "-o", Path("at.csv")}),
              0);
    EXPECT_TRUE(ErrHas("run 4: no row labelled 5")) << err.str();
    const PlainCsv at = ExpectPlainCsv(Path("at.csv"), {"run", "Pmax", "plant C"});
    ASSERT_EQ(at.rows.size(), 2u);
    EXPECT_EQ(at.rows[0], (std::vector<std::string>{"1", "2.1", SplitFields(FileLines(Path("run-1.out"))[7])[5]}));
    // the mean over years 2 to 4, and run 4 too short for it
    EXPECT_EQ(Sweep({"collect", Path("runs.csv"), Path("run-{run}.out"), "--var", "NPP", "--mean-over", "2:4", "-o",
                     Path("mean.csv")}),
              1);
    EXPECT_TRUE(ErrHas("run 4: incomplete:")) << err.str();
    const auto rows = OutputRows(Path("run-3.out"));
    // OutputRows starts at time 0, so indices 2 to 4 are the years 2 to 4. Column 16 is NPP, as in
    // the summary check above.
    const double mean = (rows[2].values[16] + rows[3].values[16] + rows[4].values[16]) / 3;
    EXPECT_EQ(FileLines(Path("mean.csv"))[2], "3,2.6," + FormatGeneral(mean));
}

TEST_F(SweepTest, CollectRefusesDamagedManifestsAndOutputs) {
    Manifest("run, Pmax\r\n1, 2.1\r\n1, 2.4\r\n");
    EXPECT_EQ(Sweep({"collect", Path("runs.csv"), Path("run-{run}.out"), "--var", "NPP", "-o", Path("s.csv")}), 1);
    EXPECT_TRUE(ErrHas("line 3: run 1 appears twice")) << err.str();
    Manifest("run, Pmax\r\n1, 2.1\r\n");
    // A fixture output with a short row must be reported as damaged, not as missing or failed.
    std::filesystem::copy_file(FixturePath("damaged/out_short_row.out"), Path("run-1.out"));
    EXPECT_EQ(Sweep({"collect", Path("runs.csv"), Path("run-{run}.out"), "--var", "NPP", "-o", Path("s.csv")}), 1);
    EXPECT_TRUE(ErrHas("run 1: damaged:")) << err.str();
}

// Morris with --n 2 over 2 parameters gives 2 trajectories of 2 + 1 points, which is the 6 runs
// done below.
TEST_F(SweepTest, AnalyseWritesTableAndCsv) {
    // A Morris sweep of two parameters over short runs, end to end.
    ASSERT_EQ(Sweep({"design", "--param", "Pmax=2:3", "--param", "KC=100:200:log", "--method", "morris", "--n", "2",
                     "-o", Path("runs.csv")}),
              0);
    for (int id = 1; id <= 6; ++id)
        ASSERT_EQ(Run({"--manifest", Path("runs.csv"), "--run", std::to_string(id), "--stop", "3"}), 0);
    ASSERT_EQ(Sweep({"collect", Path("runs.csv"), Path("run-{run}.out"), "--var", "NPP", "-o", Path("sum.csv")}), 0)
        << err.str();
    // analyse prints its table to standard output, read from out, and writes the same results as
    // CSV to -o.
    ASSERT_EQ(Sweep({"analyse", Path("sum.csv"), "-o", Path("mu.csv")}), 0) << err.str();
    EXPECT_NE(out.str().find("Morris elementary effects, 2 trajectories"), std::string::npos) << out.str();
    const PlainCsv mu = ExpectPlainCsv(Path("mu.csv"), {"output", "parameter", "mu_star", "mu", "sigma"});
    // There is one row for each pair of output and parameter: 1 output times 2 parameters gives 2.
    ASSERT_EQ(mu.rows.size(), 2u);
    EXPECT_EQ(mu.rows[0][0], "NPP");
    EXPECT_EQ(mu.rows[0][1], "Pmax");
    EXPECT_GT(StrToFloat(mu.rows[0][2]), 0) << "NPP rises with Pmax";
    const auto madeBy = ReadJsonStrings(Path("mu.json"), "made_by");
    // made_by gains one command at each stage: design, collect, analyse.
    ASSERT_EQ(madeBy.size(), 3u);
    EXPECT_EQ(madeBy[2], "quillan-sweep analyse " + Path("sum.csv"));
    // a manifest is not a summary: it has no outputs to analyse
    EXPECT_EQ(Sweep({"analyse", Path("runs.csv")}), 1);
    EXPECT_TRUE(ErrHas("no output columns")) << err.str();
}

// ---- Predictive bands ----

class BandCliTest : public SweepTest {
protected:
    // Runs 1 to 3 of a manifest that varies Pmax, to year `stop` each.
    void ThreeRuns(const char* stop = "5") {
        // The Pmax values are out of order, so sorting by value puts the runs in the order 2, 3,
        // 1.
        Manifest("run,Pmax\r\n1,2.9\r\n2,2.1\r\n3,2.4\r\n");
        for (const char* id : {"1", "2", "3"})
            ASSERT_EQ(Run({"--manifest", Path("runs.csv"), "--run", id, "--stop", stop}), 0) << err.str();
    }
    // Prepends the subcommand, the manifest and the output pattern that every band call in these
    // tests shares.
    int Band(std::vector<std::string> extra) {
        std::vector<std::string> args{"band", Path("runs.csv"), Path("run-{run}.out")};
        args.insert(args.end(), extra.begin(), extra.end());
        return Sweep(args);
    }
    // The output file's text of column `column` in data row `row` of each run.
    std::vector<std::string> Texts(const std::vector<int>& ids, size_t row, int column) const {
        std::vector<std::string> texts;
        for (const int id : ids)
            texts.push_back(SplitFields(FileLines(Path("run-" + std::to_string(id) + ".out")).at(row + 2)).at(column));
        return texts;
    }
};

// Three short runs of the example: with the quantiles 0, 0.5 and 1 each
// field is the smallest, middle or largest of the runs' values, digit for
// digit as in their output files; the default quantiles interpolate.
TEST_F(BandCliTest, QuantilesOverTheRunsAtEachOutputTime) {
    ThreeRuns();
    // The quantiles are given unordered as 1,0,0.5. The band's columns and the JSON list them
    // ascending, as the header and the "[0, 0.5, 1]" check show.
    ASSERT_EQ(Band({"--var", "plant C", "--var", "NPP", "--quantiles", "1,0,0.5", "-o", Path("band.csv")}), 0)
        << err.str();
    // rows labelled 0 (the start) to 5
    const size_t rows = OutputRows(Path("run-1.out")).size();
    ASSERT_EQ(rows, 6u);
    // The label says 100% because the quantiles given span 0 to 1.
    EXPECT_TRUE(ErrHas("100% model band of 3 runs at 6 output times written to " + Path("band.csv"))) << err.str();
    EXPECT_FALSE(ErrHas("Warning")) << err.str();
    const PlainCsv band = ExpectPlainCsv(
        Path("band.csv"), {"time", "plant C model q0", "plant C model q0.5", "plant C model q1", "NPP model q0",
                           "NPP model q0.5", "NPP model q1"});
    ASSERT_EQ(band.rows.size(), rows);
    // NPP's column number is looked up by name from the output context rather than written as a
    // constant.
    const int npp = OutputColumns(NamedContext(), {"NPP"})[0];
    for (size_t r = 0; r < band.rows.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(band.rows[r][0], Texts({1}, r, 0)[0]);
        struct Output {
            const char* name;
            int column;
        };
        for (const Output o : {Output{"plant C", StateColumn(1)}, Output{"NPP", npp}}) {
            std::vector<std::string> texts = Texts({1, 2, 3}, r, o.column);
            // Sorting is by numeric value, not by text, so the smallest, middle and largest runs
            // match q0, q0.5 and q1.
            std::sort(texts.begin(), texts.end(),
                      [](const std::string& a, const std::string& b) { return StrToFloat(a) < StrToFloat(b); });
            EXPECT_EQ(band.At(r, std::string(o.name) + " model q0"), texts[0]);
            EXPECT_EQ(band.At(r, std::string(o.name) + " model q0.5"), texts[1]);
            EXPECT_EQ(band.At(r, std::string(o.name) + " model q1"), texts[2]);
        }
    }
    // Pmax 2.1 < 2.4 < 2.9: plant C's quantiles at year 5 are runs 2, 3, 1.
    EXPECT_EQ(band.rows[5][1], Texts({2}, 5, StateColumn(1))[0]);
    EXPECT_EQ(band.rows[5][3], Texts({1}, 5, StateColumn(1))[0]);
    // What made it, and from what, in the JSON file beside.
    const auto madeBy = ReadJsonStrings(Path("band.json"), "made_by");
    ASSERT_EQ(madeBy.size(), 1u);
    EXPECT_EQ(madeBy[0], "quillan-sweep band " + Path("runs.csv") + " '" + Path("run-{run}.out") +
                             "' --var 'plant C' --var NPP --quantiles 1,0,0.5 -o " + Path("band.csv"));
    const std::string json = ReadWholeFile(Path("band.json"));
    for (const char* member : {"\"quantiles\": [0, 0.5, 1]", "\"variables\": [\"plant C\", \"NPP\"]",
                               "\"runs_in_manifest\": 3", "\"runs_used\": 3", "\"left_out\": []"})
        EXPECT_NE(json.find(member), std::string::npos) << member << "\n" << json;

    // The default quantiles, an output by its symbol: at h = 2 x 0.025 the
    // 2.5% lies a twentieth of the way from the smallest to the middle value.
    ASSERT_EQ(Band({"--var", "BC", "-o", Path("default.csv")}), 0) << err.str();
    // --var BC names plant C by its symbol, so the columns carry plant C's name. Without
    // --quantiles they are 0.025, 0.5 and 0.975.
    const PlainCsv byDefault =
        ExpectPlainCsv(Path("default.csv"), {"time", "plant C model q0.025", "plant C model q0.5", "plant C model q0.975"});
    ASSERT_EQ(byDefault.rows.size(), rows);
    // At year 5, run 2 (Pmax 2.1) holds the smallest plant C and run 3 (Pmax 2.4) the middle one.
    const double low = StrToFloat(Texts({2}, 5, StateColumn(1))[0]), mid = StrToFloat(Texts({3}, 5, StateColumn(1))[0]);
    EXPECT_EQ(byDefault.rows[5][1], FormatGeneral(low + 0.05 * (mid - low)));
    // The median of three runs is the middle value whatever other quantiles are asked for, so it
    // matches the first band.
    EXPECT_EQ(byDefault.rows[5][2], band.rows[5][2]);
}

// Missing and failed runs are left out with a warning that counts them;
// with none left there is no band.
TEST_F(BandCliTest, MissingAndFailedRunsAreLeftOutAndCounted) {
    ThreeRuns();
    // The manifest is replaced after the three runs, adding run 4, which has no output.
    Manifest("run,Pmax\r\n1,2.9\r\n2,2.1\r\n3,2.4\r\n4,2.5\r\n");
    // Renaming the output and writing a reason makes run 2 look like a run that failed at time 3.
    std::filesystem::rename(Path("run-2.out"), Path("run-2.out.failed"));
    WriteFailureReason(Path("run-2.out"), "Floating point overflow (at time 3)");
    ASSERT_EQ(Band({"--var", "plant C", "--quantiles", "0.5", "-o", Path("band.csv")}), 0) << err.str();
    // one line for all of them, the JSON lists them
    EXPECT_TRUE(ErrHas("Warning: 2 of 4 runs left out (missing or failed): run 2: failed: Floating point overflow "
                       "(at time 3); the rows written before"))
        << err.str();
    EXPECT_TRUE(ErrHas("; run 4: missing: " + Path("run-4.out"))) << err.str();
    EXPECT_TRUE(ErrHas("(" + Path("band.json") + " lists them under \"left_out\")\n")) << err.str();
    const std::string said = err.str();
    // find and rfind agree only if run 4 is named once: the warning is a single line.
    EXPECT_EQ(said.find("run 4: missing"), said.rfind("run 4: missing")) << said;
    const PlainCsv band = ExpectPlainCsv(Path("band.csv"), {"time", "plant C model q0.5"});
    ASSERT_EQ(band.rows.size(), 6u);
    // The median of runs 1 and 3 alone.
    const double a = StrToFloat(Texts({1}, 5, StateColumn(1))[0]), b = StrToFloat(Texts({3}, 5, StateColumn(1))[0]);
    // With runs 1 and 3 left, the median lies halfway between their values, which is b + 0.5 * (a
    // - b).
    EXPECT_EQ(band.rows[5][1], FormatGeneral(b + 0.5 * (a - b)));
    const std::string json = ReadWholeFile(Path("band.json"));
    EXPECT_NE(json.find("\"runs_used\": 2"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"run\": 2, \"reason\": \"failed: Floating point overflow"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"run\": 4, \"reason\": \"missing: "), std::string::npos) << json;

    // With runs 1 and 3 removed as well, no run is readable. The command exits with 1 and writes
    // no band.csv.
    for (const char* id : {"1", "3"}) std::filesystem::remove(Path(std::string("run-") + id + ".out"));
    std::filesystem::remove(Path("band.csv"));
    EXPECT_EQ(Band({"--var", "plant C", "-o", Path("band.csv")}), 1);
    EXPECT_TRUE(ErrHas("quillan-sweep: band: no run could be read")) << err.str();
    EXPECT_FALSE(Exists("band.csv"));
}

// A run whose output times are not the others' is an error naming its file:
// quantiles over different times would mix them.
TEST_F(BandCliTest, RunsWithOtherOutputTimesAreAnError) {
    ThreeRuns();
    // Rerunning run 3 to year 6 gives it the rows labelled 0 to 6, seven in all, against run 1's
    // six.
    ASSERT_EQ(Run({"--manifest", Path("runs.csv"), "--run", "3", "--stop", "6"}), 0) << err.str();
    EXPECT_EQ(Band({"--var", "plant C", "-o", Path("band.csv")}), 1);
    EXPECT_TRUE(ErrHas("quillan-sweep: band: " + Path("run-3.out") + " has 7 data rows, " + Path("run-1.out") + " 6"))
        << err.str();
    // The check happens before anything is written: neither the CSV nor its JSON exists.
    EXPECT_FALSE(Exists("band.csv"));
    EXPECT_FALSE(Exists("band.json"));
}

// A predictive band: each run's output plus a draw of the observation
// error, from the samples file's sd_ column or --error; the draws are the
// run's own (the same band twice, whatever the other runs); --draws picks
// runs spread over the file; --observations counts those inside.
TEST_F(BandCliTest, PredictiveBandAddsTheObservationError) {
    ThreeRuns();
    // The replacement manifest looks like a samples file: chain, iteration and log_posterior
    // columns and a per-run sd_BC. The outputs from ThreeRuns stay in place.
    Manifest("run,chain,iteration,Pmax,sd_BC,log_posterior\r\n1,1,1,2.9,0.5,-1\r\n2,1,2,2.1,0.25,-1\r\n"
             "3,2,1,2.4,2,-1\r\n");
    // Both counted observations, 1E6, lie far outside the band. The NPP value at time 9 is after
    // the runs' last time 5 and is not counted, which leaves one NPP observation.
    WriteText("obs.csv", "time,name,value\r\n1,plant C,1E6\r\n"
                         "2,NPP,1E6\r\n9,NPP,0\r\n");
    // plant C takes each run's sd_BC, while NPP has no sd_ column and takes the --error value of
    // 10% of its own value.
    ASSERT_EQ(Band({"--var", "BC", "--var", "NPP", "--kind", "predictive", "--error", "NPP=10%", "--quantiles",
                    "0,1", "--observations", Path("obs.csv"), "-o", Path("p.csv")}),
              0)
        << err.str();
    EXPECT_TRUE(ErrHas("100% predictive band of 3 runs")) << err.str();
    EXPECT_TRUE(ErrHas("plant C: 0 of 1 observations inside the band (0%)")) << err.str();
    const PlainCsv band = ExpectPlainCsv(Path("p.csv"), {"time", "plant C predictive q0", "plant C predictive q1",
                                                         "NPP predictive q0", "NPP predictive q1"});
    // The lowest value at year 5 is one run's output plus its own draw.
    std::vector<double> drawn;
    const std::vector<double> sds{0.5, 0.25, 2};
    for (int id = 1; id <= 3; ++id) {
        BandBuilder::Run run{"r", {0}, {StrToFloat(Texts({id}, 5, StateColumn(1))[0]),
                                        StrToFloat(Texts({id}, 5, OutputColumns(NamedContext(), {"NPP"})[0])[0])}};
        // the error of the whole run is drawn row by row: skip rows 0 to 4
        BandBuilder::Run full{"r", {}, {}};
        for (size_t r = 0; r < 6; ++r) {
            full.times.push_back(static_cast<double>(r));
            full.values.push_back(StrToFloat(Texts({id}, r, StateColumn(1))[0]));
            full.values.push_back(StrToFloat(Texts({id}, r, OutputColumns(NamedContext(), {"NPP"})[0])[0]));
        }
        // The errors mirror the band's: the run's sd_BC given absolutely, and 0.1 marked as
        // relative for NPP's 10%. Seed 1 is the band's default, as the JSON's "seed": 1 shows, and
        // the run id is passed too.
        AddObservationError(full, {{sds[id - 1], false}, {0.1, true}},
                            OutputColumns(NamedContext(), {"BC", "NPP"}), 1, id);
        drawn.push_back(full.values[10]);
    }
    // q0 and q1 at year 5 are the smallest and largest of the three reconstructed draws, printed
    // as the band prints numbers.
    EXPECT_EQ(band.rows[5][1], FormatGeneral(*std::min_element(drawn.begin(), drawn.end())));
    EXPECT_EQ(band.rows[5][2], FormatGeneral(*std::max_element(drawn.begin(), drawn.end())));
    const std::string json = ReadWholeFile(Path("p.json"));
    for (const char* member :
         {"\"kind\": \"predictive\"", "\"label\": \"100% predictive band\"", "\"plant C\": \"the sampled column sd_BC\"",
          "\"NPP\": \"--error 10% of the value\"", "\"seed\": 1",
          "\"plant C\": {\n        \"observations\": 1,\n        \"inside\": 0,\n        \"share\": 0",
          "\"NPP\": {\n        \"observations\": 1,\n        \"inside\": 0,\n        \"share\": 0"})
        EXPECT_NE(json.find(member), std::string::npos) << member << "\n" << json;
    // --draws 2 of 3 rows: rows 0 and 1 (i * 3 / 2), runs 1 and 2; their
    // draws are those of the full band's runs 1 and 2.
    ASSERT_EQ(Band({"--var", "BC", "--kind", "predictive", "--quantiles", "0,1", "--draws", "2", "-o",
                    Path("d.csv")}),
              0)
        << err.str();
    const PlainCsv two = ExpectPlainCsv(Path("d.csv"), {"time", "plant C predictive q0", "plant C predictive q1"});
    // Runs 1 and 2 get the same draws as in the full band, so their minimum and maximum bound the
    // thinned band.
    EXPECT_EQ(two.rows[5][1], FormatGeneral(std::min(drawn[0], drawn[1])));
    EXPECT_EQ(two.rows[5][2], FormatGeneral(std::max(drawn[0], drawn[1])));
    EXPECT_NE(ReadWholeFile(Path("d.json")).find("\"runs_drawn\": [1, 2]"), std::string::npos);
    // NPP has no sd_ column: without --error it is a usage error naming it
    EXPECT_EQ(Band({"--var", "NPP", "--kind", "predictive", "-o", Path("n.csv")}), 2);
    EXPECT_TRUE(ErrHas("needs the observation error of 'NPP': the manifest has no column sd_PN; give --error 'NPP=SD' "
                       "or --error 'NPP=PCT%'"))
        << err.str();
    EXPECT_FALSE(Exists("n.csv"));
}

TEST_F(BandCliTest, UsageErrors) {
    Manifest("run,Pmax\r\n1,2.9\r\n");
    const std::string o = Path("band.csv");
    struct Case {
        std::vector<std::string> args;
        const char* needle;
    };
    // Each case must exit with 2 before any output is written, as the final check on band.csv
    // shows.
    const Case cases[] = {
        {{"--var", "plant C"}, "band needs -o"},
        {{"-o", o}, "band needs at least one --var"},
        {{"--var", "plant X", "-o", o}, "no output named 'plant X'"},
        {{"--var", "Time", "-o", o}, "the time is the band's first column"},
        {{"--var", "BC", "--var", "plant C", "-o", o}, "--var 'BC' and --var 'plant C' name the same output"},
        {{"--var", "BC", "--quantiles", "0.5,1.2", "-o", o}, "the quantile 1.2 lies outside 0 to 1"},
        {{"--var", "BC", "--quantiles", "0.5,0.5", "-o", o}, "the quantile 0.5 is given twice"},
        {{"--var", "BC", "--quantiles", "", "-o", o}, "'' is not a quantile"},
        {{"--var", "BC", "--at", "3", "-o", o}, "does not belong to band"},
        {{"--var", "BC", "--allow-missing", "-o", o}, "does not belong to band"},
        {{"--var", "BC", "--kind", "posterior", "-o", o}, "the kind of band is model or predictive, not 'posterior'"},
        {{"--var", "BC", "--error", "BC=1", "-o", o}, "--error and --seed belong to a predictive band"},
        {{"--var", "BC", "--kind", "predictive", "--error", "NPP=1", "-o", o}, "'NPP' is not one of the --var outputs"},
        {{"--var", "BC", "--kind", "predictive", "--error", "BC=0", "-o", o}, "must be a number above 0"},
        {{"--var", "BC", "--draws", "0", "-o", o}, "--draws must be at least 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Band(c.args), 2) << c.needle;
        EXPECT_TRUE(ErrHas(c.needle)) << err.str();
    }
    // band, like collect, needs {run} in the output pattern.
    EXPECT_EQ(Sweep({"band", Path("runs.csv"), Path("run.out"), "--var", "BC", "-o", o}), 2);
    EXPECT_TRUE(ErrHas("must contain {run}")) << err.str();
    // Options are checked per subcommand: --quantiles belongs to band only.
    EXPECT_EQ(Sweep({"collect", Path("runs.csv"), Path("run-{run}.out"), "--var", "BC", "--quantiles", "0.5", "-o", o}),
              2);
    EXPECT_TRUE(ErrHas("--quantiles does not belong to collect")) << err.str();
    EXPECT_FALSE(Exists("band.csv"));
}

}  // namespace
}  // namespace quillan::testing
