/*
 * Computes sensitivity indices from a sweep's summary table. Analyse reads every summary row into
 * numbers keyed by run id, then hands them to the estimator for the design's method: Morris
 * elementary effects, Sobol indices with bootstrap intervals for a Saltelli design, or Spearman
 * rank correlations for any other method. Each estimator finds a design's runs by their position
 * in the id sequence, so the ids must follow the design's numbering. FormatSensitivity,
 * SensitivityCsv and SensitivityJson then turn the resulting Sensitivity into a text table, CSV
 * rows or JSON metadata.
 */
#include "ensemble/analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "stats/quantile.h"
#include "stats/random.h"
#include "files/tidytable.h"
#include "model/numbers.h"
#include "model/stypes.h"

namespace quillan {

namespace {

// Marks an index that cannot be estimated; Cell and CsvCell print it as "-" or an empty cell.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The summary as numbers, by run id.
struct Runs {
    std::vector<std::string> outputs;
    // For each run id, the parameter values come first in the pair, then the output values, split
    // at the design's parameter count.
    std::map<long long, std::pair<std::vector<double>, std::vector<double>>> byId;  // params, outputs
};

// Requires the first p columns to be the design's parameter symbols in design order, and at least
// one column after them; those later columns become the outputs.
Runs ReadRuns(const SweepTable& summary, const SweepDesign& design) {
    const size_t p = design.params.size();
    if (summary.columns.size() <= p)
        throw Exception("the summary has no output columns after the parameters");
    for (size_t i = 0; i < p; ++i)
        if (summary.columns[i] != design.params[i].symbol)
            throw Exception("column " + std::to_string(i + 2) + " is '" + summary.columns[i] +
                            "', the design's parameter there is " + design.params[i].symbol);
    Runs runs;
    runs.outputs.assign(summary.columns.begin() + static_cast<long>(p), summary.columns.end());
    for (size_t r = 0; r < summary.rows.size(); ++r) {
        std::vector<double> values;
        for (const auto& f : summary.rows[r]) {
            double v = 0;
            // Every field must parse as a number, so a run with any non-numeric cell stops the
            // whole analysis.
            if (!TryStrToFloat(f, v))
                throw Exception("run " + std::to_string(summary.runs[r]) + ": '" + f + "' is not a number");
            values.push_back(v);
        }
        // The map assignment means a run id that appears twice keeps only its last row.
        runs.byId[summary.runs[r]] = {std::vector<double>(values.begin(), values.begin() + static_cast<long>(p)),
                                      std::vector<double>(values.begin() + static_cast<long>(p), values.end())};
    }
    return runs;
}

void AnalyseMorris(const SweepDesign& design, const Runs& runs, Sensitivity& s) {
    const int p = static_cast<int>(design.params.size());
    const size_t outputs = runs.outputs.size();
    // effects[o][i]: elementary effects of parameter i on output o
    std::vector<std::vector<std::vector<double>>> effects(outputs, std::vector<std::vector<double>>(p));
    for (int t = 0; t < design.n; ++t) {
        const long long first = static_cast<long long>(t) * (p + 1) + 1;
        bool complete = true;
        for (long long id = first; id <= first + p; ++id) complete = complete && runs.byId.count(id) > 0;
        if (!complete) {
            ++s.dropped;
            continue;
        }
        ++s.used;
        // Each consecutive pair of runs in a trajectory gives one elementary effect for the single
        // parameter that changed between them.
        for (long long id = first + 1; id <= first + p; ++id) {
            const auto& [x0, y0] = runs.byId.at(id - 1);
            const auto& [x1, y1] = runs.byId.at(id);
            int moved = -1;
            double du = 0;
            for (int i = 0; i < p; ++i) {
                // Steps are measured in the parameter's unit scale from ToUnit, so effects are in
                // output units per whole range of the parameter.
                const double d = ToUnit(design.params[i], x1[i]) - ToUnit(design.params[i], x0[i]);
                if (std::fabs(d) > 1e-9) {
                    // Setting moved to p marks two or more changed parameters; p can never be a
                    // real index, so the check below can tell that case from exactly one change.
                    if (moved >= 0) moved = p;  // more than one moved
                    else moved = i, du = d;
                }
            }
            if (moved < 0 || moved == p)
                throw Exception("runs " + std::to_string(id - 1) + " and " + std::to_string(id) +
                                " are not a step of a Morris trajectory (one parameter must change)");
            // The effect is the output change divided by the signed unit step, so a step downward
            // keeps the sign of the true slope.
            for (size_t o = 0; o < outputs; ++o) effects[o][moved].push_back((y1[o] - y0[o]) / du);
        }
    }
    for (size_t o = 0; o < outputs; ++o)
        for (int i = 0; i < p; ++i) {
            const auto& ee = effects[o][i];
            MorrisIndex m{runs.outputs[o], design.params[i].symbol, 0, 0, kNaN};
            for (const double e : ee) {
                m.muStar += std::fabs(e);
                m.mu += e;
            }
            const double r = static_cast<double>(ee.size());
            m.muStar /= r;
            m.mu /= r;
            // sigma is the sample standard deviation (divisor r - 1), so it stays NaN when a
            // parameter has fewer than two effects.
            if (ee.size() > 1) {
                double ss = 0;
                for (const double e : ee) ss += (e - m.mu) * (e - m.mu);
                m.sigma = std::sqrt(ss / (r - 1));
            }
            s.morris.push_back(m);
        }
}

// First-order (Saltelli 2010, on the centred output) and total (Jansen)
// estimators over the samples listed in `pick`.
void SobolEstimates(const std::vector<double>& fa, const std::vector<double>& fb,
                    const std::vector<std::vector<double>>& fab, const std::vector<int>& pick,
                    std::vector<double>& first, std::vector<double>& total) {
    const size_t p = fab.size();
    const double n = static_cast<double>(pick.size());
    double mean = 0;
    for (const int j : pick) mean += fa[j] + fb[j];
    mean /= 2 * n;
    double var = 0;
    for (const int j : pick) var += (fa[j] - mean) * (fa[j] - mean) + (fb[j] - mean) * (fb[j] - mean);
    var /= 2 * n;
    first.assign(p, kNaN);
    total.assign(p, kNaN);
    if (!(var > 0)) return;
    for (size_t i = 0; i < p; ++i) {
        double s1 = 0, st = 0;
        for (const int j : pick) {
            // f_B centred: the same expectation, but no variance from a
            // large mean of the output
            s1 += (fb[j] - mean) * (fab[i][j] - fa[j]);
            st += (fa[j] - fab[i][j]) * (fa[j] - fab[i][j]);
        }
        first[i] = s1 / n / var;
        total[i] = st / (2 * n) / var;
    }
}

// Base sample j owns p+2 consecutive run ids from j*(p+2)+1: first A, then AB_i for each parameter
// i in order, then B. With p = 2, sample 0 is runs 1 (A), 2 and 3 (AB), 4 (B), and sample 1 starts
// at run 5.
void AnalyseSaltelli(const SweepDesign& design, const Runs& runs, Sensitivity& s) {
    const int p = static_cast<int>(design.params.size());
    std::vector<long long> complete;  // first run id of each complete sample
    for (int j = 0; j < design.n; ++j) {
        const long long first = static_cast<long long>(j) * (p + 2) + 1;
        bool ok = true;
        for (long long id = first; id <= first + p + 1; ++id) ok = ok && runs.byId.count(id) > 0;
        if (ok) {
            complete.push_back(first);
            ++s.used;
        } else {
            ++s.dropped;
        }
    }
    // With fewer than two complete samples no index is computed; Analyse then raises the error.
    if (complete.size() < 2) return;
    const size_t m = complete.size();
    std::vector<int> all(m);
    for (size_t j = 0; j < m; ++j) all[j] = static_cast<int>(j);
    for (size_t o = 0; o < runs.outputs.size(); ++o) {
        std::vector<double> fa(m), fb(m);
        std::vector<std::vector<double>> fab(p, std::vector<double>(m));
        for (size_t j = 0; j < m; ++j) {
            fa[j] = runs.byId.at(complete[j]).second[o];
            for (int i = 0; i < p; ++i) fab[i][j] = runs.byId.at(complete[j] + 1 + i).second[o];
            fb[j] = runs.byId.at(complete[j] + p + 1).second[o];
        }
        std::vector<double> first, total;
        SobolEstimates(fa, fb, fab, all, first, total);
        // Bootstrap over the samples, seeded by the design: the same summary
        // gives the same intervals.
        SeededRandom random(design.seed);
        std::vector<std::vector<double>> bootFirst(p), bootTotal(p);
        std::vector<int> pick(m);
        for (int b = 0; b < kBootstrapResamples; ++b) {
            // Draws m sample positions with replacement, each in 0..m-1.
            for (auto& k : pick) k = static_cast<int>(random.Below(m));
            std::vector<double> f, t;
            SobolEstimates(fa, fb, fab, pick, f, t);
            for (int i = 0; i < p; ++i) {
                // Resamples whose variance vanished give NaN and are left out of the interval. An
                // index whose every resample failed keeps NaN bounds.
                if (std::isfinite(f[i])) bootFirst[i].push_back(f[i]);
                if (std::isfinite(t[i])) bootTotal[i].push_back(t[i]);
            }
        }
        for (int i = 0; i < p; ++i) {
            SobolIndex x{runs.outputs[o], design.params[i].symbol, first[i], kNaN, kNaN, total[i], kNaN, kNaN};
            if (std::isfinite(first[i]) && !bootFirst[i].empty()) {
                // The 2.5% and 97.5% quantiles of the bootstrap estimates form a 95% percentile
                // interval.
                x.firstLow = Quantile(bootFirst[i], 0.025);
                x.firstHigh = Quantile(bootFirst[i], 0.975);
            }
            if (std::isfinite(total[i]) && !bootTotal[i].empty()) {
                x.totalLow = Quantile(bootTotal[i], 0.025);
                x.totalHigh = Quantile(bootTotal[i], 0.975);
            }
            s.sobol.push_back(x);
        }
    }
}

// Ranks 1..n of the values, ties sharing the mean of their ranks.
std::vector<double> Ranks(const std::vector<double>& v) {
    // Tied values get the same mean rank, so the order that std::sort leaves among equal values
    // does not change the result. Example: {3, 1, 3} sorts to positions 1, 0, 2. Position 1 gets
    // rank (0+0+2)/2 = 1, and the run of ties at sorted places 1..2 gets (1+2+2)/2 = 2.5, giving
    // {2.5, 1, 2.5}.
    std::vector<size_t> order(v.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&v](size_t a, size_t b) { return v[a] < v[b]; });
    std::vector<double> rank(v.size());
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
        const double mean = (static_cast<double>(i + j) + 2) / 2;
        for (size_t k = i; k <= j; ++k) rank[order[k]] = mean;
        i = j + 1;
    }
    return rank;
}

