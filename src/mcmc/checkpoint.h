// A sampling's checkpoint: the text a sampler's caller writes to go on after
// a stop (a kill, the end of a cluster job's time, Ctrl+C) exactly where the
// sampling stood. Plain text, every number exact (doubles in hexadecimal,
// the random streams as the standard writes them), ending in a checksum of
// all before it, so that a damaged or cut file is refused as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mcmc/sampler.h"

namespace quillan::mcmc {

// A file the sampling read, as it was: its size and a 64-bit FNV-1a hash of
// its bytes.
struct FileFingerprint {
    std::string path;
    long long size = 0;
    std::uint64_t hash = 0;

    bool operator==(const FileFingerprint&) const = default;
};

// The fingerprint of the file at `path`; raises std::runtime_error naming
// the file when it cannot be read.
FileFingerprint Fingerprint(const std::string& path);

struct Checkpoint {
    std::string program;                 // the program and its version that wrote it
    std::vector<std::string> arguments;  // the command line that began the sampling, without the program
    std::vector<FileFingerprint> files;  // the files it read
    long long runs = 0, failedRuns = 0;  // the caller's own counts until the continuation
    Options options;
    // The sampling until its continuation: samples, counts and failures up
    // to there (what came after is left out of the text).
    Result result;
};

// The first line of every checkpoint, and the version of the text.
constexpr std::string_view kCheckpointHeading = "quillan-mcmc checkpoint";
constexpr int kCheckpointVersion = 1;

// The checkpoint as text, its checksum last.
std::string CheckpointText(const Checkpoint& checkpoint);

// The checkpoint of a text of CheckpointText. Raises std::invalid_argument
// with the reason for anything else: not a checkpoint, one of another
// version, a damaged one (a wrong checksum, a cut or a changed line).
Checkpoint ParseCheckpoint(std::string_view text);

}  // namespace quillan::mcmc
