// Convergence diagnostics of several chains of one quantity: the
// rank-normalised split R-hat, the bulk and tail effective sample sizes and
// the Monte Carlo standard errors of the mean and of quantiles (Vehtari,
// Gelman, Simpson, Carpenter and Buerkner 2021), and the summaries a
// posterior table shows.
//
// Split: each chain is cut into its first and second half (the middle draw
// of an odd length is dropped), doubling the chains. Rank-normalised: every
// draw of all chains together is replaced by its rank r (ties get their
// average rank) and then by z = Phi^-1((r - 3/8) / (S + 1/4)), S draws in all.
#pragma once

#include <string>
#include <vector>

#include "stats/quantile.h"

namespace quillan::mcmc {

using Chains = std::vector<std::vector<double>>;  // chain -> draws, all of one length

// Quantity j of samples kept as points (chain -> sample -> point), as chains
// of its own draws.
Chains ChainsOf(const std::vector<std::vector<std::vector<double>>>& samples, size_t j);

// The chains cut in halves.
Chains SplitChains(const Chains& chains);

// Every draw replaced by its normal score (rank-normalised), as above.
Chains RankNormalize(const Chains& chains);

// The potential scale reduction of chains as they are (no split, no ranks):
// with N draws per chain, W the mean of the chains' variances (N - 1 in the
// denominator) and B/N the variance of the chain means (M - 1 in the
// denominator), sqrt(((N - 1)/N W + B/N) / W). NaN with fewer than 2 chains
// or 2 draws, or when W is 0.
double PotentialScaleReduction(const Chains& chains);

// The rank-normalised split R-hat: the larger of the R-hat of the
// rank-normalised split chains (bulk) and that of the rank-normalised
// |draw - median| (tails).
double RankNormalizedSplitRhat(const Chains& chains);

// The effective sample size of chains as they are: M N / tau, with
// rho_t = 1 - (W - mean_m acov_m(t)) / var+, where
// acov_m(t) = 1/N sum_{n=1}^{N-t} (x_n - mean_m)(x_{n+t} - mean_m), W the mean
// of the chains' variances and var+ = (N - 1)/N W + B/N as for R-hat (B/N = 0
// for one chain). The pairs rho_t + rho_{t+1} of even t = 2, 4, ... are taken
// until one is not positive (or t reaches N - 5); T is the t of that last
// pair, whose own values are kept only when its sum is not negative (and
// rho_T whenever it is positive); the pairs are then made monotone (Geyer's
// initial monotone sequence): a pair larger than the one before it becomes
// twice that one's mean. tau = -1 + 2 sum_{t=0}^{T-1} rho_t + rho_T, at least
// 1 / log10(M N). NaN with fewer than 4 draws per chain or no variance.
double EffectiveSampleSize(const Chains& chains);

// The bulk ESS: EffectiveSampleSize of the rank-normalised split chains.
double BulkEss(const Chains& chains);

// The ESS of the quantile indicator: EffectiveSampleSize of the split
// chains of I(x <= q), q the prob-quantile of all draws.
double QuantileEss(const Chains& chains, double prob);

// The tail ESS: the smaller of QuantileEss at 0.05 and at 0.95.
double TailEss(const Chains& chains);

// The Monte Carlo standard error of the mean: the sd of all draws over the
// square root of EffectiveSampleSize of the split chains (not
// rank-normalised).
double McseMean(const Chains& chains);

// The Monte Carlo standard error of the prob-quantile: with E = QuantileEss
// and the S draws sorted, x_(1) <= ... <= x_(S), the quantiles a1 and a2 at
// 0.1586553 and 0.8413447 (one sd either side) of the beta distribution
// Beta(E prob + 1, E (1 - prob) + 1) give the draws x_(max(floor(a1 S), 1))
// and x_(min(ceil(a2 S), S)); the MCSE is half their difference.
double McseQuantile(const Chains& chains, double prob);

struct Summary {
    double mean = 0, sd = 0, q025 = 0, q50 = 0, q975 = 0;
    double rhat = 0;
    double ess = 0;      // bulk
    double essTail = 0;
    double mcseMean = 0, mcseQ025 = 0, mcseQ975 = 0;
};

// The summary of one quantity over all chains' draws.
Summary Summarize(const Chains& chains);

// The largest RankNormalizedSplitRhat of the quantities of samples kept as
// points (chain -> sample -> point), those that cannot be computed left out;
// NaN when none can (fewer than 4 samples per chain, no variation).
double WorstRhat(const std::vector<std::vector<std::vector<double>>>& samples);

// A histogram of equal bins from the smallest value to the largest, which
// falls into the last bin; all values equal make one bin of width 0.
struct Histogram {
    double low = 0, width = 0;
    std::vector<int> counts;
};
Histogram MakeHistogram(const std::vector<double>& values, int bins);
// The bins for n values: 2 n^(1/3) rounded up (the rule of Rice), 5 to 60.
int HistogramBins(size_t n);

// What the R-hat of the summaries is.
constexpr const char* kRhatKind = "rank-normalised split R-hat (Vehtari et al. 2021)";

// The thresholds past which a quantity is not to be trusted: an R-hat above
// 1.01, a bulk or tail ESS below 100 per chain.
constexpr double kRhatLimit = 1.01;
constexpr double kEssPerChain = 100;
inline double EssLimit(size_t chains) { return kEssPerChain * static_cast<double>(chains); }

// The R-hat and the ESS as the summaries and their warnings write them: the
// R-hat to three decimals, the ESS to a whole number. The tests against the
// thresholds compare these, so that a warning never shows a number that
// passes.
std::string RhatText(double rhat);
std::string EssText(double ess);
bool RhatFails(double rhat);
bool EssFails(double ess, size_t chains);

// The warnings for one quantity of `chains` chains ("NAME: R-hat 1.050
// exceeds 1.01", "NAME: bulk ESS 120 is below 400 (100 per chain)", the same
// for the tail ESS), none when it passes: the reasons it has not converged.
std::vector<std::string> Warnings(const std::string& name, const Summary& summary, size_t chains);

}  // namespace quillan::mcmc
