// A run context: everything one simulation reads and writes, as one value.
// The model (definition and arrays), the file names, the times, the run
// options and their counters, the driver file with its lookup and message
// hook, the output channel, the states saved for resets and the cancel flag.
// Contexts share nothing: any number of them can run at once, each on one
// thread. A copy takes every value but no open file.
#pragma once

#include <string>

#include "files/driverfile.h"
#include "files/outputfile.h"
#include "model/stypes.h"
#include "run/options.h"

namespace quillan {

struct RunContext : Model {
    std::string ParamFileName;
    std::string DriverFileName;
    std::string OutputFileName;
    double StartTime = 0;
    double StopTime = 0;
    double CurrentTime = 0;
    double CalcTime = 0;
    double TotalResidual = 0;
    bool RunReady = false;
    bool OutputReady = false;
    // Set between steps (by the run's observer) to end the run after the
    // step just done; the run clears it when it ends.
    bool AbortRun = false;
    bool NewParamFile = false;
    bool NewDriverFile = false;
    // Day of year that yearly output compares against; the built-in model
    // never changes it.
    double dayofyear = 0;

    TRunOptions RunOptions;
    // The options as they were when the options dialog was created (the
    // defaults).
    TRunOptions DefaultOptions;
    // The options as they were when the options dialog was last shown.
    TRunOptions OptionsAtShow;

    // The copy of States taken at the start of the most recent run, the
    // source of every state reset.
    statearray SavedStates;

    // The driver file, its lookup state and its message hook.
    DriverFile DriverInput;
    // The output file being written or read.
    OutputChannel Output;
};

// Puts the model and the program-wide values (file names, times, flags) back
// to their start; the run options, the driver lookup and the channels stay.
inline void ClearModelState(RunContext& context) {
    ClearModelState(static_cast<Model&>(context));
    context.ParamFileName.clear();
    context.DriverFileName.clear();
    context.OutputFileName.clear();
    context.StartTime = context.StopTime = context.CurrentTime = context.CalcTime = context.TotalResidual = 0;
    context.RunReady = context.OutputReady = context.AbortRun = false;
    context.NewParamFile = context.NewDriverFile = false;
    context.dayofyear = 0;
}

}  // namespace quillan