// Pearson correlation of two equally long vectors; on ranks it is Spearman's rho. It returns NaN
// when either vector is constant, because the denominator would be 0.
double Correlation(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= n;
    my /= n;
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : kNaN;
}

void AnalyseRanks(const SweepDesign& design, const Runs& runs, Sensitivity& s) {
    // Every present run counts as used; dropped is the design's run count minus the runs present.
    s.used = static_cast<int>(runs.byId.size());
    s.dropped = static_cast<int>(DesignRunCount(design) - static_cast<long long>(runs.byId.size()));
    if (s.used < 3) return;
    const size_t p = design.params.size();
    std::vector<std::vector<double>> paramRanks(p), outputRanks(runs.outputs.size());
    for (size_t i = 0; i < p; ++i) {
        std::vector<double> x;
        // Both loops walk byId in the same ascending id order, so position k in every rank vector
        // belongs to the same run.
        for (const auto& [id, row] : runs.byId) x.push_back(row.first[i]);
        paramRanks[i] = Ranks(x);
    }
    for (size_t o = 0; o < runs.outputs.size(); ++o) {
        std::vector<double> y;
        for (const auto& [id, row] : runs.byId) y.push_back(row.second[o]);
        outputRanks[o] = Ranks(y);
    }
    for (size_t o = 0; o < runs.outputs.size(); ++o)
        for (size_t i = 0; i < p; ++i)
            s.ranks.push_back({runs.outputs[o], design.params[i].symbol, Correlation(paramRanks[i], outputRanks[o])});
}

