// The equations in plain arithmetic. Kept apart from the test of the flags
// (equations.cpp) so that no floating-point operation can be moved across it.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/equations_body.h"

namespace quillan {

double PlainPower(double b, double e) {
    if (e == std::trunc(e) && std::fabs(e) <= 2147483647.0) {
        const auto n = static_cast<std::int64_t>(e);
        std::uint64_t k = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
        double result = 1.0, factor = b;
        while (k != 0) {
            if (k & 1) result = result * factor;
            k >>= 1;
            if (k != 0) factor = factor * factor;
        }
        if (n < 0) {
            // b^|n| too large: b^n is too small for a double (the overflow
            // flag has been raised; the checked Power gives the same zero).
            if (!std::isfinite(result)) return std::signbit(result) ? -0.0 : 0.0;
            return 1.0 / result;
        }
        return result;
    }
    if (b == 0) return 0.0;
    if (b < 0) {
        std::feraiseexcept(FE_INVALID);
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::exp(e * std::log(b));
}

namespace equations_detail {

double PlainTemperatureFactor(int which, double Q, double e) {
    const RealExpr r = temperatureFactors[which](Q, e);
    if (r.fault == Fault::kNoFault) return r.v;
    std::feraiseexcept(FE_INVALID);
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace equations_detail

void EvaluatePlain(const driverarray& drivers, const paramarray& params, const double* states,
                   const HoldArray& held, EvaluationResult& out) {
    equations_detail::EvaluateWith<FastReal>(drivers, params, states, held, out);
}

}  // namespace quillan
