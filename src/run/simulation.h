// The simulation run: from the model state and the driver file to the output
// file, with output intervals, state resets, repeated drivers and steady-state
// stops. It speaks to whoever started it only through a RunObserver, so the
// desktop program and the headless runner drive the same code.
#pragma once

#include <string>

#include "batch/batch.h"
#include "model/equations.h"
#include "model/stypes.h"
#include "numerics/integrator.h"
#include "run/context.h"

namespace quillan {

class RunObserver {
public:
    virtual ~RunObserver() = default;
    // The percentage of the run done (0..100); called when it changes.
    virtual void Progress(int /*percent*/) {}
    // Called once between steps: the caller's chance to handle its events.
    // Setting the context's AbortRun here ends the run after the step just
    // done.
    virtual void ProcessEvents() {}
    // A failure that ended the run; called after the run has cleaned up.
    virtual void Failure(const std::string& /*message*/) {}
    // Every output row as the run produces it: its time label and the values
    // it holds (drivers, states, and processes NumStates+1..NumProcesses).
    virtual void Row(double /*time*/, const driverarray& /*drivers*/,
                     const statearray& /*states*/, const processarray& /*processes*/) {}
};

// Where a run's output rows go: to the output file (and the observer), or to
// the observer alone. A run without a file leaves the output file, the
// context's output channel and OutputReady untouched.
enum class RunOutput { File, ObserverOnly };

struct RunResult {
    // Failed: the run ended with an error (message below); Cancelled:
    // AbortRun ended the loop.
    Outcome outcome = Outcome::Done;
    bool started = false;      // the loop was entered (false: failed before the first step)
    std::string message;
    long long rowsWritten = 0;  // rows produced (written to the file, or given to the observer)
    IntegrationCounts work;     // the integrator's steps and evaluations of the derivatives
};

// The built-in model as the integrator's system: its equations with the
// parameter values of `params` and the states `held` held, the states named
// as in `states`. The arrays must outlive the system.
OdeSystem ModelSystem(const paramarray& params, const HoldArray& held, const statearray& states);

// Puts the context back to its start: the model and program-wide values,
// the driver lookup, its channel and its message hook, the output channel
// (files being written are dropped), the run options and their saved copies,
// SavedStates; and the equations' remembered values of the calling thread.
// The model is not defined afterwards: call DefineModel next.
void ResetCoreState(RunContext& context);

// ResetCoreState, then DefineModel, with the model's driver values as the
// previous and next drivers: a context as a program wants it to start a run
// of its own.
void StartModel(RunContext& context);

// States marked Reset get their value from SavedStates.
void RestoreResetStates(RunContext& context);

// The relative error the integrator allows in one step of a run (times the
// run options' ErrorMult): the precision of the run's values.
constexpr double kStepTolerance = 1e-4;

// The most steps one run may take: the step counter, which counts from 1,
// must stay within a 32-bit integer.
constexpr long long kMaxRunSteps = 2147483646;

// The number of steps a run from start through the year that begins at stop
// takes with the given time step (time step > 0), counted as the run counts
// them; beyond kMaxRunSteps the count is rounded (and at most 9e18).
long long RunStepCount(double start, double stop, double timeStep);

// Performs one run of the context with its RunOptions, StartTime, StopTime,
// DriverFileName and OutputFileName. A run of more than kMaxRunSteps steps
// is refused before it starts. Never throws: a failure is reported
// through the result and observer.Failure. Before the first step a failure
// closes both files and leaves the previous output file as it was.
RunResult ExecuteRun(RunContext& context, RunObserver& observer, RunOutput output = RunOutput::File);

}  // namespace quillan
