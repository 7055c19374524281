#include "numerics/integrator.h"

#include <cmath>

#include "model/faultflags.h"
#include "model/fparith.h"
#include "numerics/integrator_body.h"

namespace quillan {

using namespace integrator_detail;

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
    StateVector yt = y;  // entries beyond n are carried along unchanged
    StateVector dyt, dym;
    long long evaluations = 0;
    RK4With<Real>(y, dydt, n, t, h, driverTime, drivers, system.derivatives, yt, dyt, dym, yOut, evaluations);
    if (system.counts != nullptr) system.counts->evaluations += evaluations;
}

namespace {

// RKQualityControl with the trials' vectors given; the entries beyond n of
// w.yt and w.yTemp are those of y. The trials write to w alone, so y and
// dydt hold the values at the start until a trial is accepted.
void AdaptiveStep(StateVector& y, StateVector& dydt, int n, double& t, double hTry, double tolerance,
                  const StateVector& scale, double driverTime, const driverarray& drivers,
                  const OdeSystem& system, double& hDone, double& hNext, int& worstIndex, TrialWork& w) {
    const double tSave = t;
    // A plain trial's flags are tested at its end; after a checked trial
    // they may be left raised, and are cleared before the next plain one.
    bool clearFlags = false;
    Real h = hTry;
    for (;;) {
        try {
            // The trial in plain arithmetic when the system has it and no
            // flag is raised in it (its results are then those of the
            // checked trial), else in the checked arithmetic.
            double e = 0;
            bool complete = false, plain = false;
            if (system.plainDerivatives) {
                if (clearFlags) ClearFaultFlags();
                double tTrial = t;
                int worst = worstIndex;
                complete = PlainTrial(y, dydt, n, tSave, h, tolerance, scale, driverTime, drivers,
                                      system.plainDerivatives, w, tTrial, worst, e);
                plain = !FaultFlagRaised();
                clearFlags = !plain;
                if (plain) {
                    t = tTrial;
                    worstIndex = worst;
                }
            }
            if (!plain)
                complete = TrialWith<Real>(y, dydt, n, tSave, h, tolerance, scale, driverTime, drivers,
                                           system.derivatives, w, t, worstIndex, e);
            if (!complete) throw EIntStepTooSmall("Step size too small in routine RKQualityControl");
            const Real errmax = e;
            if (errmax > 1) {
                ++w.counts.rejected;
                h = kSafety * h * Exp(kShrinkExponent * Ln(errmax));
                continue;
            }
            ++w.counts.accepted;
            hDone = h;
            hNext = errmax > kGrowLimit ? kSafety * h * Exp(kGrowExponent * Ln(errmax))
                                        : kGrowFactor * h;
            break;
        } catch (const EZeroDivide&) {
            // A division by zero anywhere in the trial counts as too large an
            // error: the trial is retried with half the step.
            ++w.counts.rejected;
            h = 0.5 * h;
        }
    }
    for (int i = 1; i <= n; ++i) {
        dydt[i] = w.dydt[i];
        y[i] = Real(w.y[i]) + Real(w.yTemp[i]) * kExtrapolation;
    }
}

// The trials' vectors for integrating y.
void PrepareTrialWork(const StateVector& y, TrialWork& w) {
    w.yt = y;
    w.yTemp = y;
}

// Adds the trials' work to the system's counts when it leaves scope, on an
// error too.
class CountsOnExit {
public:
    CountsOnExit(const OdeSystem& system, const TrialWork& w) : system_(system), w_(w) {}
    CountsOnExit(const CountsOnExit&) = delete;
    CountsOnExit& operator=(const CountsOnExit&) = delete;
    ~CountsOnExit() {
        if (system_.counts != nullptr) *system_.counts += w_.counts;
    }

private:
    const OdeSystem& system_;
    const TrialWork& w_;
};

}  // namespace

void RKQualityControl(StateVector& y, StateVector& dydt, int n, double& t, double hTry,
                      double tolerance, const StateVector& scale, double driverTime,
                      const driverarray& drivers, const OdeSystem& system, double& hDone,
                      double& hNext, int& worstIndex) {
    TrialWork w;
    PrepareTrialWork(y, w);
    const CountsOnExit count(system, w);
    AdaptiveStep(y, dydt, n, t, hTry, tolerance, scale, driverTime, drivers, system, hDone, hNext,
                 worstIndex, w);
}

void ODEIntegrator(StateVector& yStart, int n, double& hStart, double t1, double t2,
                   double driverTime, double tolerance, double hMin, driverarray& drivers,
                   const OdeSystem& system, const DriverLookup& readDrivers, double errorMult) {
    double t = t1;
    double h = t2 > t1 ? std::fabs(hStart) : -std::fabs(hStart);
    StateVector y = yStart;
    StateVector dydt, scale;
    TrialWork w;
    PrepareTrialWork(y, w);
    const CountsOnExit count(system, w);
    int worstIndex = 0;
    for (int step = 1; step <= kStepLimit; ++step) {
        readDrivers(drivers, driverTime);
        ++w.counts.evaluations;
        system.derivatives(drivers, y, t, driverTime, dydt);
        for (int i = 1; i <= n; ++i) {
            const Real m = std::fabs(y[i]) > tolerance ? std::fabs(y[i]) : std::fabs(tolerance);
            scale[i] = (Abs(Real(dydt[i]) * h) + m + kScaleFloor) * errorMult;
        }
        if ((Real(t) + h - t2) * (Real(t) + h - t1) > 0) h = Real(t2) - t;
        double hDone = 0, hNext = 0;
        AdaptiveStep(y, dydt, n, t, h, tolerance, scale, driverTime, drivers, system, hDone, hNext,
                     worstIndex, w);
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
