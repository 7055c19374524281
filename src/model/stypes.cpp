/*
 * Resets a model and finds variables by symbol in its 1-based arrays. GetArrayIndex picks each
 * kind's array and used range and scans it with FindSymbol, whose 0 for no match cannot clash with
 * a real index; FirstParamIndex sums processes' parameter counts.
 */
#include "model/stypes.h"

namespace quillan {

void ClearModelState(Model& model) { model = Model{}; }

namespace {

template <class Array>
int FindSymbol(const Array& items, int first, int last, const std::string& symbol) {
    int result = 0;
    for (int i = first; i <= last; ++i)
        if (items[i].Symbol == symbol) result = i;  // the highest index wins
    return result;
}

}  // namespace

int GetArrayIndex(const Model& model, int kind, const std::string& symbol) {
    // The binding lists all six members, so adding a field to Model stops this compiling.
    const auto& [ModelDef, States, Drivers, Params, Processes, changed] = model;
    (void)changed;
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

int FirstParamIndex(const Model& model, int p) {
    const TModelDef& ModelDef = model.ModelDef;
    const processarray& Processes = model.Processes;
    int sum = 0;
    // With NumStates 2 and p 5, adds the ParamCount of processes 3 and 4; a p of 3 or less gives
    // 0.
    for (int i = ModelDef.NumStates + 1; i <= p - 1; ++i) sum += Processes[i].ParamCount;
    return sum;
}

}  // namespace quillan
