// The Python module's C++ layer: the numbers a run hands to Python are those
// the output file holds, and option names in messages read as keywords.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "model/numbers.h"
#include "python/session.h"

namespace {

using quillan::python::FileNumber;
using quillan::python::KeywordMessage;

// What reading the output file's text of `v` gives.
double ReadBack(double v) { return quillan::StrToFloat(quillan::FormatGeneral(v)); }

void ExpectLikeTheFile(double v) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(FileNumber(v)), std::bit_cast<std::uint64_t>(ReadBack(v)))
        << quillan::FormatGeneral(v);
}

TEST(PythonLayer, FileNumberIsTheNumberTheOutputFileHolds) {
    for (double v : {0.0, -0.0, 1.0, -1.0, 0.1, 1e-5, 1.5e20, -2.25e-7, 123456789012345678.0, 5e-324,
                     2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308, 0.0001234565,
                     9.999999999999995, 999999999999999.5})
        ExpectLikeTheFile(v);
    std::mt19937_64 rng(22);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) ExpectLikeTheFile(v);
    }
    std::uniform_real_distribution<double> logMagnitude(-20, 25);
    for (int i = 0; i < 200000; ++i) ExpectLikeTheFile(std::pow(10.0, logMagnitude(rng)) * (i % 2 ? -1 : 1));
}

TEST(PythonLayer, OptionNamesInMessagesAreKeywords) {
    const std::pair<const char*, const char*> cases[] = {
        {"--steady-state and --ss-time go together", "steady_state and ss_time go together"},
        {"--time-step: 'x' is not a valid floating point value", "time_step: 'x' is not a valid floating point value"},
        {"the stop time must be greater than the start time", "the stop time must be greater than the start time"},
        {"a -- b --9 x--y", "a -- b --9 x--y"},
        {"(--append) --set Pmax", "(append) set Pmax"},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(KeywordMessage(message), expected) << message;
}

}  // namespace
