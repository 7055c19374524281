// Output file reader. Any file either reads row by row or fails with the
// conversion message for one of its fields; names and units of the arrays
// are never touched; the model's own arrays never change. A row that reads
// holds the values of its fields, found here by an independent split of the
// line; the rows written back read again to the same values.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/outputfile.h"
#include "fuzz_common.h"
#include "ui/named_context.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "run/options.h"

using fuzzing::Check;
using namespace quillan;

namespace {

constexpr size_t kMaxRows = 500;

struct Arrays {
    double time = 0;
    driverarray drivers;
    statearray states;
    processarray processes;
};

void Init(Arrays& a) {
    a.time = -1;
    a.drivers = Drivers;
    a.states = States;
    a.processes = Processes;
}

// The values a row carries: time, drivers, states and processes, in file
// order. Fields are the texts between commas; when the line has fewer
// process fields than the model, the last field stands for the rest.
std::vector<double> RowValues(const Arrays& a) {
    std::vector<double> v{a.time};
    for (int i = 1; i <= ModelDef.NumDrivers; ++i) v.push_back(a.drivers[i].Value);
    for (int i = 1; i <= ModelDef.NumStates; ++i) v.push_back(a.states[i].Value);
    for (int i = ModelDef.NumStates + 1; i <= ModelDef.NumProcesses; ++i) v.push_back(a.processes[i].Value);
    return v;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        if (comma == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

bool NamesKept(const Arrays& a) {
    for (int i = 0; i <= MaxDrivers; ++i)
        if (a.drivers[i].Name != Drivers[i].Name || a.drivers[i].Units != Drivers[i].Units) return false;
    for (int i = 0; i <= MaxStates; ++i)
        if (a.states[i].Name != States[i].Name || a.states[i].Units != States[i].Units) return false;
    for (int i = 0; i <= MaxProcesses; ++i)
        if (a.processes[i].Name != Processes[i].Name || a.processes[i].Units != Processes[i].Units)
            return false;
    return true;
}

// Reads every row of `path`; false when a row fails.
bool ReadAll(const quillan::TextInput& path, std::vector<std::vector<double>>& rows, bool mayHoldNul) {
    static Arrays a;
    Init(a);
    rows.clear();
    OpenOutputFile(path, ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, false, Drivers, false);
    try {
        while (rows.size() < kMaxRows &&
               ReadOutputFile(a.time, a.drivers, ModelDef.NumStates, a.states, ModelDef.NumProcesses,
                              a.processes))
            rows.push_back(RowValues(a));
    } catch (const EConvertError& e) {
        const std::string m = e.what();
        Check(fuzzing::ConversionMessage(m, mayHoldNul),
              "ReadOutputFile message: " + m);
        CloseOutputFile();
        Check(NamesKept(a), "reading changed names or units");
        return false;
    }
    CloseOutputFile();
    Check(NamesKept(a), "reading changed names or units");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DefineModel();
    RunOptions.AppendOutput = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    static const std::string copy = fuzzing::ScratchFile("copy.out");
    // The input is read from memory, as it came.
    const quillan::TextInput input =
        quillan::TextInput::Text(std::string_view(reinterpret_cast<const char*>(data), size), "input");
    static const statearray modelStates = States;

    static std::vector<std::vector<double>> first, second;
    const bool complete = ReadAll(input, first, std::memchr(data, 0, size) != nullptr);
    Check(States[1].Value == modelStates[1].Value, "reading changed the model's states");

    // Each row read holds its fields' values (checked for the rows the file
    // holds, by splitting the lines independently).
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    for (int skip = 0; skip < 2 && pos < text.size(); ++skip) {
        const size_t nl = text.find('\n', pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    const size_t width = 1 + ModelDef.NumDrivers + ModelDef.NumProcesses;
    for (const auto& row : first) {
        Check(row.size() == width, "row width");
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> fields = Split(line);
        Check(fields.size() > 1 + static_cast<size_t>(ModelDef.NumDrivers + ModelDef.NumStates),
              "a row without all its driver and state fields was read");
        for (size_t k = 0; k < width; ++k) {
            const std::string& f = fields[std::min(k, fields.size() - 1)];
            double v = 0;
            Check(TryStrToFloat(f, v) && v == row[k], "row value differs from its field [" + f + "]");
            Check(std::isfinite(row[k]), "non-finite value");
        }
    }

    if (first.empty() || !complete) return 0;
    // Write the rows back with the writer and read them again.
    static Arrays w;
    Init(w);
    try {
        OpenOutputFile(copy, ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, true, Drivers, false);
        for (const auto& row : first) {
            size_t k = 1;
            for (int i = 1; i <= ModelDef.NumDrivers; ++i) Drivers[i].Value = row[k++];
            for (int i = 1; i <= ModelDef.NumStates; ++i) w.states[i].Value = row[k++];
            for (int i = ModelDef.NumStates + 1; i <= ModelDef.NumProcesses; ++i) w.processes[i].Value = row[k++];
            WriteOutputRow(ModelDef.NumStates, w.states, ModelDef.NumProcesses, w.processes, row[0], Drivers);
        }
        CloseOutputFile();
        for (int i = 1; i <= ModelDef.NumDrivers; ++i) Drivers[i].Value = 0;
    } catch (const Exception& e) {
        fuzzing::Fail(std::string("writing the rows failed: ") + e.what());
    }
    Check(ReadAll(copy, second, false) && second.size() == first.size(), "written rows do not read back");
    for (size_t j = 0; j < first.size(); ++j)
        for (size_t k = 0; k < width; ++k)
            Check(fuzzing::Within15Digits(first[j][k], second[j][k]), "value changed by the round trip");
    return 0;
}
