/*
 * Validates the output step, the discrete step and the output offset against the context's
 * integrator time step, start and stop times. Both step checks share one routine and differ only
 * in their messages. A failing step is corrected through the caller's reference before the
 * exception is thrown. The caller therefore gets both the usable value and the text to show.
 */
#include "run/options.h"

#include <cfenv>
#include <cmath>
#include <string>

#include "model/fparith.h"
#include "model/stypes.h"
#include "run/context.h"

namespace quillan {

// Under the default rounding mode nearbyint sends ties to even: 2.5 becomes 2 and 3.5 becomes 4.
double RoundEven(double x) { return std::nearbyint(x); }

namespace {

struct StepTexts {
    const char* tooSmall;
    const char* tooLarge;
    const char* notMultiple;
};

constexpr StepTexts kOutputTexts{
    "Output time step is less than integrator time step. Output time step increased to time "
    "step. ",
    "Output time step is greater than run length. Output time step decreased to run length. ",
    "Output time step must be a multiple of integrator time step. Output time step changed to "
    "current integrator time_step. "};

constexpr StepTexts kDiscreteTexts{
    "Discrete time step is less than integrator time step. Discrete time step increased to time "
    "step. ",
    "Discrete time step is greater than run length. Discrete time step decreased to run "
    "length. ",
    "Discrete time step must be a multiple of integrator time step. Discrete time step changed "
    "to current integrator time step. "};

// Checks run in order and stop at the first failure, so only one correction is made per call. When
// the run is shorter than the time step, a step equal to the time step is cut to the run length.
void CheckStep(const RunContext& context, double& step, const StepTexts& texts) {
    const double timeStep = context.RunOptions.TimeStep;
    const double runLength = context.StopTime - context.StartTime;
    if (step < timeStep) {
        step = timeStep;
        throw EStepTooSmall(texts.tooSmall);
    }
    if (step > runLength) {
        step = runLength;
        throw EStepTooLarge(texts.tooLarge);
    }
    const Real ratio = Real(step) / timeStep;  // a time step of 0 is a division error
    // The 1e-8 tolerance absorbs rounding, as in 0.3 / 0.1 giving 2.9999999999999996. Example:
    // step 2.5 with time step 1 gives ratio 2.5, which is 0.5 from 2, so the step becomes 1.
    if (std::fabs(ratio - RoundEven(ratio)) > 1e-8) {
        step = timeStep;
        throw EStepNotMultiple(texts.notMultiple);
    }
}

}  // namespace

void CheckOutputStep(const RunContext& context, double& step) { CheckStep(context, step, kOutputTexts); }
void CheckDiscreteStep(const RunContext& context, double& step) {
    CheckStep(context, step, kDiscreteTexts);
}

void CheckOutputOffset(const RunContext& context, double offset) {
    // The offset is compared with StopTime itself, not with the run length, and only from above.
    if (offset > context.StopTime) throw Exception("Output offset is greater than simulation length. ");
}

}  // namespace quillan
