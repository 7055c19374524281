// The Python module's C++ layer: the numbers a run hands to Python are those
// the output file holds, option names in messages read as keywords, and
// variables are found by symbol or name with the closest symbols suggested.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <memory>

#include "model/numbers.h"
#include "python/session.h"
#include "run/simulation.h"

namespace {

using quillan::python::FileNumber;
using quillan::python::KeywordMessage;

// What reading the output file's text of `v` gives.
double ReadBack(double v) { return quillan::StrToFloat(quillan::FormatGeneral(v)); }

// Bit patterns are compared, not values, so 0.0 against -0.0 or a difference in the last bit
// counts as a mismatch; the failure shows the formatted text.
void ExpectLikeTheFile(double v) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(FileNumber(v)), std::bit_cast<std::uint64_t>(ReadBack(v)))
        << quillan::FormatGeneral(v);
}

TEST(PythonLayer, FileNumberIsTheNumberTheOutputFileHolds) {
    // Fixed cases cover signed zero, the smallest subnormal 5e-324, the smallest normal and the
    // largest finite doubles of both signs.
    for (double v : {0.0, -0.0, 1.0, -1.0, 0.1, 1e-5, 1.5e20, -2.25e-7, 123456789012345678.0, 5e-324,
                     2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308, 0.0001234565,
                     9.999999999999995, 999999999999999.5})
        ExpectLikeTheFile(v);
    // Seed 22 makes the random cases the same on every run.
    std::mt19937_64 rng(22);
    for (int i = 0; i < 200000; ++i) {
        // Random 64-bit patterns copied into a double reach every exponent, subnormals included.
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // NaN and infinities are skipped.
        if (std::isfinite(v)) ExpectLikeTheFile(v);
    }
    // Magnitudes are spread evenly in log10 from 1e-20 to 1e25, and odd i makes the value
    // negative.
    std::uniform_real_distribution<double> logMagnitude(-20, 25);
    for (int i = 0; i < 200000; ++i) ExpectLikeTheFile(std::pow(10.0, logMagnitude(rng)) * (i % 2 ? -1 : 1));
}

// A leading "--" before a letter is dropped and hyphens in the option name become underscores;
// "--" followed by a space or digit, or inside a word as in "x--y", stays.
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

TEST(PythonLayer, VariablesAreFoundBySymbolOrNameWithTheClosestSuggested) {
    using quillan::python::NameError;
    using quillan::python::ResolveSymbol;
    const auto model = std::make_unique<quillan::RunContext>();
    quillan::StartModel(*model);
    const quillan::Model& m = *model;
    // -1 serves as the kind for outputs, since it is not one of the vk constants.
    const int output = -1;
    // kind, text, the symbol found (empty: none, with the message's ending)
    const struct {
        int kind;
        std::string text, symbol, message;
    } cases[] = {
        {quillan::vkParam, "Pmax", "Pmax", ""},
        {quillan::vkParam, "Max NPP rate", "Pmax", ""},
        {quillan::vkParam, "Pmx", "", "Pmx is not a parameter; did you mean Pmax?"},
        {quillan::vkState, "BC", "BC", ""},
        {quillan::vkState, "Pmax", "", "Pmax is not a state; did you mean"},
        {quillan::vkDriver, "CO2", "CO2", ""},
        {output, "plant C", "plant C", ""},
        {output, "BC", "plant C", ""},
        {output, "plant CC", "", "plant CC is not an output; did you mean"},
    };
    for (const auto& c : cases) {
        // A case with a symbol must resolve to it, by symbol or by name ("Max NPP rate" gives
        // Pmax, output "BC" gives "plant C").
        if (!c.symbol.empty()) {
            EXPECT_EQ(ResolveSymbol(m, c.kind, c.text), c.symbol) << c.text;
            continue;
        }
        try {
            ResolveSymbol(m, c.kind, c.text);
            ADD_FAILURE() << c.text << " was found";
        } catch (const NameError& e) {
            // rfind(..., 0) == 0 is a prefix test, so cases ending in "did you mean" pass whatever
            // suggestions follow.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

TEST(PythonLayer, DesignRangesAreCheckedAsTheSweepToolChecksThem) {
    using quillan::SweepDesign;
    // Builds a four-point LHS design over one parameter named by its long name.
    const auto plan = [](double low, double high, bool log) {
        SweepDesign d;
        d.method = quillan::DesignMethod::Lhs;
        d.n = 4;
        d.params = {{"Max NPP rate", low, high, log}};
        return d;
    };
    SweepDesign good = plan(2, 3, false);
    EXPECT_EQ(quillan::python::DesignValues(good).size(), 4u);
    // DesignValues fills in the parameter's symbol from its name.
    EXPECT_EQ(good.params[0].symbol, "Pmax");
    // Rejected ranges: low above high, a log scale with a negative low, and low equal to high.
    for (SweepDesign bad : {plan(3, 2, false), plan(-1, 2, true), plan(2, 2, false)})
        EXPECT_THROW(quillan::python::DesignValues(bad), quillan::python::OptionError);
}

}  // namespace
