// The parameter file: fixed-column text with a heading naming the model and
// its version, one line per state (value, units, hold-constant and reset
// flags), one line per parameter and the total residual.
#pragma once

#include <string>

#include "files/textfile.h"
#include "model/stypes.h"

namespace quillan {

// Writes the file for `model` (its name and version head the file) from the
// given arrays; the old file of that name is replaced only once the new one
// is complete. Clears model.ParamsChanged on success.
void WriteParamFile(Model& model, const std::string& fileName, int paramCount, const paramarray& params,
                    double totalResidual, const statearray& states, int stateCount);

// Reads a file written for `model` into the given arrays: state values and
// flags, parameter values and the residual (a stored 0 reads as 999). Names,
// units and symbols are never touched. Clears model.ParamsChanged first. Raises EInOutError, EInvalidParFile or EConvertError;
// reading is not transactional (read into copies to keep the current values).
bool ReadParamFile(Model& model, const TextInput& fileName, int paramCount, paramarray& params,
                   double& totalResidual, statearray& states, int stateCount);

}  // namespace quillan
