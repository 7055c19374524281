/*
 * Maps the numbered output columns onto the model's drivers, states and processes, and reads
 * observation files against them. PlaceOf turns a column number into an array and an index, and
 * the name, symbol and value lookups all go through it. OutputColumnCalled resolves names for
 * ReadObservationFile, which checks each line and raises for the first bad one.
 * ReadObservationFiles merges several files into one set.
 */
#include "files/obsfile.h"

#include <string_view>

#include "files/textfile.h"
#include "files/tidytable.h"
#include "model/numbers.h"

namespace quillan {

// The states cancel out of the process term. With 2 drivers, 3 states and 7 processes this gives 2
// + 3 + (7 - 3) = 9 columns.
int OutputColumnCount(const TModelDef& def) {
    return def.NumDrivers + def.NumStates + (def.NumProcesses - def.NumStates);
}

namespace {

// Which array and index a column stands for.
struct ColumnPlace {
    int kind;
    int index;
};

// With 2 drivers and 3 states, column 6 becomes 4 after the drivers, which is past the states, so
// it is process 4, the first process proper.
ColumnPlace PlaceOf(const TModelDef& def, int column) {
    if (column <= def.NumDrivers) return {vkDriver, column};
    column -= def.NumDrivers;
    if (column <= def.NumStates) return {vkState, column};
    return {vkProcess, column};  // processes proper start at NumStates + 1
}

}  // namespace

const std::string& OutputColumnName(const Model& model, int column) {
    const ColumnPlace p = PlaceOf(model.ModelDef, column);
    if (p.kind == vkDriver) return model.Drivers[p.index].Name;
    if (p.kind == vkState) return model.States[p.index].Name;
    return model.Processes[p.index].Name;
}

double OutputColumnValue(const TModelDef& def, int column, const driverarray& drivers,
                         const statearray& states, const processarray& processes) {
    const ColumnPlace p = PlaceOf(def, column);
    if (p.kind == vkDriver) return drivers[p.index].Value;
    if (p.kind == vkState) return states[p.index].Value;
    return processes[p.index].Value;
}

const std::string& OutputColumnSymbol(const Model& model, int column) {
    const ColumnPlace p = PlaceOf(model.ModelDef, column);
    if (p.kind == vkDriver) return model.Drivers[p.index].Symbol;
    if (p.kind == vkState) return model.States[p.index].Symbol;
    return model.Processes[p.index].Symbol;
}

// The count is one more than the output columns because the time is column 0, so a name "Time"
// resolves to 0.
int OutputColumnCalled(const Model& model, const std::string& name) {
    constexpr std::string_view time = "Time";
    return FindColumnCalled(
        OutputColumnCount(model.ModelDef) + 1, name,
        [&](int c) { return c == 0 ? time : std::string_view(OutputColumnName(model, c)); },
        [&](int c) { return c == 0 ? time : std::string_view(OutputColumnSymbol(model, c)); });
}

namespace {

// Compares ASCII letters without regard to case; other bytes must match exactly.
bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

constexpr const char* kHeadings = "\"time, name, value\" or \"time, name, value, sd\"";

double NumberField(int line, const char* what, std::string_view text) {
    double value = 0;
    if (!TryStrToFloat(text, value))
        throw EObservationFile(line, std::string(what) + ": '" + std::string(text) +
                                         "' is not a valid floating point value");
    return value;
}

}  // namespace

ObservationSet ReadObservationFile(const Model& model, const TextInput& path) {
    LineReader reader;
    reader.Open(path);
    ObservationSet set;
    std::string text;
    int line = 0;
    bool haveHeading = false;
    bool rowNames = false;  // a first column of R's row names, passed over
    size_t fieldCount = 0;
    while (reader.ReadLine(text)) {
        ++line;
        const std::string_view content = TrimBlanks(text);
        if (content.empty() || content.front() == '#') continue;
        std::vector<std::string> all;
        try {
            all = SplitCsvLine(content);
        } catch (const Exception& e) {
            throw EObservationFile(line, std::string(e.what()) + " (a quoted field must end in a quote)");
        }
        // Row names are decided only before the heading. A line with more than 3 fields and an
        // empty first one makes every later row drop its first field.
        if (!haveHeading && all.size() > 3 && all[0].empty()) rowNames = true;
        const std::vector<std::string> fields(all.begin() + (rowNames && !all.empty() ? 1 : 0), all.end());
        if (!haveHeading) {
            const bool heading = (fields.size() == 3 || fields.size() == 4) &&
                                 SameWord(fields[0], "time") && SameWord(fields[1], "name") &&
                                 SameWord(fields[2], "value") &&
                                 (fields.size() == 3 || SameWord(fields[3], "sd"));
            if (!heading)
                throw EObservationFile(line, std::string("the heading line ") + kHeadings +
                                                 " is missing");
            haveHeading = true;
            // The heading fixes the field count that every later row must have, and whether there
            // is an sd column.
            fieldCount = fields.size();
            set.hasSd = fieldCount == 4;
            continue;
        }
        if (fields.size() != fieldCount)
            throw EObservationFile(
                line, "expected " + std::to_string(fieldCount) + " fields (" +
                          (set.hasSd ? "time, name, value, sd" : "time, name, value") +
                          "), found " + std::to_string(fields.size()));
        Observation o;
        o.line = line;
        o.time = NumberField(line, "time", fields[0]);
        o.column = OutputColumnCalled(model, std::string(fields[1]));
        // This rejects column 0 (the time) as well as -1, the result for an unknown name.
        if (o.column <= 0)
            throw EObservationFile(line, "'" + std::string(fields[1]) +
                                             "' is not a driver, state or process");
        o.value = NumberField(line, "value", fields[2]);
        // an empty or NA sd: an observation without one
        if (set.hasSd && !fields[3].empty() && fields[3] != "NA") {
            o.sd = NumberField(line, "sd", fields[3]);
            if (!(o.sd > 0))
                throw EObservationFile(line, "the standard deviation must be greater than 0, not '" +
                                                 std::string(fields[3]) + "'");
        }
        // emplace keeps the first name stored for a column that appears on several rows.
        set.columnNames.emplace(o.column, OutputColumnName(model, o.column));
        set.items.push_back(o);
    }
    if (!haveHeading)
        throw EObservationFile(line + 1, std::string("the file has no heading line ") + kHeadings);
    return set;
}

// A failure in any one file aborts the whole read, and any std::exception is rethrown with the
// path prepended.
ObservationSet ReadObservationFiles(const Model& model, const std::vector<std::string>& paths) {
    ObservationSet all;
    for (const std::string& path : paths) {
        ObservationSet one;
        try {
            one = ReadObservationFile(model, path);
        } catch (const std::exception& e) {
            throw Exception(path + ": " + e.what());
        }
        // The reference's distance from the vector's start is the file's 0-based position in
        // paths.
        for (Observation& o : one.items) o.file = static_cast<int>(&path - paths.data());
        all.items.insert(all.items.end(), one.items.begin(), one.items.end());
        // hasSd is set when any file has an sd column, and columnNames keeps the first name stored
        // for each column.
        all.hasSd = all.hasSd || one.hasSd;
        all.columnNames.insert(one.columnNames.begin(), one.columnNames.end());
    }
    return all;
}

}  // namespace quillan
