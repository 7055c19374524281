#include "model/stypes.h"

namespace quillan {

TModelDef ModelDef;
statearray States;
driverarray Drivers;
paramarray Params;
processarray Processes;

std::string ParamFileName;
std::string DriverFileName;
std::string OutputFileName;
double StartTime = 0;
double StopTime = 0;
double CurrentTime = 0;
double CalcTime = 0;
double TotalResidual = 0;
bool ParamsChanged = false;
bool RunReady = false;
bool OutputReady = false;
bool AbortRun = false;
bool NewParamFile = false;
bool NewDriverFile = false;
double dayofyear = 0;

void ClearModelState() {
    ModelDef = TModelDef{};
    States.fill(Tstatevariable{});
    Drivers.fill(Tparamvariable{});
    Params.fill(Tparamvariable{});
    Processes.fill(Tprocessvariable{});
    ParamFileName.clear();
    DriverFileName.clear();
    OutputFileName.clear();
    StartTime = StopTime = CurrentTime = CalcTime = TotalResidual = 0;
    ParamsChanged = RunReady = OutputReady = AbortRun = false;
    NewParamFile = NewDriverFile = false;
    dayofyear = 0;
}

namespace {

template <class Array>
int FindSymbol(const Array& items, int first, int last, const std::string& symbol) {
    int result = 0;
    for (int i = first; i <= last; ++i)
        if (items[i].Symbol == symbol) result = i;  // the highest index wins
    return result;
}

}  // namespace

int GetArrayIndex(int kind, const std::string& symbol) {
    int result = 0;
    switch (kind) {
        case vkDriver: result = FindSymbol(Drivers, 1, ModelDef.NumDrivers, symbol); break;
        case vkState: result = FindSymbol(States, 1, ModelDef.NumStates, symbol); break;
        case vkParam: result = FindSymbol(Params, 1, ModelDef.NumParams, symbol); break;
        case vkProcess:
            result = FindSymbol(Processes, ModelDef.NumStates + 1, ModelDef.NumProcesses, symbol);
            break;
        default: break;
    }
    if (result == 0) throw Exception("Could not find symbol, " + symbol + " in array.");
    return result;
}

int FirstParamIndex(int p) {
    int sum = 0;
    for (int i = ModelDef.NumStates + 1; i <= p - 1; ++i) sum += Processes[i].ParamCount;
    return sum;
}

}  // namespace quillan
