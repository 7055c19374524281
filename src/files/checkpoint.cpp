#include "files/checkpoint.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <boost/crc.hpp>

#include "files/textfile.h"

namespace quillan {

void WriteFileAtomically(const std::string& path, std::string_view contents) {
    TextWriter writer;
    writer.Open(path, TextWriter::Mode::Replace);
    writer.Write(contents);
    writer.Commit();
}

std::string ReadFileBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) RaiseInOutError(errno);
    std::string text;
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) RaiseInOutError(error ? error : EIO);
    return text;
}

std::uint64_t Checksum(std::string_view bytes) {
    // CRC-64/WE: the polynomial of ECMA-182, all ones in and out, not
    // reflected. Boost's bitwise engine: the table-driven one and the
    // reflection keep tables in static variables, and the core holds no
    // writable data of its own.
    boost::crc_basic<64> crc(0x42F0E1EBA9EA3693ULL, ~0ULL, ~0ULL, false, false);
    crc.process_bytes(bytes.data(), bytes.size());
    return crc.checksum();
}

FileFingerprint FingerprintOf(const std::string& path) {
    const std::string text = ReadFileBytes(path);
    return {text.size(), Checksum(text)};
}

std::string ExactText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

bool ParseExact(std::string_view text, double& value) {
    if (text.empty() || text.size() > 63) return false;
    const std::string copy(text);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
}

}  // namespace quillan
