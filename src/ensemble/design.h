// Designs of ensembles: which parameter values each run of a sweep gets.
// A design lives in a manifest, a ", "-separated table with one row per run;
// its first line is a comment that states how it was made, so that the same
// command gives the same file and the analysis knows the method.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillan {

enum class DesignMethod { Grid, Lhs, Sobol, Morris, Saltelli };

// One parameter swept between `low` and `high`; with `log` evenly in the
// logarithm (both bounds then greater than 0).
struct SweepParam {
    std::string symbol;
    double low = 0, high = 0;
    bool log = false;
};

struct SweepDesign {
    DesignMethod method = DesignMethod::Lhs;
    std::vector<SweepParam> params;
    int n = 0;               // levels, points, trajectories or base samples
    std::uint64_t seed = 1;  // for the random parts (Latin hypercube, Morris)
};

// The points of the Sobol sequence that a Saltelli design leaves out at its
// start.
constexpr int kSaltelliSkip = 2;

// Largest number of runs a design may have.
constexpr long long kMaxDesignRuns = 10'000'000;

const char* MethodName(DesignMethod method);
// Raises Exception for an unknown name.
DesignMethod MethodFromName(const std::string& name);

// "SYMBOL=LOW:HIGH[:log]"; raises Exception with a message for the user.
SweepParam ParseSweepParam(const std::string& text);
std::string FormatSweepParam(const SweepParam& p);

// Raises Exception when the plan cannot make a design (no
// parameters, a symbol twice, n too small, too many runs, bad ranges).
void CheckSweepDesign(const SweepDesign& plan);
long long DesignRunCount(const SweepDesign& plan);

// The comment line that opens a manifest (without line end):
// "# quillan-sweep design --method M --n N --seed S --param SYMBOL=LOW:HIGH ..."
std::string DesignComment(const SweepDesign& plan);
// Reads such a line back; false when the line is not a design comment.
// Raises Exception when it is one but is damaged.
bool ParseDesignComment(const std::string& line, SweepDesign& plan);

// The points of the design in the unit cube: one row of params.size()
// coordinates in [0, 1] per run, in run order.
//   Grid: n levels per parameter, 0, 1/(n-1), ..., 1; the first parameter
//     varies slowest; n^p runs.
//   Lhs: n points; each parameter has exactly one point in each of the n
//     strata [k/n, (k+1)/n).
//   Sobol: the first n points of the Sobol sequence from its first point, 0
//     (Boost.Random's generator gives the points after it).
//   Morris: n trajectories of p + 1 points on the levels 0, 1/3, 2/3, 1; each
//     step moves one parameter, in a random order, by 2/3.
//   Saltelli: n base samples from a 2p-dimensional Sobol sequence, A its first
//     p coordinates and B the others, from its third point on (the first two
//     have A equal to B); per sample p + 2 runs: A, then AB_1 .. AB_p (A with
//     coordinate i from B), then B.
std::vector<std::vector<double>> UnitDesign(const SweepDesign& plan);

// A unit coordinate mapped onto the parameter's range, and back.
double FromUnit(const SweepParam& p, double u);
double ToUnit(const SweepParam& p, double x);

// The design on the parameters' ranges, each value rounded to the general
// number format (the manifest holds exactly these values).
std::vector<std::vector<double>> MakeDesign(const SweepDesign& plan);

}  // namespace quillan
