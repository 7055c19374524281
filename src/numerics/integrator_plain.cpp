// The integrator's trials in plain arithmetic. Kept apart from the test of
// the flags (integrator.cpp) so that no floating-point operation can be
// moved across it.
#include "numerics/integrator_body.h"

namespace quillan::integrator_detail {

bool PlainTrial(const StateVector& y, const StateVector& dydt, int n, double tSave, double h,
                double tolerance, const StateVector& scale, double driverTime,
                const driverarray& drivers, const OdeSystem::Derivatives& derivatives, TrialWork& w,
                double& t, int& worstIndex, double& errmax) {
    return TrialWith<FastReal>(y, dydt, n, tSave, h, tolerance, scale, driverTime, drivers, derivatives,
                               w, t, worstIndex, errmax);
}

}  // namespace quillan::integrator_detail
