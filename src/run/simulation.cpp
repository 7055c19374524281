/*
 * Runs one simulation over a RunContext. ExecuteRun builds a Run, whose Start saves the states,
 * opens the driver and output files and writes the initial row. Loop then calls Step until the
 * time passes StopTime + 1, steady state is reached or the observer sets AbortRun. Each Step
 * integrates one time step, computes processes, writes output, applies state resets and the
 * steady-state check, then advances the time and the driver cycle time. The counters StepCounter
 * and OutputCounter live in the context's RunOptions and are changed by the run. Execute returns
 * them to their defaults however the run ends.
 */
#include "run/simulation.h"

#include <cmath>
#include <limits>
#include <string>

#include "files/driverfile.h"
#include "files/outputfile.h"
#include "model/equations.h"
#include "model/fparith.h"
#include "numerics/integrator.h"
#include "run/options.h"

namespace quillan {

// The lambdas hold references to params, held and states, so the system must not be used after
// those arguments are gone.
OdeSystem ModelSystem(const paramarray& params, const HoldArray& held, const statearray& states) {
    OdeSystem system;
    system.derivatives = [&params, &held](const driverarray& drivers, const StateVector& y, double time,
                                          double driverTime, StateVector& dydt) {
        Derivatives(drivers, params, y, time, driverTime, dydt, held);
    };
    system.plainDerivatives = [&params, &held](const driverarray& drivers, const StateVector& y, double time,
                                               double driverTime, StateVector& dydt) {
        PlainDerivatives(drivers, params, y, time, driverTime, dydt, held);
    };
    system.stateName = [&states](int i) { return states[i].Name; };
    return system;
}

// Both files are abandoned before the whole context, run options included, is replaced by a
// default one.
void ResetCoreState(RunContext& context) {
    AbandonDriverFile(context.DriverInput);
    AbandonOutputFile(context.Output);
    context = RunContext{};
    ClearEquationCaches();
}

// Both driver snapshots start as the drivers DefineModel set up.
void StartModel(RunContext& context) {
    ResetCoreState(context);
    DefineModel(context);
    context.DriverInput.PrevDrivers = context.Drivers;
    context.DriverInput.NextDrivers = context.Drivers;
}

void RestoreResetStates(RunContext& context) {
    // States are indexed from 1; only those flagged Reset take their value from SavedStates.
    for (int i = 1; i <= context.ModelDef.NumStates; ++i)
        if (context.States[i].Reset) context.States[i].Value = context.SavedStates[i].Value;
}

// Example: start 0, stop 10 and step 1 give end 11 and estimate 11. timeAfter(10) = 10 < 11 and
// timeAfter(11) = 11 is not, so k = 11, for step starts 0 to 10. The two loops correct the
// estimate for floating rounding.
long long RunStepCount(double start, double stop, double timeStep) {
    // The run steps while stop + 1 > start + k * timeStep, k = 0, 1, ...
    const double end = stop + 1;
    const auto timeAfter = [&](long long k) { return start + static_cast<double>(k) * timeStep; };
    const long double estimate = std::ceil((static_cast<long double>(end) - start) / timeStep);
    // An estimate beyond the cap, or NaN, is returned at once, saturated, so the caller can reject
    // it without looping.
    if (!(estimate <= kMaxRunSteps + 2.0L))
        return estimate < 9e18L ? static_cast<long long>(estimate) : 9000000000000000000LL;
    long long k = estimate > 0 ? static_cast<long long>(estimate) : 0;
    while (k > 0 && !(end > timeAfter(k - 1))) --k;
    while (end > timeAfter(k)) ++k;
    return k;
}

namespace {

constexpr double kMinStepFraction = 1e-6;
constexpr double kWholeTolerance = 1e-8;

// round() to a 32-bit integer; a value out of range is an invalid operation.
std::int32_t RoundToInt(double x) {
    const double r = RoundEven(x);
    // A NaN fails this range test too.
    if (!(r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max()))
        RaiseInvalidOp();
    return static_cast<std::int32_t>(r);
}

// t - trunc(t / cycle) * cycle: the time within the driver cycle.
double TimeInCycle(double t, std::int32_t cycle) {
    // Example: t = 400 with cycle 365 gives 35. trunc goes toward zero, so a negative t gives a
    // negative result.
    const Real ratio = Real(t) / static_cast<double>(cycle);
    return Real(t) - Real(std::trunc(ratio)) * static_cast<double>(cycle);
}

// The state reset falls after the step that starts at a multiple of the
// interval, or the first step starting after it when the time step does not
// divide the interval. A ratio within 1e-8 of a whole number counts as whole,
// so that rounding in time / interval cannot add or drop resets.
bool ResetDue(double time, double timeStep, std::int32_t interval) {
    // Example: time 365, step 1 and interval 365 give fraction 0 < 1/365, so a reset is due. Time
    // 364 gives fraction ≈ 0.997, so none is due.
    const Real ratio = Real(time) / static_cast<double>(interval);
    Real fraction = ratio - std::trunc(ratio);
    if (std::fabs(ratio - RoundEven(ratio)) <= kWholeTolerance) fraction = 0.0;
    return fraction < Real(timeStep) / static_cast<double>(interval) - kWholeTolerance;
}

class Run {
public:
    Run(RunContext& context, RunObserver& observer, RunOutput output)
        : c_(context), observer_(observer), toFile_(output == RunOutput::File) {}
    RunResult Execute();

private:
    void Start();
    void Loop();
    void Step();
    void WriteRow(double label);
    void Output();
    void CheckSteadyState();
    int ProgressPercent() const;

