#include "files/driverfile.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sys/stat.h>

#include "files/textfile.h"
#include "model/fparith.h"
#include "model/numbers.h"

namespace quillan {

double PrevDriverTime = 0;
double NextDriverTime = 0;
driverarray PrevDrivers;
driverarray NextDrivers;
void DriverFileMessageToStandardError(const std::string& message) { std::cerr << message << '\n'; }
std::function<void(const std::string&)> DriverFileMessageHook = DriverFileMessageToStandardError;

namespace {

constexpr double kLargestDouble = std::numeric_limits<double>::max();

struct DriverChannel {
    std::string path;
    LineReader reader;
    TextWriter writer;
    std::string line;  // reused between rows
} channel;

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Strip(std::string_view s) {
    while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
    return s;
}

[[noreturn]] void CommaNotFound() { throw Exception("Error reading driver file. Comma not found."); }

void OpenForReading() {
    if (channel.writer.IsOpen()) channel.writer.Commit();  // a new file is complete first
    channel.reader.Open(channel.path);
    std::string heading;
    channel.reader.ReadLine(heading);
    channel.reader.ReadLine(heading);
}

}  // namespace

void OpenDriverFile(const std::string& fileName, int count, const driverarray& drivers,
                    bool create) {
    CloseDriverFile();
    channel.path = fileName;
    if (create) {
        channel.writer.Open(fileName, TextWriter::Mode::Replace);
        std::string names = "Time, ";
        std::string units = ModelDef.TimeUnit + ", ";
        for (int i = 1; i <= count; ++i) {
            names += drivers[i].Name + ", ";
            units += drivers[i].Units + ", ";
        }
        channel.writer.WriteLine(names);
        channel.writer.WriteLine(units);
        return;
    }
    struct stat st {};
    if (stat(fileName.c_str(), &st) != 0) {
        if (DriverFileMessageHook) DriverFileMessageHook("Cannot read driver file. File does not exist.");
        return;
    }
    OpenForReading();
}

bool WriteDriverLine(double time, int count, const driverarray& values) {
    std::string row = FormatGeneral(time) + ", ";
    for (int i = 1; i <= count; ++i) row += FormatGeneral(values[i].Value) + ", ";
    channel.writer.WriteLine(row);
    return true;
}

bool ParseDriverLine(double& time, int count, driverarray& values) {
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

void ReadDrivers(driverarray& drivers, double t) {
    const int n = ModelDef.NumDrivers;
    const auto copyValues = [n](const driverarray& from, driverarray& to) {
        for (int i = 1; i <= n; ++i) to[i].Value = from[i].Value;
    };
    if (PrevDriverTime == 0 && NextDriverTime == 0) {
        OpenForReading();
        if (!ParseDriverLine(NextDriverTime, n, NextDrivers))
            throw Exception("Error reading driver file. File is empty. Run aborted.");
        PrevDriverTime = NextDriverTime;
        copyValues(NextDrivers, PrevDrivers);
        copyValues(NextDrivers, drivers);
    }
    while (std::fabs(NextDriverTime) <= t) {
        PrevDriverTime = NextDriverTime;
        copyValues(NextDrivers, drivers);
        copyValues(NextDrivers, PrevDrivers);
        if (!ParseDriverLine(NextDriverTime, n, NextDrivers)) {
            // Past the last row: a time beyond the run. Twice the stop time,
            // or the largest double where that would overflow.
            const double beyond = StopTime * 2.0;
            NextDriverTime = std::isfinite(beyond) ? beyond : std::copysign(kLargestDouble, StopTime);
            break;
        }
    }
    const double prev = std::fabs(PrevDriverTime), next = std::fabs(NextDriverTime);
    if (NextDriverTime < 0 && next != prev) {
        const Real f = (Real(t) - prev) / (Real(next) - prev);
        for (int i = 1; i <= n; ++i)
            drivers[i].Value =
                (Real(NextDrivers[i].Value) - PrevDrivers[i].Value) * f + PrevDrivers[i].Value;
    }
}

void ResetDriverLookup() {
    PrevDriverTime = 0;
    NextDriverTime = 0;
}

void CloseDriverFile() {
    channel.reader.Close();
    if (channel.writer.IsOpen()) channel.writer.Commit();
}

void AbandonDriverFile() {
    channel.reader.Close();
    channel.writer.Discard();
    channel.path.clear();
}

}  // namespace quillan
