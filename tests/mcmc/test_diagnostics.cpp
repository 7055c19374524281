// The convergence diagnostics against values worked out by hand on small
// fixed chains, and the effective sample size of chains whose
// autocorrelation is known.
#include <gtest/gtest.h>

#include <cmath>

#include "mcmc/diagnostics.h"
#include "mcmc/sampler.h"

namespace quillan::mcmc {
namespace {

TEST(Diagnostics, PotentialScaleReductionByHand) {
    // {1,2,3} and {3,4,5}: means 2 and 4, variances 1 and 1, so W = 1 and
    // B/N = var(2, 4) = 2; var+ = (2/3) 1 + 2 = 8/3, R-hat = sqrt(8/3).
    EXPECT_NEAR(PotentialScaleReduction({{1, 2, 3}, {3, 4, 5}}), std::sqrt(8.0 / 3.0), 1e-12);
    // Identical chains: B = 0, R-hat = sqrt((N-1)/N).
    EXPECT_NEAR(PotentialScaleReduction({{1, 2, 3, 4}, {1, 2, 3, 4}}), std::sqrt(0.75), 1e-12);
    EXPECT_TRUE(std::isnan(PotentialScaleReduction({{1, 2, 3}})));
    EXPECT_TRUE(std::isnan(PotentialScaleReduction({{2, 2}, {2, 2}})));
}

TEST(Diagnostics, RankNormalizedSplitRhatByHand) {
    // Chains {1,2,3,4} and {5,6,7,8} split into {1,2} {3,4} {5,6} {7,8}.
    // Bulk: ranks 1..8 of S = 8 draws, z_r = Phi^-1((r - 3/8) / 8.25):
    // z = -1.43420, -0.85250, -0.47279, -0.15251 and their mirror images.
    // Split-chain means -1.14335, -0.31265, 0.31265, 1.14335, so
    // B/N = var(means) = 0.93666; the within variances (z1 - z2)^2 / 2 are
    // 0.16920, 0.05126, 0.05126, 0.16920, W = 0.11024. With N = 2:
    // var+ = W/2 + B/N = 0.99178, R-hat bulk = sqrt(0.99178 / 0.11024) = 2.99942.
    // Tails: |x - 4.5| (median 4.5) gives {3.5,2.5} {1.5,0.5} {0.5,1.5}
    // {2.5,3.5}; tied values share their average rank (0.5 -> 1.5,
    // 1.5 -> 3.5, 2.5 -> 5.5, 3.5 -> 7.5), scores -1.09680, -0.30867,
    // 0.30867, 1.09680; means 0.70273, -0.70273, -0.70273, 0.70273, B/N =
    // 0.65845; every W term (1.09680 - 0.30867)^2 / 2 = 0.31058; var+ =
    // 0.15529 + 0.65845 = 0.81374; R-hat tail = sqrt(0.81374 / 0.31058) =
    // 1.61866. The larger, 2.99942, is the R-hat.
    EXPECT_NEAR(RankNormalizedSplitRhat({{1, 2, 3, 4}, {5, 6, 7, 8}}), 2.99942, 1e-5);
    // The same values in another order within the chains: only the tails
    // see that the chains' spreads differ. {1,8,2,7} {3,6,4,5} split
    // {1,8} {2,7} {3,6} {4,5}: every split chain's bulk mean is 0 (mirror
    // pairs), B = 0, R-hat bulk = sqrt(1/2) < 1; tails hand over the
    // decision, and |x - 4.5| = {3.5,3.5} {2.5,2.5} {1.5,1.5} {0.5,0.5}
    // puts each split chain on one tied value: W = 0, R-hat NaN.
    EXPECT_TRUE(std::isnan(RankNormalizedSplitRhat({{1, 8, 2, 7}, {3, 6, 4, 5}})));
}

TEST(Diagnostics, EffectiveSampleSizeByHand) {
    // Chains {1,3,2,4,6,5,7,8} and {2,1,4,3,5,7,6,8}, both of mean 4.5
    // (B = 0) and variance 6 (W = 6, var+ = 7/8 6 = 5.25).
    // acov(1): chain 1 deviations -3.5 -1.5 -2.5 -0.5 1.5 0.5 2.5 3.5,
    // lag-1 products sum 20.25, /8 = 2.53125; chain 2 20.75/8 = 2.59375;
    // mean 2.5625, rho1 = 1 - (6 - 2.5625)/5.25 = 0.34524. Likewise
    // rho2 = 0.13095, rho3 = -0.11310 (pair sum 0.01786 > 0: kept),
    // rho4 = -0.5, rho5 = -0.47024 (pair negative: T = 4, dropped).
    // tau = -1 + 2 (1 + 0.34524 + 0.13095 - 0.11310) = 1.72619,
    // ESS = 16 / 1.72619 = 9.26897.
    EXPECT_NEAR(EffectiveSampleSize({{1, 3, 2, 4, 6, 5, 7, 8}, {2, 1, 4, 3, 5, 7, 6, 8}}), 9.26897, 1e-4);
    // Alternating chains: rho1 = -1.01786, the first pair 1 + rho1 is
    // negative, T = 0 and rho0 = 1 is the only term: tau = -1 + 1 = 0,
    // floored at 1 / log10(16) = 0.83048, ESS = 16 * 0.83048... = 19.26592.
    EXPECT_NEAR(EffectiveSampleSize({{1, -1, 1, -1, 1, -1, 1, -1}, {-1, 1, -1, 1, -1, 1, -1, 1}}), 19.26592,
                1e-4);
    EXPECT_TRUE(std::isnan(EffectiveSampleSize({{1, 2, 3}})));
}

TEST(Diagnostics, QuantilesInterpolate) {
    // Position (n - 1) q: for 1..5, q = 0.025 -> 0.1 -> 1.1; 0.5 -> 3.
    EXPECT_DOUBLE_EQ(Quantile({5, 1, 4, 2, 3}, 0.025), 1.1);
    EXPECT_DOUBLE_EQ(Quantile({5, 1, 4, 2, 3}, 0.5), 3);
    EXPECT_DOUBLE_EQ(Quantile({5, 1, 4, 2, 3}, 0.975), 4.9);
}

// Chains of an autoregressive process x_t = phi x_{t-1} + e_t, whose
// effective sample size per draw is (1 - phi) / (1 + phi).
Chains Autoregressive(double phi, int chains, int draws, std::uint64_t seed) {
    Chains out(static_cast<size_t>(chains));
    for (int c = 0; c < chains; ++c) {
        SeededRandom r(StreamSeed(seed, static_cast<std::uint64_t>(c)));
        double x = StandardNormal(r) / std::sqrt(1 - phi * phi);
        for (int i = 0; i < draws; ++i) {
            x = phi * x + StandardNormal(r);
            out[static_cast<size_t>(c)].push_back(x);
        }
    }
    return out;
}

TEST(Diagnostics, BulkEssOfKnownAutocorrelation) {
    const struct {
        double phi;
        double tolerance;  // relative
    } cases[] = {{0.0, 0.1}, {0.5, 0.15}, {0.9, 0.2}};
    for (const auto& c : cases) {
        const Chains chains = Autoregressive(c.phi, 4, 5000, 11);
        const double expected = 20000 * (1 - c.phi) / (1 + c.phi);
        EXPECT_NEAR(BulkEss(chains) / expected, 1.0, c.tolerance) << "phi " << c.phi;
        EXPECT_LT(RankNormalizedSplitRhat(chains), 1.01) << "phi " << c.phi;
    }
}

TEST(Diagnostics, ChainsStuckApartAreFlagged) {
    Chains chains = Autoregressive(0.5, 4, 1000, 3);
    for (double& v : chains[3]) v += 1.0;  // one chain in another place
    const Summary s = Summarize(chains);
    EXPECT_GT(s.rhat, 1.05);
    const std::vector<std::string> w = Warnings("a", s, 4);
    ASSERT_FALSE(w.empty());
    EXPECT_NE(w[0].find("a: R-hat"), std::string::npos);
    EXPECT_NE(w[0].find("exceeds 1.01"), std::string::npos);

    const Summary few = Summarize(Autoregressive(0.9, 2, 100, 3));
    bool essWarning = false;
    for (const std::string& text : Warnings("b", few, 2)) essWarning |= text.find("ESS") != std::string::npos;
    EXPECT_TRUE(essWarning);
    EXPECT_TRUE(Warnings("c", Summarize(Autoregressive(0.0, 4, 1000, 5)), 4).empty());
}

TEST(Diagnostics, TailEssAndMonteCarloErrorsByTheDefinitions) {
    // Two chains of 12 draws. The expected values come from an independent
    // implementation of the definitions (numpy, and scipy's beta quantiles).
    // The 5% quantile of the 24 draws lies between the two smallest, so its
    // indicator is 1 for the smallest draw alone (-1.55, in the second half
    // of chain 2); the 95% quantile's indicator is 0 for the largest alone.
    const Chains chains = {{0.31, 1.72, -0.45, 2.08, 0.93, 1.15, -1.27, 0.66, 1.49, 0.08, 2.41, -0.62},
                           {1.88, 0.54, 1.03, -0.91, 0.27, 1.61, 2.73, -0.18, 0.79, 1.36, -1.55, 0.42}};
    EXPECT_NEAR(QuantileEss(chains, 0.05), 33.1250698, 1e-6);
    EXPECT_NEAR(QuantileEss(chains, 0.95), 33.1250698, 1e-6);
    EXPECT_NEAR(TailEss(chains), 33.1250698, 1e-6);
    EXPECT_NEAR(McseMean(chains), 0.1979049264, 1e-9);
    // Halves of differences of two draws.
    EXPECT_NEAR(McseQuantile(chains, 0.025), 0.32, 1e-12);
    EXPECT_NEAR(McseQuantile(chains, 0.975), 0.425, 1e-12);
    EXPECT_NEAR(McseQuantile(chains, 0.5), 0.36, 1e-12);
    const Summary s = Summarize(chains);
    EXPECT_EQ(s.essTail, TailEss(chains));
    EXPECT_EQ(s.mcseQ025, McseQuantile(chains, 0.025));
    // Too few draws.
    EXPECT_TRUE(std::isnan(TailEss({{1, 2, 3}})));
    EXPECT_TRUE(std::isnan(McseQuantile({{1, 2, 3}}, 0.5)));
}

TEST(Diagnostics, MonteCarloErrorsOfKnownAutocorrelation) {
    // The mean of an autoregressive chain of N draws with stationary sd
    // s = 1 / sqrt(1 - phi^2) has the standard error s sqrt((1 + phi) /
    // ((1 - phi) N)); a quantile q of N independent normal draws has
    // sqrt(q (1 - q) / N) / phi(z_q), phi the normal density.
    for (double phi : {0.0, 0.6}) {
        const Chains chains = Autoregressive(phi, 4, 5000, 13);
        const double sd = 1 / std::sqrt(1 - phi * phi);
        EXPECT_NEAR(McseMean(chains) / (sd * std::sqrt((1 + phi) / ((1 - phi) * 20000))), 1, 0.15) << phi;
    }
    const Chains independent = Autoregressive(0.0, 4, 5000, 17);
    const double density = std::exp(-1.959964 * 1.959964 / 2) / std::sqrt(2 * M_PI);
    const double expected = std::sqrt(0.025 * 0.975 / 20000) / density;
    EXPECT_NEAR(McseQuantile(independent, 0.025) / expected, 1, 0.2);
    EXPECT_NEAR(McseQuantile(independent, 0.975) / expected, 1, 0.2);
    // The tail ESS of independent draws is about their number.
    EXPECT_NEAR(TailEss(independent) / 20000, 1, 0.15);
}

TEST(Diagnostics, WarningsJudgeTheNumbersTheyPrint) {
    // An R-hat is shown to three decimals and an ESS as a whole number:
    // the checks compare those, so that no warning shows a number that
    // passes, and none is missing for a number that fails.
    const struct {
        double rhat, bulk, tail;
        size_t chains;
        std::vector<std::string> expected;
    } cases[] = {
        {1.0104, 500, 500, 4, {}},
        {1.0106, 500, 500, 4, {"x: R-hat 1.011 exceeds 1.01"}},
        {1.0, 399.6, 400, 4, {}},
        {1.0, 399.4, 800, 4, {"x: bulk ESS 399 is below 400 (100 per chain)"}},
        {1.0, 900, 790, 8, {"x: tail ESS 790 is below 800 (100 per chain)"}},
        {1.0, 150, 150, 1, {}},
        {std::nan(""), 500, std::nan(""), 4,
         {"x: R-hat cannot be computed (too few samples or no variation)",
          "x: tail ESS cannot be computed (too few samples or no variation)"}},
    };
    for (const auto& c : cases) {
        Summary s;
        s.rhat = c.rhat;
        s.ess = c.bulk;
        s.essTail = c.tail;
        EXPECT_EQ(Warnings("x", s, c.chains), c.expected) << c.rhat << " " << c.bulk << " " << c.tail;
    }
}

TEST(Diagnostics, WorstRhatIsTheLargestOfTheQuantities) {
    // Two chains of points of three quantities: the first mixes, the second
    // has its chains apart, the third does not vary (no R-hat) and is left
    // out.
    const Chains mixed = Autoregressive(0.0, 2, 200, 7);
    Chains apart = Autoregressive(0.0, 2, 200, 8);
    for (double& v : apart[1]) v += 3.0;
    std::vector<std::vector<std::vector<double>>> samples(2);
    for (size_t c = 0; c < 2; ++c)
        for (size_t n = 0; n < 200; ++n) samples[c].push_back({mixed[c][n], apart[c][n], 1.0});
    EXPECT_EQ(ChainsOf(samples, 1), apart);
    const double worst = RankNormalizedSplitRhat(apart);
    EXPECT_GT(worst, RankNormalizedSplitRhat(mixed));
    EXPECT_EQ(WorstRhat(samples), worst);
    // Too few samples for any R-hat, or none at all.
    for (auto& chain : samples) chain.resize(2);
    EXPECT_TRUE(std::isnan(WorstRhat(samples)));
    EXPECT_TRUE(std::isnan(WorstRhat({})));
}

TEST(Diagnostics, HistogramBinsEveryValueOnce) {
    // 0 .. 1 in four bins of 0.25: 0.25 opens the second bin, the largest
    // value closes the last.
    const Histogram h = MakeHistogram({0.5, 0.0, 0.25, 1.0, 0.2, 0.75, 0.9}, 4);
    EXPECT_EQ(h.low, 0.0);
    EXPECT_EQ(h.width, 0.25);
    EXPECT_EQ(h.counts, (std::vector<int>{2, 1, 1, 3}));
    // All equal: one bin of width 0 with every value.
    const Histogram same = MakeHistogram({2, 2, 2}, 10);
    EXPECT_EQ(same.low, 2.0);
    EXPECT_EQ(same.width, 0.0);
    EXPECT_EQ(same.counts, std::vector<int>{3});
    EXPECT_TRUE(MakeHistogram({}, 10).counts.empty());
    // Rice's rule within its limits.
    EXPECT_EQ(HistogramBins(1), 5);
    EXPECT_EQ(HistogramBins(4000), 32);
    EXPECT_EQ(HistogramBins(1000), 20);  // a cube: exactly 2 n^(1/3)
    EXPECT_EQ(HistogramBins(100000000), 60);
}

}  // namespace
}  // namespace quillan::mcmc