std::string Cell(double v) { return std::isfinite(v) ? FormatShort(v) : "-"; }
std::string CsvCell(double v) { return std::isfinite(v) ? FormatGeneral(v) : ""; }

}  // namespace

// Rejects any run id above the design's run count before estimating. Each method then needs a
// minimum: one complete Morris trajectory, two complete Saltelli base samples, or three runs for
// ranks.
Sensitivity Analyse(const SweepTable& summary) {
    Sensitivity s;
    s.design = summary.Design();
    const DesignMethod method = s.design.method;
    const Runs runs = ReadRuns(summary, s.design);
    const long long expected = DesignRunCount(s.design);
    for (const auto& [id, row] : runs.byId)
        if (id > expected)
            throw Exception("run " + std::to_string(id) + " is beyond the design's " + std::to_string(expected) +
                            " runs");
    if (method == DesignMethod::Morris) {
        AnalyseMorris(s.design, runs, s);
        if (s.used < 1) throw Exception("no trajectory with every run present in the summary");
    } else if (method == DesignMethod::Saltelli) {
        AnalyseSaltelli(s.design, runs, s);
        if (s.used < 2) throw Exception("fewer than two base samples with every run present in the summary");
    } else {
        AnalyseRanks(s.design, runs, s);
        if (s.used < 3) throw Exception("rank correlations need at least three runs");
    }
    return s;
}

