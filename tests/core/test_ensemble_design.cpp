// Ensemble designs: the defining property of each method, log ranges and the
// manifest's design line.
#include <algorithm>
#include <cmath>
#include <set>

#include "core_test_support.h"
#include "ensemble/design.h"

namespace quillan::testing {
namespace {

SweepDesign Plan(DesignMethod method, int p, int n, std::uint64_t seed = 1) {
    SweepDesign plan;
    plan.method = method;
    plan.n = n;
    plan.seed = seed;
    for (int i = 0; i < p; ++i) plan.params.push_back({"x" + std::to_string(i + 1), 0, 1, false});
    return plan;
}

// True when floor(u * n) over the rows is each of 0..n-1 exactly once.
bool OnePerStratum(const std::vector<std::vector<double>>& rows, size_t column, int n) {
    std::vector<int> count(n, 0);
    for (const auto& r : rows) {
        const int k = static_cast<int>(std::floor(r[column] * n));
        if (k < 0 || k >= n) return false;
        ++count[k];
    }
    return std::all_of(count.begin(), count.end(), [](int c) { return c == 1; });
}

TEST(EnsembleDesign, GridHasEveryCombinationOfEvenLevels) {
    const auto rows = UnitDesign(Plan(DesignMethod::Grid, 3, 4));
    ASSERT_EQ(rows.size(), 64u);
    std::set<std::vector<double>> distinct(rows.begin(), rows.end());
    EXPECT_EQ(distinct.size(), 64u);
    for (size_t i = 0; i < 3; ++i) {
        std::set<double> levels;
        for (const auto& r : rows) levels.insert(r[i]);
        EXPECT_EQ(levels, (std::set<double>{0, 1.0 / 3, 2.0 / 3, 1})) << "parameter " << i;
    }
    EXPECT_EQ(rows.front(), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(rows[1], (std::vector<double>{0, 0, 1.0 / 3})) << "the last parameter varies fastest";
    EXPECT_EQ(rows.back(), (std::vector<double>{1, 1, 1}));
}

TEST(EnsembleDesign, LatinHypercubeHasOnePointPerStratumAndFollowsTheSeed) {
    for (const int n : {1, 7, 100}) {
        const auto rows = UnitDesign(Plan(DesignMethod::Lhs, 4, n, 42));
        ASSERT_EQ(rows.size(), static_cast<size_t>(n));
        for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(OnePerStratum(rows, i, n)) << "n " << n << " param " << i;
    }
    const auto a = UnitDesign(Plan(DesignMethod::Lhs, 4, 50, 42));
    EXPECT_EQ(a, UnitDesign(Plan(DesignMethod::Lhs, 4, 50, 42)));
    EXPECT_NE(a, UnitDesign(Plan(DesignMethod::Lhs, 4, 50, 43)));
    // the columns are not the same permutation of the strata
    std::vector<int> s0, s1;
    for (const auto& r : a) {
        s0.push_back(static_cast<int>(r[0] * 50));
        s1.push_back(static_cast<int>(r[1] * 50));
    }
    EXPECT_NE(s0, s1);
}

TEST(EnsembleDesign, SobolPointsFormNets) {
    // The first 2^k points of a Sobol sequence put one point in each of the
    // 2^k equal intervals of every coordinate, and the first two coordinates
    // one point in each of the 8 x 8 squares of 64 points.
    const auto rows = UnitDesign(Plan(DesignMethod::Sobol, 5, 64));
    ASSERT_EQ(rows.size(), 64u);
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(OnePerStratum(rows, i, 64)) << "coordinate " << i;
    std::set<std::pair<int, int>> squares;
    for (const auto& r : rows) squares.insert({static_cast<int>(r[0] * 8), static_cast<int>(r[1] * 8)});
    EXPECT_EQ(squares.size(), 64u);
    EXPECT_EQ(rows[0], std::vector<double>(5, 0)) << "the sequence starts at its first point";
    EXPECT_EQ(rows, UnitDesign(Plan(DesignMethod::Sobol, 5, 64, 99))) << "no randomness";
}

TEST(EnsembleDesign, MorrisTrajectoriesMoveEachParameterOnceOnFourLevels) {
    const int p = 5, n = 30;
    const auto rows = UnitDesign(Plan(DesignMethod::Morris, p, n, 7));
    ASSERT_EQ(rows.size(), static_cast<size_t>(n * (p + 1)));
    const std::set<double> levels{0, 1.0 / 3, 2.0 / 3, 1};
    std::set<std::vector<double>> starts;
    for (int t = 0; t < n; ++t) {
        std::vector<int> moves(p, 0);
        for (int k = 0; k <= p; ++k) {
            const auto& row = rows[t * (p + 1) + k];
            for (const double u : row) EXPECT_TRUE(levels.count(u)) << u;
            if (k == 0) {
                starts.insert(row);
                continue;
            }
            const auto& prev = rows[t * (p + 1) + k - 1];
            int changed = 0;
            for (int i = 0; i < p; ++i)
                if (row[i] != prev[i]) {
                    ++changed;
                    ++moves[i];
                    EXPECT_DOUBLE_EQ(std::fabs(row[i] - prev[i]), 2.0 / 3);
                }
            EXPECT_EQ(changed, 1) << "trajectory " << t << " step " << k;
        }
        EXPECT_EQ(moves, std::vector<int>(p, 1)) << "trajectory " << t;
    }
    EXPECT_GT(starts.size(), 20u) << "trajectories start at random points";
}

TEST(EnsembleDesign, SaltelliBlocksAreABiAndB) {
    const int p = 4, n = 16;
    const auto rows = UnitDesign(Plan(DesignMethod::Saltelli, p, n));
    ASSERT_EQ(rows.size(), static_cast<size_t>(n * (p + 2)));
    std::set<std::vector<double>> as;
    for (int j = 0; j < n; ++j) {
        const auto& a = rows[j * (p + 2)];
        const auto& b = rows[j * (p + 2) + p + 1];
        as.insert(a);
        for (int i = 0; i < p; ++i) {
            const auto& ab = rows[j * (p + 2) + 1 + i];
            for (int k = 0; k < p; ++k) EXPECT_EQ(ab[k], k == i ? b[k] : a[k]) << j << " " << i << " " << k;
        }
    }
    EXPECT_EQ(as.size(), static_cast<size_t>(n));
    // A and B are the two halves of one 2p-dimensional Sobol sequence, from
    // its third point on, digitally shifted: each coordinate's 53 bits XOR
    // the sequence's are one number for every point, another for each
    // coordinate.
    const auto sobol = UnitDesign(Plan(DesignMethod::Sobol, 2 * p, n + kSaltelliSkip));
    const auto bits = [](double u) { return static_cast<std::uint64_t>(u * 0x1p53); };
    std::set<std::uint64_t> shifts;
    for (int d = 0; d < 2 * p; ++d) {
        std::set<std::uint64_t> shift;
        for (int j = 0; j < n; ++j) {
            const auto& row = rows[j * (p + 2) + (d < p ? 0 : p + 1)];
            shift.insert(bits(row[d % p]) ^ bits(sobol[j + kSaltelliSkip][d]));
        }
        EXPECT_EQ(shift.size(), 1u) << "coordinate " << d;
        shifts.insert(*shift.begin());
    }
    EXPECT_EQ(shifts.size(), static_cast<size_t>(2 * p));
}

// No two rows of a Saltelli design are the same, for 2 to 8 parameters (the
// unshifted sequence repeated 12 of 256 rows for 2 parameters and n 64), as
// written to the manifest; the shift follows the seed.
TEST(EnsembleDesign, SaltelliRowsAreDistinctForTwoToEightParameters) {
    for (int p = 2; p <= 8; ++p)
        for (const int n : {64, 100, 256}) {
            const auto rows = MakeDesign(Plan(DesignMethod::Saltelli, p, n));
            const std::set<std::vector<double>> distinct(rows.begin(), rows.end());
            EXPECT_EQ(distinct.size(), rows.size()) << p << " parameters, n " << n;
        }
    EXPECT_EQ(MakeDesign(Plan(DesignMethod::Saltelli, 3, 16, 7)), MakeDesign(Plan(DesignMethod::Saltelli, 3, 16, 7)));
    EXPECT_NE(MakeDesign(Plan(DesignMethod::Saltelli, 3, 16, 7)), MakeDesign(Plan(DesignMethod::Saltelli, 3, 16, 8)));
}

// A base sample whose A equals B gives p + 2 copies of one run: the first two
// points of the sequence did (0 and 1/2 in every coordinate).
TEST(EnsembleDesign, SaltelliSamplesHaveADifferentFromB) {
    for (const auto& [p, n] : {std::pair{2, 8}, {4, 256}, {7, 100}}) {
        const auto rows = UnitDesign(Plan(DesignMethod::Saltelli, p, n));
        std::set<std::vector<double>> distinctA;
        for (int j = 0; j < n; ++j) {
            const auto& a = rows[j * (p + 2)];
            EXPECT_NE(a, rows[j * (p + 2) + p + 1]) << "p " << p << " sample " << j + 1;
            distinctA.insert(a);
        }
        EXPECT_EQ(distinctA.size(), static_cast<size_t>(n)) << "p " << p;
    }
}

TEST(EnsembleDesign, RangesLinearAndLogarithmic) {
    SweepDesign plan = Plan(DesignMethod::Grid, 0, 3);
    plan.params = {ParseSweepParam("Pmax=2:3"), ParseSweepParam("KC=10:1000:log")};
    const auto rows = MakeDesign(plan);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0], (std::vector<double>{2, 10}));
    EXPECT_EQ(rows[1], (std::vector<double>{2, 100}));
    EXPECT_EQ(rows[5], (std::vector<double>{2.5, 1000}));
    // Latin hypercube on a log range: one point per decade when n = 2 decades
    plan.method = DesignMethod::Lhs;
    plan.n = 2;
    const auto lhs = MakeDesign(plan);
    std::vector<double> kc{lhs[0][1], lhs[1][1]};
    std::sort(kc.begin(), kc.end());
    EXPECT_LT(kc[0], 100);
    EXPECT_GE(kc[1], 100);
}

TEST(EnsembleDesign, BadDesigns) {
    const char* badParams[] = {"Pmax", "=1:2", "Pmax=1", "Pmax=2:1", "Pmax=1:1", "Pmax=a:2",
                               "Pmax=0:1:log", "Pmax=-1:1:log", "Pmax=1:2:ln", "Pmax=1:2:log:x"};
    for (const char* text : badParams) EXPECT_THROW(ParseSweepParam(text), Exception) << text;
    SweepDesign plan = Plan(DesignMethod::Grid, 2, 1);
    EXPECT_THROW(CheckSweepDesign(plan), Exception) << "a grid of one level";
    plan = Plan(DesignMethod::Grid, 8, 10);
    EXPECT_THROW(CheckSweepDesign(plan), Exception) << "10^8 runs";
    plan = Plan(DesignMethod::Lhs, 0, 10);
    EXPECT_THROW(CheckSweepDesign(plan), Exception) << "no parameters";
    plan = Plan(DesignMethod::Lhs, 2, 10);
    plan.params[1].symbol = "x1";
    EXPECT_THROW(CheckSweepDesign(plan), Exception) << "a parameter twice";
    EXPECT_THROW(MethodFromName("fast"), Exception);
}

TEST(EnsembleDesign, DesignLineReadsBack) {
    SweepDesign plan = Plan(DesignMethod::Saltelli, 0, 128, 12345);
    plan.params = {ParseSweepParam("Pmax=2:3.5"), ParseSweepParam("KC=1E-5:2.5E20:log")};
    const std::string line = DesignComment(plan);
    EXPECT_EQ(line,
              "# quillan-sweep design --method saltelli --n 128 --seed 12345 --param Pmax=2:3.5 "
              "--param KC=1E-5:2.5E20:log");
    SweepDesign back;
    ASSERT_TRUE(ParseDesignComment(line, back));
    EXPECT_EQ(DesignComment(back), line);
    EXPECT_EQ(MakeDesign(back), MakeDesign(plan));
    EXPECT_FALSE(ParseDesignComment("# made by hand", back));
    EXPECT_THROW(ParseDesignComment("# quillan-sweep design --method saltelli --param Pmax=2:3", back),
                 Exception);
    EXPECT_THROW(ParseDesignComment("# quillan-sweep design --method tabu --n 3 --param Pmax=2:3", back),
                 Exception);
}

}  // namespace
}  // namespace quillan::testing
