#include "stats/sobol.h"

#include <cstddef>

#include <boost/random/sobol.hpp>

namespace quillan {

// Boost's generator leaves the first point, 0, out; it is put back, because
// only a whole run of 2^k points from the start puts one point in each of the
// 2^k equal intervals of every coordinate.
std::vector<std::vector<double>> SobolPoints(int n, int d) {
    boost::random::sobol gen(static_cast<std::size_t>(d));
    std::vector<std::vector<double>> points(static_cast<size_t>(n), std::vector<double>(d, 0.0));
    for (size_t k = 1; k < points.size(); ++k)
        for (auto& u : points[k]) u = static_cast<double>(gen() >> 11) * 0x1p-53;
    return points;
}

}  // namespace quillan
