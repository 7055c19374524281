/*
 * Builds sweep designs: it parses and formats parameter ranges and the manifest's design comment
 * line, checks a plan, counts its runs, and makes its points first in the unit cube and then on
 * each parameter's range. MakeDesign calls UnitDesign, which checks the plan before making points.
 * It then maps each coordinate through FromUnit and rounds it with the general number format, so
 * the manifest text reads back to the same doubles. ParseDesignComment reverses DesignComment and
 * checks the result again, so a manifest's design line gives back its plan. The random methods
 * draw from one SeededRandom per call, seeded from the plan, so a fixed seed gives a fixed design.
 */
#include "ensemble/design.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>

#include "stats/random.h"
#include "stats/sobol.h"
#include "model/numbers.h"
#include "model/stypes.h"

// Boost's Sobol tables use std::unary_function, deprecated in C++17.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#pragma GCC diagnostic pop

namespace quillan {

namespace {

// Pairs each method with the name written after --method in a design comment. MethodName and
// MethodFromName both scan this table, so a method added here is printed and accepted alike.
struct MethodNameEntry {
    DesignMethod method;
    const char* name;
};
constexpr MethodNameEntry kMethods[] = {
    {DesignMethod::Grid, "grid"},     {DesignMethod::Lhs, "lhs"},
    {DesignMethod::Sobol, "sobol"},   {DesignMethod::Morris, "morris"},
    {DesignMethod::Saltelli, "saltelli"},
};

// A number that the general format writes and reads back unchanged.
double Rounded(double x) { return StrToFloat(FormatGeneral(x)); }

}  // namespace

const char* MethodName(DesignMethod method) {
    for (const auto& m : kMethods)
        if (m.method == method) return m.name;
    // Reached only for a value that is missing from the table.
    return "?";
}

DesignMethod MethodFromName(const std::string& name) {
    for (const auto& m : kMethods)
        if (name == m.name) return m.method;
    throw Exception("unknown method '" + name + "' (grid, lhs, sobol, morris or saltelli)");
}

SweepParam ParseSweepParam(const std::string& text) {
    const auto bad = [&text](const std::string& why) {
        return Exception("'" + text + "' is not SYMBOL=LOW:HIGH[:log]: " + why);
    };
    const size_t eq = text.find('=');
    // eq == 0 rejects an empty symbol, as in "=1:2".
    if (eq == std::string::npos || eq == 0) throw bad("no symbol");
    SweepParam p;
    p.symbol = text.substr(0, eq);
    std::vector<std::string> parts;
    std::stringstream rest(text.substr(eq + 1));
    // The rest is split on ':'. "0.1:10:log" gives three parts, and the third turns on the log
    // scale; any other third part or number of parts is rejected.
    for (std::string part; std::getline(rest, part, ':');) parts.push_back(part);
    if (parts.size() == 3 && parts[2] == "log") p.log = true;
    else if (parts.size() != 2) throw bad("expected LOW:HIGH or LOW:HIGH:log");
    if (!TryStrToFloat(parts[0], p.low)) throw bad("'" + parts[0] + "' is not a number");
    if (!TryStrToFloat(parts[1], p.high)) throw bad("'" + parts[1] + "' is not a number");
    // The manifest states the bounds in the general format; the design uses
    // exactly the bounds it states.
    p.low = Rounded(p.low);
    p.high = Rounded(p.high);
    // Checked after rounding, so bounds that differ only past the printed digits count as equal;
    // the negated test also rejects NaN.
    if (!(p.low < p.high)) throw bad("LOW must be less than HIGH");
    // A log range takes log(low), so a zero or negative low is refused here rather than giving
    // infinities in FromUnit.
    if (p.log && !(p.low > 0)) throw bad("a log range needs LOW greater than 0");
    return p;
}

std::string FormatSweepParam(const SweepParam& p) {
    return p.symbol + "=" + FormatGeneral(p.low) + ":" + FormatGeneral(p.high) + (p.log ? ":log" : "");
}

long long DesignRunCount(const SweepDesign& plan) {
    const long long n = plan.n, p = static_cast<long long>(plan.params.size());
    switch (plan.method) {
        case DesignMethod::Grid: {
            long long runs = 1;
            for (long long i = 0; i < p; ++i) {
                // Grid stops multiplying as soon as the product passes kMaxDesignRuns, so it
                // cannot overflow: the product is at most 10^7 before the last multiplication,
                // times an int n below about 2.1e9, well inside long long. The caller only needs
                // to see that it is too large.
                if (runs > kMaxDesignRuns) break;
                runs *= n;
            }
            return runs;
        }
        case DesignMethod::Lhs:
        case DesignMethod::Sobol: return n;
        // A trajectory is its start point plus one move per parameter: n = 10, p = 3 gives 40
        // runs.
        case DesignMethod::Morris: return n * (p + 1);
        // Each sample gives A, one AB_i per parameter, and B: n = 10, p = 3 gives 50 runs.
        case DesignMethod::Saltelli: return n * (p + 2);
    }
    return 0;
}

void CheckSweepDesign(const SweepDesign& plan) {
    if (plan.params.empty()) throw Exception("a design needs at least one --param");
    std::set<std::string> seen;
    for (const auto& p : plan.params)
        if (!seen.insert(p.symbol).second) throw Exception("parameter " + p.symbol + " is given twice");
    // Grid divides by n - 1 to place its levels, so it needs at least two.
    const int least = plan.method == DesignMethod::Grid ? 2 : 1;
    if (plan.n < least)
        throw Exception(std::string("--n must be at least ") + std::to_string(least) + " for " +
                        MethodName(plan.method));
    const long long runs = DesignRunCount(plan);
    if (runs > kMaxDesignRuns)
        throw Exception("the design would have more than " + std::to_string(kMaxDesignRuns) + " runs");
}

std::string DesignComment(const SweepDesign& plan) {
    std::string line = std::string("# quillan-sweep design --method ") + MethodName(plan.method) +
                       " --n " + std::to_string(plan.n) + " --seed " + std::to_string(plan.seed);
    for (const auto& p : plan.params) line += " --param " + FormatSweepParam(p);
    return line;
}

// Key/value pairs are split on whitespace and may come in any order, so a value holding a space
// cannot be read back. A missing --seed leaves the default 1, and a repeated --method or --n keeps
// its last value, while each --param adds one parameter. The plan is written only after
// CheckSweepDesign passes, so it is unchanged on any exception.
bool ParseDesignComment(const std::string& line, SweepDesign& plan) {
    std::istringstream in(line);
    std::string hash, tool, verb;
    if (!(in >> hash >> tool >> verb) || hash != "#" || tool != "quillan-sweep" || verb != "design")
        return false;
    SweepDesign s;
    bool haveMethod = false, haveN = false;
    for (std::string key, value; in >> key;) {
        if (!(in >> value)) throw Exception("damaged design line: " + key + " without a value");
        if (key == "--method") {
            s.method = MethodFromName(value);
            haveMethod = true;
        } else if (key == "--n") {
            try {
                s.n = StrToInt(value);
            } catch (const EConvertError& e) {
                throw Exception(std::string("damaged design line: ") + e.what());
            }
            haveN = true;
        } else if (key == "--seed") {
            try {
                size_t used = 0;
                s.seed = std::stoull(value, &used);
                // stoull accepts a leading minus and wraps it to a large number, and it stops at
                // the first non-digit, so both are refused here; value is never empty, since >>
                // read it.
                if (used != value.size() || value[0] == '-') throw std::invalid_argument(value);
            } catch (const std::exception&) {
                throw Exception("damaged design line: seed '" + value + "'");
            }
        } else if (key == "--param") {
            s.params.push_back(ParseSweepParam(value));
        } else {
            throw Exception("damaged design line: unknown " + key);
        }
    }
    if (!haveMethod || !haveN) throw Exception("damaged design line: no method or n");
    CheckSweepDesign(s);
    plan = s;
    return true;
}

std::vector<std::vector<double>> UnitDesign(const SweepDesign& plan) {
    CheckSweepDesign(plan);
    const int n = plan.n, p = static_cast<int>(plan.params.size());
    std::vector<std::vector<double>> rows;
    rows.reserve(static_cast<size_t>(DesignRunCount(plan)));
    switch (plan.method) {
        case DesignMethod::Grid: {
            // Works as an odometer over level indices, with the last parameter turning fastest: n
            // = 3, p = 2 gives (0,0), (0,0.5), (0,1), (0.5,0) and so on up to (1,1), 9 rows.
            std::vector<int> level(p, 0);
            for (;;) {
                std::vector<double> row(p);
                for (int i = 0; i < p; ++i) row[i] = static_cast<double>(level[i]) / (n - 1);
                rows.push_back(row);
                int i = p - 1;
                while (i >= 0 && ++level[i] == n) level[i--] = 0;
                if (i < 0) break;
            }
            break;
        }
        case DesignMethod::Lhs: {
            SeededRandom random(plan.seed);
            rows.assign(n, std::vector<double>(p));
            for (int i = 0; i < p; ++i) {
                // Row k takes stratum strata[k] of this parameter plus a uniform offset inside it:
                // with n = 4, stratum 2 and offset 0.3 give 0.575. Each parameter draws its
                // permutation and then its n offsets, in this order, so a given seed always gives
                // the same rows.
                const std::vector<int> strata = random.Permutation(n);
                for (int k = 0; k < n; ++k) rows[k][i] = (strata[k] + random.Uniform()) / n;
            }
            break;
        }
        case DesignMethod::Sobol: rows = SobolPoints(n, p); break;
        case DesignMethod::Morris: {
            SeededRandom random(plan.seed);
            for (int t = 0; t < n; ++t) {
                std::vector<double> x(p);
                // Each start coordinate is one of the levels 0, 1/3, 2/3 and 1, all equally
                // likely.
                for (auto& u : x) u = random.Below(4) / 3.0;
                rows.push_back(x);
                // The permutation moves each parameter exactly once per trajectory, and a row is
                // pushed after every move, giving p + 1 rows.
                for (const int i : random.Permutation(p)) {
                    // Levels 0 and 1/3 move up to 2/3 and 1, the others down.
                    x[i] = x[i] < 0.5 ? x[i] + 2.0 / 3.0 : x[i] - 2.0 / 3.0;
                    // Keep the levels exact: k/3 for k = 0..3.
                    x[i] = std::round(x[i] * 3) / 3;
                    rows.push_back(x);
                }
            }
            break;
        }
        case DesignMethod::Saltelli: {
            // The sequence's first two points, 0 and 1/2 in every coordinate,
            // have A equal to B: every run of their samples would repeat A.
            std::vector<std::vector<double>> points = SobolPoints(n + kSaltelliSkip, 2 * p);
            points.erase(points.begin(), points.begin() + kSaltelliSkip);
            // Further on, a coordinate of A and the same of B still coincide
            // at some points (AB_i is then A or B again). A random digital
            // shift (each coordinate's 53 bits XORed with a number drawn from
            // the seed) keeps the sequence's stratification and makes such
            // coincidences as rare as for independent uniforms.
            SeededRandom random(plan.seed);
            std::vector<std::uint64_t> shifts(static_cast<size_t>(2 * p));
            // Each shift is an integer below 2^53. XORing a coordinate's 53-bit fraction with it
            // stays below 2^53, so shifted coordinates stay in [0, 1). Each dimension has its own
            // shift, applied to every point.
            for (std::uint64_t& s : shifts) s = static_cast<std::uint64_t>(random.Uniform() * 0x1p53);
            for (auto& point : points)
                for (size_t d = 0; d < point.size(); ++d)
                    point[d] = static_cast<double>(static_cast<std::uint64_t>(point[d] * 0x1p53) ^ shifts[d]) * 0x1p-53;
            // The first p coordinates form A and the rest form B. With p = 2, each sample gives A,
            // (b1, a2), (a1, b2) and B.
            for (const auto& base : points) {
                const std::vector<double> a(base.begin(), base.begin() + p);
                const std::vector<double> b(base.begin() + p, base.end());
                rows.push_back(a);
                for (int i = 0; i < p; ++i) {
                    std::vector<double> ab = a;
                    ab[i] = b[i];
                    rows.push_back(ab);
                }
                rows.push_back(b);
            }
            break;
        }
    }
    return rows;
}

double FromUnit(const SweepParam& p, double u) {
    if (p.log) {
        const double lo = std::log(p.low), hi = std::log(p.high);
        // The bounds come back exactly at u = 0 and u = 1, without exp/log rounding. Inside the
        // range, values are spread evenly in the logarithm: range 1..100 at u = 0.5 gives exp(0.5
        // ln 100) = 10.
        return u <= 0 ? p.low : u >= 1 ? p.high : std::exp(lo + u * (hi - lo));
    }
    return u <= 0 ? p.low : u >= 1 ? p.high : p.low + u * (p.high - p.low);
}

double ToUnit(const SweepParam& p, double x) {
    // The inverse of FromUnit, without clamping: values outside the range give coordinates outside
    // [0, 1].
    if (p.log) return (std::log(x) - std::log(p.low)) / (std::log(p.high) - std::log(p.low));
    return (x - p.low) / (p.high - p.low);
}

std::vector<std::vector<double>> MakeDesign(const SweepDesign& plan) {
    std::vector<std::vector<double>> rows = UnitDesign(plan);
    for (auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) row[i] = Rounded(FromUnit(plan.params[i], row[i]));
    return rows;
}

}  // namespace quillan
