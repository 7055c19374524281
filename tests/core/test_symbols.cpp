// Parameters named by symbol or by name, the closest symbols to an unknown
// one, and --list-symbols of every tool.
#include "call_main.h"
#include "cli/fitter.h"
#include "cli/mcmc.h"
#include "cli/runner.h"
#include "cli/sweep.h"
#include "core_test_support.h"
#include "plain_csv.h"
#include "run/symbols.h"

namespace quillan::testing {
namespace {

using SymbolsTest = CoreTest;

// Each case either names a parameter, found by symbol or by exact name, or is refused with the
// message it must start with. Matching is case-sensitive: "pmax" and "max npp rate" are refused
// but still offered Pmax.
TEST_F(SymbolsTest, ParametersBySymbolOrNameAndTheClosestOnes) {
    struct Case {
        const char* text;
        // When set, FindParameter must succeed, and the parameter at the returned index must carry
        // this symbol.
        const char* symbol;   // found, or
        // Used only when symbol is null; it is a prefix of the exception text, so the list of
        // suggestions can be left open.
        const char* message;  // the error
    };
    const Case cases[] = {
        {"Pmax", "Pmax", nullptr},
        {"Max NPP rate", "Pmax", nullptr},
        {"KN", "KN", nullptr},
        {"Plant N half sat", "KN", nullptr},
        {"Pmaxx", nullptr, "Pmaxx is not a parameter; did you mean Pmax?"},
        {"pmax", nullptr, "pmax is not a parameter; did you mean Pmax?"},
        {"max npp rate", nullptr, "max npp rate is not a parameter; did you mean Pmax?"},
        {"Kz", nullptr, "Kz is not a parameter; did you mean KC, KN or KP?"},
        {"plant C", nullptr, "plant C is not a parameter; did you mean "},  // a state, not a parameter
    };
    for (const Case& c : cases) {
        if (c.symbol != nullptr) {
            // FindParameter returns an index into Params, not the parameter itself.
            EXPECT_EQ(Params[FindParameter(NamedContext(), c.text)].Symbol, c.symbol) << c.text;
            continue;
        }
        try {
            FindParameter(NamedContext(), c.text);
            // Reached only when FindParameter returned instead of throwing.
            ADD_FAILURE() << c.text << " found";
        } catch (const Exception& e) {
            // rfind(message, 0) is 0 only when what() starts with message, so "plant C" checks
            // just the text up to "did you mean ".
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// Each tool must print the symbol table and exit with 0, even when an unknown option follows
// --list-symbols.
TEST_F(SymbolsTest, EveryToolListsTheSymbols) {
    std::ostringstream out, err;
    // The lambdas give the four mains one signature; all write into the same out, so it is emptied
    // before each tool.
    const auto run = [&](int argc, const char** argv) { return RunnerMain(argc, argv, out, false); };
    const auto fit = [&](int argc, const char** argv) { return FitterMain(argc, argv, out, err, false); };
    const auto sweep = [&](int argc, const char** argv) { return SweepMain(argc, argv, out, err); };
    const auto mcmc = [&](int argc, const char** argv) { return McmcMain(argc, argv, out, err, false, nullptr); };
    const std::pair<const char*, std::function<int(int, const char**)>> tools[] = {
        {"quillan-run", run}, {"quillan-fit", fit}, {"quillan-sweep", sweep}, {"quillan-mcmc", mcmc}};
    for (const auto& [name, main] : tools) {
        out.str("");
        // even among other arguments, before they are checked
        ASSERT_EQ(CallMain(name, {"--list-symbols", "--bogus"}, main), 0) << name << err.str();
        const std::string text = out.str();
        std::vector<std::string> lines;
        // Each newline ends one line, so a trailing newline adds no empty line.
        for (size_t at = 0; at < text.size();) {
            const size_t nl = text.find('\n', at);
            lines.push_back(text.substr(at, nl - at));
            at = nl + 1;
        }
        // One header line plus 115 symbol lines, the same count for every tool.
        ASSERT_EQ(lines.size(), 1u + 4 + 11 + 51 + 49) << name;
        EXPECT_EQ(lines[0].rfind("kind", 0), 0u);
        // The body is aligned under the header, so each field is read at the offset where its
        // heading word starts.
        const size_t symbolAt = lines[0].find("symbol"), nameAt = lines[0].find("name"),
                     unitsAt = lines[0].find("units");
        bool found = false;
        for (const std::string& line : lines) {
            // The trailing space in "Pmax " keeps longer symbols that begin with Pmax from
            // matching.
            if (line.rfind("parameter ", 0) != 0 || line.substr(symbolAt, 5) != "Pmax ") continue;
            found = true;
            EXPECT_EQ(line.substr(nameAt, 13), "Max NPP rate ") << line;
            // Units are the last column and run to the end of the line.
            EXPECT_EQ(line.substr(unitsAt), "g C m-2 year-1") << line;
        }
        EXPECT_TRUE(found) << text;
    }
}

// A parameter's name is accepted wherever a symbol is, both in --set of quillan-run and in --param
// of quillan-sweep design.
TEST_F(SymbolsTest, NamesServeAsSymbolsInEveryTool) {
    std::ostringstream out, err;
    const auto run = [&](int argc, const char** argv) { return RunnerMain(argc, argv, err, false); };
    ASSERT_EQ(CallMain("quillan-run", {ExamplePath("forest.par"), ExamplePath("forest.drr"), Path("o.out"), "--stop",
                                       "3", "--set", "Max NPP rate=0"},
                       run),
              0)
        << err.str();
    // With Pmax set to 0 through its name, column 16 of the output row at index 1 must be 0.
    EXPECT_EQ(OutputRows(Path("o.out"))[1].values[16], 0) << "NPP with Pmax 0";
    // a design names its parameters by symbol, whatever the command line said
    const auto sweep = [&](int argc, const char** argv) { return SweepMain(argc, argv, out, err); };
    ASSERT_EQ(CallMain("quillan-sweep", {"design", "--param", "Plant N half sat=0.5:2", "--method", "lhs", "--n", "3",
                                         "-o", Path("runs.csv")},
                       sweep),
              0)
        << err.str();
    // The header holds KN, the symbol, although the command line gave the parameter's name.
    ExpectPlainCsv(Path("runs.csv"), {"run", "KN"});
}

}  // namespace
}  // namespace quillan::testing
