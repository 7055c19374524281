// The driver file: comma-separated rows of time and driver values under two
// heading lines, and the lookup of the drivers in force at any model time. A
// row whose time is negative is reached by linear interpolation from the row
// before it; any other row by a step.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "model/stypes.h"

namespace quillan {

// The lookup state, kept between calls of ReadDrivers. The lookup has not
// started while both times are 0.
extern double PrevDriverTime;
extern double NextDriverTime;
extern driverarray PrevDrivers;
extern driverarray NextDrivers;

// How OpenDriverFile tells the user that the file to read does not exist:
// the desktop program shows an error box, the headless runner prints a line.
// Whoever installs a hook puts the one before it back before it ends.
extern std::function<void(const std::string&)> DriverFileMessageHook;
// The hook at program start: the message on standard error.
void DriverFileMessageToStandardError(const std::string& message);

// Installs a driver file message hook for its lifetime and puts the one before
// it back at its end: the hook may refer to what lives only as long as this.
class DriverMessageHookScope {
public:
    explicit DriverMessageHookScope(std::function<void(const std::string&)> hook)
        : saved_(std::exchange(DriverFileMessageHook, std::move(hook))) {}
    ~DriverMessageHookScope() { DriverFileMessageHook = std::move(saved_); }
    DriverMessageHookScope(const DriverMessageHookScope&) = delete;
    DriverMessageHookScope& operator=(const DriverMessageHookScope&) = delete;

private:
    std::function<void(const std::string&)> saved_;
};

// Associates the driver channel with fileName. create: writes a new file with
// the two heading lines (it replaces any old file when CloseDriverFile
// completes it). Otherwise opens an existing file for reading past its
// headings, or, when it is missing, reports "Cannot read driver file. File
// does not exist." through DriverFileMessageHook and stays closed.
void OpenDriverFile(const std::string& fileName, int count, const driverarray& drivers,
                    bool create);
// Appends a row: time, then values[1..count], each followed by ", ".
bool WriteDriverLine(double time, int count, const driverarray& values);
// Reads the next row; false at the end of the file or when not open for
// reading.
bool ParseDriverLine(double& time, int count, driverarray& values);
// Sets drivers[1..NumDrivers] to the values in force at t.
void ReadDrivers(driverarray& drivers, double t);
void ResetDriverLookup();
// Closes the channel; a file being written is completed here.
void CloseDriverFile();
// Closes the channel; a file being written is dropped and any old file of
// that name stays as it was.
void AbandonDriverFile();

}  // namespace quillan
