// Fourth-order Runge-Kutta integration with adaptive step-doubling control.
#pragma once

#include "model/stypes.h"

namespace quillan {

// One classical Runge-Kutta step of size h from (t, y) with derivatives dydt;
// the values at t + h go to yOut[1..n].
void RK4Step(const StateVector& y, const StateVector& dydt, int n, double t, double h, double driverTime,
             const driverarray& drivers, const paramarray& params, StateVector& yOut);

// One accepted step of adaptive size, trying hTry first. Advances y and t;
// hDone is the step taken, hNext the one suggested next; worstIndex is the
// entry with the largest scaled error of the last trial that had any error.
void RKQualityControl(StateVector& y, StateVector& dydt, int n, double& t, double hTry,
                      double tolerance, const StateVector& scale, double driverTime,
                      const driverarray& drivers, const paramarray& params, double& hDone,
                      double& hNext, int& worstIndex);

// Integrates yStart[1..n] from t1 to t2 with the drivers read at driverTime.
// hStart is the first trial step on entry and the suggested next step on
// return. On an error, yStart and hStart are left as they were.
void ODEIntegrator(StateVector& yStart, int n, double& hStart, double t1, double t2,
                   double driverTime, double tolerance, double hMin, driverarray& drivers,
                   const paramarray& params);

}  // namespace quillan
