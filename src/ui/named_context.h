// For a program that keeps one run context of its own (the desktop keeps one
// model) and for the tests written against it: the names under which that
// context's values and the functions on it are known, so that such code
// reads `States[i]` or `ExecuteRun(observer)`. The program defines
// NamedContext(), returning its one context; the core libraries never
// include this header, and every function here only hands the context to
// the core's function of the same name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ensemble/collect.h"
#include "files/driverfile.h"
#include "files/obsfile.h"
#include "files/outputfile.h"
#include "files/outputtable.h"
#include "files/paramfile.h"
#include "fit/fit.h"
#include "fit/trial.h"
#include "model/equations.h"
#include "run/context.h"
#include "run/options.h"
#include "run/simulation.h"

namespace quillan {

// The program's one context; defined by the program.
RunContext& NamedContext();

// ---- Its values
inline TModelDef& ModelDef = NamedContext().ModelDef;
// Each reference is bound once, when its inline variable is initialised before main, to the member
// of the context NamedContext() returns then. NamedContext() must therefore work that early and
// return the same context for the whole run.
inline statearray& States = NamedContext().States;
inline driverarray& Drivers = NamedContext().Drivers;
inline paramarray& Params = NamedContext().Params;
inline processarray& Processes = NamedContext().Processes;
inline bool& ParamsChanged = NamedContext().ParamsChanged;
inline std::string& ParamFileName = NamedContext().ParamFileName;
inline std::string& DriverFileName = NamedContext().DriverFileName;
inline std::string& OutputFileName = NamedContext().OutputFileName;
inline double& StartTime = NamedContext().StartTime;
inline double& StopTime = NamedContext().StopTime;
inline double& CurrentTime = NamedContext().CurrentTime;
inline double& CalcTime = NamedContext().CalcTime;
inline double& TotalResidual = NamedContext().TotalResidual;
inline bool& RunReady = NamedContext().RunReady;
inline bool& OutputReady = NamedContext().OutputReady;
inline bool& AbortRun = NamedContext().AbortRun;
inline bool& NewParamFile = NamedContext().NewParamFile;
inline bool& NewDriverFile = NamedContext().NewDriverFile;
inline double& dayofyear = NamedContext().dayofyear;
inline TRunOptions& RunOptions = NamedContext().RunOptions;
inline TRunOptions& DefaultOptions = NamedContext().DefaultOptions;
inline TRunOptions& OptionsAtShow = NamedContext().OptionsAtShow;
inline statearray& SavedStates = NamedContext().SavedStates;
// These four name the driver reader's state, held in the context's DriverInput part rather than on
// the context itself.
inline double& PrevDriverTime = NamedContext().DriverInput.PrevDriverTime;
inline double& NextDriverTime = NamedContext().DriverInput.NextDriverTime;
inline driverarray& PrevDrivers = NamedContext().DriverInput.PrevDrivers;
inline driverarray& NextDrivers = NamedContext().DriverInput.NextDrivers;
inline DriverMessageHook& DriverFileMessageHook = NamedContext().DriverInput.DriverFileMessageHook;

// ---- The core's functions on it
inline void ClearModelState() { ClearModelState(NamedContext()); }
inline void DefineModel() { DefineModel(NamedContext()); }
inline int GetArrayIndex(int kind, const std::string& symbol) {
    return GetArrayIndex(NamedContext(), kind, symbol);
}
inline int FirstParamIndex(int p) { return FirstParamIndex(NamedContext(), p); }

inline void OpenDriverFile(const TextInput& fileName, int count, const driverarray& drivers, bool create) {
    // The driver file functions get only the context's DriverInput part plus ModelDef, so they
    // read the same model definition as the rest of the context.
    OpenDriverFile(NamedContext().DriverInput, ModelDef, fileName, count, drivers, create);
}
inline bool WriteDriverLine(double time, int count, const driverarray& values) {
    return WriteDriverLine(NamedContext().DriverInput, time, count, values);
}
inline bool ParseDriverLine(double& time, int count, driverarray& values) {
    return ParseDriverLine(NamedContext().DriverInput, time, count, values);
}
inline void ReadDrivers(driverarray& drivers, double t) {
    // StopTime is read through its reference at each call, so a changed stop time takes effect on
    // the next read.
    ReadDrivers(NamedContext().DriverInput, ModelDef, StopTime, drivers, t);
}
// ReadDrivers on the context, as the integrator's driver lookup.
inline const DriverLookup ContextDriverLookup = [](driverarray& drivers, double t) { ReadDrivers(drivers, t); };
inline void ResetDriverLookup() { ResetDriverLookup(NamedContext().DriverInput); }
inline void CloseDriverFile() { CloseDriverFile(NamedContext().DriverInput); }
inline void AbandonDriverFile() { AbandonDriverFile(NamedContext().DriverInput); }

// Installs a message hook on the context's driver file for its lifetime.
class NamedDriverMessageHookScope : public DriverMessageHookScope {
public:
    // The base is aimed at the context's DriverInput, and the hook is moved into it.
    explicit NamedDriverMessageHookScope(DriverMessageHook hook)
        : DriverMessageHookScope(NamedContext().DriverInput, std::move(hook)) {}
};

inline void OpenOutputFile(const TextInput& fileName, int stateCount, const statearray& states,
                           int processCount, const processarray& processes, bool forWriting,
                           const driverarray& drivers, bool append) {
    // Opening, writing, reading, closing and abandoning all work on the context's single Output
    // member.
    OpenOutputFile(NamedContext().Output, ModelDef, fileName, stateCount, states, processCount, processes,
                   forWriting, drivers, append);
}
inline bool WriteOutputRow(int stateCount, const statearray& states, int processCount,
                           const processarray& processes, double time, const driverarray& drivers) {
    return WriteOutputRow(NamedContext().Output, ModelDef, stateCount, states, processCount, processes, time,
                          drivers);
}
inline bool ReadOutputFile(double& time, driverarray& drivers, int stateCount, statearray& states,
                           int processCount, processarray& processes) {
    return ReadOutputFile(NamedContext().Output, ModelDef, time, drivers, stateCount, states, processCount,
                          processes);
}
inline void CloseOutputFile() { CloseOutputFile(NamedContext().Output); }
inline void AbandonOutputFile() { AbandonOutputFile(NamedContext().Output); }

inline void WriteParamFile(const std::string& fileName, int paramCount, const paramarray& params,
                           double totalResidual, const statearray& states, int stateCount) {
    // The parameter file functions get the whole context, not just one part.
    WriteParamFile(NamedContext(), fileName, paramCount, params, totalResidual, states, stateCount);
}
inline bool ReadParamFile(const TextInput& fileName, int paramCount, paramarray& params,
                          double& totalResidual, statearray& states, int stateCount) {
    return ReadParamFile(NamedContext(), fileName, paramCount, params, totalResidual, states, stateCount);
}

// The column count and column values need only the model definition; the column name and the
// lookup by name get the whole context.
inline int OutputColumnCount() { return OutputColumnCount(ModelDef); }
inline const std::string& OutputColumnName(int column) { return OutputColumnName(NamedContext(), column); }
inline double OutputColumnValue(int column, const driverarray& drivers, const statearray& states,
                                const processarray& processes) {
    return OutputColumnValue(ModelDef, column, drivers, states, processes);
}
inline int OutputColumnCalled(const std::string& name) { return OutputColumnCalled(NamedContext(), name); }
inline ObservationSet ReadObservationFile(const TextInput& path) {
    return ReadObservationFile(NamedContext(), path);
}

// The two step checks take the step by reference, so the core may change the caller's value; the
// offset is passed by value.
inline void CheckOutputStep(double& step) { CheckOutputStep(NamedContext(), step); }
inline void CheckDiscreteStep(double& step) { CheckDiscreteStep(NamedContext(), step); }
inline void CheckOutputOffset(double offset) { CheckOutputOffset(NamedContext(), offset); }

inline void ResetCoreState() { ResetCoreState(NamedContext()); }
inline void StartModel() { StartModel(NamedContext()); }
inline void RestoreResetStates() { RestoreResetStates(NamedContext()); }
// Without a second argument the run uses RunOutput::File.
inline RunResult ExecuteRun(RunObserver& observer, RunOutput output = RunOutput::File) {
    return ExecuteRun(NamedContext(), observer, output);
}

inline void CheckFitOptions(const FitOptions& options) { CheckFitOptions(NamedContext(), options); }
inline FitResult FitParameters(const Objective& objective, const FitOptions& options, FitObserver& observer) {
    return FitParameters(NamedContext(), objective, options, observer);
}
inline void TakeFitResult(const FitResult& result) { TakeFitResult(NamedContext(), result); }

inline std::vector<int> OutputColumns(const std::vector<std::string>& vars) {
    return OutputColumns(NamedContext(), vars);
}
inline std::vector<double> CollectRun(const std::string& outputPath, const std::vector<int>& columns,
                                      const CollectChoice& plan) {
    return CollectRun(NamedContext(), outputPath, columns, plan);
}

}  // namespace quillan
