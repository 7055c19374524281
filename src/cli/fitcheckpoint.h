// The checkpoint of quillan-fit: what an interrupted fit leaves so that
// `quillan-fit --resume FILE` ends it exactly as if it had not been
// interrupted. It holds the command line and its folder, the fingerprints of
// the three input files, and every trial run so far (fit/record.h), each
// number in hexadecimal floating point so that it reads back bit for bit.
// The text ends with the number of trials and a checksum of all before it,
// so that a file cut short or changed is refused rather than misread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/checkpoint.h"
#include "fit/record.h"

namespace quillan {

// The format written; a checkpoint of another format is refused.
constexpr int kFitCheckpointFormat = 1;

struct FitCheckpoint {
    std::string folder;                  // the working folder of the command
    std::vector<std::string> arguments;  // the command line after the program's name
    // The input files as the command named them, with their fingerprints.
    std::vector<std::pair<std::string, FileFingerprint>> files;
    TrialRecord record;
};

// Why a text is not a checkpoint that can be resumed.
class CheckpointError {
public:
    explicit CheckpointError(std::string message) : message(std::move(message)) {}
    std::string message;
};

std::string FitCheckpointText(const FitCheckpoint& checkpoint);

// Reads a checkpoint's text; raises CheckpointError when it is not one, is of
// another format, or is damaged (cut short, changed).
FitCheckpoint ParseFitCheckpoint(std::string_view text);

}  // namespace quillan
