// The model's records, the model as one value, the exception classes, and
// the lookups over a model. Every array is 1-based: element 0 exists but is never used.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillan {

constexpr int MaxStates = 150;
constexpr int MaxDrivers = 75;
constexpr int MaxParams = 500;
constexpr int MaxProcesses = 500;

// One parameter or one driver.
struct Tparamvariable {
    std::string Name;
    double Value = 0;
    std::string Units;
    std::string Symbol;
};

// One state variable.
struct Tstatevariable {
    std::string Name;
    double Value = 0;
    std::string Units;
    std::string Symbol;
    bool HoldConstant = false;
    bool Reset = false;
};

// One process, or one state derivative (entries 1..NumStates).
struct Tprocessvariable {
    std::string Name;
    double Value = 0;
    std::string Units;
    std::string Symbol;
    std::int32_t ParamCount = 0;
    std::uint8_t ColorGroup = 0;
};

using statearray = std::array<Tstatevariable, MaxStates + 1>;
using driverarray = std::array<Tparamvariable, MaxDrivers + 1>;
using paramarray = std::array<Tparamvariable, MaxParams + 1>;
using processarray = std::array<Tprocessvariable, MaxProcesses + 1>;

// The integrator's working vector: entries 1..NumStates are used.
using StateVector = std::array<double, MaxStates + 1>;

struct TModelDef {
    std::string ModelName;
    std::string ModelVersion;
    std::string ContactName;
    std::string ContactAddress1;
    std::string ContactAddress2;
    std::string ContactAddress3;
    std::string TimeUnit;
    std::int32_t NumDrivers = 0;
    std::int32_t NumStates = 0;
    std::int32_t NumProcesses = 0;
    std::int32_t NumParams = 0;
};

// One model: its definition and its arrays. A value, with no tie to any
// other: a program, a run or a trial each keeps its own.
struct Model {
    TModelDef ModelDef;
    statearray States;
    driverarray Drivers;
    paramarray Params;
    processarray Processes;
    // A state or parameter value differs from the parameter file last read
    // or written.
    bool ParamsChanged = false;
};

// Puts the model back to its start: strings empty, numbers 0, flags false.
void ClearModelState(Model& model);

// ---- Exceptions: every failure carries only a message. ----

// The base class of every failure the program reports.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// An input/output failure; carries the system's message ("File not found").
class EInOutError : public Exception {
    using Exception::Exception;
};

// A text that is not a number.
class EConvertError : public Exception {
    using Exception::Exception;
};

class ERunTimeError : public Exception {
    using Exception::Exception;
};
class EIntegratorError : public ERunTimeError {
    using ERunTimeError::ERunTimeError;
};
class ETooManySteps : public EIntegratorError {
    using EIntegratorError::EIntegratorError;
};
class EIntStepTooSmall : public EIntegratorError {
    using EIntegratorError::EIntegratorError;
};

class EStepError : public Exception {
    using Exception::Exception;
};
class EStepTooSmall : public EStepError {
    using EStepError::EStepError;
};
class EStepTooLarge : public EStepError {
    using EStepError::EStepError;
};
class EStepNotMultiple : public EStepError {
    using EStepError::EStepError;
};

class EInvalidParFile : public Exception {
    using Exception::Exception;
};

// Arithmetic faults (raised by the checked arithmetic of fparith.h).
class EMathError : public Exception {
    using Exception::Exception;
};
class EZeroDivide : public EMathError {
public:
    EZeroDivide() : EMathError("Floating point division by zero") {}
};
class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError("Invalid floating point operation") {}
};
class EOverflow : public EMathError {
public:
    EOverflow() : EMathError("Floating point overflow") {}
};

// ---- Lookups ----

enum VariableKind : int { vkDriver = 0, vkState = 1, vkParam = 2, vkProcess = 3 };

// Index of the variable of the given kind whose symbol equals `symbol`
// exactly; the highest index wins when several match. Raises Exception when
// none does.
int GetArrayIndex(const Model& model, int kind, const std::string& symbol);

// Number of parameters of the model owned by the processes NumStates+1 .. p-1.
int FirstParamIndex(const Model& model, int p);

}  // namespace quillan
