/*
 * Computes convergence diagnostics for MCMC draws held as chains of one parameter: split and
 * rank-normalized R-hat, bulk and tail effective sample sizes, Monte Carlo standard errors of the
 * mean and of quantiles, and a per-parameter Summary built from them. ChainsOf extracts one
 * parameter from samples indexed as chain, draw, parameter. SplitChains, RankNormalize and folding
 * transform the chains before PotentialScaleReduction or EffectiveSampleSize use them. The
 * histogram helpers bin draws. The text helpers decide pass or fail on the rounded number that is
 * printed, so the decision agrees with the shown value.
 */
#include "mcmc/diagnostics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include <boost/math/distributions/beta.hpp>
#include <boost/math/special_functions/erf.hpp>

namespace quillan::mcmc {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An empty vector gives 0/0, that is NaN.
double Mean(const std::vector<double>& x) {
    return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

// The variance with n - 1 in the denominator.
double Variance(const std::vector<double>& x) {
    const double m = Mean(x);
    double s = 0;
    for (double v : x) s += (v - m) * (v - m);
    return s / static_cast<double>(x.size() - 1);
}

// Only the first chain's length is read; RankNormalize's flat indexing assumes every chain has
// that length.
size_t Draws(const Chains& chains) { return chains.empty() ? 0 : chains[0].size(); }

}  // namespace

// samples is indexed as chain, draw, parameter, and j must be below each point's size.
Chains ChainsOf(const std::vector<std::vector<std::vector<double>>>& samples, size_t j) {
    Chains chains;
    for (const auto& chain : samples) {
        chains.emplace_back();
        chains.back().reserve(chain.size());
        for (const auto& point : chain) chains.back().push_back(point[j]);
    }
    return chains;
}

// The two halves have equal length, and an odd chain drops its middle draw: 5 draws give [0,1] and
// [3,4]. The result has twice as many chains.
Chains SplitChains(const Chains& chains) {
    Chains split;
    for (const auto& chain : chains) {
        const size_t half = chain.size() / 2;
        split.emplace_back(chain.begin(), chain.begin() + static_cast<long>(half));
        split.emplace_back(chain.end() - static_cast<long>(half), chain.end());
    }
    return split;
}

Chains RankNormalize(const Chains& chains) {
    std::vector<std::pair<double, size_t>> all;
    for (size_t m = 0; m < chains.size(); ++m)
        for (size_t n = 0; n < chains[m].size(); ++n) all.emplace_back(chains[m][n], m * Draws(chains) + n);
    std::sort(all.begin(), all.end());
    const double s = static_cast<double>(all.size());
    std::vector<double> z(all.size());
    for (size_t i = 0; i < all.size();) {
        size_t j = i;
        while (j < all.size() && all[j].first == all[i].first) ++j;
        // Example: a tie at sorted indices 2 and 3 gives both the rank (3 + 4)/2 = 3.5.
        const double rank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2;  // average of i+1 .. j
        const double p = (rank - 0.375) / (s + 0.25);
        const double score = std::sqrt(2.0) * boost::math::erf_inv(2 * p - 1);
        for (size_t k = i; k < j; ++k) z[all[k].second] = score;
        i = j;
    }
    Chains out = chains;
    for (size_t m = 0; m < out.size(); ++m)
        for (size_t n = 0; n < out[m].size(); ++n) out[m][n] = z[m * Draws(chains) + n];
    return out;
}

// w is the mean within-chain variance, and bOverN is the variance of the chain means, that is B/n.
// Example: n = 100, w = 1 and bOverN = 0.02 give sqrt((0.99 + 0.02)/1) ≈ 1.005. Fewer than two
// chains or two draws, or a w that is not positive (NaN included), gives NaN.
double PotentialScaleReduction(const Chains& chains) {
    const size_t n = Draws(chains);
    if (chains.size() < 2 || n < 2) return kNaN;
    std::vector<double> means, variances;
    for (const auto& c : chains) {
        means.push_back(Mean(c));
        variances.push_back(Variance(c));
    }
    const double w = Mean(variances);
    if (!(w > 0)) return kNaN;
    const double bOverN = Variance(means);
    const double nn = static_cast<double>(n);
    return std::sqrt(((nn - 1) / nn * w + bOverN) / w);
}

double RankNormalizedSplitRhat(const Chains& chains) {
    const Chains split = SplitChains(chains);
    // The bulk part uses the rank-normalized split chains.
    const double bulk = PotentialScaleReduction(RankNormalize(split));
    std::vector<double> all;
    for (const auto& c : chains) all.insert(all.end(), c.begin(), c.end());
    if (all.empty()) return kNaN;
    // The median comes from all draws, including any middle draw that SplitChains drops. Folding
    // replaces each draw by its distance from that median, so chains with different spreads show
    // as having different means.
    const double median = Quantile(all, 0.5);
    Chains folded = split;
    for (auto& c : folded)
        for (double& v : c) v = std::fabs(v - median);
    const double tail = PotentialScaleReduction(RankNormalize(folded));
    // If either part is NaN the result is NaN; otherwise it is the larger of the two.
    if (std::isnan(bulk) || std::isnan(tail)) return kNaN;
    return std::max(bulk, tail);
}

// Needs at least one chain and four draws. Each autocorrelation rho_t combines the pooled
// within-chain autocovariance with varPlus, the same pooled variance estimate that R-hat uses. The
// paired sums are then truncated, made non-increasing and turned into tau, and the ESS is the
// total draw count S divided by tau.
double EffectiveSampleSize(const Chains& chains) {
    const size_t n = Draws(chains);
    const size_t m = chains.size();
    if (m < 1 || n < 4) return kNaN;
    const double nn = static_cast<double>(n);
    std::vector<double> means;
    for (const auto& c : chains) means.push_back(Mean(c));
    // The chains' autocovariances at lag t (1/N), as needed.
    const auto acov = [&](size_t t) {
        double total = 0;
        for (size_t k = 0; k < m; ++k) {
            double s = 0;
            for (size_t i = 0; i + t < n; ++i) s += (chains[k][i] - means[k]) * (chains[k][i + t] - means[k]);
            total += s / nn;
        }
        return total / static_cast<double>(m);
    };
    const double w = acov(0) * nn / (nn - 1);  // the mean of the chains' variances
    double varPlus = w * (nn - 1) / nn;
    if (m > 1) varPlus += Variance(means);
    // Constant chains make varPlus 0 and so give NaN; the same happens to an indicator that never
    // changes.
    if (!(varPlus > 0)) return kNaN;
    const auto rho = [&](size_t t) { return 1 - (w - acov(t)) / varPlus; };
    // r[t] = rho_t; the pairs (rho_t, rho_t+1) of even t are taken while
    // their sum stays positive.
    std::vector<double> r(n + 2, 0.0);
    // r has n + 2 entries, so index t + 1 stays in range while the loop runs under t < n - 5.
    // Entries that are never set stay 0.
    r[0] = 1;
    double even = 1, odd = rho(1);
    r[1] = odd;
    long t = 0;
    const long count = static_cast<long>(n);
    while (t < count - 5 && !std::isnan(even + odd) && even + odd > 0) {
        t += 2;
        even = rho(static_cast<size_t>(t));
        odd = rho(static_cast<size_t>(t) + 1);
        // A pair with a negative sum ends the loop without being stored, so its entries stay 0.
        if (even + odd >= 0) {
            r[static_cast<size_t>(t)] = even;
            r[static_cast<size_t>(t) + 1] = odd;
        }
    }
    const long last = t;
    // The last even autocorrelation reached is kept if it is positive, even when its pair was
    // rejected; last is the one index that tau counts once.
    if (even > 0) r[static_cast<size_t>(last)] = even;
    // The pairs made monotone.
    for (long k = 2; k <= last - 2; k += 2) {
        const size_t u = static_cast<size_t>(k);
        // A pair whose sum exceeds the previous pair's sum gets both entries set to half of that
        // previous sum, so pair sums never increase.
        if (r[u] + r[u + 1] > r[u - 2] + r[u - 1]) {
            r[u] = (r[u - 2] + r[u - 1]) / 2;
            r[u + 1] = r[u];
        }
    }
    const double s = static_cast<double>(m) * nn;
    // tau = -1 + 2 (r0 + ... + r(last-1)) + r(last). Example: independent draws give r0 = 1 and
    // the rest about 0, so tau ≈ 1 and the ESS ≈ S.
    double tau = -1 + r[static_cast<size_t>(last)];
    for (long k = 0; k < last; ++k) tau += 2 * r[static_cast<size_t>(k)];
    // tau is at least 1/log10(S), which caps the ESS at S log10(S); for S = 1000 the cap is 3000.
    tau = std::max(tau, 1 / std::log10(s));
    return s / tau;
}

// Uses split, rank-normalized chains, whereas McseMean uses split chains of the raw draws.
double BulkEss(const Chains& chains) { return EffectiveSampleSize(RankNormalize(SplitChains(chains))); }

namespace {

std::vector<double> AllDraws(const Chains& chains) {
    std::vector<double> all;
    for (const auto& c : chains) all.insert(all.end(), c.begin(), c.end());
    return all;
}

}  // namespace

// Each draw becomes 1 when it is at or below the pooled quantile q and 0 otherwise, and the ESS of
// these indicators is taken on split chains. If every draw falls on the same side, the indicator
// is constant and the result is NaN.
double QuantileEss(const Chains& chains, double prob) {
    const std::vector<double> all = AllDraws(chains);
    if (all.empty()) return kNaN;
    const double q = Quantile(all, prob);
    Chains indicator = chains;
    for (auto& c : indicator)
        for (double& v : c) v = v <= q ? 1.0 : 0.0;
    return EffectiveSampleSize(SplitChains(indicator));
}

double TailEss(const Chains& chains) {
    // The smaller of the ESS values at the 5% and 95% quantiles, or NaN when either is NaN.
    const double low = QuantileEss(chains, 0.05), high = QuantileEss(chains, 0.95);
    if (std::isnan(low) || std::isnan(high)) return kNaN;
    return std::min(low, high);
}

double McseMean(const Chains& chains) {
    const std::vector<double> all = AllDraws(chains);
    if (all.size() < 2) return kNaN;
    // The standard deviation of the pooled draws divided by the square root of the split-chain
    // ESS; a NaN ESS gives NaN.
    return std::sqrt(Variance(all)) / std::sqrt(EffectiveSampleSize(SplitChains(chains)));
}

double McseQuantile(const Chains& chains, double prob) {
    const double ess = QuantileEss(chains, prob);
    if (!(ess > 0)) return kNaN;
    std::vector<double> sorted = AllDraws(chains);
    std::sort(sorted.begin(), sorted.end());
    // The quantile's position among the draws is spread by a beta distribution built from the ESS
    // and prob, and a1 and a2 are a lower and an upper fraction of it.
    const boost::math::beta_distribution<double> beta(ess * prob + 1, ess * (1 - prob) + 1);
    const double a1 = boost::math::quantile(beta, 0.1586553), a2 = boost::math::quantile(beta, 0.8413447);
    const double s = static_cast<double>(sorted.size());
    // 1-based positions as the definition writes them, 0-based indices here.
    const size_t i1 = static_cast<size_t>(std::max(std::floor(a1 * s), 1.0)) - 1;
    const size_t i2 = static_cast<size_t>(std::min(std::ceil(a2 * s), s)) - 1;
    return (sorted[i2] - sorted[i1]) / 2;
}

Summary Summarize(const Chains& chains) {
    Summary s;
    const std::vector<double> all = AllDraws(chains);
    // With no draws, every field is NaN and nothing is divided by zero.
    if (all.empty()) {
        s.mean = s.sd = s.q025 = s.q50 = s.q975 = s.rhat = s.ess = kNaN;
        s.essTail = s.mcseMean = s.mcseQ025 = s.mcseQ975 = kNaN;
        return s;
    }
    s.mean = Mean(all);
    // A single draw has no sample variance, so sd is NaN.
    s.sd = all.size() > 1 ? std::sqrt(Variance(all)) : kNaN;
    s.q025 = Quantile(all, 0.025);
    s.q50 = Quantile(all, 0.5);
    s.q975 = Quantile(all, 0.975);
    s.rhat = RankNormalizedSplitRhat(chains);
    s.ess = BulkEss(chains);
    s.essTail = TailEss(chains);
    s.mcseMean = McseMean(chains);
    s.mcseQ025 = McseQuantile(chains, 0.025);
    s.mcseQ975 = McseQuantile(chains, 0.975);
    return s;
}

double WorstRhat(const std::vector<std::vector<std::vector<double>>>& samples) {
    // Starts as NaN. !(rhat <= worst) is true against NaN, so the first computable R-hat is taken
    // and later ones only if they are larger. NaN parameters are skipped, and the result stays NaN
    // only if none can be computed.
    double worst = kNaN;
    if (samples.empty() || samples[0].empty()) return worst;
    // The parameter count is read from the first draw of the first chain.
    for (size_t j = 0; j < samples[0][0].size(); ++j) {
        const double rhat = RankNormalizedSplitRhat(ChainsOf(samples, j));
        if (!std::isnan(rhat) && !(rhat <= worst)) worst = rhat;
    }
    return worst;
}

Histogram MakeHistogram(const std::vector<double>& values, int bins) {
    Histogram h;
    if (values.empty()) return h;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    h.low = *lo;
    // When all values are equal, one bin holds them all and width keeps its default.
    if (!(*hi > *lo)) {
        h.counts.assign(1, static_cast<int>(values.size()));
        return h;
    }
    // A bins value below 1 is treated as 1.
    const size_t n = static_cast<size_t>(std::max(bins, 1));
    h.width = (*hi - *lo) / static_cast<double>(n);
    h.counts.assign(n, 0);
    for (double v : values) {
        const double at = std::floor((v - h.low) / h.width);
        // The index is clamped into 0..n-1, so the maximum, which lands exactly at n, goes into
        // the last bin. Example: lo 0, hi 10 and 5 bins give width 2, and 10 goes into bin 4.
        ++h.counts[std::min(n - 1, static_cast<size_t>(std::max(at, 0.0)))];
    }
    return h;
}

// Gives between 5 and 60 bins. Example: n = 1000 needs b^3 >= 8000, so b is 20; n = 10 already
// meets the bound at 5.
int HistogramBins(size_t n) {
    // The least b with b >= 2 n^(1/3), that is b^3 >= 8 n, in whole numbers.
    int b = 5;
    while (b < 60 && static_cast<unsigned long long>(b) * b * b < 8ULL * n) ++b;
    return b;
}

namespace {

// `value` with `decimals` decimals, whatever the locale.
std::string Fixed(double value, int decimals) {
    // 400 characters hold the fixed form of any finite double with the few decimals used here,
    // since the integer part has at most 309 digits.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

// The number a text of Fixed stands for.
double Parsed(const std::string& text) {
    // from_chars leaves value untouched when no number can be read, so such text gives NaN.
    double value = kNaN;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

std::string RhatText(double rhat) { return Fixed(rhat, 3); }

std::string EssText(double ess) { return Fixed(ess, 0); }

// Judged on the printed text, so a value shown equal to the limit passes. A NaN fails, because
// every comparison with NaN is false.
bool RhatFails(double rhat) { return !(Parsed(RhatText(rhat)) <= kRhatLimit); }

// The ESS is rounded to a whole number first, so the decision matches the printed count; NaN
// fails.
bool EssFails(double ess, size_t chains) { return !(Parsed(EssText(ess)) >= EssLimit(chains)); }

std::vector<std::string> Warnings(const std::string& name, const Summary& summary, size_t chains) {
    std::vector<std::string> out;
    if (RhatFails(summary.rhat)) {
        out.push_back(std::isnan(summary.rhat)
                          ? name + ": R-hat cannot be computed (too few samples or no variation)"
                          : name + ": R-hat " + RhatText(summary.rhat) + " exceeds 1.01");
    }
    // The limit goes through EssText too, so the message rounds it the same way as the value.
    const std::string limit = EssText(EssLimit(chains));
    // Adds one warning for each kind that fails, with separate wording for NaN, which has no
    // number to print.
    const auto ess = [&](const char* kind, double value) {
        if (!EssFails(value, chains)) return;
        out.push_back(std::isnan(value) ? name + ": " + kind + " ESS cannot be computed (too few samples or no variation)"
                                        : name + ": " + kind + " ESS " + EssText(value) + " is below " + limit +
                                              " (100 per chain)");
    };
    ess("bulk", summary.ess);
    ess("tail", summary.essTail);
    return out;
}

}  // namespace quillan::mcmc
