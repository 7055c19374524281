// quillan-fit: exit statuses, usage errors, the table and the files it writes.
#include <cmath>

#include "cli/fitter.h"
#include "call_main.h"
#include "plain_csv.h"
#include "core_test_support.h"
#include "files/tidytable.h"

namespace quillan::testing {
namespace {

// Fixture that makes synthetic observations from a known run, then calls the quillan-fit entry
// point on them and captures its standard output and error text.
class FitterTest : public CoreTest {
protected:
    void SetUp() override {
        // The base setup must run first; the model loading and path helpers used below rely on it.
        CoreTest::SetUp();
        // Plant C every 5 years of a 30-year run with Pmax 1.3 times the example's.
        LoadForest();
        // Scaling Pmax by 1.3 makes the truth differ from the example's start value 2.668, so a
        // fit must move to about 2.668 * 1.3 = 3.4684 to match the data.
        Params[GetArrayIndex(vkParam, "Pmax")].Value *= 1.3;
        StopTime = 30;
        DriverFileName = ExamplePath("forest.drr");
        OutputFileName = Path("truth.out");
        // The truth run must not fail; a failed ASSERT here ends the setup, so no test runs
        // against a missing or partial output file.
        ASSERT_NE(RunModel(1, 30, DriverFileName, OutputFileName).outcome, Outcome::Failed);
        std::string obs = "# synthetic\ntime, name, value\n";
        // Keeps only rows whose time is positive and a multiple of 5, so a 30-year run gives times
        // 5, 10, 15, 20, 25 and 30: the six observations the tests count.
        for (const OutRow& row : OutputRows(OutputFileName))
            if (row.time() > 0 && std::fmod(row.time(), 5) == 0)
                obs += FormatGeneral(row.time()) + ", plant C, " +
                       FormatGeneral(row.values[StateColumn(1)]) + "\n";
        // Each observation is written under the name "plant C", with its value taken from the
        // output column of state 1.
        obsFile = WriteText("obs.csv", obs);
    }
    // Both streams are emptied first, so after each call they hold only that call's text; tests
    // that call Main several times compare the latest call alone.
    int Main(const std::vector<std::string>& args, const volatile std::sig_atomic_t* interrupted = nullptr) {
        out.str("");
        err.str("");
        // The optional interrupt flag is handed through to FitterMain; with the default null, no
        // interrupt is signalled.
        return CallMain("quillan-fit", args, [&](int argc, const char** argv) {
            return FitterMain(argc, argv, out, err, false, interrupted);
        });
    }
    // Builds the three positional files (parameters, drivers, observations) with --stop 30, then
    // appends the test's own options after them.
    std::vector<std::string> With(std::vector<std::string> extra) {
        std::vector<std::string> a = {ExamplePath("forest.par"), ExamplePath("forest.drr"), obsFile,
                                      "--stop", "30"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    std::string obsFile;
    std::ostringstream out, err;
};

TEST_F(FitterTest, FitsAndWritesTheResults) {
    const std::string par = Path("best.par"), report = Path("report.csv");
    // Writes both the fitted parameter file and the CSV report in one run; a nonzero status shows
    // the error text in the failure message.
    ASSERT_EQ(Main(With({"--fit", "Pmax", "--write-par", par, "--report", report})), 0) << err.str();
    // the columns line up under their headings
    const std::string table = out.str();
    const std::string heading = table.substr(0, table.find('\n'));
    // The second line of the table is the first data row, cut out between the first and second
    // newline.
    const std::string row = table.substr(heading.size() + 1, table.find('\n', heading.size() + 1) - heading.size() - 1);
    ASSERT_EQ(heading.rfind("Symbol", 0), 0u) << table;
    EXPECT_EQ(row.rfind("Pmax ", 0), 0u) << table;
    // The start value must begin exactly at the column where the "Start" heading begins, so values
    // line up under their headings.
    EXPECT_EQ(row.substr(heading.find("Start"), 6), "2.668 ") << table;
    // The Best value begins at the heading's first column and has a blank just before it, so it
    // neither starts late nor runs into the column to its left.
    EXPECT_NE(row[heading.find("Best")], ' ') << table;
    EXPECT_EQ(row[heading.find("Best") - 1], ' ') << table;
    // Six follows from the setup's observations at times 5 to 30.
    EXPECT_NE(out.str().find("Observations used: 6\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Objective at start: "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Runs: "), std::string::npos) << out.str();

    // The model is cleared and defined afresh, so the values checked below come only from the
    // written parameter file.
    ClearModelState();
    DefineModel();
    ASSERT_TRUE(ReadParamFile(par, ModelDef.NumParams, Params, TotalResidual, States, ModelDef.NumStates));
    // The fitted Pmax must lie within 0.1% of 3.4684, the value the truth run used.
    EXPECT_NEAR(Params[GetArrayIndex(vkParam, "Pmax")].Value / (2.668 * 1.3), 1, 1e-3);
    EXPECT_EQ(Params[GetArrayIndex(vkParam, "KN")].Value, 1) << "only the fitted parameter changes";
    EXPECT_EQ(States[1].Value, 10000) << "the starting states, not those at the end of a run";
    // The data are exact model output, so the best objective, written as TotalResidual, is close
    // to zero.
    EXPECT_LT(TotalResidual, 1e-6) << "the best objective is the residual";

    const PlainCsv csv = ExpectPlainCsv(report, {"symbol", "start", "best", "std_error", "lower", "upper", "on_bound",
                                                 "determined", "low_bound", "high_bound", "scale"});
    ASSERT_EQ(csv.rows.size(), 1u);
    EXPECT_EQ(csv.At(0, "symbol"), "Pmax");
    EXPECT_EQ(csv.At(0, "start"), "2.668");
    EXPECT_NEAR(StrToFloat(csv.At(0, "best")) / (2.668 * 1.3), 1, 1e-3);
    EXPECT_LT(StrToFloat(csv.At(0, "lower")), StrToFloat(csv.At(0, "best")));
    EXPECT_GT(StrToFloat(csv.At(0, "upper")), StrToFloat(csv.At(0, "best")));
    EXPECT_EQ(csv.At(0, "on_bound"), "FALSE");
    EXPECT_EQ(csv.At(0, "determined"), "TRUE");
    // The bounds 0.2668 and 26.68 are one tenth and ten times the start value 2.668, since the
    // command gave no bounds.
    EXPECT_EQ(csv.At(0, "low_bound"), "0.2668");
    EXPECT_EQ(csv.At(0, "high_bound"), "26.68");
    EXPECT_EQ(csv.At(0, "scale"), "log");
    // The correlation file takes its name from the report with "_correlation" added; with one
    // fitted parameter it is a 1 by 1 matrix holding 1.
    const PlainCsv correlation = ExpectPlainCsv(Path("report_correlation.csv"), {"symbol", "Pmax"});
    ASSERT_EQ(correlation.rows.size(), 1u);
    EXPECT_EQ(correlation.rows[0], (std::vector<std::string>{"Pmax", "1"}));
    // what is not a table: in the JSON file beside it
    EXPECT_EQ(ReadJsonStrings(Path("report.json"), "made_by").size(), 1u);
    const std::string json = ReadWholeFile(Path("report.json"));
    EXPECT_NE(json.find("\"observations_used\": 6,"), std::string::npos) << json;
    // Five degrees of freedom are six observations minus one fitted parameter.
    EXPECT_NE(json.find("\"degrees_of_freedom\": 5,"), std::string::npos) << json;
    EXPECT_FALSE(std::filesystem::exists(Path("truth.out.tmp")));
    // a well-determined fit draws no warning
    EXPECT_EQ(out.str().find("Warning"), std::string::npos) << out.str();
}

// NPP of the first years hardly depends on Pmax and KC apart: the fit must
// say so, and give no interval as a number.
TEST_F(FitterTest, WarnsOfCorrelatedAndUndeterminedParameters) {
    // Six NPP observations at years 1 to 6 change little from year to year, so Pmax and KC cannot
    // be told apart.
    const std::string obs = WriteText("npp.obs", "time, name, value\n1, NPP, 668.606\n2, NPP, 668.732\n"
                                                 "3, NPP, 668.829\n4, NPP, 668.906\n5, NPP, 668.967\n"
                                                 "6, NPP, 669.015\n");
    const std::string report = Path("fit.csv");
    ASSERT_EQ(Main({ExamplePath("forest.par"), ExamplePath("forest.drr"), obs, "--stop", "8", "--fit", "Pmax",
                    "--fit", "KC", "--report", report}),
              0)
        << err.str();
    const std::string text = out.str();
    // Only the leading digits of r are matched, so small changes in the following digits do not
    // break the test.
    EXPECT_NE(text.find("Warning: Pmax and KC are correlated (r = 0.99999"), std::string::npos) << text;
    for (const char* symbol : {"Pmax", "KC"}) {
        EXPECT_NE(text.find(std::string("reaches beyond its bounds")), std::string::npos) << text;
        // Each of the two symbols must get its own "not determined" line in the text output.
        EXPECT_NE(text.find(std::string(": ") + symbol + " is not determined by the data\n"), std::string::npos)
            << text;
    }
    const PlainCsv csv = ExpectPlainCsv(report, {"symbol", "start", "best", "std_error", "lower", "upper", "on_bound",
                                                 "determined", "low_bound", "high_bound", "scale"});
    ASSERT_EQ(csv.rows.size(), 2u);
    for (size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(csv.At(r, "determined"), "FALSE");
        // An undetermined parameter leaves both interval fields empty in the CSV rather than
        // giving a number.
        EXPECT_EQ(csv.At(r, "lower"), "") << "no number for an interval the data do not determine";
        EXPECT_EQ(csv.At(r, "upper"), "");
    }
    EXPECT_NE(ReadWholeFile(Path("fit.json")).find("are correlated"), std::string::npos);
}

// Every parameter that leaves the model as it is gets named.
TEST_F(FitterTest, NamesEveryParameterThatDoesNotChangeTheModel) {
    // Five early-year NPP observations; --max-runs 20 caps the number of model runs so the search
    // stays short.
    const std::string obs = WriteText("npp.obs", "time, name, value\n1, NPP, 668.606\n2, NPP, 668.732\n"
                                                 "3, NPP, 668.829\n4, NPP, 668.906\n5, NPP, 668.967\n");
    ASSERT_EQ(Main({ExamplePath("forest.par"), ExamplePath("forest.drr"), obs, "--stop", "8", "--fit", "Pmax",
                    "--fit", "rhoM", "--fit", "rhomM", "--max-runs", "20"}),
              0)
        << err.str();
    // rhoM and rhomM are named together in a single warning, while Pmax, which does change the
    // model, is not in it.
    EXPECT_NE(out.str().find("Warning: rhoM and rhomM do not change the model at the observations: no intervals\n"),
              std::string::npos)
        << out.str();
}

// Observations that average 0 without an sd are a fault of the file.
TEST_F(FitterTest, UnweightableObservationsBlameTheFile) {
    // The values 1 and -1 average 0, and the file has no sd column from which to weight them.
    const std::string obs = WriteText("zero.obs", "time, name, value\n2, NPP, 1\n3, NPP, -1\n");
    // A fault in a data file ends with status 1, not the usage status 2.
    EXPECT_EQ(Main({ExamplePath("forest.par"), ExamplePath("forest.drr"), obs, "--stop", "8", "--fit", "Pmax"}), 1);
    EXPECT_NE(err.str().find(obs + ": line 2: the observations of 'NPP' average 0 and the file gives no sd"),
              std::string::npos)
        << err.str();
    // The error comes from the observation file, so no text about the start values appears.
    EXPECT_EQ(err.str().find("start values"), std::string::npos) << err.str();
}

// The table, the report and the parameter file are the same, digit for
// digit, whatever the number of threads, and the least-squares search is
// the default.
TEST_F(FitterTest, SameResultsForEveryNumberOfThreads) {
    std::string first, firstReport, firstPar;
    // The same two-parameter fit runs with 1, 2 and 4 threads; the first run's table, report and
    // parameter file are the reference.
    for (const char* threads : {"1", "2", "4"}) {
        SCOPED_TRACE(threads);
        const std::string report = Path(std::string("report") + threads + ".csv");
        const std::string par = Path(std::string("best") + threads + ".par");
        ASSERT_EQ(Main(With({"--fit", "Pmax", "--fit", "KN", "--threads", threads, "--report", report,
                             "--write-par", par})),
                  0)
            << err.str();
        // Only the first pass is empty here; it saves the reference and skips the comparison.
        if (first.empty()) {
            first = out.str();
            firstReport = ReadWholeFile(report);
            firstPar = ReadWholeFile(par);
            ASSERT_NE(first.find("Runs: "), std::string::npos);
            continue;
        }
        EXPECT_EQ(out.str(), first);
        EXPECT_EQ(ReadWholeFile(report), firstReport);
        EXPECT_EQ(ReadWholeFile(par), firstPar);
    }
    // Naming lsq must give the same table as giving no method at all.
    ASSERT_EQ(Main(With({"--fit", "Pmax", "--fit", "KN", "--method", "lsq"})), 0) << err.str();
    EXPECT_EQ(out.str(), first) << "lsq is the default";
    // A different search method must give a different table, which shows the --method option takes
    // effect.
    ASSERT_EQ(Main(With({"--fit", "Pmax", "--fit", "KN", "--method", "bobyqa"})), 0) << err.str();
    EXPECT_NE(out.str(), first);
}

// Every malformed command line must exit with status 2, print the error and the usage text to the
// error stream, and write nothing to standard output.
TEST_F(FitterTest, BadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        const char* needle;
    };
    const Case cases[] = {
        {With({}), "no --fit"},
        {{"a.par", "b.drr", "--fit", "Pmax"}, "expected PARAMFILE DRIVERFILE OBSFILE"},
        {With({"--fit", "Pmaxx"}), "--fit: Pmaxx is not a parameter; did you mean Pmax?"},
        {With({"--fit", "Pmax=3:4"}), "do not hold its start value 2.668"},
        {With({"--fit", "Pmax=4:3"}), "the lower bound must be below the upper bound"},
        {With({"--fit", "Pmax=1"}), "--fit takes SYMBOL or SYMBOL=LOW:HIGH"},
        {With({"--fit", "Pmax=a:4"}), "'a' is not a valid floating point value"},
        {With({"--fit", "=1:2"}), "--fit takes SYMBOL"},
        {With({"--fit", "flag2"}), "its start value is 0; give bounds as flag2=LOW:HIGH"},
        {With({"--fit", "Pmax", "--fit", "Pmax"}), "Pmax is to be fitted twice"},
        {With({"--fit", "Pmax=1:5", "--set", "Pmax=50"}), "do not hold its start value 50"},
        {With({"--fit", "Pmax", "--set", "kn=1"}), "--set: kn is not a parameter; did you mean KN?\n"},
        {With({"--fit", "Pmax", "--method", "simplex"}), "'simplex' is not lsq, bobyqa, sbplx, neldermead or global"},
        {With({"--fit", "Pmax", "--threads", "0"}), "--threads must be at least 1"},
        {With({"--fit", "Pmax", "--threads", "two"}), "'two' is not a valid integer value"},
        {With({"--fit", "Pmax", "--max-runs", "0"}), "--max-runs must be at least 1"},
        {With({"--fit", "Pmax", "--max-runs", "x"}), "'x' is not a valid integer value"},
        {With({"--fit", "Pmax", "--append"}), "--append: quillan-fit writes no output file"},
        {With({"--fit", "Pmax", "--output-step", "1"}), "--output-step: quillan-fit writes no output file"},
        {With({"--fit", "Pmax", "--bogus"}), "unknown option --bogus"},
        {With({"--fit", "Pmax", "--stop", "0"}), "the stop time must be greater than the start time"},
        {With({"--fit"}), "--fit needs a value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Main(c.args), 2) << c.needle;
        EXPECT_NE(err.str().find(c.needle), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("Usage: quillan-fit"), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "") << c.needle;
    }
}

// Each of these failures comes from a file or from a run at the start, so the status is 1 rather
// than 2.
TEST_F(FitterTest, FileAndStartFailures) {
    const std::string badObs = WriteText("bad.csv", "time, name, value\n5, plant C, 1\n10, plant Q, 2\n");
    struct Case {
        std::vector<std::string> args;
        const char* needle;
    };
    const Case cases[] = {
        {{Path("none.par"), ExamplePath("forest.drr"), obsFile, "--fit", "Pmax"}, "none.par: File not found"},
        {{ExamplePath("forest.par"), ExamplePath("forest.drr"), badObs, "--fit", "Pmax"},
         "bad.csv: Line 3: 'plant Q' is not a driver, state or process"},
        {{ExamplePath("forest.par"), ExamplePath("forest.drr"), Path("none.csv"), "--fit", "Pmax"},
         "none.csv: File not found"},
        {With({"--fit", "Pmax=1:5000", "--set", "Pmax=2000"}),
         "the run at the start values failed: Invalid floating point operation"},
        {With({"--fit", "Pmax", "--start", "100", "--stop", "120"}),
         "quillan-fit: No observation lies within the run, which starts at 100 and stops at 120 (the 6 "
         "observations lie outside): give --start and --stop times that reach the observations"},
        {With({"--fit", "Pmax", "--write-par", Path("no/such/dir/x.par")}), "x.par: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Main(c.args), 1) << c.needle;
        EXPECT_NE(err.str().find(c.needle), std::string::npos) << err.str();
    }
}

// Several observation files make one set; observations beyond the run's
// stop are left out with a warning that counts them and gives the run's
// times.
TEST_F(FitterTest, SeveralObservationFilesAndObservationsOutsideTheRun) {
    // A single NPP observation at time 10 whose sd is NA, added to the six from the setup.
    const std::string npp = WriteText("npp.csv", "time,name,value,sd\n10,\"NPP\",1500,NA\n");
    ASSERT_EQ(Main({ExamplePath("forest.par"), ExamplePath("forest.drr"), obsFile, npp, "--stop", "17", "--fit",
                    "Pmax"}),
              0)
        << err.str();
    const std::string said = out.str() + err.str();
    // Seven observations in all; with the run stopping at 17, those at 20, 25 and 30 are the three
    // left out.
    EXPECT_NE(said.find("Warning: 3 of 7 observations lie outside the run's times (1 to 17) and are left out"),
              std::string::npos)
        << said;
}

TEST_F(FitterTest, InterruptKeepsTheBestPoint) {
    // The flag is already set before the call, so the search is interrupted before the first run
    // ends.
    volatile std::sig_atomic_t interrupted = 1;  // Ctrl+C before the search: the start is the best
    EXPECT_EQ(Main(With({"--fit", "Pmax", "--write-par", Path("best.par")}), &interrupted), 1);
    EXPECT_NE(err.str().find("interrupted before the first run ended"), std::string::npos) << err.str();
    // No run finished, so no parameter file is written.
    EXPECT_FALSE(std::filesystem::exists(Path("best.par")));
}

TEST_F(FitterTest, Help) {
    // Help is printed to standard output and exits with status 0, unlike a usage error.
    EXPECT_EQ(Main({"--help"}), 0);
    EXPECT_NE(out.str().find("--fit SYMBOL[=LOW:HIGH]"), std::string::npos);
    EXPECT_NE(out.str().find("--repeat-drivers N"), std::string::npos);
    for (const char* needle : {"--checkpoint FILE", "--checkpoint-every SECONDS", "--resume CHECKPOINT",
                               "--force", "SIGTERM", "or the checkpoint to resume is damaged"})
        EXPECT_NE(out.str().find(needle), std::string::npos) << needle;
}

}  // namespace
}  // namespace quillan::testing
