// The Runge-Kutta step, the step-doubling control and the integration of one
// interval, on the example forest with constant drivers.
#include <algorithm>
#include <cfenv>
#include <cmath>

#include "core_test_support.h"
#include "evaluation_agreement.h"
#include "model/fparith.h"
#include "numerics/integrator.h"

namespace quillan::testing {
namespace {

class IntegratorTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        LoadForest();
        const std::string drr = WriteText(
            "constant.drr", "Time, CO2, N deposition, P inputs, temperature, \r\n"
                            "years, MJ m-2 year-1, g N m-2 year-1, g P m-2 year-1, oC, \r\n"
                            "0, 280, 1, 0.05, 11, \r\n");
        OpenDriverFile(drr, ModelDef.NumDrivers, Drivers, false);
        ResetDriverLookup();
        ReadDrivers(Drivers, 1);
        for (int i = 1; i <= 11; ++i) y0[i] = States[i].Value;
        system = ModelSystem(Params, held, States);
    }

    StateVector Deriv(const StateVector& y) {
        StateVector d{};
        Derivatives(Drivers, Params, y, 0, 1, d, held);
        return d;
    }

    StateVector Step(const StateVector& y, double h) {
        StateVector out{};
        RK4Step(y, Deriv(y), 11, 0, h, 1, Drivers, system, out);
        return out;
    }

    // The solution at h from many small steps: its own error is negligible.
    StateVector Reference(double h) {
        StateVector y = y0;
        const int n = 4096;
        for (int k = 0; k < n; ++k) y = Step(y, h / n);
        return y;
    }

    double MaxRelError(const StateVector& a, const StateVector& b) {
        double e = 0;
        for (int i = 1; i <= 11; ++i) e = std::max(e, std::fabs(a[i] - b[i]) / std::fabs(b[i]));
        return e;
    }

    StateVector y0{};
    HoldArray held{};
    OdeSystem system;
};

TEST_F(IntegratorTest, RK4LocalErrorIsFifthOrder) {
    double previous = 0;
    for (double h : {4.0, 2.0, 1.0}) {
        const double e = MaxRelError(Step(y0, h), Reference(h));
        if (previous > 0) {
            const double ratio = previous / e;
            EXPECT_GT(ratio, 22) << "h " << h;
            EXPECT_LT(ratio, 45) << "h " << h;
        }
        previous = e;
    }
}

TEST_F(IntegratorTest, RK4LeavesEntriesBeyondNAlone) {
    StateVector y = y0;
    y[12] = 7;
    StateVector out{};
    out[12] = -1;
    RK4Step(y, Deriv(y), 11, 0, 1, 1, Drivers, system, out);
    EXPECT_EQ(out[12], -1);
    // with n = 3 only the first three entries move
    StateVector part{};
    RK4Step(y, Deriv(y), 3, 0, 1, 1, Drivers, system, part);
    EXPECT_NE(part[1], 0);
    EXPECT_EQ(part[4], 0);
}

