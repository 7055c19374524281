// Sensitivity analysis of a summary (the collected outputs of a Morris or a
// Saltelli design).
#pragma once

#include <string>
#include <vector>

#include "ensemble/design.h"
#include "ensemble/table.h"

namespace quillan {

// Elementary effects of one parameter on one output, in units of the output
// per whole range of the parameter (per unit of the log range for :log).
struct MorrisIndex {
    std::string output, param;
    double muStar = 0, mu = 0, sigma = 0;  // sigma is NaN with one trajectory
};

// First-order and total Sobol indices with 95% bootstrap intervals.
struct SobolIndex {
    std::string output, param;
    double first = 0, firstLow = 0, firstHigh = 0;
    double total = 0, totalLow = 0, totalHigh = 0;
};

// Spearman's rank correlation of an output with a parameter (ties take the
// mean of their ranks), for the designs that spread the runs over the whole
// space: grid, Latin hypercube and Sobol.
struct RankCorrelation {
    std::string output, param;
    double rho = 0;  // NaN when the output or the parameter does not vary
};

struct Sensitivity {
    SweepDesign design;
    int used = 0;     // trajectories or base samples with every run present
    int dropped = 0;  // those with a run missing from the summary
    std::vector<MorrisIndex> morris;
    std::vector<SobolIndex> sobol;
    std::vector<RankCorrelation> ranks;
};

constexpr int kBootstrapResamples = 1000;

// The summary's columns are the design's parameters in order, then the
// outputs. Morris designs give elementary effects, Saltelli designs Sobol
// indices, the others rank correlations. Raises Exception when the columns
// do not match, a value is not a number, the rows do not have the design's
// structure or too few runs are left (a complete trajectory, two complete
// base samples, three runs).
Sensitivity Analyse(const SweepTable& summary);

// The readable table; and the lines of the CSV table (a header, then one
// line per output and parameter; an index that cannot be computed is empty).
std::string FormatSensitivity(const Sensitivity& s);
std::vector<std::vector<std::string>> SensitivityCsv(const Sensitivity& s);
// What the table does not say: the samples used and left out,
// the estimators and how the intervals were made.
JsonObject SensitivityJson(const Sensitivity& s);

}  // namespace quillan
