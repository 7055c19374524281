// Points of the Sobol low-discrepancy sequence (Boost.Random's generator),
// for the designs and for the further starts of a least-squares search.
#pragma once

#include <vector>

namespace quillan {

// The first n points of the d-dimensional Sobol sequence in [0, 1), from its
// first point, 0 (the same points with every compiler and library).
std::vector<std::vector<double>> SobolPoints(int n, int d);

}  // namespace quillan
