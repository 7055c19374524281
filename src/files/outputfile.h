// The output file: ", "-separated text with a names line, a units line and
// one row per output time holding the time, the drivers, the states and the
// processes proper (never the state derivatives).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/textfile.h"
#include "model/stypes.h"

namespace quillan {

struct OutputChannelFiles;

// One output file's channel. A copy is a closed channel.
class OutputChannel {
public:
    OutputChannel();
    ~OutputChannel();
    OutputChannel(const OutputChannel&);
    OutputChannel& operator=(const OutputChannel&);

    OutputChannelFiles& Files();

private:
    std::unique_ptr<OutputChannelFiles> files_;
};

// The model definition `def` gives the time unit and the number of drivers
// and of states before the processes proper. forWriting: with `append` opens the existing file for appending,
// otherwise starts a new file with the two header lines naming the drivers,
// states and processes (the old file is replaced when CloseOutputFile
// completes the new one). Otherwise opens for reading, positioned on the
// first data row (then `drivers` and `append` do not matter).
void OpenOutputFile(OutputChannel& channel, const TModelDef& def, const TextInput& fileName,
                    int stateCount, const statearray& states,
                    int processCount, const processarray& processes, bool forWriting,
                    const driverarray& drivers, bool append);
// Appends one row: time, drivers[1..NumDrivers], states[1..stateCount] and
// processes[NumStates+1..processCount].
bool WriteOutputRow(OutputChannel& channel, const TModelDef& def, int stateCount,
                    const statearray& states, int processCount,
                    const processarray& processes, double time, const driverarray& drivers);
// Reads the next row into the given arrays' Values; false at the end.
bool ReadOutputFile(OutputChannel& channel, const TModelDef& def, double& time,
                    driverarray& drivers, int stateCount, statearray& states,
                    int processCount, processarray& processes);
// Reads the text of the next data rows, as many as `lines` holds at most,
// into its first entries; returns how many were read (0 at the end).
size_t ReadOutputLines(OutputChannel& channel, std::vector<std::string>& lines);
// The fields of one data row's text, read as ReadOutputFile reads them, into
// row[0] (the time), then the drivers, states[1..stateCount] and
// processes[NumStates+1..processCount]. A field that is not a number raises
// EConvertError; the fields before it are stored. With `wanted` (a flag for
// each field of the row), the fields not wanted are only counted, not read:
// they are stored as NaN.
void ParseOutputLine(const TModelDef& def, std::string_view line, int stateCount,
                     int processCount, double* row, const bool* wanted = nullptr);
// Closes the channel; rows written are certain to be in the file only now.
void CloseOutputFile(OutputChannel& channel);
// Closes the channel without completing a new file: the file of that name
// stays as it was before OpenOutputFile (rows appended stay appended).
void AbandonOutputFile(OutputChannel& channel);

}  // namespace quillan
