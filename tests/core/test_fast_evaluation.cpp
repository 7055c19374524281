// The fast evaluation of the equations gives what the checked one gives: the
// same doubles, or the same first fault.
#include <cfenv>
#include <map>
#include <random>

#include "call_main.h"
#include "cli/runner.h"
#include "core_test_support.h"
#include "evaluation_agreement.h"

namespace quillan::testing {
namespace {

class FastEvaluationTest : public CoreTest {
protected:
    agreement::Inputs Forest() {
        LoadForest();
        SetDrivers(280, 1, 0.05, 11);
        agreement::Inputs in;
        in.params = Params;
        in.drivers = Drivers;
        for (int i = 1; i <= kModelStates; ++i) in.states[i] = States[i].Value;
        return in;
    }
};

// Random states, parameters, drivers and flags around the example forest,
// from tame to extreme values; every case must agree, and the cases must
// cover values without a fault and each of the three faults.
TEST_F(FastEvaluationTest, AgreesWithTheCheckedEvaluationOnRandomInputs) {
    const agreement::Inputs base = Forest();
    std::mt19937_64 rng(20261214);
    std::map<std::string, int> outcomes;
    int flaggedWithoutFault = 0;
    for (int n = 0; n < 40000; ++n) {
        const agreement::Inputs in = agreement::Draw(base, rng);
        const agreement::Outcome o = agreement::Compare(in);
        ASSERT_EQ(o.problem, "") << "case " << n;
        ++outcomes[o.fault];
        if (o.flagged && o.fault.empty()) ++flaggedWithoutFault;
    }
    for (const char* fault : {"", "Floating point division by zero", "Invalid floating point operation",
                              "Floating point overflow"})
        EXPECT_GE(outcomes[fault], 200) << "too few cases with \"" << fault << "\"";
    RecordProperty("flagged without a fault", flaggedWithoutFault);
}

// The runs of the compiler comparison that end in a fault: the plain
// arithmetic raises several flags there, and the message is the first fault
// in the order of evaluation.
TEST_F(FastEvaluationTest, FaultOrderOfTheFailingRuns) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string forestPar = ExamplePath("forest.par");
    const Case cases[] = {
        {{forestPar, ExamplePath("forest.drr"), Path("a.out"), "--stop", "40", "--set", "epsilonCx=0.5",
          "--set", "flag1=1", "--set", "flag2=3"},
         "quillan-run: Invalid floating point operation\n"
         "quillan-run: stopped at time 1; 1 rows written to " + Path("a.out") + "\n"},
        {{forestPar, FixturePath("constant.drr"), Path("b.out"), "--stop", "5", "--set", "Pmax=0",
          "--set", "rmC=0"},
         "quillan-run: Invalid floating point operation\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2]);
        std::ostringstream err;
        const int status = CallMain("quillan-run", c.args, [&](int argc, const char** argv) {
            return RunnerMain(argc, argv, err, false);
        });
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.str(), c.message);
        ResetCoreState();
        StartModel();
    }
}

// States where the plain arithmetic raises more than one kind of flag: the
// message is that of the first fault in the order of evaluation.
TEST_F(FastEvaluationTest, FirstFaultAmongSeveralFlags) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> states, params;
        const char* message;
    };
    const char* zd = "Floating point division by zero";
    const char* inv = "Invalid floating point operation";
    const char* ov = "Floating point overflow";
    const Case cases[] = {
        {"plant N 0 (C:N), then the fixation's exponential", {{"BN", 0}}, {{"kNF", 1e300}}, zd},
        {"the fixation's exponential, then the microbial C:N 0", {}, {{"kNF", 1e300}, {"qmN", 0}}, ov},
        {"plant P -1 (a root of a negative), then the microbial C:N 0", {{"BP", -1}}, {{"qmN", 0}}, inv},
        // N and P members of one equation of pairs: the N member's fault first
        {"litter C:N 0 (plant litter N), then litter C:P tiny (plant litter P)", {},
         {{"qLNA", 0}, {"qLPA", 5e-324}}, zd},
        {"litter C:N tiny (plant litter N), then litter C:P 0 (plant litter P)", {},
         {{"qLNA", 5e-324}, {"qLPA", 0}}, ov},
        {"microbial C:N 0 (N immobilization), then microbial C:P tiny (P immobilization)", {},
         {{"qmN", 0}, {"qmP", 5e-324}}, zd},
        {"microbial C:N tiny (N immobilization), then microbial C:P 0 (P immobilization)", {},
         {{"qmN", 5e-324}, {"qmP", 0}}, ov},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        agreement::Inputs in = Forest();
        for (const auto& [symbol, v] : c.states) in.states[GetArrayIndex(vkState, symbol)] = v;
        for (const auto& [symbol, v] : c.params) in.params[GetArrayIndex(vkParam, symbol)].Value = v;
        const agreement::Outcome o = agreement::Compare(in);
        EXPECT_EQ(o.problem, "");
        EvaluationResult r;
        std::feclearexcept(FE_ALL_EXCEPT);
        EvaluatePlain(in.drivers, in.params, in.states, in.held, r);
        const int flags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        EXPECT_EQ(o.fault, c.message);
        EXPECT_TRUE(o.flagged);
        const int kinds = !!(flags & FE_INVALID) + !!(flags & FE_DIVBYZERO) + !!(flags & FE_OVERFLOW);
        EXPECT_GE(kinds, 2) << "a case with a single kind of flag shows no order";
    }
}

