/*
 * Writes driver files and reads them back to find the driver values in force at a model time. A
 * DriverFile pairs its lookup state with a DriverChannel made only when first needed.
 * OpenDriverFile either writes a new file's headings or opens an existing file past them.
 * WriteDriverLine and ParseDriverLine move single rows, and ReadDrivers walks the rows forward as
 * t grows. CloseDriverFile completes a written file, while AbandonDriverFile drops it.
 */
#include "files/driverfile.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sys/stat.h>

#include "files/textfile.h"
#include "model/fparith.h"
#include "model/numbers.h"

namespace quillan {

void DriverFileMessageToStandardError(const std::string& message) { std::cerr << message << '\n'; }

// Made only when first needed; source stays empty until OpenDriverFile sets it.
struct DriverChannel {
    TextInput source{std::string()};
    LineReader reader;
    TextWriter writer;
    std::string line;  // reused between rows
};

DriverFile::DriverFile() = default;
DriverFile::~DriverFile() = default;
// The copy's channel_ stays null, so Channel() gives it a fresh, closed channel on first use.
DriverFile::DriverFile(const DriverFile& other)
    : PrevDriverTime(other.PrevDriverTime),
      NextDriverTime(other.NextDriverTime),
      PrevDrivers(other.PrevDrivers),
      NextDrivers(other.NextDrivers),
      DriverFileMessageHook(other.DriverFileMessageHook) {}
DriverFile& DriverFile::operator=(const DriverFile& other) {
    PrevDriverTime = other.PrevDriverTime;
    NextDriverTime = other.NextDriverTime;
    PrevDrivers = other.PrevDrivers;
    NextDrivers = other.NextDrivers;
    DriverFileMessageHook = other.DriverFileMessageHook;
    return *this;
}

DriverChannel& DriverFile::Channel() {
    if (!channel_) channel_ = std::make_unique<DriverChannel>();
    return *channel_;
}

namespace {

constexpr double kLargestDouble = std::numeric_limits<double>::max();

// The unsigned cast keeps bytes of 128 and above from counting as control characters.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Strip(std::string_view s) {
    while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
    return s;
}

[[noreturn]] void CommaNotFound() { throw Exception("Error reading driver file. Comma not found."); }

// Committing an open writer first makes a file written in this run readable. The two ReadLine
// calls skip the names and units headings.
void OpenForReading(DriverChannel& channel) {
    if (channel.writer.IsOpen()) channel.writer.Commit();  // a new file is complete first
    channel.reader.Open(channel.source);
    std::string heading;
    channel.reader.ReadLine(heading);
    channel.reader.ReadLine(heading);
}

}  // namespace

void OpenDriverFile(DriverFile& file, const TModelDef& def, const TextInput& fileName, int count,
                    const driverarray& drivers, bool create) {
    CloseDriverFile(file);
    DriverChannel& channel = file.Channel();
    channel.source = fileName;
    if (create) {
        channel.writer.Open(fileName.Name(), TextWriter::Mode::Replace);
        // Every heading field ends in ", " (count 2 gives "Time, A, B, "), matching the rows that
        // WriteDriverLine writes.
        std::string names = "Time, ";
        std::string units = def.TimeUnit + ", ";
        for (int i = 1; i <= count; ++i) {
            names += drivers[i].Name + ", ";
            units += drivers[i].Units + ", ";
        }
        channel.writer.WriteLine(names);
        channel.writer.WriteLine(units);
        return;
    }
    struct stat st {};
    // Text in memory needs no file. When stat fails, the channel stays closed and later
    // ParseDriverLine calls return false.
    if (!fileName.InMemory() && stat(fileName.Name().c_str(), &st) != 0) {
        if (file.DriverFileMessageHook)
            file.DriverFileMessageHook("Cannot read driver file. File does not exist.");
        return;
    }
    OpenForReading(channel);
}

bool WriteDriverLine(DriverFile& file, double time, int count, const driverarray& values) {
    DriverChannel& channel = file.Channel();
    std::string row = FormatGeneral(time) + ", ";
    for (int i = 1; i <= count; ++i) row += FormatGeneral(values[i].Value) + ", ";
    channel.writer.WriteLine(row);
    return true;
}

