// Sensitivity analysis on functions with known answers, fed through the same
// summary file and reader as the model's runs.
#include <cmath>
#include <functional>

#include "core_test_support.h"
#include "ensemble/analysis.h"
#include "ensemble/table.h"

namespace quillan::testing {
namespace {

using Model = std::function<std::vector<double>(const std::vector<double>&)>;

class EnsembleAnalysisTest : public CoreTest {
protected:
    // Designs, "runs" the function on every row, writes the summary file as
    // collect does (values in the general format) and reads it back.
    SweepTable Summary(const std::string& design, const std::vector<std::string>& outputs, const Model& f,
                       const std::vector<long long>& leaveOut = {}) {
        SweepDesign plan;
        EXPECT_TRUE(ParseDesignComment(design, plan));
        SweepTable t;
        t.comments = {design, "# quillan-sweep collect out/run-{run}.out --var 'y'"};
        for (const auto& p : plan.params) t.columns.push_back(p.symbol);
        t.columns.insert(t.columns.end(), outputs.begin(), outputs.end());
        long long id = 0;
        for (const auto& x : MakeDesign(plan)) {
            if (std::find(leaveOut.begin(), leaveOut.end(), ++id) != leaveOut.end()) continue;
            std::vector<std::string> fields;
            for (const double v : x) fields.push_back(FormatGeneral(v));
            for (const double y : f(x)) fields.push_back(FormatGeneral(y));
            t.runs.push_back(id);
            t.rows.push_back(fields);
        }
        WriteSweepTable(Path("summary.csv"), t);
        return ReadSweepTable(Path("summary.csv"));
    }
};

TEST_F(EnsembleAnalysisTest, IshigamiSobolIndices) {
    const std::string pi = "3.14159265358979";
    const std::string design = "# quillan-sweep design --method saltelli --n 8192 --seed 5 --param x1=-" + pi +
                               ":" + pi + " --param x2=-" + pi + ":" + pi + " --param x3=-" + pi + ":" + pi;
    const Model ishigami = [](const std::vector<double>& x) {
        const double a = 7, b = 0.1;
        return std::vector<double>{std::sin(x[0]) + a * std::pow(std::sin(x[1]), 2) +
                                   b * std::pow(x[2], 4) * std::sin(x[0])};
    };
    const Sensitivity s = Analyse(Summary(design, {"y"}, ishigami));
    EXPECT_EQ(s.used, 8192);
    ASSERT_EQ(s.sobol.size(), 3u);
    const double first[] = {0.3139, 0.4424, 0}, total[] = {0.5576, 0.4424, 0.2437};
    for (int i = 0; i < 3; ++i) {
        const SobolIndex& x = s.sobol[i];
        EXPECT_EQ(x.param, "x" + std::to_string(i + 1));
        EXPECT_NEAR(x.first, first[i], 0.02) << x.param;
        EXPECT_NEAR(x.total, total[i], 0.02) << x.param;
        // the 95% intervals hold the estimate and the true value, and are narrow
        EXPECT_LE(x.firstLow, x.first);
        EXPECT_GE(x.firstHigh, x.first);
        EXPECT_LE(x.firstLow, first[i] + 0.005) << x.param;
        EXPECT_GE(x.firstHigh, first[i] - 0.005) << x.param;
        EXPECT_LT(x.firstHigh - x.firstLow, 0.1);
        EXPECT_LE(x.totalLow, x.total);
        EXPECT_GE(x.totalHigh, x.total);
        EXPECT_LT(x.totalHigh - x.totalLow, 0.1);
    }
    // x3 acts only together with x1: no first-order effect, a clear total one
    EXPECT_GT(s.sobol[2].total - s.sobol[2].first, 0.2);

    // Indices do not change when a constant is added to the output, even one
    // far larger than its spread (as with most model outputs).
    const Model shifted = [&ishigami](const std::vector<double>& x) {
        return std::vector<double>{ishigami(x)[0] + 1e4};
    };
    const Sensitivity t = Analyse(Summary(design, {"y"}, shifted));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(t.sobol[i].first, s.sobol[i].first, 1e-6) << i;
        EXPECT_NEAR(t.sobol[i].total, s.sobol[i].total, 1e-6) << i;
        EXPECT_NEAR(t.sobol[i].firstHigh - t.sobol[i].firstLow, s.sobol[i].firstHigh - s.sobol[i].firstLow, 1e-3);
    }
}

TEST_F(EnsembleAnalysisTest, MorrisOnALinearFunction) {
    // Elementary effects of a linear function are its slopes times the
    // ranges, the same on every trajectory; on a log range, ln(x) has the
    // effect ln(high / low) per whole range.
    const std::string design =
        "# quillan-sweep design --method morris --n 12 --seed 3 --param a=0:1 --param b=10:20 "
        "--param c=-5:5 --param d=1:100:log";
    const Model linear = [](const std::vector<double>& x) {
        return std::vector<double>{3 * x[0] - 2 * x[1] + 0 * x[2] + std::log(x[3]), 7.5};
    };
    const Sensitivity s = Analyse(Summary(design, {"y", "flat"}, linear));
    EXPECT_EQ(s.used, 12);
    ASSERT_EQ(s.morris.size(), 8u);
    const double muStar[] = {3, 20, 0, std::log(100.0)}, mu[] = {3, -20, 0, std::log(100.0)};
    for (int i = 0; i < 4; ++i) {
        const MorrisIndex& m = s.morris[i];
        EXPECT_EQ(m.output, "y");
        EXPECT_NEAR(m.muStar, muStar[i], 1e-6) << m.param;
        EXPECT_NEAR(m.mu, mu[i], 1e-6) << m.param;
        EXPECT_NEAR(m.sigma, 0, 1e-6) << m.param;
        EXPECT_EQ(s.morris[4 + i].output, "flat");
        EXPECT_EQ(s.morris[4 + i].muStar, 0);
    }
}

TEST_F(EnsembleAnalysisTest, MorrisSigmaShowsInteraction) {
    const std::string design = "# quillan-sweep design --method morris --n 20 --seed 9 --param a=0:1 --param b=0:1";
    const Model product = [](const std::vector<double>& x) { return std::vector<double>{x[0] * x[1]}; };
    const Sensitivity s = Analyse(Summary(design, {"y"}, product));
    for (const auto& m : s.morris) EXPECT_GT(m.sigma, 0.1) << m.param;
}

TEST_F(EnsembleAnalysisTest, IncompleteTrajectoriesAndSamplesAreLeftOut) {
    const Model sum = [](const std::vector<double>& x) { return std::vector<double>{x[0] + 2 * x[1]}; };
    const Sensitivity m = Analyse(Summary(
        "# quillan-sweep design --method morris --n 4 --seed 1 --param a=0:1 --param b=0:1", {"y"}, sum, {5}));
    EXPECT_EQ(m.used, 3);
    EXPECT_EQ(m.dropped, 1);
    EXPECT_NEAR(m.morris[1].muStar, 2, 1e-9);
    EXPECT_NE(FormatSensitivity(m).find("1 left out"), std::string::npos);

    const Sensitivity sa = Analyse(Summary(
        "# quillan-sweep design --method saltelli --n 1024 --seed 1 --param a=0:1 --param b=0:1", {"y"}, sum,
        {1, 6, 7, 256}));
    EXPECT_EQ(sa.used, 1021);
    EXPECT_EQ(sa.dropped, 3);
    EXPECT_NEAR(sa.sobol[0].first, 0.2, 0.05);
    EXPECT_NEAR(sa.sobol[1].first, 0.8, 0.05);
}

TEST_F(EnsembleAnalysisTest, RankCorrelationsForSpreadDesigns) {
    // Monotone in one parameter each: rank correlations of exactly 1 and -1,
    // and little with the parameter that plays no part.
    const Model monotone = [](const std::vector<double>& x) {
        return std::vector<double>{std::exp(5 * x[0]), -std::pow(x[1], 3), 2.5};
    };
    const Sensitivity s = Analyse(Summary(
        "# quillan-sweep design --method lhs --n 200 --seed 4 --param a=0:1 --param b=-1:1 --param c=1:10:log",
        {"up", "down", "flat"}, monotone, {17}));
    EXPECT_EQ(s.used, 199);
    EXPECT_EQ(s.dropped, 1);
    ASSERT_EQ(s.ranks.size(), 9u);
    EXPECT_NEAR(s.ranks[0].rho, 1, 1e-12);
    EXPECT_LT(std::fabs(s.ranks[1].rho), 0.2);
    EXPECT_LT(std::fabs(s.ranks[2].rho), 0.2);
    EXPECT_NEAR(s.ranks[4].rho, -1, 1e-12);
    EXPECT_TRUE(std::isnan(s.ranks[6].rho)) << "an output that does not vary";
    // a grid has ties: they share their mean rank, so y = b still gives 1
    const Model second = [](const std::vector<double>& x) { return std::vector<double>{x[1]}; };
    const Sensitivity g = Analyse(Summary(
        "# quillan-sweep design --method grid --n 3 --seed 1 --param a=0:1 --param b=0:1", {"y"}, second));
    EXPECT_NEAR(g.ranks[0].rho, 0, 1e-12);
    EXPECT_NEAR(g.ranks[1].rho, 1, 1e-12);
    EXPECT_NE(FormatSensitivity(g).find("Spearman rank correlations (grid design), 9 runs"), std::string::npos);
}

TEST_F(EnsembleAnalysisTest, SummariesThatCannotBeAnalysed) {
    const Model one = [](const std::vector<double>&) { return std::vector<double>{1}; };
    try {
        Analyse(Summary("# quillan-sweep design --method lhs --n 2 --seed 1 --param a=0:1", {"y"}, one));
        ADD_FAILURE() << "two runs";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("at least three runs"), std::string::npos) << e.what();
    }
    // no design line; parameter columns out of order; a value that is not a number
    WriteText("none.csv", "run, a, y\n1, 0.5, 1\n");
    EXPECT_THROW(Analyse(ReadSweepTable(Path("none.csv"))), Exception);
    WriteText("order.csv",
              "# quillan-sweep design --method morris --n 1 --seed 1 --param a=0:1 --param b=0:1\n"
              "run, b, a, y\n1, 0, 0, 1\n2, 0, 1, 1\n3, 1, 1, 1\n");
    EXPECT_THROW(Analyse(ReadSweepTable(Path("order.csv"))), Exception);
    WriteText("text.csv",
              "# quillan-sweep design --method morris --n 1 --seed 1 --param a=0:1\n"
              "run, a, y\n1, 0, 1\n2, 0.666666666666667, abc\n");
    EXPECT_THROW(Analyse(ReadSweepTable(Path("text.csv"))), Exception);
    // all trajectories incomplete
    WriteText("gone.csv",
              "# quillan-sweep design --method morris --n 2 --seed 1 --param a=0:1\n"
              "run, a, y\n1, 0, 1\n4, 0, 1\n");
    EXPECT_THROW(Analyse(ReadSweepTable(Path("gone.csv"))), Exception);
}

}  // namespace
}  // namespace quillan::testing
