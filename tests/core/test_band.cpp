// Predictive bands: the quantiles (linear interpolation between order
// statistics), the list of quantiles, runs with other output times, and the
// band file written and read back; observation error, the predictive
// band's coverage and the draws spread over a samples file.
#include <cmath>
#include <limits>

#include "core_test_support.h"
#include "ensemble/band.h"
#include "ensemble/collect.h"
#include "stats/quantile.h"
#include "ensemble/table.h"
#include "stats/random.h"

namespace quillan::testing {
namespace {

// The message of the E that `f` raises; "(nothing raised)" when it returns.
template <class E = Exception, class F>
std::string Raised(const F& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// Whether `text` contains `part`, shown with the text when not.
::testing::AssertionResult Has(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << text << "' lacks '" << part << "'";
}

// Worked by hand: n values sorted, h = (n - 1) q counted from 0, the value
// at floor(h) plus the fraction of h times the step to the next one.
TEST(BandQuantile, InterpolatesBetweenOrderStatistics) {
    const std::vector<double> upTo40 = [] {
        std::vector<double> v;
        for (int i = 40; i >= 0; --i) v.push_back(i);
        return v;
    }();
    const double big = std::numeric_limits<double>::max();
    struct Case {
        const char* what;
        std::vector<double> values;
        double q, expected;
    };
    const Case cases[] = {
        {"smallest", {50, 10, 40, 20, 30}, 0, 10},
        {"h = 0.5: half way from 10 to 20", {50, 10, 40, 20, 30}, 0.125, 15},
        {"median of an odd count", {50, 10, 40, 20, 30}, 0.5, 30},
        {"h = 3.5: half way from 40 to 50", {50, 10, 40, 20, 30}, 0.875, 45},
        {"largest", {50, 10, 40, 20, 30}, 1, 50},
        {"median of an even count", {4, 1, 3, 2}, 0.5, 2.5},
        {"h = 2.25", {4, 1, 3, 2}, 0.75, 3.25},
        {"one value", {7}, 0.975, 7},
        {"ties", {3, 9, 3, 3}, 0.5, 3},
        {"41 values: q 0.025 is the second", upTo40, 0.025, 1},
        {"41 values: q 0.975 is the 40th", upTo40, 0.975, 39},
        {"between the largest doubles of either sign", {big, -big}, 0.5, 0},
        {"a quarter of the way from -2^1023 to 2^1023", {std::ldexp(1, 1023), -std::ldexp(1, 1023)}, 0.25,
         -std::ldexp(1, 1022)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Quantile(c.values, c.q), c.expected);
        std::vector<double> sorted = c.values;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(SortedQuantile(sorted, c.q), c.expected);
    }
    EXPECT_TRUE(std::isnan(Quantile({}, 0.5)));
}

TEST(BandQuantile, ListsAreSortedAndChecked) {
    EXPECT_EQ(ParseQuantiles("0.975,0.025,0.5"), (std::vector<double>{0.025, 0.5, 0.975}));
    EXPECT_EQ(ParseQuantiles(" 1 , 0 "), (std::vector<double>{0, 1}));
    // -0 is 0: its column is "q0", not "q-0".
    EXPECT_EQ(BandColumnName("NPP", ParseQuantiles("-0")[0], BandKind::Model), "NPP model q0");
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "'' is not a quantile"},
        {"0.5,", "'' is not a quantile"},
        {"0.1,,0.9", "'' is not a quantile"},
        {"median", "'median' is not a quantile"},
        {"1.5", "the quantile 1.5 lies outside 0 to 1"},
        {"0.5,-0.1", "the quantile -0.1 lies outside 0 to 1"},
        {"0.9,0.5,0.50", "the quantile 0.5 is given twice"},
    };
    for (const Case& c : cases) EXPECT_TRUE(Has(Raised([&] { ParseQuantiles(c.text); }), c.message)) << c.text;
}

class BandTest : public CoreTest {
protected:
    // plant C and NPP, by symbol and by name.
    std::vector<int> Columns() const { return OutputColumns(NamedContext(), {"BC", "NPP"}); }
    static BandBuilder::Run RunOf(const std::string& source, std::vector<double> times, std::vector<double> values) {
        return {source, std::move(times), std::move(values)};
    }
};

TEST_F(BandTest, QuantilesOfEveryOutputAtEveryTime) {
    BandBuilder builder(NamedContext(), Columns(), {0, 0.25, 0.5, 1});
    // rows of (plant C, NPP)
    builder.AddRun(RunOf("a", {0, 1}, {1, 10, 4, 40}));
    builder.AddRun(RunOf("b", {0, 1}, {3, 30, 6, 20}));
    builder.AddRun(RunOf("c", {0, 1}, {2, 20, 5, 60}));
    EXPECT_EQ(builder.Runs(), 3);
    const PredictiveBand band = builder.Result();
    EXPECT_EQ(band.vars, (std::vector<std::string>{"plant C", "NPP"}));
    EXPECT_EQ(band.times, (std::vector<double>{0, 1}));
    // time 0, plant C over the runs: 1 2 3; NPP: 10 20 30
    // time 1, plant C: 4 5 6; NPP: 20 40 60
    const std::vector<double> expected{1, 1.5, 2, 3, 10, 15, 20, 30, 4, 4.5, 5, 6, 20, 30, 40, 60};
    EXPECT_EQ(band.values, expected);
    EXPECT_EQ(band.Value(1, 1, 3), 60);
    EXPECT_EQ(band.VarIndex("NPP"), 1);
    EXPECT_EQ(band.VarIndex("BC"), -1);
    EXPECT_EQ(band.QuantileIndex(0.25), 1);
    EXPECT_EQ(band.QuantileIndex(0.975), -1);
}

TEST_F(BandTest, RunsWithOtherOutputTimesAreRefusedNamingTheFile) {
    struct Case {
        std::vector<double> times;
        const char* message;
    };
    const Case cases[] = {
        {{0, 1.5, 2}, "b.out: data row 2 is labelled 1.5 where a.out has 1 (every run of a band must have"},
        {{0, 1}, "b.out has 2 data rows, a.out 3"},
        {{0, 1, 2, 3}, "b.out has 4 data rows, a.out 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        BandBuilder builder(NamedContext(), Columns(), {0.5});
        builder.AddRun(RunOf("a.out", {0, 1, 2}, {1, 1, 2, 2, 3, 3}));
        EXPECT_TRUE(Has(Raised<EBandTimes>([&] {
                            builder.AddRun(RunOf("b.out", c.times, std::vector<double>(c.times.size() * 2, 9)));
                        }),
                        c.message));
        // The refused run is not in the band.
        EXPECT_EQ(builder.Runs(), 1);
        EXPECT_EQ(builder.Result().values, (std::vector<double>{1, 1, 2, 2, 3, 3}));
    }
    BandBuilder none(NamedContext(), Columns(), {0.5});
    EXPECT_THROW(none.Result(), Exception);
}

TEST_F(BandTest, RunsAreReadAsCollectReadsThem) {
    BandBuilder builder(NamedContext(), Columns(), {0.5});
    EXPECT_TRUE(Has(Raised([&] { builder.ReadRun(Path("none.out")); }), "missing: " + Path("none.out")));
    WriteText("failed.out.failed", "partial\r\n");
    WriteFailureReason(Path("failed.out"), "Floating point overflow (at time 5)");
    EXPECT_TRUE(Has(Raised([&] { builder.ReadRun(Path("failed.out")); }),
                    "failed: Floating point overflow (at time 5); the rows written before the failure are in"));
    // A real run: its times and the two outputs of each row.
    LoadForest();
    ASSERT_NE(RunModel(1, 4, ExamplePath("forest.drr"), Path("run.out")).outcome, Outcome::Failed);
    const BandBuilder::Run run = builder.ReadRun(Path("run.out"));
    const std::vector<OutRow> rows = OutputRows(Path("run.out"));
    ASSERT_EQ(run.times, RowTimes(rows));
    ASSERT_EQ(run.values.size(), rows.size() * 2);
    EXPECT_EQ(run.values[2], rows[1].values[StateColumn(1)]);
    EXPECT_EQ(run.values[3], rows[1].values[Columns()[1]]);
}

TEST_F(BandTest, BandFileReadsBackAsWritten) {
    PredictiveBand band;
    band.vars = {"plant C", "NPP"};
    band.quantiles = {0.025, 0.5, 0.975};
    band.times = {0, 0.5};
    band.values = {1, 2, 3, 10, 20, 30, 1.25, 2.5, 3.75, -1E-5, 0, 1.5E20};
    const auto lines = BandTable(band);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (std::vector<std::string>{"time", "plant C model q0.025", "plant C model q0.5",
                                                  "plant C model q0.975", "NPP model q0.025", "NPP model q0.5",
                                                  "NPP model q0.975"}));
    EXPECT_EQ(lines[2], (std::vector<std::string>{"0.5", "1.25", "2.5", "3.75", "-1E-5", "0", "1.5E20"}));
    WriteCsvTable(Path("band.csv"), lines);
    const PredictiveBand back = ReadBandFile(NamedContext(), Path("band.csv"));
    EXPECT_EQ(back.vars, band.vars);
    EXPECT_EQ(back.quantiles, band.quantiles);
    EXPECT_EQ(back.times, band.times);
    EXPECT_EQ(back.values, band.values);
    EXPECT_EQ(back.kind, BandKind::Model);
    // A predictive band says so in its columns and reads back as one.
    band.kind = BandKind::Predictive;
    EXPECT_EQ(BandTable(band)[0][1], "plant C predictive q0.025");
    WriteCsvTable(Path("predictive.csv"), BandTable(band));
    EXPECT_EQ(ReadBandFile(NamedContext(), Path("predictive.csv")).kind, BandKind::Predictive);
    EXPECT_EQ(BandLabel(BandKind::Predictive, band.quantiles), "95% predictive band");
    EXPECT_EQ(BandLabel(BandKind::Model, {0.05, 0.5, 0.95}), "90% model band");
    WriteText("mixed.csv", "time,BC model q0.5,NPP predictive q0.5\r\n3,5,4\r\n");
    EXPECT_TRUE(Has(Raised([&] { ReadBandFile(NamedContext(), Path("mixed.csv")); }),
                    "mix a model band and a predictive band"));
    // Outputs by symbol, columns in any order.
    WriteText("sym.csv", "time,BC q0.9,BC q0.1\r\n3,5,4\r\n");
    const PredictiveBand sym = ReadBandFile(NamedContext(), Path("sym.csv"));
    EXPECT_EQ(sym.vars, std::vector<std::string>{"plant C"});
    EXPECT_EQ(sym.quantiles, (std::vector<double>{0.1, 0.9}));
    EXPECT_EQ(sym.values, (std::vector<double>{4, 5}));
}

TEST_F(BandTest, DamagedBandFilesAreRefusedNamingTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"Time,NPP q0.5\n0,1\n", "line 1: the header must begin with \"time\""},
        {"time,NPP\n0,1\n", "line 1: column 'NPP' is not named NAME qP"},
        {"time,NPP q1.5\n0,1\n", "line 1: column 'NPP q1.5' is not named NAME qP"},
        {"time,NPX q0.5\n0,1\n", "line 1: no output named 'NPX'"},
        {"time\n0\n", "line 1: no band column"},
        {"time,NPP q0.5,BC q0.5,NPP q0.5\n0,1,2,3\n", "line 1: a column is given twice"},
        {"time,NPP q0.5,BC q0.1\n0,1,2\n", "line 1: every output must have the same quantiles"},
        {"time,NPP q0.5\n0,1\n1,2,3\n", "line 3: expected 2 fields, found 3"},
        {"time,NPP q0.5\n0,x\n", "line 2: 'x' is not a number"},
        {"time,NPP q0.5\n", "no data rows"},
        {"", "no header line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteText("bad.csv", c.text);
        const std::string message = Raised<ETableError>([&] { ReadBandFile(NamedContext(), Path("bad.csv")); });
        EXPECT_TRUE(Has(message, Path("bad.csv")));
        EXPECT_TRUE(Has(message, c.message));
    }
    EXPECT_THROW(ReadBandFile(NamedContext(), Path("none.csv")), EInOutError);
}