// The fast evaluation remembers the terms of the parameters and drivers
// alone between evaluations: a change of any one parameter or driver value,
// however small, reaches them.
TEST_F(FastEvaluationTest, EveryParameterAndDriverChangeIsSeen) {
    const agreement::Inputs base = Forest();
    const auto check = [&](const agreement::Inputs& in, const std::string& what) {
        EvaluationResult fast{}, checked{};
        ASSERT_TRUE(EvaluateFast(base.drivers, base.params, base.states, base.held, fast)) << what;
        ASSERT_TRUE(EvaluateFast(in.drivers, in.params, in.states, in.held, fast)) << what;
        EvaluateChecked(in.drivers, in.params, in.states, in.held, checked);
        EXPECT_EQ(agreement::Differences(fast, checked), "") << what;
    };
    for (int i = 1; i <= ModelDef.NumParams; ++i) {
        const bool flag = i == 39 || i == 40;  // a scheme code
        for (double changed : {flag ? 1.0 : std::nextafter(base.params[i].Value, 1e300),
                               flag ? 2.0 : base.params[i].Value * 1.5}) {
            agreement::Inputs in = base;
            in.params[i].Value = changed;
            check(in, "parameter " + Params[i].Symbol + " = " + agreement::Bits(changed));
        }
    }
    for (int i = 1; i <= ModelDef.NumDrivers; ++i) {
        for (double changed : {std::nextafter(base.drivers[i].Value, 1e300), base.drivers[i].Value * 1.5}) {
            agreement::Inputs in = base;
            in.drivers[i].Value = changed;
            check(in, "driver " + Drivers[i].Symbol + " = " + agreement::Bits(changed));
        }
    }
}

// A fault flag raised before the evaluation (the flags are sticky, and the
// evaluation reads them only after its arithmetic) neither sends a clean
// evaluation to the checked arithmetic nor hides a fault of its own.
TEST_F(FastEvaluationTest, FlagsRaisedBeforehand) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> params;
        bool clean;
    };
    const Case cases[] = {
        {"the examples", {}, true},
        {"microbial C:N 0", {{"qmN", 0}}, false},
    };
    for (const auto& c : cases) {
        agreement::Inputs in = Forest();
        for (const auto& [symbol, v] : c.params) in.params[GetArrayIndex(vkParam, symbol)].Value = v;
        EvaluationResult checked{};
        if (c.clean) EvaluateChecked(in.drivers, in.params, in.states, in.held, checked);
        for (int flag : {FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW}) {
            SCOPED_TRACE(std::string(c.what) + ", flag " + std::to_string(flag));
            for (bool derivativesOnly : {false, true}) {
                std::feclearexcept(FE_ALL_EXCEPT);
                std::feraiseexcept(flag);
                EvaluationResult fast{};
                const bool clean =
                    derivativesOnly
                        ? EvaluateFast(in.drivers, in.params, in.states, in.held, DerivativesOnly{fast.processes})
                        : EvaluateFast(in.drivers, in.params, in.states, in.held, fast);
                EXPECT_EQ(clean, c.clean);
                if (!c.clean) continue;
                for (int p = 1; p <= kModelStates; ++p)
                    EXPECT_EQ(agreement::Bits(fast.processes[p]), agreement::Bits(checked.processes[p])) << p;
                if (!derivativesOnly) {
                    EXPECT_EQ(agreement::Differences(fast, checked), "");
                }
            }
        }
    }
    std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
}  // namespace quillan::testing
