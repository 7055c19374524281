#include "mcmc/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include <boost/math/special_functions/erf.hpp>

namespace quillan::mcmc {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

size_t Draws(const Chains& chains) { return chains.empty() ? 0 : chains[0].size(); }

}  // namespace

Chains ChainsOf(const std::vector<std::vector<std::vector<double>>>& samples, size_t j) {
    Chains chains;
    for (const auto& chain : samples) {
        chains.emplace_back();
        chains.back().reserve(chain.size());
        for (const auto& point : chain) chains.back().push_back(point[j]);
    }
    return chains;
}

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
    const double bulk = PotentialScaleReduction(RankNormalize(split));
    std::vector<double> all;
    for (const auto& c : chains) all.insert(all.end(), c.begin(), c.end());
    if (all.empty()) return kNaN;
    const double median = Quantile(all, 0.5);
    Chains folded = split;
    for (auto& c : folded)
        for (double& v : c) v = std::fabs(v - median);
    const double tail = PotentialScaleReduction(RankNormalize(folded));
    if (std::isnan(bulk) || std::isnan(tail)) return kNaN;
    return std::max(bulk, tail);
}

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
    if (!(varPlus > 0)) return kNaN;
    const auto rho = [&](size_t t) { return 1 - (w - acov(t)) / varPlus; };
    // r[t] = rho_t; the pairs (rho_t, rho_t+1) of even t are taken while
    // their sum stays positive.
    std::vector<double> r(n + 2, 0.0);
    r[0] = 1;
    double even = 1, odd = rho(1);
    r[1] = odd;
    long t = 0;
    const long count = static_cast<long>(n);
    while (t < count - 5 && !std::isnan(even + odd) && even + odd > 0) {
        t += 2;
        even = rho(static_cast<size_t>(t));
        odd = rho(static_cast<size_t>(t) + 1);
        if (even + odd >= 0) {
            r[static_cast<size_t>(t)] = even;
            r[static_cast<size_t>(t) + 1] = odd;
        }
    }
    const long last = t;
    if (even > 0) r[static_cast<size_t>(last)] = even;
    // The pairs made monotone.
    for (long k = 2; k <= last - 2; k += 2) {
        const size_t u = static_cast<size_t>(k);
        if (r[u] + r[u + 1] > r[u - 2] + r[u - 1]) {
            r[u] = (r[u - 2] + r[u - 1]) / 2;
            r[u + 1] = r[u];
        }
    }
    const double s = static_cast<double>(m) * nn;
    double tau = -1 + r[static_cast<size_t>(last)];
    for (long k = 0; k < last; ++k) tau += 2 * r[static_cast<size_t>(k)];
    tau = std::max(tau, 1 / std::log10(s));
    return s / tau;
}

double BulkEss(const Chains& chains) { return EffectiveSampleSize(RankNormalize(SplitChains(chains))); }

Summary Summarize(const Chains& chains) {
    Summary s;
    std::vector<double> all;
    for (const auto& c : chains) all.insert(all.end(), c.begin(), c.end());
    if (all.empty()) {
        s.mean = s.sd = s.q025 = s.q50 = s.q975 = s.rhat = s.ess = kNaN;
        return s;
    }
    s.mean = Mean(all);
    s.sd = all.size() > 1 ? std::sqrt(Variance(all)) : kNaN;
    s.q025 = Quantile(all, 0.025);
    s.q50 = Quantile(all, 0.5);
    s.q975 = Quantile(all, 0.975);
    s.rhat = RankNormalizedSplitRhat(chains);
    s.ess = BulkEss(chains);
    return s;
}

double WorstRhat(const std::vector<std::vector<std::vector<double>>>& samples) {
    double worst = kNaN;
    if (samples.empty() || samples[0].empty()) return worst;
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
    if (!(*hi > *lo)) {
        h.counts.assign(1, static_cast<int>(values.size()));
        return h;
    }
    const size_t n = static_cast<size_t>(std::max(bins, 1));
    h.width = (*hi - *lo) / static_cast<double>(n);
    h.counts.assign(n, 0);
    for (double v : values) {
        const double at = std::floor((v - h.low) / h.width);
        ++h.counts[std::min(n - 1, static_cast<size_t>(std::max(at, 0.0)))];
    }
    return h;
}

int HistogramBins(size_t n) {
    // The least b with b >= 2 n^(1/3), that is b^3 >= 8 n, in whole numbers.
    int b = 5;
    while (b < 60 && static_cast<unsigned long long>(b) * b * b < 8ULL * n) ++b;
    return b;
}

std::string EssText(double ess) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", ess);
    return text;
}

std::vector<std::string> Warnings(const std::string& name, const Summary& summary) {
    std::vector<std::string> out;
    char text[64];
    if (!(summary.rhat <= kRhatLimit)) {
        if (std::isnan(summary.rhat)) {
            out.push_back(name + ": R-hat cannot be computed (too few samples or no variation)");
        } else {
            std::snprintf(text, sizeof text, "%.3f", summary.rhat);
            out.push_back(name + ": R-hat " + text + " exceeds 1.01");
        }
    }
    if (!(summary.ess >= kEssLimit)) {
        if (std::isnan(summary.ess)) {
            out.push_back(name + ": ESS cannot be computed (too few samples or no variation)");
        } else {
            out.push_back(name + ": ESS " + EssText(summary.ess) + " is below 400");
        }
    }
    return out;
}

}  // namespace quillan::mcmc
