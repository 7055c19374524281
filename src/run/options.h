// The run and output options and the checks that keep
// the output step, the discrete step and the output offset consistent with
// the integrator time step and the run length.
#pragma once

#include <cstdint>

namespace quillan {

struct TRunOptions {
    bool NormalRun = true;
    double TimeStep = 1;
    double DiscreteStep = 1;
    bool RepeatDrivers = false;
    std::int32_t RepeatDriveTime = 0;
    bool ResetStates = false;
    std::int32_t ResetStateTime = 0;
    bool RuntoSS = false;
    double SSCriteria = 0;
    std::int32_t SSTime = 0;
    bool HoldStatesConstant = false;
    double OutputTimeStep = 1;
    double OutputOffset = 0;
    bool OutEndofRunOnly = false;
    bool OutputAnnual = false;
    double OutputDayofYear = 0;
    bool AppendOutput = false;
    std::int32_t StepCounter = 1;
    std::int32_t OutputCounter = 0;
    std::int32_t ErrorMult = 1;

    bool operator==(const TRunOptions&) const = default;
};

struct RunContext;

// Round to the nearest integer, halves to even.
double RoundEven(double x);

// Validate a step against the context's TimeStep and run length StopTime -
// StartTime. A wrong step is corrected in place and an EStepError subclass
// raised whose message names the correction.
void CheckOutputStep(const RunContext& context, double& step);
void CheckDiscreteStep(const RunContext& context, double& step);
// Raises Exception when offset > the context's StopTime.
void CheckOutputOffset(const RunContext& context, double offset);

}  // namespace quillan
