// Number formats and strict number input, and the checked arithmetic that
// turns faults into the three floating-point errors.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <functional>
#include <limits>

#include "model/fparith.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "ui/named_context.h"

namespace quillan {
namespace {

// A value with its expected FormatGeneral and FormatShort texts.
struct FormatCase {
    double value;
    const char* general;
    const char* shortText;
};

// FormatGeneral keeps up to 15 significant digits. It writes plain text from 0.0001 up to just
// below 1E15 and exponent form outside that, as "1E-5", with no plus sign or padding. FormatShort
// keeps 5 digits and switches to exponent form at 1E5, so 99999 stays plain while 100000 gives
// 1E5. Rounding can carry: 999999999999999 gives 1E15 and 9.99999e-4 gives 0.001. Fifteen digits
// also hide 0.1 + 0.2's error, giving "0.3".
TEST(NumberFormat, GeneralAndShortExamples) {
    const FormatCase cases[] = {
        {0, "0", "0"},
        {1, "1", "1"},
        {2.5, "2.5", "2.5"},
        {100, "100", "100"},
        {-2, "-2", "-2"},
        {3.5, "3.5", "3.5"},
        {0.0004, "0.0004", "0.0004"},
        {0.0001, "0.0001", "0.0001"},
        {0.001, "0.001", "0.001"},
        {0.00001, "1E-5", "1E-5"},
        {1.5e20, "1.5E20", "1.5E20"},
        {-2.25e-7, "-2.25E-7", "-2.25E-7"},
        {120, "120", "120"},
        {123456789012345.0, "123456789012345", "1.2346E14"},
        {1234567890123456.0, "1.23456789012346E15", "1.2346E15"},
        {999999999999999.0, "999999999999999", "1E15"},
        {1e15, "1E15", "1E15"},
        {99999, "99999", "99999"},
        {100000, "100000", "1E5"},
        {123456, "123456", "1.2346E5"},
        {0.1 + 0.2, "0.3", "0.3"},
        {1.0 / 3, "0.333333333333333", "0.33333"},
        {-2.0 / 3, "-0.666666666666667", "-0.66667"},
        {280.3, "280.3", "280.3"},
        {10000.1656275232, "10000.1656275232", "10000"},
        {0.00099999, "0.00099999", "0.00099999"},
        {0.000099999, "9.9999E-5", "9.9999E-5"},
        {9.99999e-4, "0.000999999", "0.001"},
        {1e100, "1E100", "1E100"},
        {5e-324, "4.94065645841247E-324", "4.9407E-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatGeneral(c.value), c.general) << c.value;
        EXPECT_EQ(FormatShort(c.value), c.shortText) << c.value;
    }
}

// One digit, a point, 14 decimals, then E, a sign and a three-digit exponent: 1+1+14+5 = 21
// characters, or 22 with a minus. Rounding 9.999999999999999 to 14 decimals carries into the
// exponent: 1.00000000000000E+001.
TEST(NumberFormat, ParameterFileScientific) {
    const std::pair<double, const char*> cases[] = {
        {1, "1.00000000000000E+000"},
        {-2.5e-3, "-2.50000000000000E-003"},
        {123456789012345678.0, "1.23456789012346E+017"},
        {0, "0.00000000000000E+000"},
        {1e-300, "1.00000000000000E-300"},
        {2.668, "2.66800000000000E+000"},
        {1.0 / 3, "3.33333333333333E-001"},
        {9.999999999999999, "1.00000000000000E+001"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FormatParamScientific(value), text) << value;
    EXPECT_EQ(FormatParamScientific(1).size(), 21u);
    EXPECT_EQ(FormatParamScientific(-1).size(), 22u);
}

// Like FormatGeneral, but the exponent is padded to three digits with no plus sign: 1E-005,
// 1.5E020, 1E100.
TEST(NumberFormat, ParameterFileGeneral) {
    const std::pair<double, const char*> cases[] = {
        {999, "999"}, {12.5, "12.5"}, {0.0001, "0.0001"}, {1e-5, "1E-005"},
        {1.5e20, "1.5E020"}, {-2.25e-7, "-2.25E-007"}, {1e100, "1E100"}, {0, "0"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FormatParamGeneral(value), text) << value;
}

// The output display's table: the time with 15 digits ("%g"), every other
// value with 6 ("%.6g"), exponents of at least three digits.
TEST(NumberFormat, TableTimeAndValue) {
    struct Case {
        double value;
        const char* time;
        const char* other;
    };
    const Case cases[] = {
        {0, "0", "0"},
        {-2.5, "-2.5", "-2.5"},
        {1e-5, "1E-005", "1E-005"},
        {1234567.89, "1234567.89", "1.23457E006"},
        {123456, "123456", "123456"},
        {999999.5, "999999.5", "1E006"},
        {999999.4, "999999.4", "999999"},
        {0.000123456789, "0.000123456789", "0.000123457"},
        {0.0000123456, "1.23456E-005", "1.23456E-005"},
        {123456789012345.0, "123456789012345", "1.23457E014"},
        {1234567890123456.0, "1.23456789012346E015", "1.23457E015"},
        {10000.1656275232, "10000.1656275232", "10000.2"},
        {0.1 + 0.2, "0.3", "0.3"},
        {-2.25e-7, "-2.25E-007", "-2.25E-007"},
        {1e100, "1E100", "1E100"},
        {1e-100, "1E-100", "1E-100"},
        {1.5e-300, "1.5E-300", "1.5E-300"},
        {std::numeric_limits<double>::max(), "1.79769313486231E308", "1.79769E308"},
    };
    // The Append forms write into buf and return the length written, and must match the string
    // forms.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTableTime(c.value), c.time) << c.value;
        EXPECT_EQ(FormatTableValue(c.value), c.other) << c.value;
        // buf has room for the longest case, the maximum double in time form, 20 characters.
        char buf[48];
        EXPECT_EQ(std::string(buf, AppendTableValue(buf, c.value)), c.other);
        EXPECT_EQ(std::string(buf, AppendTableTime(buf, c.value)), c.time);
        // What the table stores is what its text reads back as.
        EXPECT_EQ(RoundSignificant(c.value, 6), StrToFloat(c.other)) << c.value;
        EXPECT_EQ(RoundSignificant(c.value, 15), StrToFloat(c.time)) << c.value;
    }
    // The time form and FormatParamGeneral agree on 123.25.
    EXPECT_EQ(FormatTableTime(123.25), FormatParamGeneral(123.25));
}

// Accepted forms: spaces at either end, a sign, an exponent in either case with an optional sign,
// a trailing point and leading zeros. 1e-400 underflows to 0, and -0 compares equal to 0.
// TryStrToFloat and StrToFloat must agree.
TEST(NumberInput, AcceptedForms) {
    const std::pair<const char*, double> cases[] = {
        {"12.5", 12.5},   {"  12.5", 12.5},   {"12.5  ", 12.5}, {"1.25e1", 12.5},
        {"1.25E+1", 12.5}, {"+12.5", 12.5},   {"-12.5", -12.5}, {"125E-1", 12.5},
        {"0", 0},         {"5.", 5},          {"007", 7},       {"1e-400", 0},
        {"-0", 0},        {"1E5", 100000},
    };
    for (const auto& [text, value] : cases) {
        double v = -99;
        EXPECT_TRUE(TryStrToFloat(text, v)) << text;
        EXPECT_EQ(v, value) << text;
        EXPECT_EQ(StrToFloat(text), value) << text;
    }
}

// Every accepted text reads as the correctly rounded double, bit for bit as
// the C library reads it, whichever way the reader takes: the texts of the
// model's files, the edges of exact integers and powers of ten, long
// mantissas and extreme exponents.
TEST(NumberInput, ReadsTheCorrectlyRoundedDoubleOfEveryText) {
    // 9007199254740992 is 2^53. Adding 1 gives a text exactly halfway between two doubles, so it
    // tests ties, along with powers of ten beyond exact range, the smallest subnormal and normal,
    // the largest double, and 15-digit parameter-file texts.
    std::vector<std::string> texts = {
        "9007199254740992",   "9007199254740993",    "9007199254740993e-5", "90071992547409921e-6",
        "1e22",               "1e23",                "1e-22",               "1e-23",
        "9007199254740991e22", "9007199254740991e-22", "9007199254740993e-22", "1234567890123456789e-3",
        "12345678901234567890", "0.000000000000000000000000001", "4.9406564584124654e-324", "2.2250738585072011e-308",
        "1.7976931348623157e308", "0.1", "0.3", "-0.0", "000000000000000000000012.5e-1",
        "1.00000000000000E+004", "3.53846153846154E+001", "-2.50000000000000E-003", "1.99999999999999E+022",
    };
    // Random doubles as the output and parameter files write them, and in
    // the shortest and the round-trip general forms.
    std::mt19937_64 random(20261214);
    char buf[64];
    for (int i = 0; i < 20000; ++i) {
        // The magnitude is 2^k for k from −100 to 99. Each pass adds four texts: the parameter
        // form, the general form, 17 digits (which round-trip), and %e with 0 to 19 decimals.
        // 20000 passes give 80000 texts.
        const double magnitude = std::ldexp(1.0, static_cast<int>(random() % 200) - 100);
        const double v = std::uniform_real_distribution<double>(-1, 1)(random) * magnitude;
        texts.push_back(FormatParamScientific(v));
        texts.push_back(FormatGeneral(v));
        std::snprintf(buf, sizeof buf, "%.17g", v);
        texts.push_back(buf);
        std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(random() % 20), v);
        texts.push_back(buf);
    }
    for (const std::string& text : texts) {
        double v = 0;
        ASSERT_TRUE(TryStrToFloat(text, v)) << text;
        const double reference = std::strtod(text.c_str(), nullptr);
        // Comparing bit patterns makes signed zeros and the last bit count, which == on doubles
        // would not.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(reference)) << text;
    }
}

// Rejected forms include infinity and NaN spellings, hex, tabs (only spaces are trimmed), a comma,
// blank text, an exponent with no digits, a lone sign, two points or signs, an inner space,
// trailing junk, 1e400 (overflow, unlike 1e-400) and a "d" exponent.
TEST(NumberInput, RejectedFormsCarryTheText) {
    const char* cases[] = {"inf", "-inf", "nan", "NAN", "INF", "0x10", "0x1p3", "\t12.5", "12.5\t",
                           "1,5", "", " ", "e5", "1e", "1e+", "+", "-", "1.5.2", "--1", "1 2",
                           "12.5x", "1e400", "infinity", "1d5", "1_000"};
    for (const char* text : cases) {
        // 42 is a sentinel showing that a failed TryStrToFloat does not write its output.
        double v = 42;
        EXPECT_FALSE(TryStrToFloat(text, v)) << text;
        EXPECT_EQ(v, 42) << "a rejected text leaves the value alone: " << text;
        try {
            StrToFloat(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(text) + "' is not a valid floating point value");
        }
    }
}

// StrToInt trims spaces and takes a plus sign. Fractions, exponents, hex, a double sign and a
// value too large for it all raise EConvertError with the text quoted.
TEST(NumberInput, Integers) {
    EXPECT_EQ(StrToInt("42"), 42);
    EXPECT_EQ(StrToInt(" -7 "), -7);
    EXPECT_EQ(StrToInt("+3"), 3);
    for (const char* text : {"1.5", "", "abc", "1e3", "99999999999", "0x10", "--1"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

// Fifteen significant digits bring a value back within a relative 1e-14 through both the general
// and the scientific text.
TEST(NumberFormat, WrittenTextReadsBackTo15Digits) {
    for (double v : {1.0 / 3, 2.0 / 7, 1e-5, 123456.789, -9.87654321e-20, 6.02214076e23}) {
        const double back = StrToFloat(FormatGeneral(v));
        EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << v;
        const double backSci = StrToFloat(FormatParamScientific(v));
        EXPECT_NEAR(backSci, v, std::fabs(v) * 1e-14) << v;
    }
}

// ---- Checked arithmetic ----

template <class E>
void ExpectFault(const std::function<void()>& f, const char* message) {
    // Handlers are tried in order, so E must come before std::exception or a right fault would be
    // caught as a wrong one.
    try {
        f();
        ADD_FAILURE() << "no fault; expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong fault: " << e.what() << "; expected " << message;
    }
}

// A nonzero value divided by ±0, Ln(0) and 0 to a negative power give division by zero. 0/0,
// square roots and logs of negatives, and a negative base to a fractional power give an invalid
// operation. Results beyond the double range give overflow. Converting to double, as in the
// addition, raises the fault too.
TEST(CheckedArithmetic, FaultsBecomeTheThreeErrors) {
    const char* zd = "Floating point division by zero";
    const char* inv = "Invalid floating point operation";
    const char* ov = "Floating point overflow";
    ExpectFault<EZeroDivide>([] { (void)Real(Real(1.0) / Real(0.0)); }, zd);
    ExpectFault<EZeroDivide>([] { (void)Real(Real(-3.0) / Real(-0.0)); }, zd);
    ExpectFault<EZeroDivide>([] { (void)Real(Ln(Real(0.0))); }, zd);
    ExpectFault<EZeroDivide>([] { (void)Real(Power(Real(0.0), Real(-1.0))); }, zd);
    ExpectFault<EInvalidOp>([] { (void)Real(Real(0.0) / Real(0.0)); }, inv);
    ExpectFault<EInvalidOp>([] { (void)Real(Sqrt(Real(-1.0))); }, inv);
    ExpectFault<EInvalidOp>([] { (void)Real(Ln(Real(-1.0))); }, inv);
    ExpectFault<EInvalidOp>([] { (void)Real(Power(Real(-8.0), Real(1.0 / 3))); }, inv);
    ExpectFault<EOverflow>([] { const Real r = Real(1e308) * Real(10.0); (void)r; }, ov);
    ExpectFault<EOverflow>([] { const double r = Real(1e308) + Real(1e308); (void)r; }, ov);
    // an overflow inside a longer chain is found when the chain is used
    ExpectFault<EOverflow>([] { const Real r = Real(1e308) * 10.0 - Real(1e308) * 10.0; (void)r; }, ov);
    ExpectFault<EOverflow>([] { (void)Real(Exp(Real(1000.0))); }, ov);
    ExpectFault<EOverflow>([] { (void)Real(Real(1e300) / Real(1e-300)); }, ov);
    ExpectFault<EOverflow>([] { (void)Real(Power(Real(10.0), Real(400.0))); }, ov);
}

// Underflow becomes 0 without a fault. A whole exponent works on a negative base: (−2)^3 = −8 and
// (−2)^−2 = 0.25. Any base to the power 0 is 1, even 0. Zero to a fractional power, positive or
// negative, gives 0 rather than a fault, while 0^−1 faults.
TEST(CheckedArithmetic, UnderflowAndPowerRules) {
    EXPECT_EQ(double(Real(1e-300) * Real(1e-300)), 0.0);
    EXPECT_EQ(double(Exp(Real(-1000.0))), 0.0);
    EXPECT_EQ(double(Power(Real(-2.0), Real(3.0))), -8.0);
    EXPECT_EQ(double(Power(Real(-2.0), Real(-2.0))), 0.25);
    EXPECT_EQ(double(Power(Real(0.0), Real(0.0))), 1.0);
    EXPECT_EQ(double(Power(Real(-5.0), Real(0.0))), 1.0);
    EXPECT_EQ(double(Power(Real(0.0), Real(0.5))), 0.0);
    EXPECT_EQ(double(Power(Real(0.0), Real(-0.5))), 0.0);
    EXPECT_NEAR(double(Power(Real(2.0), Real(0.5))), std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(double(Power(Real(8.0), Real(2.0 / 3))), 4.0, 1e-14);
    // a negative whole power whose positive counterpart overflows underflows
    EXPECT_EQ(double(Power(Real(1e200), Real(-2.0))), 0.0);
    EXPECT_EQ(double(Power(Real(-1e200), Real(-3.0))), 0.0);
    EXPECT_TRUE(std::signbit(double(Power(Real(-1e200), Real(-3.0)))));
    EXPECT_EQ(double(Power(Real(1e-200), Real(2.0))), 0.0);
    EXPECT_EQ(double(Power(Real(10.0), Real(-400.0))), 0.0);
}

// The fault reported from an expression is the first that evaluation from
// left to right meets, whichever operand the compiler computes first; and
// nothing is raised before the value is taken.
TEST(CheckedArithmetic, FirstFaultFromTheLeftWins) {
    // All operands are Real, so each operation builds an unevaluated RealExpr.
    const Real zero = 0.0, one = 1.0, big = 1e308, minus = -1.0;
    const char* zd = "Floating point division by zero";
    const char* inv = "Invalid floating point operation";
    const char* ov = "Floating point overflow";
    struct Case {
        const char* expression;
        std::function<RealExpr()> f;
        const char* message;
    };
    // Each case pairs two faults and swaps their order; the reported fault follows the left one,
    // including inside Min, Max, Abs and negation.
    const Case cases[] = {
        // the expression of the microbial scheme at a clamped pool
        {"0/0 + 1/0", [=] { return zero / zero + one / zero; }, inv},
        {"1/0 + 0/0", [=] { return one / zero + zero / zero; }, zd},
        {"1 + 0/0 - 1/(0*1)", [=] { return one + zero / zero - one / (zero * one); }, inv},
        {"1/(0*1) - 0/0", [=] { return one / (zero * one) - zero / zero; }, zd},
        {"big*10 + 1/0", [=] { return big * 10.0 + one / zero; }, ov},
        {"1/0 + big*10", [=] { return one / zero + big * 10.0; }, zd},
        {"Sqrt(-1) * Ln(0)", [=] { return Sqrt(minus) * Ln(zero); }, inv},
        {"Ln(0) * Sqrt(-1)", [=] { return Ln(zero) * Sqrt(minus); }, zd},
        {"Power(0,-1) * Power(-8,1/3)",
         [=] { return Power(zero, -1.0) * Power(Real(-8.0), Real(1.0 / 3)); }, zd},
        {"Power(-8,1/3) * Power(0,-1)",
         [=] { return Power(Real(-8.0), Real(1.0 / 3)) * Power(zero, -1.0); }, inv},
        {"Min(0/0, 1/0)", [=] { return Min(zero / zero, one / zero); }, inv},
        {"Max(1/0, 0/0)", [=] { return Max(one / zero, zero / zero); }, zd},
        {"Exp(1000) / 0", [=] { return Exp(Real(1000.0)) / zero; }, ov},
        {"-(1/0) + 0/0", [=] { return -(one / zero) + zero / zero; }, zd},
        {"Abs(0/0) + Ln(-1)", [=] { return Abs(zero / zero) + Ln(minus); }, inv},
        {"(big + big) / 0", [=] { return (big + big) / zero; }, ov},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        RealExpr e{0};
        // Building the expression must not throw; the fault may appear only when it is converted
        // to Real on the next line.
        EXPECT_NO_THROW(e = c.f()) << "raised before its value was taken";
        try {
            const Real r = e;
            ADD_FAILURE() << "no fault; got " << r.v;
        } catch (const EMathError& err) {
            EXPECT_STREQ(err.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace quillan
