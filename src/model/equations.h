// The built-in model: its catalogue (names, units, symbols and parameter
// grouping of every variable) and its equations.
#pragma once

#include <array>

#include "model/stypes.h"

namespace quillan {

// Fills the model's ModelDef and the names, units and symbols of its States,
// Processes, Params and Drivers. Sets no Value and no flag.
void DefineModel(Model& model);

// Forgets the values the equations remember between evaluations (in the
// calling thread). They are remembered exactly, so this never changes a
// result; it returns the program to its start.
void ClearEquationCaches();

// The scheme a flag parameter selects: k (1, 2 or 3) when |flag - k| < 0.1,
// otherwise 0.
int FlagCode(double flag);

// Which states the equations hold: their derivative is 0.
using HoldArray = std::array<bool, MaxStates + 1>;

// The states held in a run: those marked HoldConstant, when the hold option
// is on; none otherwise.
HoldArray HeldStates(const statearray& states, bool holdStatesConstant);

// Evaluates the model once from the state values in `states`, the driver
// values in `drivers` and the parameter values in `params`. Writes the state derivatives to
// processes[1..NumStates], the processes to [12..57] (and [58..60] under
// microbial scheme 3), and the clamped inorganic pools and normalised efforts
// back to `states`. An arithmetic fault raises its EMathError and writes
// nothing. The derivatives of the states HeldStates(states,
// holdStatesConstant) gives are 0. `time`, `driverTime` and `atDiscreteStep`
// are accepted for the callers' sake; the equations do not depend on them.
void ComputeProcesses(const driverarray& drivers, const paramarray& params, statearray& states,
                      double time, double driverTime, processarray& processes,
                      bool atDiscreteStep, bool holdStatesConstant);

// The derivatives of the trial state values y[1..NumStates] into
// dydt[1..NumStates], 0 for the states marked in `held`. No global is read
// or changed.
void Derivatives(const driverarray& drivers, const paramarray& params, const StateVector& y,
                 double time, double driverTime, StateVector& dydt, const HoldArray& held);

// The derivatives as Derivatives gives them, in plain arithmetic alone: a
// fault raises its floating-point exception flag (model/faultflags.h)
// instead of its error, and dydt then means nothing. For computations that
// test the flags once after many evaluations, and make them again with
// Derivatives when a flag was raised.
void PlainDerivatives(const driverarray& drivers, const paramarray& params, const StateVector& y,
                      double time, double driverTime, StateVector& dydt, const HoldArray& held);

}  // namespace quillan
