// The driver file: comma-separated rows of time and driver values under two
// heading lines, and the lookup of the drivers in force at any model time. A
// row whose time is negative is reached by linear interpolation from the row
// before it; any other row by a step.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "files/textfile.h"
#include "model/stypes.h"

namespace quillan {

// How OpenDriverFile tells the user that the file to read does not exist:
// the desktop program shows an error box, the headless runner prints a line.
using DriverMessageHook = std::function<void(const std::string&)>;
// The hook a driver file starts with: the message on standard error.
void DriverFileMessageToStandardError(const std::string& message);

struct DriverChannel;

// One driver file: its channel, the lookup state kept between calls of
// ReadDrivers and the message hook. A copy takes the lookup state and the
// hook but not the open file: the copy's channel is closed.
class DriverFile {
public:
    DriverFile();
    ~DriverFile();
    DriverFile(const DriverFile& other);
    DriverFile& operator=(const DriverFile& other);

    // The lookup has not started while both times are 0.
    double PrevDriverTime = 0;
    double NextDriverTime = 0;
    driverarray PrevDrivers;
    driverarray NextDrivers;
    DriverMessageHook DriverFileMessageHook = DriverFileMessageToStandardError;

    DriverChannel& Channel();

private:
    std::unique_ptr<DriverChannel> channel_;
};

// Installs a driver file message hook for its lifetime and puts the one before
// it back at its end: the hook may refer to what lives only as long as this.
class DriverMessageHookScope {
public:
    DriverMessageHookScope(DriverFile& file, DriverMessageHook hook)
        : file_(file), saved_(std::exchange(file.DriverFileMessageHook, std::move(hook))) {}
    ~DriverMessageHookScope() { file_.DriverFileMessageHook = std::move(saved_); }
    DriverMessageHookScope(const DriverMessageHookScope&) = delete;
    DriverMessageHookScope& operator=(const DriverMessageHookScope&) = delete;

private:
    DriverFile& file_;
    DriverMessageHook saved_;
};

// Associates the file's channel with fileName (to read, the text in memory
// will do as well). create: writes a new file with
// the two heading lines, the time in the model's time unit (it replaces any
// old file when CloseDriverFile completes it). Otherwise opens an existing
// file for reading past its headings, or, when it is missing, reports
// "Cannot read driver file. File does not exist." through the file's
// message hook and stays closed.
void OpenDriverFile(DriverFile& file, const TModelDef& def, const TextInput& fileName, int count,
                    const driverarray& drivers, bool create);
// Appends a row: time, then values[1..count], each followed by ", ".
bool WriteDriverLine(DriverFile& file, double time, int count, const driverarray& values);
// Reads the next row; false at the end of the file or when not open for
// reading.
bool ParseDriverLine(DriverFile& file, double& time, int count, driverarray& values);
// Sets drivers[1..def.NumDrivers] to the values in force at t; past the last
// row the lookup treats 2 * stopTime as the next row's time.
void ReadDrivers(DriverFile& file, const TModelDef& def, double stopTime, driverarray& drivers,
                 double t);
void ResetDriverLookup(DriverFile& file);
// Closes the channel; a file being written is completed here.
void CloseDriverFile(DriverFile& file);
// Closes the channel; a file being written is dropped and any old file of
// that name stays as it was.
void AbandonDriverFile(DriverFile& file);

}  // namespace quillan