TEST_F(IntegratorTest, IntervalMatchesATightReference) {
    StateVector loose = y0, tight = y0;
    double h1 = 1, h2 = 1;
    ODEIntegrator(loose, 11, h1, 1, 11, 1, 1e-4, 1e-6, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
    ODEIntegrator(tight, 11, h2, 1, 11, 1, 1e-11, 1e-12, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
    EXPECT_LT(MaxRelError(loose, tight), 1e-5);
    EXPECT_GT(MaxRelError(y0, tight), 1e-4) << "the states did move";
    EXPECT_GT(h1, 0);
}

TEST_F(IntegratorTest, BackwardsReturnsToTheStart) {
    StateVector y = y0;
    double h = 1;
    ODEIntegrator(y, 11, h, 1, 3, 1, 1e-9, 1e-9, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
    double hb = 1;
    ODEIntegrator(y, 11, hb, 3, 1, 1, 1e-9, 1e-9, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
    EXPECT_LT(hb, 0) << "the suggested step of a backward interval is negative";
    EXPECT_LT(MaxRelError(y, y0), 1e-7);
}

TEST_F(IntegratorTest, EmptyIntervalOrZeroStepIsTooSmall) {
    const std::pair<double, double> cases[] = {{1, 1}, {0, 2}};  // {hStart, t2}, t1 = 1
    for (const auto& [hStart, t2] : cases) {
        StateVector y = y0;
        double h = hStart;
        try {
            ODEIntegrator(y, 11, h, 1, t2, 1, 1e-4, 1e-6, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
            ADD_FAILURE() << "no error";
        } catch (const EIntStepTooSmall& e) {
            EXPECT_EQ(std::string(e.what()), "Step size too small in routine RKQualityControl");
        }
        EXPECT_EQ(h, hStart);
        for (int i = 1; i <= 11; ++i) EXPECT_EQ(y[i], y0[i]);
    }
}

TEST_F(IntegratorTest, SuggestedStepBelowMinimumNamesAState) {
    StateVector y = y0;
    double h = 1;
    try {
        ODEIntegrator(y, 11, h, 1, 1000, 1, 1e-4, 1e6, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
        ADD_FAILURE() << "no error";
    } catch (const EIntStepTooSmall& e) {
        const std::string m = e.what();
        const std::string prefix =
            "Step size too small in routine ODEIntegrator. Error caused by state variable, ";
        ASSERT_EQ(m.substr(0, prefix.size()), prefix);
        const std::string name = m.substr(prefix.size(), m.size() - prefix.size() - 1);
        EXPECT_EQ(m.back(), '.');
        bool known = false;
        for (int i = 1; i <= 11; ++i) known = known || States[i].Name == name;
        EXPECT_TRUE(known) << name;
    }
    EXPECT_EQ(h, 1);
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(y[i], y0[i]);
}

TEST_F(IntegratorTest, TooManySteps) {
    StateVector y = y0;
    double h = 0.01;
    // a very tight tolerance over a long interval needs far more than 10000
    // steps
    try {
        ODEIntegrator(y, 11, h, 1, 100001, 1, 1e-12, 0, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
        ADD_FAILURE() << "no error";
    } catch (const ETooManySteps& e) {
        EXPECT_EQ(std::string(e.what()), "Too many steps in routine ODEIntegrator");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(h, 0.01);
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(y[i], y0[i]);
}

TEST_F(IntegratorTest, ExactStepsGrowFourfold) {
    for (int i = 1; i <= 11; ++i) States[i].HoldConstant = true;
    held = HeldStates(States, true);  // the system's derivatives are all 0
    StateVector y = y0, dydt = Deriv(y0), scale{};
    for (int i = 1; i <= 11; ++i) scale[i] = 1;
    double t = 1, hDone = 0, hNext = 0;
    int worst = -7;
    RKQualityControl(y, dydt, 11, t, 0.5, 1e-4, scale, 1, Drivers, system, hDone, hNext, worst);
    EXPECT_EQ(hDone, 0.5);
    EXPECT_EQ(hNext, 2);
    EXPECT_EQ(t, 1.5);
    EXPECT_EQ(worst, -7) << "a trial without error leaves worstIndex alone";
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(y[i], y0[i]);
}

TEST_F(IntegratorTest, QualityControlShrinksLargeSteps) {
    StateVector y = y0, dydt = Deriv(y0), scale{};
    for (int i = 1; i <= 11; ++i) scale[i] = std::fabs(y0[i]) + std::fabs(dydt[i] * 8);
    double t = 0, hDone = 0, hNext = 0;
    int worst = 0;
    RKQualityControl(y, dydt, 11, t, 8, 1e-10, scale, 1, Drivers, system, hDone, hNext, worst);
    EXPECT_LT(hDone, 8);
    EXPECT_GT(hDone, 0);
    EXPECT_EQ(t, hDone);
    EXPECT_GE(worst, 1);
    EXPECT_LE(worst, 11);
    EXPECT_LE(hNext, 4 * hDone);
    // the accepted result agrees with fine steps over the step taken
    StateVector ref = y0;
    for (int k = 0; k < 1000; ++k) ref = Step(ref, hDone / 1000);
    EXPECT_LT(MaxRelError(y, ref), 1e-9);
}

TEST_F(IntegratorTest, ZeroErrorMultiplier) {
    RunOptions.ErrorMult = 0;
    // Every scale is 0 and the first entry decides. A non-zero difference is
    // a division by zero: the step is halved, again and again, until the
    // difference vanishes (0/0) or the step no longer moves the time.
    StateVector y = y0;
    double h = 1;
    try {
        ODEIntegrator(y, 11, h, 1, 2, 1, 1e-4, 1e-6, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
        ADD_FAILURE() << "no error";
    } catch (const EIntStepTooSmall& e) {
        EXPECT_EQ(std::string(e.what()), "Step size too small in routine RKQualityControl");
    } catch (const EInvalidOp& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid floating point operation");
    }
    EXPECT_EQ(h, 1);
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(y[i], y0[i]);
    // A zero difference in the first entry is 0/0 at the first trial, even
    // though the other entries move.
    States[1].HoldConstant = true;
    held = HeldStates(States, true);
    try {
        ODEIntegrator(y, 11, h, 1, 2, 1, 1e-4, 1e-6, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidOp& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid floating point operation");
    }
    EXPECT_EQ(h, 1);
}

TEST_F(IntegratorTest, LargerErrorMultiplierTakesFewerSteps) {
    StateVector a = y0, b = y0;
    double ha = 0.01, hb = 0.01;
    ODEIntegrator(a, 11, ha, 1, 2, 1, 1e-8, 1e-9, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
    RunOptions.ErrorMult = 1000;
    ODEIntegrator(b, 11, hb, 1, 2, 1, 1e-8, 1e-9, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
    EXPECT_GT(hb, ha);
}

TEST_F(IntegratorTest, ShortenedLastStepLandsOnTheEnd) {
    // the times at which the system is evaluated show the steps tried
    std::vector<double> times;
    OdeSystem recording = system;
    recording.derivatives = [&](const driverarray& d, const StateVector& y, double t, double dt, StateVector& out) {
        times.push_back(t);
        system.derivatives(d, y, t, dt, out);
    };
    recording.plainDerivatives = [&](const driverarray& d, const StateVector& y, double t, double dt,
                                     StateVector& out) {
        times.push_back(t);
        system.plainDerivatives(d, y, t, dt, out);
    };
    StateVector y = y0;
    double h = 0.7;
    ODEIntegrator(y, 11, h, 1, 2, 1, 1e-4, 1e-6, Drivers, recording, ContextDriverLookup, RunOptions.ErrorMult);
    // the first trial is the step of 0.7; the last step is cut short so that
    // it ends exactly at 2, and nothing is evaluated beyond it
    EXPECT_NE(std::find(times.begin(), times.end(), 1 + 0.7), times.end());
    EXPECT_EQ(*std::max_element(times.begin(), times.end()), 2.0);
    EXPECT_EQ(times.back(), 2.0);
    // the suggestion follows the last step (at most 0.3) and never exceeds
    // four times it
    EXPECT_LE(h, 4 * 0.3 + 1e-12);
    EXPECT_GT(h, 0);
}

// The model's system has plain derivatives: its trials are computed in plain
// arithmetic and made again in the checked one only when a fault flag was
// raised. Without them every trial is checked. Both give the same doubles,
// the same suggested step and the same error.
TEST_F(IntegratorTest, PlainTrialsGiveTheCheckedTrialsResults) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> params;
        double t1, t2, tolerance, errorMult, hStart;
    };
    const Case cases[] = {
        {"the examples", {}, 1, 11, 1e-4, 1, 1},
        {"a tight tolerance", {}, 1, 3, 1e-10, 1, 1},
        {"backwards", {}, 3, 1, 1e-6, 1, 0.5},
        {"a loose error allowance", {}, 1, 30, 1e-4, 100, 4},
        {"no error allowance: divisions by zero halve the step", {}, 1, 2, 1e-4, 0, 1},
        {"plant 1, microbes 1", {{"flag1", 1}, {"flag2", 1}}, 1, 11, 1e-4, 1, 1},
        {"plant 2, microbes 2", {{"flag1", 2}, {"flag2", 2}}, 1, 11, 1e-4, 1, 1},
        {"plant 0, microbes 3", {{"flag1", 0}, {"flag2", 3}}, 1, 11, 1e-4, 1, 1},
        {"an invalid operation", {{"epsilonCx", 0.5}, {"flag1", 1}, {"flag2", 3}}, 1, 11, 1e-4, 1, 1},
        {"no plant growth, no soil turnover", {{"Pmax", 0}, {"rmC", 0}}, 1, 6, 1e-4, 1, 1},
        {"overflow", {{"Pmax", 1e306}}, 1, 2, 1e-4, 1, 1},
    };
    OdeSystem checked = system;
    checked.plainDerivatives = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const paramarray saved = Params;
        for (const auto& [symbol, v] : c.params) Params[GetArrayIndex(vkParam, symbol)].Value = v;
        std::string outcome[2];
        for (int k = 0; k < 2; ++k) {
            StateVector y = y0;
            double h = c.hStart;
            try {
                ODEIntegrator(y, 11, h, c.t1, c.t2, 1, c.tolerance, 1e-9, Drivers, k == 0 ? system : checked,
                              ContextDriverLookup, c.errorMult);
                for (int i = 1; i <= 11; ++i) outcome[k] += agreement::Bits(y[i]) + " ";
                outcome[k] += "h " + agreement::Bits(h);
            } catch (const Exception& e) {
                outcome[k] = e.what();
            }
        }
        EXPECT_EQ(outcome[0], outcome[1]);
        Params = saved;
    }
}

TEST_F(IntegratorTest, DriverFaultsPassThrough) {
    // a lookup that cannot find its file fails in the interval's first read
    CloseDriverFile();
    OpenDriverFile(Path("missing.drr"), ModelDef.NumDrivers, Drivers, false);
    ResetDriverLookup();
    StateVector y = y0;
    double h = 1;
    try {
        ODEIntegrator(y, 11, h, 1, 2, 1, 1e-4, 1e-6, Drivers, system, ContextDriverLookup, RunOptions.ErrorMult);
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), "File not found");
    }
}

}  // namespace
}  // namespace quillan::testing

namespace quillan::testing {
namespace {

// ---- The integrator alone, on linear systems with known solutions ----

// y' = A y for a constant matrix A (n <= 2), with no drivers.
OdeSystem LinearSystem(std::vector<std::vector<double>> a) {
    OdeSystem s;
    s.derivatives = [a](const driverarray&, const StateVector& y, double, double, StateVector& dydt) {
        for (size_t i = 0; i < a.size(); ++i) {
            dydt[i + 1] = 0;
            for (size_t j = 0; j < a.size(); ++j) dydt[i + 1] += a[i][j] * y[j + 1];
        }
    };
    s.stateName = [](int i) { return "y" + std::to_string(i); };
    return s;
}

const DriverLookup kNoDrivers = [](driverarray&, double) {};

TEST(IntegratorAlone, RK4LocalErrorIsFifthOrderOnExponentialDecay) {
    const OdeSystem decay = LinearSystem({{-1}});
    driverarray drivers{};
    StateVector y{}, dydt{}, out{};
    y[1] = 1;
    dydt[1] = -1;
    double previous = 0;
    for (double h : {0.4, 0.2, 0.1, 0.05}) {
        RK4Step(y, dydt, 1, 0, h, 0, drivers, decay, out);
        const double e = std::fabs(out[1] - std::exp(-h));
        if (previous > 0) {
            EXPECT_GT(previous / e, 28) << h;  // 2^5 = 32 for a fifth-order local error
            EXPECT_LT(previous / e, 36) << h;
        }
        previous = e;
    }
}


TEST(IntegratorAlone, ExponentialDecayMeetsTheTolerance) {
    const OdeSystem decay = LinearSystem({{-1}});
    driverarray drivers{};
    double previousError = 1;
    for (double tolerance : {1e-3, 1e-5, 1e-7, 1e-9}) {
        StateVector y{};
        y[1] = 1;
        double h = 0.1;
        ODEIntegrator(y, 1, h, 0, 5, 0, tolerance, 1e-12, drivers, decay, kNoDrivers, 1);
        const double exact = std::exp(-5.0);
        const double error = std::fabs(y[1] - exact) / exact;
        // the allowance is per step, relative to the value: over five time
        // units the error stays within it, and shrinks as it does
        EXPECT_LT(error, 5 * tolerance) << tolerance;
        EXPECT_LT(error, previousError) << tolerance;
        previousError = error;
        EXPECT_GT(h, 0) << "the suggested next step";
    }
}

// Eigenvalues -1 and -100: the fast mode dies out at once, the step control
// must keep the integration stable while it grows the step for the slow one.
TEST(IntegratorAlone, StiffishLinearSystemMatchesTheExactSolution) {
    const OdeSystem stiff = LinearSystem({{-50.5, 49.5}, {49.5, -50.5}});
    driverarray drivers{};
    for (double end : {0.01, 0.1, 1.0, 3.0}) {
        StateVector y{};
        y[1] = 2;
        y[2] = 0;
        double h = 0.001;
        ODEIntegrator(y, 2, h, 0, end, 0, 1e-7, 1e-12, drivers, stiff, kNoDrivers, 1);
        const double slow = std::exp(-end), fast = std::exp(-100 * end);
        EXPECT_NEAR(y[1], slow + fast, 1e-6 * (slow + fast)) << end;
        EXPECT_NEAR(y[2], slow - fast, 1e-6 * (slow + fast)) << end;
    }
    // backwards from 1 to 0 along the slow mode alone
    StateVector y{};
    y[1] = y[2] = std::exp(-1.0);
    double h = 0.01;
    ODEIntegrator(y, 2, h, 1, 0, 0, 1e-7, 1e-12, drivers, LinearSystem({{-1, 0}, {0, -1}}), kNoDrivers, 1);
    EXPECT_NEAR(y[1], 1, 1e-6);
}

// y' = 1 / (2 - y) from y = 1 at 0 reaches 2 at 0.5, where the derivative
// divides by zero: too long a trial step divides by zero in its stages
// (and is halved), and the steps shrink towards 0.5. In the checked
// arithmetic, and in plain arithmetic with and without a stray flag raised
// by evaluations without a fault: all give the same doubles.
TEST(IntegratorAlone, PlainTrialsFallBackToCheckedOnes) {
    const auto checkedRate = [](const StateVector& y, StateVector& dydt) {
        dydt[1] = 1.0 / Max(Real(0.0), 2.0 - Real(y[1]));
    };
    int calls = 0;
    const auto plainRate = [&calls](const StateVector& y, StateVector& dydt, bool strayFlags) {
        dydt[1] = 1.0 / std::max(0.0, 2.0 - y[1]);
        if (strayFlags && ++calls % 7 == 0) std::feraiseexcept(FE_INVALID);
    };
    const auto system = [&](int kind) {
        OdeSystem s;
        s.derivatives = [=](const driverarray&, const StateVector& y, double, double, StateVector& dydt) {
            checkedRate(y, dydt);
        };
        if (kind > 0)
            s.plainDerivatives = [=](const driverarray&, const StateVector& y, double, double, StateVector& dydt) {
                plainRate(y, dydt, kind == 2);
            };
        s.stateName = [](int) { return "y"; };
        return s;
    };
    struct Case {
        double t2, hMin;
    };
    const Case cases[] = {{0.45, 1e-12}, {0.499, 1e-12}, {0.6, 1e-12}, {0.6, 1e-3}};
    driverarray drivers{};
    for (const auto& c : cases) {
        std::string outcome[3];
        for (int kind = 0; kind < 3; ++kind) {
            StateVector y{};
            y[1] = 1;
            double h = 1;
            try {
                ODEIntegrator(y, 1, h, 0, c.t2, 0, 1e-8, c.hMin, drivers, system(kind), kNoDrivers, 1);
                outcome[kind] = agreement::Bits(y[1]) + " h " + agreement::Bits(h);
            } catch (const Exception& e) {
                outcome[kind] = e.what();
            }
        }
        EXPECT_EQ(outcome[1], outcome[0]) << c.t2 << " " << c.hMin;
        EXPECT_EQ(outcome[2], outcome[0]) << c.t2 << " " << c.hMin;

    }
    EXPECT_GT(calls, 0);
    std::feclearexcept(FE_ALL_EXCEPT);
}

// The integrator's counts of its work. A step begins with one evaluation
// of the derivatives, and every trial takes ten (two half steps of three,
// the derivatives between them, a whole step of three); a trial ends in
// exactly one of accepted or rejected.
TEST(IntegratorAlone, CountsItsStepsAndEvaluations) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> a;
        double h, t2, tolerance;
        long long accepted, rejected;  // -1: not known beforehand
    };
    const Case cases[] = {
        // y' = 0: no error, every step accepted, the step grows fourfold
        // (0.25 then the 0.75 left, clipped from 1)
        {"constant", {{0}}, 0.25, 1, 1e-6, 2, 0},
        {"one whole step", {{0}}, 1, 1, 1e-6, 1, 0},
        // exponential growth with too large a first step for the tolerance
        {"growth", {{1}}, 4, 4, 1e-9, -1, -1},
    };
    driverarray drivers{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OdeSystem system = LinearSystem(c.a);
        IntegrationCounts counts;
        system.counts = &counts;
        StateVector y{};
        y[1] = 1;
        double h = c.h;
        ODEIntegrator(y, 1, h, 0, c.t2, 0, c.tolerance, 1e-12, drivers, system, kNoDrivers, 1);
        if (c.accepted >= 0) EXPECT_EQ(counts.accepted, c.accepted);
        if (c.rejected >= 0) EXPECT_EQ(counts.rejected, c.rejected);
        EXPECT_GE(counts.accepted, 1);
        EXPECT_EQ(counts.evaluations, 11 * counts.accepted + 10 * counts.rejected);
        if (c.rejected < 0) EXPECT_GE(counts.rejected, 1) << "the first step of 4 must be cut";
        // counting the calls themselves
        long long calls = 0;
        OdeSystem counted = system;
        counted.derivatives = [&calls, inner = system.derivatives](const driverarray& d, const StateVector& v,
                                                                   double t, double dt, StateVector& dydt) {
            ++calls;
            inner(d, v, t, dt, dydt);
        };
        IntegrationCounts again;
        counted.counts = &again;
        y = StateVector{};
        y[1] = 1;
        h = c.h;
        ODEIntegrator(y, 1, h, 0, c.t2, 0, c.tolerance, 1e-12, drivers, counted, kNoDrivers, 1);
        EXPECT_EQ(again.evaluations, calls);
        EXPECT_EQ(again.accepted, counts.accepted);
    }
}

// Counts add up over calls and are kept when the integration fails.
TEST(IntegratorAlone, CountsAddUpAndSurviveAFailure) {
    OdeSystem system = LinearSystem({{0}});
    IntegrationCounts counts;
    system.counts = &counts;
    driverarray drivers{};
    StateVector y{};
    y[1] = 1;
    double h = 1;
    ODEIntegrator(y, 1, h, 0, 1, 0, 1e-6, 1e-12, drivers, system, kNoDrivers, 1);
    h = 1;
    ODEIntegrator(y, 1, h, 1, 2, 0, 1e-6, 1e-12, drivers, system, kNoDrivers, 1);
    EXPECT_EQ(counts.accepted, 2);
    EXPECT_EQ(counts.evaluations, 22);
    // a derivative that divides by zero at every trial: each trial is cut in
    // half until the step is too small
    OdeSystem failing = system;
    failing.derivatives = [](const driverarray&, const StateVector& v, double t, double, StateVector& dydt) {
        dydt[1] = t > 0 ? Real(1.0) / Real(0.0) : Real(v[1]);
    };
    h = 1;
    EXPECT_THROW(ODEIntegrator(y, 1, h, 0, 1, 0, 1e-6, 0.5, drivers, failing, kNoDrivers, 1), Exception);
    EXPECT_GT(counts.rejected, 0);
    EXPECT_GT(counts.evaluations, 22);
}

}  // namespace
}  // namespace quillan::testing
