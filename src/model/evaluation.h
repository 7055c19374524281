// One evaluation of the model's equations on plain arrays, in the two kinds of
// arithmetic. ComputeProcesses and Derivatives evaluate fast: in plain double
// arithmetic, testing the processor's floating-point exception flags once
// (invalid operation, division by zero, overflow; inexact and underflow are
// ignored), and only when one of them was raised again in the checked
// arithmetic, which raises the first fault in the order of evaluation. Both
// give the very same doubles when there is no fault. The inputs are finite,
// as the model state always is (the number input and the checked arithmetic
// let no infinity or NaN in).
#pragma once

#include "model/equations.h"
#include "model/stypes.h"

namespace quillan {

constexpr int kModelStates = 11;

// The results of one evaluation.
struct EvaluationResult {
    double states[kModelStates + 1];  // 1..11: the clamped pools and normalised efforts
    double processes[61];  // 1..11 the derivatives (0 for held states), 12..57 the
                           // processes, 58..60 when etaWritten
    bool etaWritten = false;
};

// Where an evaluation of the derivatives alone (all the integrator takes)
// writes them: values[1..11], 0 for held states.
struct DerivativesOnly {
    double* values;
};

// The plain evaluation: true when no fault flag was raised, and then `out`
// holds the results; false otherwise, and then `out` means nothing.
// `states` holds the state values 1..11.
bool EvaluateFast(const driverarray& drivers, const paramarray& params, const double* states,
                  const HoldArray& held, EvaluationResult& out);
bool EvaluateFast(const driverarray& drivers, const paramarray& params, const double* states,
                  const HoldArray& held, DerivativesOnly out);

// The checked evaluation: raises the EMathError of the first fault and then
// writes nothing to `out`.
void EvaluateChecked(const driverarray& drivers, const paramarray& params, const double* states,
                     const HoldArray& held, EvaluationResult& out);

// The plain arithmetic alone, flags left as it raised them (in another file
// than the flag test, so that the compiler cannot move the arithmetic
// across the test).
void EvaluatePlain(const driverarray& drivers, const paramarray& params, const double* states,
                   const HoldArray& held, EvaluationResult& out);
void EvaluatePlain(const driverarray& drivers, const paramarray& params, const double* states,
                   const HoldArray& held, DerivativesOnly out);

}  // namespace quillan
