// The equations in plain arithmetic. Kept apart from the test of the flags
// (equations.cpp) so that no floating-point operation can be moved across it.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/equations_body.h"

namespace quillan {

namespace equations_detail {

double PlainTemperatureFactor(int which, double Q, double e) {
    const RealExpr r = temperatureFactors[which](Q, e);
    if (r.fault == Fault::kNoFault) return r.v;
    std::feraiseexcept(FE_INVALID);
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace equations_detail

void EvaluatePlain(const driverarray& drivers, const paramarray& params, const double* states,
                   const HoldArray& held, EvaluationResult& out, Written written) {
    using equations_detail::EvaluateWith;
    if (written == Written::kDerivatives)
        EvaluateWith<FastReal, Written::kDerivatives>(drivers, params, states, held, out);
    else
        EvaluateWith<FastReal>(drivers, params, states, held, out);
}

}  // namespace quillan
