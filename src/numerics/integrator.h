// Fourth-order Runge-Kutta integration with adaptive step-doubling control.
// The integrator knows nothing of the model: its caller gives it the system
// to integrate, the driver lookup and the error multiplier.
#pragma once

#include <functional>
#include <string>

#include "model/stypes.h"

namespace quillan {

// The work of an integration: steps taken, trial steps made again with a
// smaller size (their error was too large, or they divided by zero), and
// evaluations of the derivatives begun.
struct IntegrationCounts {
    long long accepted = 0;
    long long rejected = 0;
    long long evaluations = 0;
    IntegrationCounts& operator+=(const IntegrationCounts& o) {
        accepted += o.accepted;
        rejected += o.rejected;
        evaluations += o.evaluations;
        return *this;
    }
};

// The system y' = f(y) to integrate, under the drivers in force.
struct OdeSystem {
    using Derivatives = std::function<void(const driverarray& drivers, const StateVector& y, double time,
                                           double driverTime, StateVector& dydt)>;
    // The derivatives of y[1..n] into dydt[1..n].
    Derivatives derivatives;
    // Optional: the same derivatives in plain floating-point arithmetic,
    // where a fault only raises its exception flag (model/faultflags.h)
    // and the results then mean nothing. With it, a trial step is computed
    // in plain arithmetic throughout and the flags are tested once at its
    // end; only when one was raised is the trial made again with
    // `derivatives` and the checked arithmetic. Both must give the same
    // doubles when there is no fault.
    Derivatives plainDerivatives;
    // The name of entry i, for the message of a step too small.
    std::function<std::string(int i)> stateName;
    // Optional: where the integrator adds up its work (also when it fails).
    IntegrationCounts* counts = nullptr;
};

// Sets the drivers in force at a driver time.
using DriverLookup = std::function<void(driverarray& drivers, double driverTime)>;

// One classical Runge-Kutta step of size h from (t, y) with derivatives dydt;
// the values at t + h go to yOut[1..n].
void RK4Step(const StateVector& y, const StateVector& dydt, int n, double t, double h, double driverTime,
             const driverarray& drivers, const OdeSystem& system, StateVector& yOut);

// One accepted step of adaptive size, trying hTry first. Advances y and t;
// hDone is the step taken, hNext the one suggested next; worstIndex is the
// entry with the largest scaled error of the last trial that had any error.
void RKQualityControl(StateVector& y, StateVector& dydt, int n, double& t, double hTry,
                      double tolerance, const StateVector& scale, double driverTime,
                      const driverarray& drivers, const OdeSystem& system, double& hDone,
                      double& hNext, int& worstIndex);

// Integrates yStart[1..n] from t1 to t2 with the drivers that readDrivers
// gives at driverTime (looked up before every step); errorMult scales the
// error allowance. hStart is the first trial step on entry and the suggested
// next step on return. On an error, yStart and hStart are left as they were.
void ODEIntegrator(StateVector& yStart, int n, double& hStart, double t1, double t2,
                   double driverTime, double tolerance, double hMin, driverarray& drivers,
                   const OdeSystem& system, const DriverLookup& readDrivers, double errorMult);

}  // namespace quillan
