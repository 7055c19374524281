// The general and short formats round the exact binary value: checked
// against the correctly rounded digits of std::to_chars over many values,
// including the awkward ones (halfway texts, runs of nines, powers of ten).
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "model/numbers.h"

namespace {

// The exact rounding of |v| to `precision` digits as to_chars gives it:
// digits without trailing zeros and the exponent of d.ddd form.
std::pair<std::string, int> Reference(double v, int precision) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific,
                           precision - 1);
    std::string text(buf, r.ptr);
    const size_t e = text.find('e');
    std::string digits;
    for (size_t i = 0; i < e; ++i)
        if (text[i] != '.') digits += text[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return {digits, std::stoi(text.substr(e + 1))};
}

// Digits and exponent read back from a formatted text.
std::pair<std::string, int> Parse(const std::string& text) {
    std::string mantissa = text, digits;
    int exponent = 0;
    const size_t e = text.find('E');
    if (e != std::string::npos) {
        mantissa = text.substr(0, e);
        exponent = std::stoi(text.substr(e + 1));
    }
    if (!mantissa.empty() && mantissa[0] == '-') mantissa.erase(0, 1);
    const size_t point = mantissa.find('.');
    const std::string whole = mantissa.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : mantissa.substr(point + 1);
    std::string all = whole + fraction;
    size_t lead = 0;
    while (lead + 1 < all.size() && all[lead] == '0') ++lead;
    digits = all.substr(lead);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // position of the first significant digit relative to the point
    const int wholeSignificant = static_cast<int>(whole.size()) - static_cast<int>(lead);
    exponent += wholeSignificant - 1;
    return {digits, exponent};
}

void ExpectRoundedLikeReference(double v) {
    if (v == 0 || !std::isfinite(v)) return;
    EXPECT_EQ(Parse(quillan::FormatGeneral(v)), Reference(v, 15)) << quillan::FormatGeneral(v);
    EXPECT_EQ(Parse(quillan::FormatShort(v)), Reference(v, 5)) << quillan::FormatShort(v);
}

// The table stores values rounded as its cells show them: rounding without
// the text must give the very double that the text reads back as.
void ExpectRoundedLikeTableText(double v) {
    if (!std::isfinite(v)) return;
    const double six = quillan::RoundSignificant(v, 6);
    const double fifteen = quillan::RoundSignificant(v, 15);
    const double back6 = quillan::StrToFloat(quillan::FormatTableValue(v));
    const double back15 = quillan::StrToFloat(quillan::FormatTableTime(v));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(six), std::bit_cast<std::uint64_t>(back6)) << quillan::FormatTableValue(v);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fifteen), std::bit_cast<std::uint64_t>(back15))
        << quillan::FormatTableTime(v);
    EXPECT_EQ(quillan::FormatTableValue(six), quillan::FormatTableValue(v));
}

TEST(FormatRounding, TableRoundingMatchesTheCellText) {
    std::mt19937_64 rng(20261215);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        ExpectRoundedLikeTableText(v);
    }
    std::uniform_real_distribution<double> logMagnitude(-25, 25);
    for (int i = 0; i < 200000; ++i) {
        const double v = std::pow(10.0, logMagnitude(rng));
        ExpectRoundedLikeTableText(v);
        ExpectRoundedLikeTableText(-v);
    }
    for (double v : {5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 999999.5, 0.0001234565,
                     1e22, 1e23, 1e-22, 1e-23, 123456.5, 9.999995}) {
        ExpectRoundedLikeTableText(v);
        ExpectRoundedLikeTableText(std::nextafter(v, 0.0));
    }
}

TEST(FormatRounding, RandomBitPatterns) {
    std::mt19937_64 rng(20261214);
    for (int i = 0; i < 300000; ++i) {
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        ExpectRoundedLikeReference(v);
    }
}

TEST(FormatRounding, ModelSizedValues) {
    // The range that model quantities live in, spread evenly over magnitudes.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> logMagnitude(-20, 25);
    for (int i = 0; i < 300000; ++i) {
        const double v = std::pow(10.0, logMagnitude(rng));
        ExpectRoundedLikeReference(v);
        ExpectRoundedLikeReference(std::nextafter(v, 0.0));
    }
    for (int k = -20; k <= 25; ++k) {  // powers of ten and their neighbours
        const double p = std::pow(10.0, k);
        ExpectRoundedLikeReference(p);
        ExpectRoundedLikeReference(std::nextafter(p, 0.0));
        ExpectRoundedLikeReference(std::nextafter(p, 1e300));
    }
}

TEST(FormatRounding, DecimalMidpointsAndNines) {
    // Values whose shortest text ends exactly at a rounding midpoint, or that
    // round up through a run of nines into the next power of ten.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<long long> mantissa(100000000000000LL, 999999999999999LL);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 100000; ++i) {
        const std::string text = std::to_string(mantissa(rng)) + "5e" + std::to_string(exponent(rng));
        ExpectRoundedLikeReference(std::stod(text));
        ExpectRoundedLikeReference(std::nextafter(std::stod(text), 0.0));
        ExpectRoundedLikeReference(std::nextafter(std::stod(text), 1e300));
    }
    for (double v : {0.99999999999999994, 9.9999999999999995, 999999999999999.5, 99999.5, 0.000999995,
                     1e15, 1e16, 1e-3, 9.99995e-4, 1.5, 2.5, 0.1, 1.0 / 3}) {
        ExpectRoundedLikeReference(v);
        ExpectRoundedLikeReference(-v);
    }
}

}  // namespace
