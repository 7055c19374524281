// Number input: TryStrToFloat / StrToFloat / StrToInt must accept exactly the
// texts of the number syntax, give the correctly rounded value, and the
// general format must read back as the value rounded to 15 digits.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "ui/named_context.h"
#include "model/numbers.h"
#include "model/stypes.h"

using fuzzing::Check;

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// An independent recogniser of the number syntax: optional spaces, optional
// sign, digits with an optional point and fraction (at least one digit in
// all), optional exponent (E or e, optional sign, at least one digit),
// optional spaces, nothing else. On success `core` is the text between the
// spaces.
bool SyntaxOk(const std::string& s, std::string& core) {
    size_t i = 0, n = s.size();
    while (i < n && s[i] == ' ') ++i;
    const size_t begin = i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && Digit(s[i])) ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && Digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < n && Digit(s[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    const size_t end = i;
    while (i < n && s[i] == ' ') ++i;
    if (i != n) return false;
    core = s.substr(begin, end - begin);
    return true;
}

// The whole-number syntax: optional spaces, optional sign, digits, optional
// spaces; the value must fit a 32-bit integer.
bool IntOk(const std::string& s, long long& value) {
    size_t i = 0, n = s.size();
    while (i < n && s[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t digits = 0;
    long long v = 0;
    bool big = false;
    while (i < n && Digit(s[i])) {
        v = v * 10 + (s[i] - '0');
        if (v > 3000000000LL) big = true, v = 3000000000LL;
        ++i, ++digits;
    }
    while (i < n && s[i] == ' ') ++i;
    if (digits == 0 || i != n || big) return false;
    value = negative ? -v : v;
    return value >= INT32_MIN && value <= INT32_MAX;
}

// The value of `text` rounded to 15 significant digits, by the C library.
double Rounded15(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", v);
    return std::strtod(buf, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Acceptance and value against the recogniser and the C library's
    // correctly rounded conversion (the fuzzer runs in the "C" locale).
    std::string core;
    bool expected = SyntaxOk(text, core);
    double reference = 0;
    if (expected) {
        errno = 0;
        reference = std::strtod(core.c_str(), nullptr);
        if (std::isinf(reference)) expected = false;  // too large for a double
        if (errno == ERANGE && std::fabs(reference) <= 2.3e-308) reference = reference < 0 ? -0.0 : 0.0;
    }
    double value = -12345;
    const bool accepted = quillan::TryStrToFloat(text, value);
    Check(accepted == expected, "TryStrToFloat acceptance differs for [" + text + "]");
    try {
        const double v = quillan::StrToFloat(text);
        Check(accepted && v == value, "StrToFloat accepted [" + text + "] unlike TryStrToFloat");
    } catch (const quillan::EConvertError& e) {
        Check(!accepted, "StrToFloat refused [" + text + "]");
        // what() ends at a NUL byte, so compare as C strings.
        Check(std::string(e.what()) == ("'" + text + "' is not a valid floating point value").c_str(),
              "StrToFloat message for [" + text + "]: " + e.what());
    }
    if (!accepted) {
        Check(value == -12345, "TryStrToFloat changed the value of a refused text");
    } else {
        // Subnormal results may differ by the flush to zero of the reader.
        Check(value == reference || (std::fabs(reference) < 2.3e-308 && std::fabs(value) < 2.3e-308),
              "TryStrToFloat value differs from strtod for [" + text + "]");
        Check(std::isfinite(value), "non-finite value from [" + text + "]");

        // The general format reads back as the value rounded to 15 digits
        // and is stable from then on.
        const std::string once = quillan::FormatGeneral(value);
        double back = 0;
        Check(quillan::TryStrToFloat(once, back),
              "FormatGeneral text [" + once + "] of [" + text + "] does not read back");
        const double expectedBack = Rounded15(value);
        Check(back == expectedBack || (std::isinf(expectedBack) && std::fabs(back) == 1.79769313486231e308),
              "[" + once + "] reads back as other than the value rounded to 15 digits");
        const std::string twice = quillan::FormatGeneral(back);
        Check(twice == once, "FormatGeneral not stable: [" + once + "] then [" + twice + "]");
        for (const std::string& f : {quillan::FormatShort(value), quillan::FormatParamScientific(value),
                                     quillan::FormatParamGeneral(value)}) {
            double x = 0;
            Check(quillan::TryStrToFloat(f, x), "formatted text [" + f + "] does not read back");
        }
    }

    long long intExpected = 0;
    const bool intOk = IntOk(text, intExpected);
    try {
        const int v = quillan::StrToInt(text);
        Check(intOk && v == intExpected, "StrToInt accepted [" + text + "]");
    } catch (const quillan::EConvertError& e) {
        Check(!intOk, "StrToInt refused [" + text + "]");
        Check(std::string(e.what()) == ("'" + text + "' is not a valid integer value").c_str(),
              "StrToInt message for [" + text + "]");
    }
    return 0;
}
