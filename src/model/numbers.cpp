#include "model/numbers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "model/stypes.h"

namespace quillan {

namespace {

struct Layout {
    int digits;          // significant digits
    int plainMaxExp;     // plain notation when -3 <= e <= plainMaxExp
    int minExpDigits;    // exponent written with at least this many digits
    bool plusExponent;   // write "+" for a non-negative exponent
};

constexpr Layout kGeneral{15, 15, 1, false};
constexpr Layout kShort{5, 5, 1, false};
constexpr Layout kParamGeneral{15, 15, 3, false};  // also the table's "%g"
constexpr Layout kTableValue{6, 6, 3, false};     // the table's "%.6g"

char* AppendNonFinite(char* out, double value) {
    const char* text = std::isnan(value) ? (std::signbit(value) ? "-NAN" : "NAN")
                                         : (value < 0 ? "-INF" : "INF");
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

char* AppendExponent(char* out, int exponent, int minDigits, bool plus) {
    if (exponent < 0) {
        *out++ = '-';
        exponent = -exponent;
    } else if (plus) {
        *out++ = '+';
    }
    char buf[8];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + exponent % 10);
        exponent /= 10;
    } while (exponent != 0);
    while (n < minDigits) buf[n++] = '0';
    while (n > 0) *out++ = buf[--n];
    return out;
}

// The exact product a * b as hi + lo (Dekker's algorithm; no fused
// multiply-add needed).
void TwoProduct(double a, double b, double& hi, double& lo) {
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const auto split = [](double v, double& h, double& l) {
        const double c = kSplit * v;
        h = c - (c - v);
        l = v - h;
    };
    hi = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
}

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common case without any text conversion: multiply the value by an
// exact power of ten into [10^(precision-1), 10^precision], keeping the
// product exact as hi + lo, and round that to an integer. Returns false when
// the value is out of this path's range or lies too close to a rounding
// midpoint; the exact digits are then taken from the text conversion.
// The rounding itself: `n` is the value rounded to `precision` significant
// digits as a whole number, so that value ~ n x 10^(x + 1 - precision), with
// 10^(precision-1) <= n <= 10^precision.
bool FastRoundedInteger(double magnitude, int precision, std::int64_t& n, int& x) {
    if (!(magnitude >= std::numeric_limits<double>::min())) return false;
    const int binaryExponent =
        static_cast<int>((std::bit_cast<std::uint64_t>(magnitude) >> 52) & 0x7ff) - 1023;
    // floor(log10(value)) is this estimate or one more.
    x = (binaryExponent * 78913) >> 18;
    int k = precision - 1 - x;  // the scale that puts `precision` digits before the point
    if (k < 0 || k > 22) return false;
    double hi, lo;
    TwoProduct(magnitude, kExactPow10[k], hi, lo);
    if (hi >= kExactPow10[precision]) {
        ++x;
        if (--k < 0) return false;
        TwoProduct(magnitude, kExactPow10[k], hi, lo);
    }
    const double whole = static_cast<double>(static_cast<std::int64_t>(hi));
    const double fraction = (hi - whole) + lo;
    if (std::fabs(fraction - 0.5) < 1e-9 || std::fabs(fraction + 0.5) < 1e-9) return false;
    n = static_cast<std::int64_t>(whole) + (fraction > 0.5 ? 1 : 0) - (fraction < -0.5 ? 1 : 0);
    const auto low = static_cast<std::int64_t>(kExactPow10[precision - 1]);
    return n >= low && n <= 10 * low;
}

bool FastRoundedDigits(double magnitude, int precision, char* digits, int& count, int& exp10) {
    std::int64_t n = 0;
    int x = 0;
    if (!FastRoundedInteger(magnitude, precision, n, x)) return false;
    const auto low = static_cast<std::int64_t>(kExactPow10[precision - 1]);
    if (n == 10 * low) {  // rounded up to the next power of ten
        digits[0] = '1';
        count = 1;
        exp10 = x + 2;
        return true;
    }
    // n has exactly `precision` digits: write them two at a time from the
    // right, then drop the trailing zeros.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    auto u = static_cast<std::uint64_t>(n);
    int i = precision;
    while (i >= 2) {
        const auto pair = static_cast<unsigned>(u % 100);
        u /= 100;
        digits[--i] = kPairs[2 * pair + 1];
        digits[--i] = kPairs[2 * pair];
    }
    if (i == 1) digits[0] = static_cast<char>('0' + u);
    int len = precision;
    while (len > 1 && digits[len - 1] == '0') --len;
    count = len;
    exp10 = x + 1;
    return true;
}

// The digits of a to_chars scientific text "d.ddd...e±XX" (or "de±XX"),
// without trailing zeros; returns their count and sets the exponent.
int SplitScientific(const char* p, const char* end, char* digits, int& exponent) {
    int n = 0;
    digits[n++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e') digits[n++] = *p++;
    }
    ++p;  // 'e'
    std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
    while (n > 1 && digits[n - 1] == '0') --n;
    return n;
}

// Rounds |value| (finite, non-zero) to `precision` significant digits:
// `digits` receives them without trailing zeros, the result is their count,
// and `exp10` is e in value = 0.d1d2... x 10^e.
//
// Fast path: the shortest text that reads back as the value (at most 17
// digits). When it has at most `precision` digits it is the rounded value.
// When it has more, rounding it at digit precision+1 gives the same result
// as rounding the exact binary value, because no rounding midpoint can lie
// between the value and its shortest text (a midpoint there would itself be
// a shorter or closer text that reads back as the value), except when the
// shortest text is itself a midpoint: precision+1 digits ending in 5. Only
// then, and for subnormal values (whose shortest text is too coarse for the
// argument), are the exact digits needed.
int RoundedDigits(double value, int precision, char* digits, int& exp10) {
    char buf[40];
    const double magnitude = std::fabs(value);
    int x = 0;
    int count = 0;
    if (FastRoundedDigits(magnitude, precision, digits, count, exp10)) return count;
    if (magnitude < std::numeric_limits<double>::min()) {
        const auto r = std::to_chars(buf, buf + sizeof buf, magnitude,
                                     std::chars_format::scientific, precision - 1);
        const int n = SplitScientific(buf, r.ptr, digits, x);
        exp10 = x + 1;
        return n;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    int n = SplitScientific(buf, r.ptr, digits, x);
    if (n > precision) {
        if (n == precision + 1 && digits[precision] == '5') {
            r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific,
                              precision - 1);
            n = SplitScientific(buf, r.ptr, digits, x);
        } else {
            const bool up = digits[precision] >= '5';
            n = precision;
            if (up) {
                int i = n - 1;
                while (i >= 0 && digits[i] == '9') --i;
                if (i < 0) {  // 99...9 rounds up to 100...0
                    digits[0] = '1';
                    n = 1;
                    ++x;
                } else {
                    ++digits[i];
                    n = i + 1;
                }
            }
            while (n > 1 && digits[n - 1] == '0') --n;
        }
    }
    exp10 = x + 1;
    return n;
}

// As RoundedDigits, but never past the largest double: next to it, rounding
// to nearest goes beyond it (to 15 digits it is 1.79769313486232E308), and
// such a text would not read back as a number. There the digits are rounded
// towards zero instead (1.79769313486231E308).
int RoundedDigitsInRange(double value, int precision, char* digits, int& exp10) {
    static constexpr char kLargest[] = "17976931348623157";  // its first 17 digits
    int n = RoundedDigits(value, precision, digits, exp10);
    if (exp10 == 309 && precision <= 17 && std::memcmp(digits, kLargest, n) > 0) {
        std::memcpy(digits, kLargest, precision);
        n = precision;
        while (n > 1 && digits[n - 1] == '0') --n;
    }
    return n;
}

char* AppendFormatted(char* out, double value, const Layout& layout) {
    if (!std::isfinite(value)) return AppendNonFinite(out, value);
    if (value == 0) {
        *out++ = '0';
        return out;
    }
    char digits[24];
    int e = 0;
    const int k = RoundedDigitsInRange(value, layout.digits, digits, e);
    if (value < 0) *out++ = '-';
    if (e >= -3 && e <= layout.plainMaxExp) {
        if (e <= 0) {
            *out++ = '0';
            *out++ = '.';
            for (int i = 0; i < -e; ++i) *out++ = '0';
            std::memcpy(out, digits, k);
            return out + k;
        }
        if (k <= e) {
            std::memcpy(out, digits, k);
            out += k;
            for (int i = k; i < e; ++i) *out++ = '0';
            return out;
        }
        std::memcpy(out, digits, e);
        out += e;
        *out++ = '.';
        std::memcpy(out, digits + e, k - e);
        return out + (k - e);
    }
    *out++ = digits[0];
    if (k > 1) {
        *out++ = '.';
        std::memcpy(out, digits + 1, k - 1);
        out += k - 1;
    }
    *out++ = 'E';
    return AppendExponent(out, e - 1, layout.minExpDigits, layout.plusExponent);
}

std::string Formatted(double value, const Layout& layout) {
    char buf[48];
    return std::string(buf, AppendFormatted(buf, value, layout));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

char* AppendGeneral(char* out, double value) { return AppendFormatted(out, value, kGeneral); }

std::string FormatGeneral(double value) { return Formatted(value, kGeneral); }
std::string PadRight(const std::string& text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string FormatShort(double value) { return Formatted(value, kShort); }
std::string FormatParamGeneral(double value) { return Formatted(value, kParamGeneral); }
std::string FormatTableTime(double value) { return Formatted(value, kParamGeneral); }
std::string FormatTableValue(double value) { return Formatted(value, kTableValue); }
char* AppendTableTime(char* out, double value) { return AppendFormatted(out, value, kParamGeneral); }
char* AppendTableValue(char* out, double value) { return AppendFormatted(out, value, kTableValue); }

double RoundSignificant(double value, int digits) {
    if (!std::isfinite(value) || value == 0) return value;
    digits = std::clamp(digits, 1, 17);
    if (digits <= 15) {
        // The common case: value ~ n / 10^k with both exact, so one division
        // rounds correctly.
        std::int64_t n = 0;
        int x = 0;
        if (FastRoundedInteger(std::fabs(value), digits, n, x)) {
            const int k = digits - 1 - x;  // 0..22 on this path
            const double result = static_cast<double>(n) / kExactPow10[k];
            return value < 0 ? -result : result;
        }
    }
    char d[24];
    int e = 0;
    const int k = RoundedDigitsInRange(value, digits, d, e);
    // value ~ 0.d1..dk x 10^e = n x 10^(e-k) with n the k-digit integer.
    std::uint64_t n = 0;
    for (int i = 0; i < k; ++i) n = n * 10 + static_cast<unsigned>(d[i] - '0');
    const int p = e - k;
    double result;
    if (n < (std::uint64_t{1} << 53) && p >= -22 && p <= 22) {
        // Both factors are exact, so one multiplication or division rounds
        // correctly: the same double as reading the text.
        const double m = static_cast<double>(n);
        result = p >= 0 ? m * kExactPow10[p] : m / kExactPow10[-p];
    } else {
        char text[48];
        char* out = text;
        std::memcpy(out, d, k);
        out += k;
        *out++ = 'e';
        out = std::to_chars(out, text + sizeof text, p).ptr;
        if (!TryStrToFloat(std::string_view(text, out - text), result)) return value;
    }
    return value < 0 ? -result : result;
}

std::string FormatParamScientific(double value) {
    char buf[48];
    char* out = buf;
    if (!std::isfinite(value)) return std::string(buf, AppendNonFinite(out, value));
    char digits[24];
    int e = 1;  // zero is written as 0.00000000000000E+000
    int k = 1;
    digits[0] = '0';
    if (value != 0) k = RoundedDigitsInRange(value, 15, digits, e);
    if (value < 0) *out++ = '-';
    *out++ = digits[0];
    *out++ = '.';
    for (int i = 1; i < 15; ++i) *out++ = i < k ? digits[i] : '0';
    *out++ = 'E';
    out = AppendExponent(out, e - 1, 3, true);
    return std::string(buf, out);
}

namespace {

// The powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPowerOfTen = 22;
constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;
constexpr int kMaxGatheredDigits = 19;  // every 19-digit number fits 64 bits

}  // namespace

bool TryStrToFloat(std::string_view text, double& value) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && *p == ' ') ++p;
    while (end > p && end[-1] == ' ') --end;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const char* const numberStart = p;
    // Mantissa: digits with an optional point and fraction.
    const char* const intStart = p;
    while (p < end && IsDigit(*p)) ++p;
    const char* const intEnd = p;
    const char* fracStart = p;
    const char* fracEnd = p;
    if (p < end && *p == '.') {
        fracStart = ++p;
        while (p < end && IsDigit(*p)) ++p;
        fracEnd = p;
    }
    if (intStart == intEnd && fracStart == fracEnd) return false;
    long long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool expNegative = false;
        if (p < end && (*p == '+' || *p == '-')) expNegative = *p++ == '-';
        if (p == end || !IsDigit(*p)) return false;
        while (p < end && IsDigit(*p)) {
            if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (expNegative) exponent = -exponent;
    }
    if (p != end) return false;
    const char* const numberEnd = p;

    // The significant digits: from the first that is not 0.
    const char* intFirst = intStart;
    while (intFirst < intEnd && *intFirst == '0') ++intFirst;
    const bool intSignificant = intFirst < intEnd;
    const char* fracFirst = fracStart;
    if (!intSignificant)
        while (fracFirst < fracEnd && *fracFirst == '0') ++fracFirst;
    const bool nonZero = intSignificant || fracFirst < fracEnd;
    const long long fracDigits = fracEnd - fracStart;
    const long long significant = intSignificant ? (intEnd - intFirst) + fracDigits : fracEnd - fracFirst;

    double result = 0;
    // An integer of at most 53 bits times or over an exact power of ten is
    // one correctly rounded operation on exact operands: the very double
    // that the full conversion below gives, at a fraction of its cost. The
    // numbers of the model's files (15 significant digits, moderate
    // exponents) are nearly all of this kind. It needs arithmetic in double
    // precision, not wider.
    const long long power = exponent - fracDigits;
    if (FLT_EVAL_METHOD == 0 && significant <= kMaxGatheredDigits && power >= -kMaxExactPowerOfTen &&
        power <= kMaxExactPowerOfTen) {
        std::uint64_t mantissa = 0;
        for (const char* d = intFirst; d < intEnd; ++d) mantissa = mantissa * 10 + static_cast<unsigned>(*d - '0');
        for (const char* d = intSignificant ? fracStart : fracFirst; d < fracEnd; ++d)
            mantissa = mantissa * 10 + static_cast<unsigned>(*d - '0');
        if (mantissa <= kMaxExactInteger) {
            const double m = static_cast<double>(mantissa);
            result = power >= 0 ? m * kExactPowersOfTen[power] : m / kExactPowersOfTen[-power];
            value = negative ? -result : result;
            return true;
        }
    }
    const auto r = std::from_chars(numberStart, numberEnd, result, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        if (!nonZero) {
            result = 0;
        } else {
            // Order of magnitude of the text: positive means too large.
            const long long magnitude = intSignificant ? (intEnd - intFirst) + exponent
                                                       : exponent - (fracFirst - fracStart);
            if (magnitude > 0) return false;
            result = 0;  // underflow reads as zero
        }
    } else if (r.ec != std::errc() || r.ptr != numberEnd) {
        return false;
    }
    value = negative ? -result : result;
    return true;
}

double StrToFloat(std::string_view text) {
    double value = 0;
    if (!TryStrToFloat(text, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

int StrToInt(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end && *p == ' ') ++p;
    const char* q = end;
    while (q > p && q[-1] == ' ') --q;
    const char* start = p;
    if (start < q && *start == '+') ++start;
    int value = 0;
    const auto r = std::from_chars(start, q, value);
    if (start == q || r.ec != std::errc() || r.ptr != q || (start != p && *start == '-'))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

}  // namespace quillan
