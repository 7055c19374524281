#include "files/outputtable.h"

#include <sys/stat.h>

#include <memory>

#include "files/outputfile.h"
#include "model/numbers.h"
#include "model/stypes.h"

namespace quillan {

void TOutputTable::DefineColumns(const Model& model) {
    const auto& [ModelDef, States, Drivers, Params, Processes, changed] = model;
    (void)Params;
    (void)changed;
    names_.assign(1, "Time");
    units_.assign(1, ModelDef.TimeUnit);
    for (int i = 1; i <= ModelDef.NumDrivers; ++i) {
        names_.push_back(Drivers[i].Name);
        units_.push_back(Drivers[i].Units);
    }
    for (int i = 1; i <= ModelDef.NumStates; ++i) {
        names_.push_back(States[i].Name);
        units_.push_back(States[i].Units);
    }
    for (int i = ModelDef.NumStates + 1; i <= ModelDef.NumProcesses; ++i) {
        names_.push_back(Processes[i].Name);
        units_.push_back(Processes[i].Units);
    }
    Clear();
}

std::string TOutputTable::FormatForColumn(int col, double value) {
    return col == 0 ? FormatTableTime(value) : FormatTableValue(value);
}

char* TOutputTable::AppendValueText(char* out, int col, int dataRow) const {
    const double v = Value(col, dataRow);
    return col == 0 ? AppendTableTime(out, v) : AppendTableValue(out, v);
}

std::string TOutputTable::CellText(int col, int row) const {
    if (col < 0 || col >= ColumnCount() || row < 0 || row >= RowCount()) return {};
    switch (row) {
    case 0: return std::to_string(col);
    case 1: return names_[col];
    case 2: return units_[col];
    default: {
        char buf[48];
        return std::string(buf, AppendValueText(buf, col, row - kHeaderRows));
    }
    }
}

int TOutputTable::FindColumn(const std::string& name) const {
    int found = -1;
    for (int c = 0; c < ColumnCount(); ++c)
        if (names_[c] == name) found = c;
    return found;
}

namespace {
template <class Better>
double ColumnExtreme(const TOutputTable& table, int col, Better better) {
    if (col < 0 || col >= table.ColumnCount() || table.DataRowCount() == 0)
        throw EConvertError("'' is not a valid floating point value");
    double result = table.Value(col, 0);
    for (int r = 1; r < table.DataRowCount(); ++r) {
        const double v = table.Value(col, r);
        if (better(v, result)) result = v;
    }
    return result;
}
}  // namespace

double TOutputTable::ColumnMax(int col) const {
    return ColumnExtreme(*this, col, [](double a, double b) { return a > b; });
}

double TOutputTable::ColumnMin(int col) const {
    return ColumnExtreme(*this, col, [](double a, double b) { return a < b; });
}

void TOutputTable::Clear() {
    values_.clear();
    values_.shrink_to_fit();
    dataRows_ = 0;
}

void TOutputTable::AppendRow(const double* values) {
    const size_t cols = names_.size();
    values_.push_back(RoundSignificant(values[0], 15));
    for (size_t c = 1; c < cols; ++c) values_.push_back(RoundSignificant(values[c], 6));
    ++dataRows_;
}

void TOutputTable::Load(const Model& model, const TextInput& fileName) {
    // Private copies of the model's arrays: reading fills their values only.
    auto drivers = std::make_unique<driverarray>(model.Drivers);
    auto states = std::make_unique<statearray>(model.States);
    auto processes = std::make_unique<processarray>(model.Processes);
    const TModelDef& def = model.ModelDef;
    const int nd = def.NumDrivers, ns = def.NumStates, np = def.NumProcesses;
    OutputChannel channel;
    // A row is the time, the drivers, the states and the other processes.
    if (names_.size() != static_cast<size_t>(1 + nd + np))
        throw Exception("the output table's columns are not those of the model");
    // Room for the rows, judged from the file's size, so that a long file is
    // not copied over and over while the array grows.
    size_t bytes = fileName.Contents().size();
    if (struct stat st {}; !fileName.InMemory() && stat(fileName.Name().c_str(), &st) == 0 && st.st_size > 0)
        bytes = static_cast<size_t>(st.st_size);
    const bool sized = bytes > 0;
    std::vector<double> row(names_.size());
    try {
        OpenOutputFile(channel, def, fileName, ns, *states, np, *processes, false, *drivers, false);
        double time = 0;
        while (ReadOutputFile(channel, def, time, *drivers, ns, *states, np, *processes)) {
            size_t c = 0;
            row[c++] = time;
            for (int i = 1; i <= nd; ++i) row[c++] = (*drivers)[i].Value;
            for (int i = 1; i <= ns; ++i) row[c++] = (*states)[i].Value;
            for (int i = ns + 1; i <= np; ++i) row[c++] = (*processes)[i].Value;
            if (dataRows_ == 0 && sized && values_.capacity() == 0) {
                // About 10 bytes a field with its separator; pages reserved
                // beyond the rows are never touched, and a file of shorter
                // fields simply grows the array.
                const size_t estimate = bytes / (names_.size() * 10) + 16;
                values_.reserve(estimate * names_.size());
            }
            AppendRow(row.data());
        }
    } catch (...) {
        CloseOutputFile(channel);
        throw;
    }
    CloseOutputFile(channel);
}

}  // namespace quillan
