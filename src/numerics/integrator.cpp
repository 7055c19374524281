#include "numerics/integrator.h"

#include <cmath>

#include "model/fparith.h"

namespace quillan {

namespace {

constexpr double kSafety = 0.9;
constexpr double kShrinkExponent = -0.25;
constexpr double kGrowExponent = -0.2;
constexpr double kGrowLimit = 0.0006;
constexpr double kGrowFactor = 4;
constexpr double kExtrapolation = 0.06666666;  // the eight-digit decimal, not 1/15
constexpr double kScaleFloor = 1e-30;
constexpr int kStepLimit = 10000;

}  // namespace

void RK4Step(const StateVector& y, const StateVector& dydt, int n, double t, double h, double driverTime,
             const driverarray& drivers, const OdeSystem& system, StateVector& yOut) {
    const auto& derivatives = system.derivatives;
    const Real hh = Real(h) * 0.5;
    const Real h6 = Real(h) / 6.0;
    const Real tm = Real(t) + hh;
    StateVector yt = y;  // entries beyond n are carried along unchanged
    StateVector dyt, dym;
    for (int i = 1; i <= n; ++i) yt[i] = hh * dydt[i] + y[i];
    derivatives(drivers, yt, tm, driverTime, dyt);
    for (int i = 1; i <= n; ++i) yt[i] = hh * dyt[i] + y[i];
    derivatives(drivers, yt, tm, driverTime, dym);
    for (int i = 1; i <= n; ++i) {
        yt[i] = Real(h) * dym[i] + y[i];
        dym[i] = Real(dyt[i]) + dym[i];
    }
    derivatives(drivers, yt, Real(t) + h, driverTime, dyt);
    for (int i = 1; i <= n; ++i) yOut[i] = (Real(dydt[i]) + dyt[i] + 2.0 * Real(dym[i])) * h6 + y[i];
}

void RKQualityControl(StateVector& y, StateVector& dydt, int n, double& t, double hTry,
                      double tolerance, const StateVector& scale, double driverTime,
                      const driverarray& drivers, const OdeSystem& system, double& hDone,
                      double& hNext, int& worstIndex) {
    const double tSave = t;
    const StateVector ySave = y;
    const StateVector dydtSave = dydt;
    StateVector yTemp;
    Real h = hTry;
    for (;;) {
        Real errmax = 0.0;
        try {
            const Real hh = 0.5 * h;
            RK4Step(ySave, dydtSave, n, tSave, hh, driverTime, drivers, system, yTemp);
            t = Real(tSave) + hh;
            system.derivatives(drivers, yTemp, t, driverTime, dydt);
            RK4Step(yTemp, dydt, n, t, hh, driverTime, drivers, system, y);
            t = Real(tSave) + h;
            if (t == tSave)
                throw EIntStepTooSmall("Step size too small in routine RKQualityControl");
            RK4Step(ySave, dydtSave, n, tSave, h, driverTime, drivers, system, yTemp);
            for (int i = 1; i <= n; ++i) {
                yTemp[i] = Real(y[i]) - yTemp[i];
                const Real e = Abs(Real(yTemp[i]) / scale[i]);
                if (errmax < e) {
                    errmax = e;
                    worstIndex = i;
                }
            }
            errmax = errmax / tolerance;
            if (errmax > 1) {
                h = kSafety * h * Exp(kShrinkExponent * Ln(errmax));
                continue;
            }
            hDone = h;
            hNext = errmax > kGrowLimit ? kSafety * h * Exp(kGrowExponent * Ln(errmax))
                                        : kGrowFactor * h;
            break;
        } catch (const EZeroDivide&) {
            // A division by zero anywhere in the trial counts as too large an
            // error: the trial is retried with half the step.
            h = 0.5 * h;
        }
    }
    for (int i = 1; i <= n; ++i) y[i] = Real(y[i]) + Real(yTemp[i]) * kExtrapolation;
}

void ODEIntegrator(StateVector& yStart, int n, double& hStart, double t1, double t2,
                   double driverTime, double tolerance, double hMin, driverarray& drivers,
                   const OdeSystem& system, const DriverLookup& readDrivers, double errorMult) {
    double t = t1;
    double h = t2 > t1 ? std::fabs(hStart) : -std::fabs(hStart);
    StateVector y = yStart;
    StateVector dydt, scale;
    int worstIndex = 0;
    for (int step = 1; step <= kStepLimit; ++step) {
        readDrivers(drivers, driverTime);
        system.derivatives(drivers, y, t, driverTime, dydt);
        for (int i = 1; i <= n; ++i) {
            const Real m = std::fabs(y[i]) > tolerance ? std::fabs(y[i]) : std::fabs(tolerance);
            scale[i] = (Abs(Real(dydt[i]) * h) + m + kScaleFloor) * errorMult;
        }
        if ((Real(t) + h - t2) * (Real(t) + h - t1) > 0) h = Real(t2) - t;
        double hDone = 0, hNext = 0;
        RKQualityControl(y, dydt, n, t, h, tolerance, scale, driverTime, drivers, system, hDone,
                         hNext, worstIndex);
        if ((Real(t) - t2) * (Real(t2) - t1) >= 0) {
            yStart = y;
            hStart = hNext;
            return;
        }
        if (std::fabs(hNext) < hMin) {
            const int culprit = worstIndex >= 1 && worstIndex <= n ? worstIndex : 1;
            throw EIntStepTooSmall(
                "Step size too small in routine ODEIntegrator. Error caused by state variable, " +
                system.stateName(culprit) + ".");
        }
        h = hNext;
    }
    throw ETooManySteps("Too many steps in routine ODEIntegrator");
}

}  // namespace quillan
