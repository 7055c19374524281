// The arithmetic of the Runge-Kutta step and of one trial of the adaptive
// step, written once for both kinds of arithmetic: the checked one
// (model/fparith.h), which raises the first fault in the order of
// evaluation, and the plain one (model/plainarith.h), which only raises the
// processor's flags. Included by the two files that instantiate them.
#pragma once

#include "model/fparith.h"
#include "model/plainarith.h"
#include "numerics/integrator.h"

namespace quillan::integrator_detail {

// The vectors of the trials of one adaptive step. The entries of yt and
// yTemp beyond n are set once to those of the values being integrated and
// never written again, so that the derivatives see them as they are.
struct TrialWork {
    StateVector yt;     // the values of a Runge-Kutta stage
    StateVector dyt, dym;
    StateVector yTemp;  // after the first half step, then after the whole step, then the difference
    StateVector y;      // after the two half steps
    StateVector dydt;   // the derivatives between the two half steps
    IntegrationCounts counts;  // the work of the trials
};

// A classical Runge-Kutta step of size h from (t, y) with derivatives dydt
// into yOut[1..n]; yt, dyt and dym are the stages' vectors (yt's entries
// beyond n are handed to the derivatives).
// `evaluations` counts the derivatives' evaluations begun.
template <class Num, class Derivatives>
void RK4With(const StateVector& y, const StateVector& dydt, int n, double t, double h,
             double driverTime, const driverarray& drivers, const Derivatives& derivatives,
             StateVector& yt, StateVector& dyt, StateVector& dym, StateVector& yOut, long long& evaluations) {
    const Num hh = Num(h) * 0.5;
    const Num h6 = Num(h) / 6.0;
    const Num tm = Num(t) + hh;
    for (int i = 1; i <= n; ++i) yt[i] = hh * dydt[i] + y[i];
    ++evaluations;
    derivatives(drivers, yt, tm, driverTime, dyt);
    for (int i = 1; i <= n; ++i) yt[i] = hh * dyt[i] + y[i];
    ++evaluations;
    derivatives(drivers, yt, tm, driverTime, dym);
    for (int i = 1; i <= n; ++i) {
        yt[i] = Num(h) * dym[i] + y[i];
        dym[i] = Num(dyt[i]) + dym[i];
    }
    ++evaluations;
    derivatives(drivers, yt, Num(t) + h, driverTime, dyt);
    for (int i = 1; i <= n; ++i) yOut[i] = (Num(dydt[i]) + dyt[i] + 2.0 * Num(dym[i])) * h6 + y[i];
}

// One trial of an adaptive step of size h from (tSave, y, dydt): the two
// half steps into w.y, the derivatives between them into w.dydt, t set to
// tSave + h; false when that rounds to tSave, and then nothing more is
// computed. Otherwise the whole step, the difference of the two results
// into w.yTemp, and the largest scaled error over the tolerance into
// errmax; worstIndex is set to each entry with a larger error than those
// before it.
template <class Num, class Derivatives>
bool TrialWith(const StateVector& y, const StateVector& dydt, int n, double tSave, double h,
               double tolerance, const StateVector& scale, double driverTime,
               const driverarray& drivers, const Derivatives& derivatives, TrialWork& w, double& t,
               int& worstIndex, double& errmax) {
    const Num hh = 0.5 * Num(h);
    RK4With<Num>(y, dydt, n, tSave, hh, driverTime, drivers, derivatives, w.yt, w.dyt, w.dym, w.yTemp,
                 w.counts.evaluations);
    t = Num(tSave) + hh;
    ++w.counts.evaluations;
    derivatives(drivers, w.yTemp, t, driverTime, w.dydt);
    RK4With<Num>(w.yTemp, w.dydt, n, t, hh, driverTime, drivers, derivatives, w.yt, w.dyt, w.dym, w.y,
                 w.counts.evaluations);
    t = Num(tSave) + h;
    if (t == tSave) return false;
    RK4With<Num>(y, dydt, n, tSave, h, driverTime, drivers, derivatives, w.yt, w.dyt, w.dym, w.yTemp,
                 w.counts.evaluations);
    Num largest = 0.0;
    for (int i = 1; i <= n; ++i) {
        w.yTemp[i] = Num(w.y[i]) - w.yTemp[i];
        const Num e = Abs(Num(w.yTemp[i]) / scale[i]);
        if (largest < e) {
            largest = e;
            worstIndex = i;
        }
    }
    errmax = largest / tolerance;
    return true;
}

// TrialWith in plain arithmetic, with the system's plain derivatives: a
// fault only raises its flag. (In a file of its own, apart from the test of
// the flags.)
bool PlainTrial(const StateVector& y, const StateVector& dydt, int n, double tSave, double h,
                double tolerance, const StateVector& scale, double driverTime,
                const driverarray& drivers, const OdeSystem::Derivatives& derivatives, TrialWork& w,
                double& t, int& worstIndex, double& errmax);

}  // namespace quillan::integrator_detail