std::string FormatSensitivity(const Sensitivity& s) {
    std::ostringstream out;
    const bool morris = s.design.method == DesignMethod::Morris;
    // Any method other than Morris and Saltelli is reported as rank correlations, matching the
    // dispatch in Analyse.
    const bool ranks = !morris && s.design.method != DesignMethod::Saltelli;
    if (ranks) {
        out << "Spearman rank correlations (" << MethodName(s.design.method) << " design), " << s.used << " runs";
        if (s.dropped > 0) out << " (" << s.dropped << " missing)";
    } else {
        out << (morris ? "Morris elementary effects, " : "Sobol indices (Saltelli design), ") << s.used
            << (morris ? " trajectories" : " base samples");
        // For Morris and Saltelli, dropped counts whole trajectories or base samples set aside
        // because a run was missing, not individual runs.
        if (s.dropped > 0) out << " (" << s.dropped << " left out: runs missing)";
    }
    out << "\n";
    if (ranks) {
        TableRows rows{{"output", "parameter", "rho"}};
        for (const auto& r : s.ranks) rows.push_back({r.output, r.param, Cell(r.rho)});
        out << FormatAligned(rows);
        out << "rho: from -1 (the output falls whenever the parameter rises) to 1 (rises with it).\n";
    } else if (morris) {
        TableRows rows{{"output", "parameter", "mu*", "mu", "sigma"}};
        for (const auto& m : s.morris) rows.push_back({m.output, m.param, Cell(m.muStar), Cell(m.mu), Cell(m.sigma)});
        out << FormatAligned(rows);
        out << "mu* and mu: mean absolute and mean elementary effect, in output units per whole range\n"
               "of the parameter; sigma: their standard deviation.\n";
    } else {
        TableRows rows{{"output", "parameter", "first", "95% interval", "total", "95% interval"}};
        // Bounds that could not be estimated show as "[-, -]".
        const auto interval = [](double lo, double hi) { return "[" + Cell(lo) + ", " + Cell(hi) + "]"; };
        for (const auto& x : s.sobol)
            rows.push_back({x.output, x.param, Cell(x.first), interval(x.firstLow, x.firstHigh), Cell(x.total),
                            interval(x.totalLow, x.totalHigh)});
        out << FormatAligned(rows);
        out << "Intervals: " << kBootstrapResamples << " bootstrap resamples of the base samples.\n";
    }
    return out.str();
}

std::vector<std::vector<std::string>> SensitivityCsv(const Sensitivity& s) {
    std::vector<std::vector<std::string>> lines;
    // The rank layout is chosen when rank results exist; otherwise the method picks between the
    // Morris and Sobol columns. Missing values become empty cells.
    if (!s.ranks.empty()) {
        lines.push_back({"output", "parameter", "rho"});
        for (const auto& r : s.ranks) lines.push_back({r.output, r.param, CsvCell(r.rho)});
    } else if (s.design.method == DesignMethod::Morris) {
        lines.push_back({"output", "parameter", "mu_star", "mu", "sigma"});
        for (const auto& m : s.morris)
            lines.push_back({m.output, m.param, CsvCell(m.muStar), CsvCell(m.mu), CsvCell(m.sigma)});
    } else {
        lines.push_back({"output", "parameter", "first", "first_low", "first_high", "total", "total_low", "total_high"});
        for (const auto& x : s.sobol)
            lines.push_back({x.output, x.param, CsvCell(x.first), CsvCell(x.firstLow), CsvCell(x.firstHigh),
                             CsvCell(x.total), CsvCell(x.totalLow), CsvCell(x.totalHigh)});
    }
    return lines;
}

JsonObject SensitivityJson(const Sensitivity& s) {
    JsonObject json;
    const bool morris = s.design.method == DesignMethod::Morris;
    const bool saltelli = s.design.method == DesignMethod::Saltelli;
    // The unit prefixes the two count keys; a Morris summary, for example, gives
    // "trajectories_used" and "trajectories_left_out".
    const char* unit = morris ? "trajectories" : saltelli ? "base_samples" : "runs";
    json.Add(std::string(unit) + "_used", s.used).Add(std::string(unit) + "_left_out", s.dropped);
    if (morris) {
        json.Add("indices", "mu_star, mu and sigma of the elementary effects, in output units per whole range "
                            "of the parameter (per unit of its log range for log parameters)");
    } else if (saltelli) {
        // The seed is recorded so the intervals can be reproduced, since AnalyseSaltelli seeds its
        // bootstrap from the design.
        json.Add("first_order_estimator", "Saltelli 2010 on the centred output")
            .Add("total_estimator", "Jansen")
            .Add("intervals", "95% percentile bootstrap over the base samples")
            .Add("bootstrap_resamples", kBootstrapResamples)
            .Add("bootstrap_seed", static_cast<long long>(s.design.seed));
    } else {
        json.Add("indices", "Spearman rank correlation, ties given their mean rank");
    }
    return json;
}

}  // namespace quillan
