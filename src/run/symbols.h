// The model's variables by symbol or name, for the command-line tools: the
// lookup that accepts a parameter's Name as well as its Symbol, the closest
// symbols to one that is not there, and the list of every variable.
#pragma once

#include <string>
#include <vector>

#include "model/stypes.h"

namespace quillan {

// The index into Params of the parameter whose Symbol, or else whose Name,
// is `text` exactly. Raises Exception "Pmaxx is not a parameter; did you
// mean Pmax?" naming the closest symbols when there is none.
int FindParameter(const Model& model, const std::string& text);

// The bounds a parameter is searched within when none are given (a fit, a
// sampling's uniform prior): a tenth to ten times its start value, its sign
// kept. False for a start value of 0.
bool DefaultBounds(double start, double& low, double& high);

// The kind of ClosestSymbols that takes every variable of an output column:
// drivers, states and processes.
constexpr int kOutputVariables = -1;

// Up to `count` symbols of the given kind (VariableKind) nearest to `text`
// in edit distance, case ignored, comparing with each variable's symbol and
// name: those at the smallest distance found, in the model's order.
std::vector<std::string> ClosestSymbols(const Model& model, int kind, const std::string& text,
                                        size_t count = 3);

// The words joined by commas and the conjunction before the last:
// "A", "A or B", "A, B or C".
std::string JoinWords(const std::vector<std::string>& words, const std::string& conjunction);

// Every driver, state, parameter and process with its symbol, name and
// units, as an aligned table with a header line.
std::string SymbolListText(const Model& model);

}  // namespace quillan
