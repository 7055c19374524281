// The equations in plain arithmetic. Kept apart from the test of the flags
// (equations.cpp) so that no floating-point operation can be moved across it.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/equations_body.h"

namespace quillan {

namespace equations_detail {

const TermValues<double>& ComputePlainTerms(const TermInputPlaces& places) {
    const TermInputs in = ValuesAt(places);
    PlainTerms& p = plainTerms;
    const TermValues<RealExpr> checked = CheckedTerms(in);
    p.remembered = true;
    p.inputs = in;
    p.values.plantCode = checked.plantCode;
    p.values.microbCode = checked.microbCode;
    for (int k = 0; k < kTerms; ++k) {
        if (checked.term[k].fault != Fault::kNoFault) {
            p.remembered = false;
            std::feraiseexcept(FE_INVALID);
            for (double& v : p.values.term) v = std::numeric_limits<double>::quiet_NaN();
            break;
        }
        p.values.term[k] = checked.term[k].v;
    }
    return p.values;
}

}  // namespace equations_detail

void EvaluatePlain(const driverarray& drivers, const paramarray& params, const double* states,
                   const HoldArray& held, EvaluationResult& out) {
    equations_detail::EvaluateWith<FastReal>(drivers, params, states, held, out);
}

void EvaluatePlain(const driverarray& drivers, const paramarray& params, const double* states,
                   const HoldArray& held, DerivativesOnly out) {
    equations_detail::EvaluateWith<FastReal>(drivers, params, states, held, out);
}

}  // namespace quillan