// The time and the first count - 1 values must each end in a comma, and the last value takes the
// rest of the line. For "1.5, 2, 3, " with count 2: time is 1.5, values[1] is 2, and " 3, " loses
// its trailing blank and comma to give " 3".
bool ParseDriverLine(DriverFile& file, double& time, int count, driverarray& values) {
    DriverChannel& channel = file.Channel();
    if (!channel.reader.IsOpen() || channel.reader.AtEnd()) return false;
    channel.reader.ReadLine(channel.line);
    std::string_view rest(channel.line);
    size_t comma = rest.find(',');
    if (comma == std::string_view::npos) CommaNotFound();
    time = StrToFloat(Strip(rest.substr(0, comma)));
    rest.remove_prefix(comma + 1);
    for (int i = 1; i <= count - 1; ++i) {
        comma = rest.find(',');
        if (comma == std::string_view::npos) CommaNotFound();
        values[i].Value = StrToFloat(Strip(rest.substr(0, comma)));
        rest.remove_prefix(comma + 1);
    }
    while (!rest.empty() && IsBlankOrControl(rest.back())) rest.remove_suffix(1);
    if (!rest.empty() && rest.back() == ',') rest.remove_suffix(1);
    values[count].Value = StrToFloat(rest);
    return true;
}

void ReadDrivers(DriverFile& file, const TModelDef& def, double stopTime, driverarray& drivers,
                 double t) {
    const int n = def.NumDrivers;
    double& PrevDriverTime = file.PrevDriverTime;
    double& NextDriverTime = file.NextDriverTime;
    driverarray& PrevDrivers = file.PrevDrivers;
    driverarray& NextDrivers = file.NextDrivers;
    const auto copyValues = [n](const driverarray& from, driverarray& to) {
        for (int i = 1; i <= n; ++i) to[i].Value = from[i].Value;
    };
    // Both times 0 means the lookup has not started or was reset. The file is then reopened, and
    // its first row becomes both the previous row and the current drivers.
    if (PrevDriverTime == 0 && NextDriverTime == 0) {
        OpenForReading(file.Channel());
        if (!ParseDriverLine(file, NextDriverTime, n, NextDrivers))
            throw Exception("Error reading driver file. File is empty. Run aborted.");
        PrevDriverTime = NextDriverTime;
        copyValues(NextDrivers, PrevDrivers);
        copyValues(NextDrivers, drivers);
    }
    // Advances past every row whose absolute time is at or before t, leaving Next as the first row
    // after t.
    while (std::fabs(NextDriverTime) <= t) {
        PrevDriverTime = NextDriverTime;
        copyValues(NextDrivers, drivers);
        copyValues(NextDrivers, PrevDrivers);
        if (!ParseDriverLine(file, NextDriverTime, n, NextDrivers)) {
            // Past the last row: a time beyond the run. Twice the stop time,
            // or the largest double where that would overflow.
            const double beyond = stopTime * 2.0;
            NextDriverTime = std::isfinite(beyond) ? beyond : std::copysign(kLargestDouble, stopTime);
            break;
        }
    }
    // Only a negative next time interpolates. With the previous row at 10, the next at -20 and t
    // at 15, f = (15 - 10) / (20 - 10) = 0.5, so each driver lies halfway between the rows.
    // Otherwise the previous row's values hold.
    const double prev = std::fabs(PrevDriverTime), next = std::fabs(NextDriverTime);
    if (NextDriverTime < 0 && next != prev) {
        const Real f = (Real(t) - prev) / (Real(next) - prev);
        for (int i = 1; i <= n; ++i)
            drivers[i].Value =
                (Real(NextDrivers[i].Value) - PrevDrivers[i].Value) * f + PrevDrivers[i].Value;
    }
}

// The next ReadDrivers then starts again from the first row.
void ResetDriverLookup(DriverFile& file) {
    file.PrevDriverTime = 0;
    file.NextDriverTime = 0;
}

void CloseDriverFile(DriverFile& file) {
    DriverChannel& channel = file.Channel();
    channel.reader.Close();
    if (channel.writer.IsOpen()) channel.writer.Commit();
}

// Drops a file being written and forgets the source.
void AbandonDriverFile(DriverFile& file) {
    DriverChannel& channel = file.Channel();
    channel.reader.Close();
    channel.writer.Discard();
    channel.source = TextInput(std::string());
}

}  // namespace quillan
