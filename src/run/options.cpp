#include "run/options.h"

#include <cfenv>
#include <cmath>
#include <string>

#include "model/fparith.h"
#include "model/stypes.h"

namespace quillan {

TRunOptions RunOptions;
TRunOptions DefaultOptions;
TRunOptions OptionsAtShow;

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

void CheckStep(double& step, const StepTexts& texts) {
    const double timeStep = RunOptions.TimeStep;
    const double runLength = StopTime - StartTime;
    if (step < timeStep) {
        step = timeStep;
        throw EStepTooSmall(texts.tooSmall);
    }
    if (step > runLength) {
        step = runLength;
        throw EStepTooLarge(texts.tooLarge);
    }
    const Real ratio = Real(step) / timeStep;  // a time step of 0 is a division error
    if (std::fabs(ratio - RoundEven(ratio)) > 1e-8) {
        step = timeStep;
        throw EStepNotMultiple(texts.notMultiple);
    }
}

}  // namespace

void CheckOutputStep(double& step) { CheckStep(step, kOutputTexts); }
void CheckDiscreteStep(double& step) { CheckStep(step, kDiscreteTexts); }

void CheckOutputOffset(double offset) {
    if (offset > StopTime) throw Exception("Output offset is greater than simulation length. ");
}

}  // namespace quillan
