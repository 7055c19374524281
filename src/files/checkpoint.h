// Helpers for the files a long job leaves so that it can be resumed: a file
// written whole or not at all, the fingerprint of an input file (to tell
// whether it changed since), a checksum of text (to tell a damaged file), and
// doubles written and read back bit for bit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillan {

// Replaces `path` by `contents`: the text goes to a temporary file in the
// same folder, which is made durable and then renamed over the old file, so
// that a reader (or a job killed meanwhile) sees the old file or the new one,
// never a part. Raises EInOutError with the system's message.
void WriteFileAtomically(const std::string& path, std::string_view contents);

// The whole contents of a file; raises EInOutError ("File not found").
std::string ReadFileBytes(const std::string& path);

// The CRC-64 (the WE variant: ECMA-182, all ones in and out) of some bytes.
std::uint64_t Checksum(std::string_view bytes);

// What identifies a file's contents: its size and the checksum of its bytes.
struct FileFingerprint {
    std::uint64_t size = 0;
    std::uint64_t checksum = 0;
    bool operator==(const FileFingerprint&) const = default;
};

// The fingerprint of the file at `path`; raises EInOutError when it cannot be
// read.
FileFingerprint FingerprintOf(const std::string& path);

// A double as a hexadecimal floating-point text ("0x1.8p+1"), which reads
// back to the same bits; and the reading of it (or of any number that strtod
// takes), false for anything else.
std::string ExactText(double value);
bool ParseExact(std::string_view text, double& value);

}  // namespace quillan
