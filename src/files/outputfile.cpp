#include "files/outputfile.h"

#include <algorithm>

#include "files/textfile.h"
#include "model/numbers.h"

namespace quillan {

struct OutputChannelFiles {
    LineReader reader;
    TextWriter writer;
    std::string line;  // the row being built or read, reused
};

OutputChannel::OutputChannel() = default;
OutputChannel::~OutputChannel() = default;
OutputChannel::OutputChannel(const OutputChannel&) {}
OutputChannel& OutputChannel::operator=(const OutputChannel&) { return *this; }

OutputChannelFiles& OutputChannel::Files() {
    if (!files_) files_ = std::make_unique<OutputChannelFiles>();
    return *files_;
}

void OpenOutputFile(OutputChannel& output, const TModelDef& def, const TextInput& fileName,
                    int stateCount, const statearray& states, int processCount,
                    const processarray& processes, bool forWriting, const driverarray& drivers,
                    bool append) {
    CloseOutputFile(output);
    OutputChannelFiles& channel = output.Files();
    if (!forWriting) {
        channel.reader.Open(fileName);
        std::string header;
        channel.reader.ReadLine(header);
        channel.reader.ReadLine(header);
        return;
    }
    if (append) {
        channel.writer.Open(fileName.Name(), TextWriter::Mode::Append);
        return;
    }
    channel.writer.Open(fileName.Name(), TextWriter::Mode::Replace);
    std::string names = "Time";
    std::string units = def.TimeUnit;
    for (int i = 1; i <= def.NumDrivers; ++i) {
        names += ", " + drivers[i].Name;
        units += ", " + drivers[i].Units;
    }
    for (int i = 1; i <= stateCount; ++i) {
        names += ", " + states[i].Name;
        units += ", " + states[i].Units;
    }
    for (int i = def.NumStates + 1; i <= processCount; ++i) {
        names += ", " + processes[i].Name;
        units += ", " + processes[i].Units;
    }
    channel.writer.WriteLine(names);
    channel.writer.WriteLine(units);
}

bool WriteOutputRow(OutputChannel& output, const TModelDef& def, int stateCount,
                    const statearray& states, int processCount, const processarray& processes,
                    double time, const driverarray& drivers) {
    OutputChannelFiles& channel = output.Files();
    const int fields = 1 + def.NumDrivers + stateCount +
                       std::max(0, processCount - def.NumStates);
    std::string& row = channel.line;
    row.resize(static_cast<size_t>(fields) * 34 + 2);
    char* out = row.data();
    out = AppendGeneral(out, time);
    const auto field = [&out](double v) {
        *out++ = ',';
        *out++ = ' ';
        out = AppendGeneral(out, v);
    };
    for (int i = 1; i <= def.NumDrivers; ++i) field(drivers[i].Value);
    for (int i = 1; i <= stateCount; ++i) field(states[i].Value);
    for (int i = def.NumStates + 1; i <= processCount; ++i) field(processes[i].Value);
    *out++ = '\r';
    *out++ = '\n';
    channel.writer.Write(std::string_view(row.data(), out - row.data()));
    return true;
}

bool ReadOutputFile(OutputChannel& output, const TModelDef& def, double& time,
                    driverarray& drivers, int stateCount, statearray& states, int processCount,
                    processarray& processes) {
    OutputChannelFiles& channel = output.Files();
    if (!channel.reader.IsOpen() || channel.reader.AtEnd()) return false;
    channel.reader.ReadLine(channel.line);
    const std::string_view line(channel.line);
    // `start` is where the remaining text begins; `p` the 1-based position of
    // its first comma, 0 when there is none (then nothing is removed next).
    size_t start = 0, p = 0;
    const auto next = [&](bool lastMayLackComma) {
        start += p;
        const std::string_view rest = line.substr(start);
        const size_t comma = rest.find(',');
        if (comma == std::string_view::npos) {
            p = 0;
            return lastMayLackComma ? rest : std::string_view();
        }
        p = comma + 1;
        return rest.substr(0, comma);
    };
    // Values are stored as they are converted; after a bad field the row is
    // not counted, and the caller discards it.
    time = StrToFloat(next(false));
    for (int i = 1; i <= def.NumDrivers; ++i) drivers[i].Value = StrToFloat(next(false));
    for (int i = 1; i <= stateCount; ++i) states[i].Value = StrToFloat(next(false));
    for (int i = def.NumStates + 1; i <= processCount; ++i)
        processes[i].Value = StrToFloat(next(true));
    return true;
}

void AbandonOutputFile(OutputChannel& output) {
    OutputChannelFiles& channel = output.Files();
    channel.reader.Close();
    channel.writer.Discard();
}

void CloseOutputFile(OutputChannel& output) {
    OutputChannelFiles& channel = output.Files();
    channel.reader.Close();
    if (channel.writer.IsOpen()) channel.writer.Commit();
}

}  // namespace quillan
