#include "files/checkpoint.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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
    // reflected, bit by bit. (Boost's engines keep their tables, and even
    // the bitwise one its byte reflection, in static variables, and the core
    // holds no writable data of its own.)
    constexpr std::uint64_t kPolynomial = 0x42F0E1EBA9EA3693ULL, kTop = 1ULL << 63;
    std::uint64_t crc = ~0ULL;
    for (const unsigned char byte : bytes) {
        crc ^= static_cast<std::uint64_t>(byte) << 56;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & kTop) != 0 ? (crc << 1) ^ kPolynomial : crc << 1;
    }
    return ~crc;
}

FileFingerprint FingerprintOf(const std::string& path) {
    const std::string text = ReadFileBytes(path);
    return {text.size(), Checksum(text)};
}

std::string ExactText(double value) {
    // to_chars rather than printf's %a: the same text in every locale.
    char text[64];
    char* at = text;
    if (std::signbit(value) && !std::isnan(value)) {
        *at++ = '-';
        value = -value;
    }
    if (std::isfinite(value)) {
        *at++ = '0';
        *at++ = 'x';
    }
    const auto end = std::to_chars(at, text + sizeof text, value, std::chars_format::hex).ptr;
    return std::string(text, end);
}

bool ParseExact(std::string_view text, double& value) {
    if (text.empty() || text.size() > 63) return false;
    const bool negative = text[0] == '-';
    std::string_view digits = negative || text[0] == '+' ? text.substr(1) : text;
    std::chars_format format = std::chars_format::general;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        format = std::chars_format::hex;
    }
    if (digits.empty() || digits[0] == '-' || digits[0] == '+') return false;
    double v = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v, format);
    if (error != std::errc() || end != digits.data() + digits.size()) return false;
    value = negative ? -v : v;
    return true;
}

}  // namespace quillan
