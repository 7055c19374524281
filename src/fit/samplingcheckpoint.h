// A sampling's checkpoint: the text a sampler's caller writes to go on after
// a stop (a kill, the end of a cluster job's time, Ctrl+C) exactly where the
// sampling stood. Plain text, every number exact (doubles in hexadecimal,
// the random streams as the standard writes them), ending in a checksum
// (CRC-64) of all before it, so that a damaged or cut file is refused as a
// whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/checkpoint.h"
#include "mcmc/sampler.h"

namespace quillan {

// A file the sampling read, as it was.
struct CheckpointFile {
    std::string path;
    FileFingerprint fingerprint;
    bool operator==(const CheckpointFile&) const = default;
};

struct SamplingCheckpoint {
    std::string program;                 // the program and its version that wrote it
    std::vector<std::string> arguments;  // the command line that began the sampling, without the program
    std::vector<CheckpointFile> files;   // the files it read
    long long runs = 0, failedRuns = 0;  // the caller's own counts until the continuation
    mcmc::Options options;
    // The sampling until its continuation: samples, counts and failures up
    // to there (what came after is left out of the text).
    mcmc::Result result;
};

// The first line of every checkpoint, and the version of the text.
constexpr std::string_view kSamplingCheckpointHeading = "quillan-mcmc checkpoint";
constexpr int kSamplingCheckpointVersion = 1;

// The checkpoint as text, its checksum last.
std::string CheckpointText(const SamplingCheckpoint& checkpoint);

// The checkpoint of a text of CheckpointText. Raises std::invalid_argument
// with the reason for anything else: not a checkpoint, one of another
// version, a damaged one (a wrong checksum, a cut or a changed line).
SamplingCheckpoint ParseCheckpoint(std::string_view text);

}  // namespace quillan