    RunContext& c_;
    RunObserver& observer_;
    const bool toFile_;
    RunResult result_;
    // The run writes StepCounter and OutputCounter into the context's own options.
    TRunOptions& o_ = c_.RunOptions;
    // The context's values under the names the run reads them by.
    const TModelDef& ModelDef = c_.ModelDef;
    statearray& States = c_.States;
    driverarray& Drivers = c_.Drivers;
    const paramarray& Params = c_.Params;
    processarray& Processes = c_.Processes;
    double& StartTime = c_.StartTime;
    double& StopTime = c_.StopTime;
    double& CurrentTime = c_.CurrentTime;
    const TRunOptions& DefaultOptions = c_.DefaultOptions;
    DriverFile& driverFile_ = c_.DriverInput;
    const DriverLookup readDrivers_ = [this](driverarray& drivers, double t) {
        ReadDrivers(driverFile_, ModelDef, StopTime, drivers, t);
    };
    // The output stride and the step size carried from one integration call to the next.
    std::int32_t stepsPerUnit_ = 1;
    std::int32_t stepsPerOutput_ = 1;
    double stepSize_ = 0;
    double driverTime_ = 0;
    bool driverRewindPending_ = false;
    bool steadyReached_ = false;
    StateVector prevStates_{};
    StateVector workValues_{};
    int lastPercent_ = -1;
};

void Run::WriteRow(double label) {
    // The file gets the row only in file mode; the observer gets every row.
    if (toFile_)
        WriteOutputRow(c_.Output, ModelDef, ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, label, Drivers);
    observer_.Row(label, Drivers, States, Processes);
    ++result_.rowsWritten;
}

void Run::Start() {
    // (A time step of 0 fails below, as a division by zero.)
    const long long steps = o_.TimeStep > 0 ? RunStepCount(StartTime, StopTime, o_.TimeStep) : 0;
    if (steps > kMaxRunSteps)
        throw Exception("The run would take " + std::to_string(steps) + " steps; one run can take at most " +
                        std::to_string(kMaxRunSteps) + ". Choose a larger time step or a shorter run.");
    // Example: TimeStep 0.25 gives 4. TimeStep 2 gives RoundEven(0.5) = 0.
    stepsPerUnit_ = RoundToInt(Real(1.0) / o_.TimeStep);
    // The snapshot is taken before anything is integrated; state resets and the restore at the end
    // of the run read it.
    c_.SavedStates = States;
    ResetDriverLookup(driverFile_);
    OpenDriverFile(driverFile_, ModelDef, c_.DriverFileName, ModelDef.NumDrivers, Drivers, false);
    if (toFile_)
        OpenOutputFile(c_.Output, ModelDef, c_.OutputFileName, ModelDef.NumStates, States, ModelDef.NumProcesses, Processes,
                       true, Drivers, o_.AppendOutput);
    stepSize_ = o_.TimeStep;
    CurrentTime = StartTime;
    driverTime_ = o_.RepeatDrivers ? TimeInCycle(CurrentTime, o_.RepeatDriveTime) : StartTime;
    steadyReached_ = false;
    // Example: OutputTimeStep 5 with TimeStep 0.5 gives 10 steps per output row.
    stepsPerOutput_ = RoundToInt(Real(o_.OutputTimeStep) / o_.TimeStep);
    readDrivers_(Drivers, driverTime_);
    ComputeProcesses(Drivers, Params, States, CurrentTime, driverTime_, Processes, false,
                     o_.HoldStatesConstant);
    // The initial row is labelled StartTime - 1, and only for a fresh, full output with the
    // default offset.
    if (!o_.AppendOutput && !o_.OutEndofRunOnly && o_.OutputOffset == DefaultOptions.OutputOffset)
        WriteRow(StartTime - 1);
    // This is the baseline for the first steady-state comparison.
    for (int i = 1; i <= ModelDef.NumStates; ++i) prevStates_[i] = States[i].Value;
}

void Run::Output() {
    // End-only output takes priority over yearly output, which takes priority over offset and
    // stride.
    if (o_.OutEndofRunOnly) {
        if (CurrentTime >= StopTime) WriteRow(CurrentTime);
    } else if (o_.OutputAnnual) {
        if (c_.dayofyear == o_.OutputDayofYear) WriteRow(CurrentTime);
    } else if (CurrentTime < o_.OutputOffset) {
        // Before the offset, the counter is held at 0 so that striding starts from the offset.
        o_.OutputCounter = 0;
    } else if (CurrentTime == o_.OutputOffset || o_.OutputCounter == stepsPerOutput_) {
        // CurrentTime here is still the step's start. Example: TimeStep 0.25, OutputTimeStep 1 and
        // CurrentTime 10 give the label 10 - 3 × 0.25 = 9.25.
        const bool shifted = stepsPerUnit_ != 1 && o_.TimeStep != o_.OutputTimeStep;
        WriteRow(shifted ? double(Real(CurrentTime) - Real(stepsPerUnit_ - 1) * o_.TimeStep)
                         : CurrentTime);
        o_.OutputCounter = 0;
    }
}

void Run::CheckSteadyState() {
    const double ssTime = o_.SSTime;
    // A and B are the remainders to the nearest multiple of SSTime. Example: TimeStep 1 and SSTime
    // 10 give A = 1. CurrentTime 20 gives B = 0, so the check runs; CurrentTime 25 gives B = 25 -
    // 20 = 5, so it is skipped.
    const Real A = Real(o_.TimeStep) - Real(RoundEven(Real(o_.TimeStep) / ssTime)) * ssTime;
    const Real B = Real(CurrentTime) - Real(RoundEven(Real(CurrentTime) / ssTime)) * ssTime;
    if (!(B >= 0 && B < A)) return;
    steadyReached_ = true;
    for (int i = 1; i <= ModelDef.NumStates; ++i) {
        const double now = States[i].Value;
        // The change is relative to the current value; a state at or below 0 counts as unchanged.
        const Real change = now > 0 ? Abs(Real(prevStates_[i]) - now) / now : Real(0.0);
        if (change > o_.SSCriteria) steadyReached_ = false;
    }
    for (int i = 1; i <= ModelDef.NumStates; ++i) prevStates_[i] = States[i].Value;
    // With end-only output the run is not ended here. StopTime moves to the next step's start, so
    // Output's end-of-run condition holds from that step on.
    if (steadyReached_ && o_.OutEndofRunOnly) {
        steadyReached_ = false;
        StopTime = Real(CurrentTime) + o_.TimeStep;
    }
}

// round() to a 64-bit integer, saturating: only the progress bar uses it.
long long RoundToInt64(double x) {
    const double r = RoundEven(x);
    // NaN, detected by r != r, maps to 0.
    if (!(r > -9e18)) return r != r ? 0 : -9000000000000000000LL;
    if (r > 9e18) return 9000000000000000000LL;
    return static_cast<long long>(r);
}

int Run::ProgressPercent() const {
    const long long done = RoundToInt64(CurrentTime - StartTime);
    const long long total = RoundToInt64(StopTime - StartTime);
    if (total == 0) return 100;  // a steady-state stop can leave no run length
    // The 9e16 guard keeps done × 100 from overflowing. Example: done 5 and total 20 give 25.
    const long long percent = done > 90000000000000000LL ? 100 : done * 100 / total;
    return percent > 100 ? 100 : (percent < 0 ? 0 : static_cast<int>(percent));
}

void Run::Step() {
    const int n = ModelDef.NumStates;
    // The integrator works on a copy; States are written back after it returns.
    for (int i = 1; i <= n; ++i) workValues_[i] = States[i].Value;
    const double stepEnd = Real(CurrentTime) + o_.TimeStep;
    const HoldArray held = HeldStates(States, o_.HoldStatesConstant);
    OdeSystem system = ModelSystem(Params, held, States);
    // Integration counts accumulate in the result over the whole run.
    system.counts = &result_.work;
    // The smallest allowed step is a millionth of the time step.
    ODEIntegrator(workValues_, n, stepSize_, CurrentTime, stepEnd, driverTime_, kStepTolerance,
                  o_.TimeStep * kMinStepFraction, Drivers, system, readDrivers_, o_.ErrorMult);
    for (int i = 1; i <= n; ++i) States[i].Value = workValues_[i];

    // Example: stepEnd 3 with DiscreteStep 1.5 gives x = 2, so processes are computed as at a
    // discrete step.
    const Real x = Real(stepEnd) / o_.DiscreteStep;
    const bool atDiscreteStep = std::fabs(x - RoundEven(x)) <= kWholeTolerance;
    ComputeProcesses(Drivers, Params, States, stepEnd, driverTime_, Processes, atDiscreteStep,
                     o_.HoldStatesConstant);

    // The counter is raised before Output, so it equals stepsPerOutput_ after that many steps.
    ++o_.OutputCounter;
    Output();
    if (o_.ResetStates && ResetDue(CurrentTime, o_.TimeStep, o_.ResetStateTime))
        RestoreResetStates(c_);
    if (o_.RuntoSS) CheckSteadyState();

    // Time comes from the step count, not a running sum, so rounding does not build up. Example:
    // StartTime 0, TimeStep 0.1 and StepCounter 3 give 0.3.
    CurrentTime = Real(StartTime) + Real(o_.StepCounter) * o_.TimeStep;
    ++o_.StepCounter;
    // The rewind flagged on the previous step happens after that step has integrated at cycle end.
    if (driverRewindPending_) {
        ResetDriverLookup(driverFile_);
        driverRewindPending_ = false;
    }
    driverTime_ = o_.RepeatDrivers ? TimeInCycle(CurrentTime, o_.RepeatDriveTime) : CurrentTime;
    // A cycle time of 0 becomes the cycle's end, so the boundary step reads the last driver
    // records before the lookup restarts. Example: cycle 365 and CurrentTime 365 give driverTime_
    // 365.
    if (o_.RepeatDrivers && driverTime_ == 0) {
        driverTime_ = o_.RepeatDriveTime;
        driverRewindPending_ = true;
    }
}

void Run::Loop() {
    // This is the same condition RunStepCount counts, so the loop takes that many steps unless it
    // stops early.
    while (StopTime + 1 > CurrentTime && !steadyReached_) {
        Step();
        const int percent = ProgressPercent();
        if (percent != lastPercent_) {
            lastPercent_ = percent;
            observer_.Progress(percent);
        }
        // AbortRun is read only after events are processed, so a cancel ends the run after the
        // step just done.
        observer_.ProcessEvents();
        if (c_.AbortRun) {
            result_.outcome = Outcome::Cancelled;
            break;
        }
    }
}

RunResult Run::Execute() {
    try {
        Start();
    } catch (const std::exception& e) {
        // Nothing was integrated: close both files and keep the old output.
        c_.AbortRun = false;
        try {
            // Errors while closing are ignored, so the start error is the one reported.
            CloseDriverFile(driverFile_);
        } catch (const std::exception&) {
        }
        if (toFile_) AbandonOutputFile(c_.Output);
        // The counters go back to their defaults, so the next run starts from them.
        o_.StepCounter = DefaultOptions.StepCounter;
        o_.OutputCounter = DefaultOptions.OutputCounter;
        result_.outcome = Outcome::Failed;
        result_.message = e.what();
        result_.rowsWritten = 0;
        observer_.Failure(result_.message);
        return result_;
    }
    result_.started = true;
    // Progress 0 is reported once before the first step.
    if (lastPercent_ != 0) observer_.Progress(lastPercent_ = 0);
    try {
        Loop();
    } catch (const std::exception& e) {
        result_.outcome = Outcome::Failed;
        result_.message = e.what();
    }
    c_.AbortRun = false;
    try {
        CloseDriverFile(driverFile_);
    } catch (const std::exception&) {
    }
    if (toFile_) {
        try {
            CloseOutputFile(c_.Output);
        } catch (const std::exception& e) {
            // A close error is reported only when no earlier failure was recorded, so the first
            // error is kept.
            if (result_.outcome != Outcome::Failed) {
                result_.outcome = Outcome::Failed;
                result_.message = e.what();
            }
        }
        c_.OutputReady = true;
    }
    o_.StepCounter = DefaultOptions.StepCounter;
    o_.OutputCounter = DefaultOptions.OutputCounter;
    // Only states flagged Reset go back to their start values; all others keep their end-of-run
    // values.
    RestoreResetStates(c_);
    if (result_.outcome == Outcome::Failed) observer_.Failure(result_.message);
    return result_;
}

}  // namespace

// Each call builds a fresh Run, so no per-run state carries over between runs.
RunResult ExecuteRun(RunContext& context, RunObserver& observer, RunOutput output) {
    return Run(context, observer, output).Execute();
}

}  // namespace quillan
