/*
 * Writes the model's output file and reads it back, either a row at a time or as raw lines to
 * parse later. Every row holds the time, then the drivers, the states and the processes proper, in
 * the order the two heading lines name them. OutputChannel owns the reader and writer through an
 * OutputChannelFiles made only when first needed. Opening closes any earlier file first;
 * CloseOutputFile completes a file being written, while AbandonOutputFile drops it.
 */
#include "files/outputfile.h"

#include <algorithm>
#include <limits>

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
// Copying never shares files: the copy starts with none, and assignment keeps this channel's own
// files.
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
    // Appending writes no heading lines; the rows follow whatever the file already holds.
    if (append) {
        channel.writer.Open(fileName.Name(), TextWriter::Mode::Append);
        return;
    }
    channel.writer.Open(fileName.Name(), TextWriter::Mode::Replace);
    // Unlike the driver file, fields here are separated by ", " with no trailing comma.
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
    // std::max keeps a processCount below NumStates from lowering the count. With 1 driver, 2
    // states and processCount 4 over NumStates 2, fields is 1 + 1 + 2 + 2 = 6, so row holds 6 * 34
    // + 2 = 206 bytes.
    const int fields = 1 + def.NumDrivers + stateCount +
                       std::max(0, processCount - def.NumStates);
    std::string& row = channel.line;
    // The sizing counts on each number and its ", " fitting in 34 bytes, plus 2 for the CRLF.
    // Numbers are written straight into the buffer, and only the used part is sent.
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

namespace {

// The fields of a row's text, one after the other. A field runs to the next
// comma; only the last one may end the text without a comma.
class FieldSplitter {
public:
    explicit FieldSplitter(std::string_view line) : line_(line) {}
    // For "1, 2, 3", the first call finds the comma at 1, sets p_ to 2 and returns "1". The next
    // call starts at 2 and returns " 2". The third finds no comma and returns " 3" only when
    // lastMayLackComma is set, and an empty view otherwise.
    std::string_view Next(bool lastMayLackComma) {
        // `start_` is where the remaining text begins; `p_` the 1-based
        // position of its first comma, 0 when there is none (then nothing is
        // removed next).
        start_ += p_;
        const std::string_view rest = line_.substr(start_);
        const size_t comma = rest.find(',');
        if (comma == std::string_view::npos) {
            p_ = 0;
            return lastMayLackComma ? rest : std::string_view();
        }
        p_ = comma + 1;
        return rest.substr(0, comma);
    }

private:
    std::string_view line_;
    size_t start_ = 0, p_ = 0;
};

}  // namespace

bool ReadOutputFile(OutputChannel& output, const TModelDef& def, double& time,
                    driverarray& drivers, int stateCount, statearray& states, int processCount,
                    processarray& processes) {
    OutputChannelFiles& channel = output.Files();
    if (!channel.reader.IsOpen() || channel.reader.AtEnd()) return false;
    channel.reader.ReadLine(channel.line);
    FieldSplitter fields(channel.line);
    // Values are stored as they are converted; after a bad field the row is
    // not counted, and the caller discards it.
    time = StrToFloat(fields.Next(false));
    for (int i = 1; i <= def.NumDrivers; ++i) drivers[i].Value = StrToFloat(fields.Next(false));
    for (int i = 1; i <= stateCount; ++i) states[i].Value = StrToFloat(fields.Next(false));
    // Only the process fields may end the line without a comma.
    for (int i = def.NumStates + 1; i <= processCount; ++i)
        processes[i].Value = StrToFloat(fields.Next(true));
    return true;
}

// Reads at most lines.size() lines into the given strings, stopping early at the end or when
// nothing is open. Returns how many strings were filled.
size_t ReadOutputLines(OutputChannel& output, std::vector<std::string>& lines) {
    OutputChannelFiles& channel = output.Files();
    size_t n = 0;
    while (n < lines.size() && channel.reader.IsOpen() && !channel.reader.AtEnd())
        channel.reader.ReadLine(lines[n++]);
    return n;
}

void ParseOutputLine(const TModelDef& def, std::string_view line, int stateCount,
                     int processCount, double* row, const bool* wanted) {
    FieldSplitter fields(line);
    int column = 0;
    const auto next = [&](bool last) {
        const std::string_view text = fields.Next(last);
        // wanted is indexed by column from 0, the time. An unwanted field is still passed over but
        // is stored as NaN without being converted, and a null wanted reads every field. row needs
        // room for every column.
        const bool read = wanted == nullptr || wanted[column++];
        return read ? StrToFloat(text) : std::numeric_limits<double>::quiet_NaN();
    };
    *row++ = next(false);
    for (int i = 1; i <= def.NumDrivers; ++i) *row++ = next(false);
    for (int i = 1; i <= stateCount; ++i) *row++ = next(false);
    for (int i = def.NumStates + 1; i <= processCount; ++i) *row++ = next(true);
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