TEST(ObservationErrors, ParsedAsSdOrPercentage) {
    const auto sd = ParseObservationError("plant C=0.5");
    EXPECT_EQ(sd.first, "plant C");
    EXPECT_EQ(sd.second.sd, 0.5);
    EXPECT_FALSE(sd.second.relative);
    const auto pct = ParseObservationError("NPP=2%");
    EXPECT_EQ(pct.first, "NPP");
    EXPECT_DOUBLE_EQ(pct.second.sd, 0.02);
    EXPECT_TRUE(pct.second.relative);
    for (const char* bad : {"NPP", "NPP=", "=2", "NPP=0", "NPP=-1%", "NPP=x", "NPP=%"})
        EXPECT_NE(Raised([&] { ParseObservationError(bad); }), "(nothing raised)") << bad;
    EXPECT_TRUE(Has(Raised([&] { ParseObservationError("NPP=0"); }), "must be a number above 0"));
    EXPECT_TRUE(Has(Raised([&] { ParseObservationError("NPP"); }), "is not NAME=SD or NAME=PCT%"));
}

// Draws spread evenly: every row once when there are fewer rows than draws,
// otherwise i * n / draws; four chains of 5 rows give each chain its share.
TEST(SpreadDraws, EvenlyOverTheRows) {
    EXPECT_EQ(SpreadDraws(3, 10), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(SpreadDraws(20, 4), (std::vector<size_t>{0, 5, 10, 15}));
    EXPECT_EQ(SpreadDraws(10, 3), (std::vector<size_t>{0, 3, 6}));
    EXPECT_EQ(SpreadDraws(20, 8), (std::vector<size_t>{0, 2, 5, 7, 10, 12, 15, 17}));
}

// The error added to a run is a function of the seed and the run's id alone,
// absolute or relative to the value.
TEST(ObservationErrors, DrawsBelongToTheRun) {
    const BandBuilder::Run run{"a", {0, 1}, {100, 200, 300, 400}};
    const std::vector<ObservationError> errors{{1.0, false}, {0.01, true}};
    BandBuilder::Run once = run, again = run, other = run;
    const std::vector<int> columns{5, 16};
    AddObservationError(once, errors, columns, 7, 3);
    AddObservationError(again, errors, columns, 7, 3);
    AddObservationError(other, errors, columns, 7, 4);
    EXPECT_EQ(once.values, again.values);
    EXPECT_NE(once.values, other.values);
    // each output's normal draws from its own stream, scaled by 1 (absolute)
    // and 1% of the value
    for (size_t v = 0; v < 2; ++v) {
        SeededRandom random(StreamSeed(StreamSeed(7, 3), static_cast<std::uint64_t>(columns[v])));
        for (size_t i = v; i < run.values.size(); i += 2) {
            const double sd = v == 0 ? 1.0 : 0.01 * run.values[i];
            EXPECT_DOUBLE_EQ(once.values[i], run.values[i] + sd * StandardNormal(random)) << i;
        }
    }
    // an output's draws do not depend on the others in the band
    BandBuilder::Run alone{"a", {0, 1}, {200, 400}};
    AddObservationError(alone, {errors[1]}, {columns[1]}, 7, 3);
    EXPECT_EQ(alone.values[0], once.values[1]);
    EXPECT_EQ(alone.values[1], once.values[3]);
}

// Synthetic posterior: the model's output at time t is sin(t) + u, u the
// parameter with posterior N(0, 0.3^2); observations are drawn from the
// posterior predictive, y = sin(t) + u + e with e ~ N(0, 1). The 95%
// predictive band holds 95% of them, to within the Monte Carlo error of the
// observations and of the band's quantiles (4 sigma); the model band, which
// leaves the error out, is narrower at every time and holds fewer (about
// P(|Z| < 1.96 x 0.3 / sqrt(1.09)) = 43%).
TEST_F(BandTest, PredictiveBandHoldsNinetyFivePercentOfNewObservations) {
    constexpr int kRuns = 1000, kTimes = 2000;
    constexpr double kParamSd = 0.3, kErrorSd = 1.0;
    const std::vector<int> columns = OutputColumns(NamedContext(), {"NPP"});
    std::vector<double> times(kTimes);
    for (int t = 0; t < kTimes; ++t) times[t] = t;
    SeededRandom random(11);
    BandBuilder model(NamedContext(), columns, DefaultBandQuantiles());
    BandBuilder predictive(NamedContext(), columns, DefaultBandQuantiles());
    for (int r = 1; r <= kRuns; ++r) {
        const double u = kParamSd * StandardNormal(random);
        BandBuilder::Run run{"run", times, {}};
        for (const double t : times) run.values.push_back(std::sin(t) + u);
        model.AddRun(run);
        AddObservationError(run, {{kErrorSd, false}}, columns, 1, r);
        predictive.AddRun(run);
    }
    PredictiveBand modelBand = model.Result(), predictiveBand = predictive.Result();
    ObservationSet observations;
    for (const double t : times)
        observations.items.push_back(
            {t, columns[0], std::sin(t) + kParamSd * StandardNormal(random) + kErrorSd * StandardNormal(random), 0, 0});
    const BandCoverage p = ObservationsInside(predictiveBand, NamedContext(), observations).at(0);
    const BandCoverage m = ObservationsInside(modelBand, NamedContext(), observations).at(0);
    ASSERT_EQ(p.observations, kTimes);
    ASSERT_EQ(m.observations, kTimes);
    const double mcError = std::sqrt(0.95 * 0.05 / kTimes + 0.95 * 0.05 / kRuns);
    EXPECT_NEAR(p.Share(), 0.95, 4 * mcError);
    const double modelShare = 2 * 0.5 * std::erfc(-0.588 / std::sqrt(1.09) / std::sqrt(2.0)) - 1;
    EXPECT_NEAR(m.Share(), modelShare, 4 * std::sqrt(modelShare * (1 - modelShare) / kTimes + 0.0475 / kRuns));
    for (size_t t = 0; t < times.size(); ++t)
        ASSERT_LT(modelBand.Value(t, 0, 2) - modelBand.Value(t, 0, 0),
                  predictiveBand.Value(t, 0, 2) - predictiveBand.Value(t, 0, 0))
            << t;
    // Observations outside the band's times do not count.
    observations.items.push_back({kTimes + 5.0, columns[0], 0, 0, 0});
    EXPECT_EQ(ObservationsInside(predictiveBand, NamedContext(), observations).at(0).observations, kTimes);
}

}  // namespace
}  // namespace quillan::testing
