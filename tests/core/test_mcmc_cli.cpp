// quillan-mcmc: the samples file, read as a manifest by quillan-run; the
// same samples for a seed on any number of threads; Ctrl+C writes what was
// sampled; usage errors.
#include <cmath>
#include <sstream>
#include <streambuf>

#include "call_main.h"
#include "cli/mcmc.h"
#include "cli/runner.h"
#include "cli/sweep.h"
#include "core_test_support.h"
#include "ctrl_c_stream.h"

namespace quillan::testing {
namespace {

// The fields of a plain comma-separated line.
std::vector<std::string> Fields(const std::string& line) {
    // Fields start as one empty string, so an empty line gives one empty field and "1,,3" gives
    // three. There is no quoting, so a comma inside a value splits it; the samples and summary
    // files checked here are expected to have no such commas.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',') fields.emplace_back();
        else fields.back().push_back(c);
    }
    return fields;
}

// SetUp makes synthetic observations from a run with a known Pmax. Main runs McmcMain in this
// process with captured streams. With builds the base command line: fit Pmax only, 3 chains, 40
// kept samples, burn-in 20.
class McmcCliTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Plant C every 5 years of a 30-year run with Pmax 1.3 times the
        // example's, each with an sd of 2% of its value.
        LoadForest();
        // The truth is Pmax scaled by 1.3, so the posterior median checked below is compared with
        // 2.668 × 1.3 rather than with the unscaled value.
        Params[GetArrayIndex(vkParam, "Pmax")].Value *= 1.3;
        StopTime = 30;
        DriverFileName = ExamplePath("forest.drr");
        OutputFileName = Path("truth.out");
        ASSERT_NE(RunModel(1, 30, DriverFileName, OutputFileName).outcome, Outcome::Failed);
        std::string obs = "time, name, value, sd\n";
        // Only rows at positive multiples of 5 years become observations. Each gets an sd of 2% of
        // its value, so the likelihood is equally tight relative to every point.
        for (const OutRow& row : OutputRows(OutputFileName))
            if (row.time() > 0 && std::fmod(row.time(), 5) == 0)
                obs += FormatGeneral(row.time()) + ", plant C, " + FormatGeneral(row.values[StateColumn(1)]) + ", " +
                       FormatGeneral(0.02 * row.values[StateColumn(1)]) + "\n";
        obsFile = WriteText("obs.csv", obs);
    }
    // Both streams are cleared first, so each check reads only the text of this call. With a
    // progress stream, progress goes there instead of err and McmcMain is told to show it. The
    // interrupted flag is the one CtrlCWhenSeen sets.
    int Main(const std::vector<std::string>& args, const volatile std::sig_atomic_t* interrupted = nullptr,
             std::ostream* progress = nullptr) {
        out.str("");
        err.str("");
        return CallMain("quillan-mcmc", args, [&](int argc, const char** argv) {
            return McmcMain(argc, argv, out, progress != nullptr ? *progress : err, progress != nullptr, interrupted);
        });
    }
    // Extra options go after the base ones, so a test adds -o, --seed or a bad option without
    // repeating the base.
    std::vector<std::string> With(std::vector<std::string> extra) {
        std::vector<std::string> a = {ExamplePath("forest.par"), ExamplePath("forest.drr"), obsFile, "--stop", "30",
                                      "--fit", "Pmax", "--chains", "3", "--samples", "40", "--burn-in", "20"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    std::string obsFile;
    std::ostringstream out, err;
};

TEST_F(McmcCliTest, SamplesFileIsAManifestOfRuns) {
    const std::string chains = Path("chains.csv"), summary = Path("summary.csv");
    ASSERT_EQ(Main(With({"-o", chains, "--report", summary, "--seed", "4"})), 0) << err.str();
    {
        // The table's columns line up: every field of the Pmax row starts
        // where its heading does.
        std::istringstream printed(out.str());
        std::string heading, row;
        std::getline(printed, heading);
        std::getline(printed, row);
        EXPECT_EQ(heading.rfind("Symbol  Mean", 0), 0u) << out.str();
        for (const char* title : {"Mean", "SD", "2.5%", "50%", "97.5%", "R-hat", "Bulk ESS", "Tail ESS", "MCSE mean",
                                  "MCSE 2.5%", "MCSE 97.5%"}) {
            // Each title's first column in the heading must be blank before and non-blank at the
            // same column of the Pmax row. For example, with "Mean" at column 8, the row needs a
            // space at 7 and a digit or sign at 8.
            const size_t at = heading.find(title);
            ASSERT_NE(at, std::string::npos) << title;
            EXPECT_EQ(row[at - 1], ' ') << title << "\n" << out.str();
            EXPECT_NE(row[at], ' ') << title << "\n" << out.str();
        }
    }
    EXPECT_NE(out.str().find("Acceptance rate: "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Samples: 3 chains x 40 kept (burn-in 20, thin 1, seed 4)"), std::string::npos);

    const auto lines = FileLines(chains);
    // 121 lines are one heading plus 3 chains × 40 kept samples.
    ASSERT_EQ(lines.size(), 121u);
    EXPECT_EQ(lines[0], "run,chain,iteration,Pmax,log_posterior");
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto fields = Fields(lines[i]);
        ASSERT_EQ(fields.size(), 5u) << lines[i];
        EXPECT_EQ(fields[0], std::to_string(i));
        // Iteration by iteration, and chain by chain within one.
        EXPECT_EQ(fields[1], std::to_string((i - 1) % 3 + 1));
        EXPECT_EQ(fields[2], std::to_string(20 + (i - 1) / 3 + 1));
        const double pmax = StrToFloat(fields[3]);
        // Every Pmax sample must lie strictly between a tenth and ten times 2.668.
        EXPECT_GT(pmax, 0.2668);
        EXPECT_LT(pmax, 26.68);
    }
    const auto table = FileLines(summary);
    ASSERT_GE(table.size(), 2u);
    EXPECT_EQ(table[0],
              "symbol,mean,sd,q2.5,q50,q97.5,rhat,ess,ess_tail,mcse_mean,mcse_q2.5,mcse_q97.5,low_bound,high_bound,"
              "scale");
    const auto pmaxRow = Fields(table[1]);
    // 15 fields, one for each heading column, so a missing or extra field shows up here.
    ASSERT_EQ(pmaxRow.size(), 15u);
    EXPECT_EQ(pmaxRow[0], "Pmax");
    // The median (q50, field 4) must be within 3% of the true Pmax.
    EXPECT_NEAR(StrToFloat(pmaxRow[4]) / (2.668 * 1.3), 1, 0.03) << "the posterior median near the truth";

    // Sample 50 as an ordinary run of the ensemble: its Pmax in the
    // parameter file written.
    const std::string par = Path("run-{run}.par");
    std::ostringstream runErr;
    // quillan-run reads the samples file as a manifest. --run 50 picks the data line whose run
    // field is 50, which is lines[50] since run numbers equal line indices. {run} in the output
    // and parameter paths becomes 50.
    ASSERT_EQ(CallMain("quillan-run",
                       {ExamplePath("forest.par"), ExamplePath("forest.drr"), Path("run-{run}.out"), "--stop", "30",
                        "--manifest", chains, "--run", "50", "--write-par", par},
                       [&](int argc, const char** argv) { return RunnerMain(argc, argv, runErr, false); }),
              0)
        << runErr.str();
    EXPECT_TRUE(std::filesystem::exists(Path("run-50.out")));
    // The model is cleared and redefined before the parameter file is read, so Pmax can only come
    // from run-50.par and not from values left by the runs before.
    ClearModelState();
    DefineModel();
    ASSERT_TRUE(ReadParamFile(Path("run-50.par"), ModelDef.NumParams, Params, TotalResidual, States,
                              ModelDef.NumStates));
    // Exact equality: the Pmax written to the parameter file must be the very number in the
    // samples file, not a value close to it.
    EXPECT_EQ(Params[GetArrayIndex(vkParam, "Pmax")].Value, StrToFloat(Fields(lines[50])[3]));
}

TEST_F(McmcCliTest, UnconvergedChainsAreSaidAndStrictFails) {
    // 3 chains of 40 samples cannot reach a bulk or tail ESS of 300.
    const std::string chains = Path("chains.csv"), summary = Path("summary.csv");
    // Without --strict the sampling still exits 0 and only reports that it has not converged.
    ASSERT_EQ(Main(With({"-o", chains, "--report", summary})), 0) << err.str();
    EXPECT_NE(out.str().find("Converged: no"), std::string::npos) << out.str();
    // The ESS limit of 300 is 100 per chain times 3 chains. 40 samples per chain cannot reach it.
    EXPECT_NE(out.str().find("is below 300 (100 per chain)"), std::string::npos) << out.str();
    for (const std::string& json : {ReadWholeFile(Path("summary.json")), ReadWholeFile(Path("chains.json"))}) {
        EXPECT_NE(json.find("\"converged\": false"), std::string::npos) << json;
        EXPECT_NE(json.find("Pmax: bulk ESS"), std::string::npos) << json;
    }
    EXPECT_NE(ReadWholeFile(Path("summary.json")).find("\"ess_limit\": 300"), std::string::npos);
    // --strict turns the same result into the kMcmcNotConverged exit code. The samples file is
    // still written in full, as checked below.
    ASSERT_EQ(Main(With({"-o", chains, "--report", summary, "--strict"})), kMcmcNotConverged) << err.str();
    EXPECT_NE(err.str().find("have not converged"), std::string::npos) << err.str();
    EXPECT_EQ(FileLines(chains).size(), 1u + 3 * 40) << "the samples are written all the same";

    // A band of these draws says that they have not converged.
    std::ostringstream runErr, bandErr;
    // One run of the manifest gives band an output to read. Its outcome is not what is tested
    // here.
    ASSERT_EQ(CallMain("quillan-run",
                       {ExamplePath("forest.par"), ExamplePath("forest.drr"), Path("run-{run}.out"), "--stop", "30",
                        "--manifest", chains, "--run", "1"},
                       [&](int argc, const char** argv) { return RunnerMain(argc, argv, runErr, false); }),
              0)
        << runErr.str();
    // The sweep's exit code is ignored. Only its warnings are checked, to show that band reads the
    // convergence verdict recorded with the chains.
    CallMain("quillan-sweep", {"band", chains, Path("run-{run}.out"), "--var", "plant C", "-o", Path("band.csv")},
             [&](int argc, const char** argv) { return SweepMain(argc, argv, out, bandErr); });
    EXPECT_NE(bandErr.str().find("have not converged"), std::string::npos) << bandErr.str();
    EXPECT_NE(bandErr.str().find("Pmax: bulk ESS"), std::string::npos) << bandErr.str();
}

// Seed 9 on one thread and on two must give identical bytes. Seed 10 must differ, so the equality
// is not because the seed is ignored.
TEST_F(McmcCliTest, SameSeedSameSamplesOnAnyThreads) {
    ASSERT_EQ(Main(With({"-o", Path("a.csv"), "--seed", "9"})), 0) << err.str();
    ASSERT_EQ(Main(With({"-o", Path("b.csv"), "--seed", "9", "--threads", "2"})), 0) << err.str();
    ASSERT_EQ(Main(With({"-o", Path("c.csv"), "--seed", "10"})), 0) << err.str();
    EXPECT_EQ(ReadWholeFile(Path("a.csv")), ReadWholeFile(Path("b.csv")));
    EXPECT_NE(ReadWholeFile(Path("a.csv")), ReadWholeFile(Path("c.csv")));
}

// CtrlCWhenSeen sets interrupted once the progress text contains "samples 10,". The sampler stops
// there with exit 1 after writing the ten samples per chain it kept: 30 rows plus the heading.
TEST_F(McmcCliTest, CtrlCWritesTheSamplesSoFar) {
    volatile std::sig_atomic_t interrupted = 0;
    CtrlCWhenSeen screen("samples 10,", interrupted);
    std::ostream progress(&screen);
    const std::string chains = Path("chains.csv"), summary = Path("summary.csv");
    EXPECT_EQ(Main(With({"-o", chains, "--report", summary}), &interrupted, &progress), 1);
    EXPECT_NE(screen.text.find("interrupted after 10 samples per chain"), std::string::npos) << screen.text;
    EXPECT_EQ(FileLines(chains).size(), 1u + 3 * 10);
    const std::string json = ReadWholeFile(Path("summary.json"));
    EXPECT_NE(json.find("\"interrupted\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"kept_samples_per_chain\": 10"), std::string::npos) << json;
    EXPECT_NE(out.str().find("Samples: 3 chains x 10 kept"), std::string::npos) << out.str();
}

// Each bad command line must give exit 2, a message containing its needle, and the usage hint.
TEST_F(McmcCliTest, BadCommandLines) {
    const struct {
        std::vector<std::string> args;
        const char* needle;
    } cases[] = {
        {{"--seed", "1"}, "no -o: name the file for the samples"},
        {{"-o", "x.csv", "--prior", "KN=normal:1:0.1"}, "--prior KN: KN is not a --fit parameter"},
        {{"-o", "x.csv", "--prior", "Pmax=normal:1:0"}, "--prior takes SYMBOL=normal:MEAN:SD"},
        {{"-o", "x.csv", "--prior", "Pmax=beta:1:2"}, "--prior takes SYMBOL=normal:MEAN:SD"},
        {{"-o", "x.csv", "--chains", "0"}, "--chains must be at least 1"},
        {{"-o", "x.csv", "--thin", "0"}, "--thin must be at least 1"},
        {{"-o", "x.csv", "--seed", "-1"}, "--seed: '-1' is not a whole number from 0"},
        {{"-o", "x.csv", "--seed", "1.5"}, "--seed: '1.5' is not a whole number from 0"},
        {{"-o", "x.csv", "--output-step", "2"}, "--output-step: quillan-mcmc writes no output file"},
        {{"-o", "x.csv", "--fit", "Nope"}, "--fit: "},
        {{"-o", "x.csv", "--fit", "KN=0:2", "--prior", "KN=lognormal:0:1"}, "A log-normal prior needs positive bounds"},
        // a prior names its parameter by symbol or name; an unknown one gets a suggestion
        {{"-o", "x.csv", "--fit", "KN=0:2", "--prior", "Plant N half sat=lognormal:0:1"},
         "A log-normal prior needs positive bounds"},
        {{"-o", "x.csv", "--prior", "Pmaxx=normal:1:0.1"}, "--prior: Pmaxx is not a parameter; did you mean Pmax?"},
        {{"-o", "x.csv", "--prior", "Plant N half sat=normal:1:0.1"},
         "--prior Plant N half sat: Plant N half sat is not a --fit parameter"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Main(With(c.args)), 2) << c.needle;
        EXPECT_NE(err.str().find(c.needle), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("Try 'quillan-mcmc --help'."), std::string::npos);
    }
    // This is the relative x.csv the cases name, not a path under the test's folder. No case may
    // create it.
    EXPECT_FALSE(std::filesystem::exists("x.csv"));
}

TEST_F(McmcCliTest, FailingStartAndUnreadableFiles) {
    // With Pmax set to 2000 and rmC fitted, the run at the start values fails with a floating
    // point error. That gives exit 1 before any sample is written, so the samples file must not
    // exist.
    EXPECT_EQ(Main(With({"-o", Path("x.csv"), "--set", "Pmax=2000", "--fit", "rmC"})), 1);
    EXPECT_NE(err.str().find("the run at the start values failed: Invalid floating point operation"),
              std::string::npos)
        << err.str();
    EXPECT_FALSE(std::filesystem::exists(Path("x.csv")));
    // An output path whose folder does not exist fails with exit 1, and the message names that
    // path.
    EXPECT_EQ(Main(With({"-o", Path("nofolder/x.csv")})), 1);
    EXPECT_NE(err.str().find("nofolder/x.csv"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace quillan::testing
