// The observation file: field observations of the model's drivers, states and
// processes that a run can be compared with. Comma-separated text, the point
// as decimal mark; lines starting with '#' and blank lines are ignored; a
// heading line "time, name, value" or "time, name, value, sd", then one
// observation a line. A name is the Name or the Symbol of a driver, a state
// or a process proper, that is of a column of the output file.
//
// Files as R's write.csv and spreadsheets write them read the same: fields
// may be quoted ("plant C", with "" for a quote inside), and a first column
// with an empty heading (R's row names) is passed over. An sd that is empty
// or NA makes its row an observation without an sd, so that one file may
// mix rows with and without.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "files/textfile.h"
#include "model/stypes.h"

namespace quillan {

// ---- The columns of the output file, numbered after the time: drivers
// 1..NumDrivers, then the states, then the processes NumStates+1..NumProcesses.

int OutputColumnCount(const TModelDef& def);
// The column's heading (the variable's Name).
const std::string& OutputColumnName(const Model& model, int column);
// The value the column holds in a row made of these arrays.
double OutputColumnValue(const TModelDef& def, int column, const driverarray& drivers,
                         const statearray& states, const processarray& processes);
// The variable's Symbol.
const std::string& OutputColumnSymbol(const Model& model, int column);

// The one rule by which every reader of outputs (the observation file,
// collect, the output display, quillan-chart) finds a column called `name`
// among `count` columns numbered from 0: the last column whose name equals
// `name` exactly, with case; when none does, the last one whose symbol does;
// -1 when neither.
template <class NameOf, class SymbolOf>
int FindColumnCalled(int count, const std::string& name, NameOf nameOf, SymbolOf symbolOf) {
    for (int c = count - 1; c >= 0; --c)
        if (nameOf(c) == name) return c;
    for (int c = count - 1; c >= 0; --c)
        if (symbolOf(c) == name) return c;
    return -1;
}
// The column of the output file called `name` by that rule, counting the
// time as column 0 with the name and symbol "Time"; -1 when there is none.
int OutputColumnCalled(const Model& model, const std::string& name);

// ---- Observations

struct Observation {
    double time = 0;
    int column = 0;    // the output column observed
    double value = 0;
    double sd = 0;     // the standard deviation; 0 when the row gives none
    int line = 0;      // line number in the file (1-based)
    int file = 0;      // which file of ReadObservationFiles (0-based)
};

struct ObservationSet {
    std::vector<Observation> items;  // in file order
    bool hasSd = false;              // the file has an sd column (some rows may leave it empty)
    // The heading (Name) of every column observed, for messages.
    std::map<int, std::string> columnNames;
};

// A file that cannot be used; the message names the line.
class EObservationFile : public Exception {
public:
    EObservationFile(int line, const std::string& message)
        : Exception("Line " + std::to_string(line) + ": " + message), line_(line) {}
    int Line() const { return line_; }

private:
    int line_;
};

// Reads a whole observation file of the model's outputs. Raises EInOutError when it cannot be read
// and EObservationFile for the first line that is not an observation (a
// missing heading, a field that is not a number, a wrong number of fields, a
// name that is no driver, state or process, an sd that is not positive).
// Nothing is returned then: a file is used whole or not at all.
ObservationSet ReadObservationFile(const Model& model, const TextInput& path);

// Reads several observation files as one set, in the order given. Raises
// Exception naming the file (and the line) that cannot be used.
ObservationSet ReadObservationFiles(const Model& model, const std::vector<std::string>& paths);

}  // namespace quillan
