// The catalogue, the lookups, flag selection and the equations.
#include <cmath>

#include "core_test_support.h"

namespace quillan::testing {
namespace {

// ModelTest adds nothing to CoreTest; it gives the catalogue, lookup and bounds tests a fixture of
// their own.
class ModelTest : public CoreTest {};

// Pins the model header and checks that a fresh fixture starts with every state, process,
// parameter and driver at zero and no state held or reset. The arrays are indexed from 1, so each
// loop runs from 1 up to and including the count.
TEST_F(ModelTest, CatalogueCountsAndNoValues) {
    EXPECT_EQ(ModelDef.ModelName, "Meridale Models");
    EXPECT_EQ(ModelDef.ModelVersion, "1.0.0");
    EXPECT_EQ(ModelDef.TimeUnit, "years");
    EXPECT_EQ(ModelDef.NumStates, 11);
    EXPECT_EQ(ModelDef.NumProcesses, 60);
    EXPECT_EQ(ModelDef.NumParams, 51);
    EXPECT_EQ(ModelDef.NumDrivers, 4);
    for (int i = 1; i <= 11; ++i) {
        EXPECT_EQ(States[i].Value, 0);
        EXPECT_FALSE(States[i].HoldConstant || States[i].Reset);
    }
    for (int i = 1; i <= 60; ++i) EXPECT_EQ(Processes[i].Value, 0);
    for (int i = 1; i <= 51; ++i) EXPECT_EQ(Params[i].Value, 0);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(Drivers[i].Value, 0);
}

// FirstParamIndex(p) + 1 is the index of process p's first parameter. Process 24 starts at 13
// ("rmC"), and process 57 starts at 39 ("flag1"). Process 57 has 13 parameters, so it runs from 39
// to 51 and ends on Q10mUP, the last parameter. Units and names are compared exactly, so catalogue
// text must be kept character for character.
TEST_F(ModelTest, CatalogueNamesAndGrouping) {
    EXPECT_EQ(FirstParamIndex(24), 12);
    EXPECT_EQ(Params[13].Symbol, "rmC");
    EXPECT_EQ(Params[16].Symbol, "epsilonCx");
    EXPECT_EQ(Params[39].Symbol, "flag1");
    EXPECT_EQ(Params[51].Symbol, "Q10mUP");
    EXPECT_EQ(FirstParamIndex(57) + 1, 39);
    EXPECT_EQ(Processes[43].Symbol, "AqN");
    EXPECT_EQ(Processes[43].ColorGroup, 1);
    EXPECT_EQ(Processes[47].Symbol, "RC");
    EXPECT_EQ(Processes[47].ColorGroup, 4);
    EXPECT_EQ(Processes[1].Symbol, "dBCdt");
    EXPECT_EQ(Processes[1].Name, "dplant Cdt");
    EXPECT_EQ(Processes[9].Units, "nonet-1");
    EXPECT_EQ(Processes[9].ParamCount, 0);
    EXPECT_EQ(Processes[54].Name, "non-symbiotic N fixatio");
    EXPECT_EQ(Processes[57].ParamCount, 13);
    EXPECT_EQ(Drivers[1].Units, "MJ m-2 year-1");
    EXPECT_EQ(Drivers[4].Symbol, "Temp");
    // The counts summing to NumParams means the per-process blocks cover the 51 parameters with no
    // gap or overlap.
    int sum = 0;
    for (int p = 1; p <= 60; ++p) sum += Processes[p].ParamCount;
    EXPECT_EQ(sum, ModelDef.NumParams);
    // every process's parameters start right after the previous process's
    for (int p = 13; p <= 60; ++p)
        EXPECT_EQ(FirstParamIndex(p), FirstParamIndex(p - 1) + Processes[p - 1].ParamCount) << p;
}

// Lookups are per kind and case-sensitive: "pmax" fails where "Pmax" gives 1, and "PN" is found as
// a process but not as a state.
TEST_F(ModelTest, LookupsBySymbol) {
    EXPECT_EQ(GetArrayIndex(vkParam, "Pmax"), 1);
    EXPECT_EQ(GetArrayIndex(vkParam, "Q10mUP"), 51);
    EXPECT_EQ(GetArrayIndex(vkProcess, "PN"), 12);
    EXPECT_EQ(GetArrayIndex(vkProcess, "etaP"), 60);
    EXPECT_EQ(GetArrayIndex(vkState, "VP"), 11);
    EXPECT_EQ(GetArrayIndex(vkDriver, "I_N"), 2);
    // Each pair is a kind and symbol that must not resolve: a wrong case, a symbol of another
    // kind, an empty symbol, or the unknown kind 7.
    const std::pair<int, const char*> missing[] = {
        {vkParam, "pmax"}, {vkProcess, "dVPdt"}, {vkParam, ""}, {vkState, ""},
        {vkDriver, ""},    {7, "Pmax"},          {vkState, "PN"},
    };
    for (const auto& [kind, symbol] : missing) {
        try {
            GetArrayIndex(kind, symbol);
            ADD_FAILURE() << kind << " " << symbol;
        } catch (const Exception& e) {
            // Every failure raises Exception, with the symbol embedded in the message.
            EXPECT_EQ(std::string(e.what()), "Could not find symbol, " + std::string(symbol) + " in array.");
        }
    }
    // the highest index wins when a symbol repeats
    Params[30].Symbol = "Pmax";
    EXPECT_EQ(GetArrayIndex(vkParam, "Pmax"), 30);
}

// Index NumStates + 1 (12) and index 1 both give 0, and index 13 gives 2, so process 12 owns
// parameters 1 and 2 (Pmax is 1). One past the last process gives NumParams, the end of the last
// block.
TEST_F(ModelTest, FirstParamIndexBounds) {
    EXPECT_EQ(FirstParamIndex(ModelDef.NumStates + 1), 0);
    EXPECT_EQ(FirstParamIndex(1), 0);
    EXPECT_EQ(FirstParamIndex(ModelDef.NumStates + 2), 2);
    EXPECT_EQ(FirstParamIndex(ModelDef.NumProcesses + 1), ModelDef.NumParams);
}

TEST(FlagSelection, AroundTheTolerance) {
    const std::pair<double, int> cases[] = {
        {0, 0},    {1, 1},    {2, 2},    {3, 3},    {0.95, 1}, {2.95, 3}, {1.5, 0},
        {4, 0},    {-1, 0},   {1.05, 1}, {0.9, 1},  {1.1, 0},  {1.9, 0},  {2.1, 0},
        {2.9, 0},  {3.1, 0},  {0.1, 0},  {1.0999, 1}, {2.9001, 3}, {-3, 0}, {0.5, 0},
    };
    for (const auto& [flag, code] : cases) EXPECT_EQ(FlagCode(flag), code) << flag;
}

// ---- Equations ----

class EquationsTest : public CoreTest {
protected:
    // CoreTest::SetUp runs first, and then LoadForest fills the parameter set. SetDrivers sets the
    // drivers; its last argument is the temperature, as TemperatureFactors shows by moving it.
    void SetUp() override {
        CoreTest::SetUp();
        LoadForest();
        SetDrivers(280, 1, 0.05, 11);
    }
    // Evaluates every process from the globals at time arguments 1 and 1, passing the hold run
    // option through.
    void Compute() {
        ComputeProcesses(Drivers, Params, States, 1, 1, Processes, false, RunOptions.HoldStatesConstant);
    }
    // P reads a process by symbol. Par and St return references, so a test can assign a parameter
    // or state by symbol.
    double P(const char* symbol) { return Processes[GetArrayIndex(vkProcess, symbol)].Value; }
    double& Par(const char* symbol) { return Params[GetArrayIndex(vkParam, symbol)].Value; }
    double& St(const char* symbol) { return States[GetArrayIndex(vkState, symbol)].Value; }
};

// PN's temperature factor is Q10 raised to (T − 15)/10, so at 15 it is 1 for any Q10, even 0,
// since 0^0 is 1. With Q10 = 2, temperature 25 gives 2^1 = 2 and temperature 5 gives 2^−1 = 0.5.
TEST_F(EquationsTest, TemperatureFactors) {
    Par("flag1") = 0;
    SetDrivers(280, 1, 0.05, 15);
    Par("Q10Pn") = 0;
    Compute();
    const double at15zero = P("PN");
    Par("Q10Pn") = 2;
    Compute();
    const double at15 = P("PN");
    EXPECT_EQ(at15zero, at15);
    EXPECT_GT(at15, 0);
    SetDrivers(280, 1, 0.05, 25);
    Compute();
    EXPECT_NEAR(P("PN"), 2 * at15, 1e-12 * at15);
    SetDrivers(280, 1, 0.05, 5);
    Compute();
    EXPECT_NEAR(P("PN"), at15 / 2, 1e-12 * at15);
    // potential NPP as the formula gives it, under plant code 0
    const double BC = St("BC");
    // BA saturates in BC towards BAmax. PN is then BA·Pmax·280/(KC + 280), and BW is whatever
    // plant carbon is not active.
    const double BA = Par("BAmax") * Par("gammaB") * BC / (Par("gammaB") * BC + Par("BAmax"));
    EXPECT_NEAR(at15, BA * Par("Pmax") * 280 / (Par("KC") + 280), 1e-12 * at15);
    EXPECT_NEAR(P("BA"), BA, 1e-12 * BA);
    EXPECT_NEAR(P("BW"), BC - BA, 1e-9);
}

// A negative EN gives the same processes 1 to 57 as EN = 0. Processes 58 to 60 are left out, since
// they are written only under microbial scheme 3.
TEST_F(EquationsTest, NegativeInorganicPoolReadsAsZero) {
    St("EN") = 0;
    Compute();
    const processarray atZero = Processes;
    St("EN") = -2;
    Compute();
    EXPECT_EQ(St("EN"), 0) << "a call on the global States clamps EN";
    for (int p = 1; p <= 57; ++p) EXPECT_EQ(Processes[p].Value, atZero[p].Value) << p;
    // Derivatives leaves the global state alone
    StateVector y{}, dydt{};
    for (int i = 1; i <= 11; ++i) y[i] = States[i].Value;
    // A negative entry in the vector must not be written back to States: only ComputeProcesses on
    // the globals clamps.
    y[8] = -3;
    const statearray before = States;
    // HeldStates builds the hold flags from the states' HoldConstant marks and the run option.
    Derivatives(Drivers, Params, y, 1, 1, dydt, HeldStates(States, RunOptions.HoldStatesConstant));
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(States[i].Value, before[i].Value);
}

// The three efforts are divided by their sum: 2, 1 and 1 sum to 4, giving 0.5, 0.25 and 0.25.
// Doubling all three gives identical processes, so only their ratios matter.
TEST_F(EquationsTest, EffortsAreNormalised) {
    St("VC") = 2;
    St("VN") = 1;
    St("VP") = 1;
    Compute();
    EXPECT_EQ(St("VC"), 0.5);
    EXPECT_EQ(St("VN"), 0.25);
    EXPECT_EQ(St("VP"), 0.25);
    const processarray normalised = Processes;
    St("VC") = 4;
    St("VN") = 2;
    St("VP") = 2;
    Compute();
    for (int p = 1; p <= 57; ++p) EXPECT_EQ(Processes[p].Value, normalised[p].Value) << p;
}

// The efforts are the whole numbers 1, 0 and 0, and the check is exact equality, so PSI must
// reduce to PN/RC with nothing left from the other terms.
TEST_F(EquationsTest, PsiWithWholeNumberExponents) {
    Par("flag1") = 0;
    St("VC") = 1;
    St("VN") = 0;
    St("VP") = 0;
    Compute();
    EXPECT_EQ(P("PSI"), P("PN") / P("RC"));
}

TEST_F(EquationsTest, EffortDerivativesOnlyUnderAcclimation) {
    for (double flag : {0.0, 1.0, 2.0}) {
        Par("flag1") = flag;
        Compute();
        for (int i = 9; i <= 11; ++i) EXPECT_EQ(Processes[i].Value, 0) << flag;
        EXPECT_EQ(P("MODEL"), flag);
    }
    Par("flag1") = 3.04;
    Compute();
    EXPECT_EQ(P("MODEL"), 3.04);
    EXPECT_NE(Processes[9].Value, 0);
    EXPECT_NE(Processes[10].Value, 0);
}

// Under scheme 0, UnC is PN less L_C; process 1 equals it, and process 3 is UP less L_P. Under
// scheme 3, equal efforts of 1/3 would give the factor 3·(1/3) = 1 and leave each rate at its
// potential.
TEST_F(EquationsTest, PlantSchemeZeroKeepsPotentialRates) {
    Par("flag1") = 0;
    Compute();
    const double PN0 = P("PN"), UN0 = P("UN"), UP0 = P("UP");
    EXPECT_EQ(P("UnC"), PN0 - P("L_C"));
    EXPECT_EQ(Processes[1].Value, PN0 - P("L_C"));
    EXPECT_EQ(Processes[3].Value, UP0 - P("L_P"));
    // under acclimation the potential rates are scaled by three times the efforts
    Par("flag1") = 3;
    Compute();
    EXPECT_NEAR(P("PN"), 3 * St("VC") * PN0, 1e-12 * PN0);
    EXPECT_NEAR(P("UN"), 3 * St("VN") * UN0, 1e-12 * UN0);
    EXPECT_NEAR(P("UP"), 3 * St("VP") * UP0, 1e-12 * UP0);
}

// Scheme 1 matches uptake to growth: P uptake is UnC·phiP + L_P, and N uptake plus a non-negative
// fixation is UnC·phiN + L_N. PN is checked to the looser 1e-9.
TEST_F(EquationsTest, LiebigSchemeMatchesGrowthNeeds) {
    Par("flag1") = 1;
    Compute();
    const double UnC = P("UnC"), phiN = P("phiN"), phiP = P("phiP");
    EXPECT_NEAR(P("UP"), UnC * phiP + P("L_P"), 1e-12);
    EXPECT_NEAR(P("UN") + P("UNfix"), UnC * phiN + P("L_N"), 1e-12);
    EXPECT_GE(P("UNfix"), 0);
    EXPECT_NEAR(P("PN"), UnC + P("L_C"), 1e-9);
}

// The sentinel −123 shows that processes 58 to 60 are not written under schemes 0 to 2. Under
// scheme 3 the three efforts sum to 3.
TEST_F(EquationsTest, MicrobialEffortsOnlyUnderSchemeThree) {
    for (int p = 58; p <= 60; ++p) Processes[p].Value = -123;
    for (double flag : {0.0, 1.0, 2.0}) {
        Par("flag2") = flag;
        Compute();
        for (int p = 58; p <= 60; ++p) EXPECT_EQ(Processes[p].Value, -123) << flag;
    }
    Par("flag2") = 3;
    Compute();
    EXPECT_NEAR(P("etaC") + P("etaN") + P("etaP"), 3, 1e-9);
}

// Marking state 1 held changes nothing until the run option is on; then only its derivative
// (process 1) is zeroed. Process 2 and PN are still computed, and Derivatives follows whichever
// flags HeldStates gives it.
TEST_F(EquationsTest, HoldConstantNeedsTheRunOption) {
    States[1].HoldConstant = true;
    Compute();
    const double dBC = Processes[1].Value;
    EXPECT_NE(dBC, 0);
    RunOptions.HoldStatesConstant = true;
    Compute();
    EXPECT_EQ(Processes[1].Value, 0);
    EXPECT_EQ(Processes[2].Value == 0, false);
    EXPECT_GT(P("PN"), 0) << "process values are still computed";
    StateVector y{}, dydt{};
    for (int i = 1; i <= 11; ++i) y[i] = States[i].Value;
    Derivatives(Drivers, Params, y, 1, 1, dydt, HeldStates(States, RunOptions.HoldStatesConstant));
    EXPECT_EQ(dydt[1], 0);
    RunOptions.HoldStatesConstant = false;
    Derivatives(Drivers, Params, y, 1, 1, dydt, HeldStates(States, RunOptions.HoldStatesConstant));
    EXPECT_EQ(dydt[1], dBC);
}

// The equations read the parameter set and the held states they are given,
// never the globals behind them: a fit or an ensemble evaluates scratch sets.
TEST_F(EquationsTest, ScratchParameterSetsAndHoldFlags) {
    // none holds no state, so fromGlobals is the plain derivative of the globals.
    StateVector y{}, fromGlobals{}, fromScratch{}, again{};
    for (int i = 1; i <= 11; ++i) y[i] = States[i].Value;
    const HoldArray none{};
    Derivatives(Drivers, Params, y, 1, 1, fromGlobals, none);
    const paramarray globalsBefore = Params;
    const statearray statesBefore = States;
    paramarray scratch = Params;
    scratch[GetArrayIndex(vkParam, "Pmax")].Value *= 2;
    scratch[GetArrayIndex(vkParam, "flag2")].Value = 1;
    HoldArray held{};
    held[3] = true;
    Derivatives(Drivers, scratch, y, 1, 1, fromScratch, held);
    EXPECT_NE(fromScratch[1], fromGlobals[1]) << "Pmax of the scratch set";
    EXPECT_EQ(fromScratch[3], 0) << "held by the given flags";
    EXPECT_NE(fromGlobals[3], 0);
    // The whole parameter capacity, MaxParams, is compared, not just the 51 in use.
    for (int i = 1; i <= MaxParams; ++i) ASSERT_EQ(Params[i].Value, globalsBefore[i].Value) << i;
    for (int i = 1; i <= 11; ++i) ASSERT_EQ(States[i].HoldConstant, statesBefore[i].HoldConstant) << i;
    // the same set put into the globals gives the very same derivatives
    Params = scratch;
    // Bit-identical results show the derivatives depend only on the arguments, not on where the
    // set is stored.
    Derivatives(Drivers, Params, y, 1, 1, again, held);
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(again[i], fromScratch[i]) << i;
    // ComputeProcesses too: the run option is an argument
    statearray work = States;
    work[3].HoldConstant = true;
    ComputeProcesses(Drivers, scratch, work, 1, 1, Processes, false, true);
    EXPECT_EQ(Processes[3].Value, 0);
    EXPECT_EQ(Processes[1].Value, fromScratch[1]);
}

// BA = BAmax·gammaB·BC/(gammaB·BC + BAmax). With 600, 3 and 300 this is 600·900/1500 = 360, so BW
// = 300 − 360 = −60. With gammaB 2 it is 600·600/1200 = 300, so BW = 0. Either way INF is 0 and no
// fault is raised.
TEST_F(EquationsTest, NonPositiveWoodGivesNoFixationPowerFault) {
    // gammaB 3 makes the active biomass exceed the plant carbon: BW < 0.
    Par("BAmax") = 600;
    Par("gammaB") = 3;
    St("BC") = 300;
    Compute();
    EXPECT_LT(P("BW"), 0);
    EXPECT_EQ(P("INF"), 0);
    // gammaB 2 makes BW exactly 0
    Par("gammaB") = 2;
    Compute();
    EXPECT_EQ(P("BW"), 0);
    EXPECT_EQ(P("INF"), 0);
}

// Each case zeroes a denominator. Compute must throw EMathError and leave States and Processes
// exactly as before; EN left at −5, unclamped, shows that nothing was written.
TEST_F(EquationsTest, FaultsEndTheEvaluationWithoutWriting) {
    struct Case {
        const char* symbol;  // state to change
        double value;
        const char* message;
    };
    // For VC the efforts −2/3, 1/3 and 1/3 sum to 0, so normalising them divides by zero.
    const Case cases[] = {
        {"BN", 0, "Floating point division by zero"},
        {"DN", 0, "Floating point division by zero"},
        {"VC", -1.0 / 3 * 2, "Floating point division by zero"},  // effort sum 0
    };
    // good is taken once; since failing evaluations write nothing, Processes still equal it after
    // each case.
    Compute();
    const processarray good = Processes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        // Each case reloads the forest set, so only the state it changes differs from the
        // baseline.
        LoadForest();
        if (std::string(c.symbol) == "VC") {
            St("VC") = -2.0 / 3;
            St("VN") = 1.0 / 3;
            St("VP") = 1.0 / 3;
        } else {
            St(c.symbol) = c.value;
        }
        St("EN") = -5;  // would be clamped if anything were written
        const statearray before = States;
        try {
            Compute();
            ADD_FAILURE() << "no fault";
        } catch (const EMathError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(St("EN"), -5);
        for (int i = 1; i <= 11; ++i) EXPECT_EQ(States[i].Value, before[i].Value);
        for (int p = 1; p <= 60; ++p) EXPECT_EQ(Processes[p].Value, good[p].Value) << p;
    }
    // every state 0: 0/0
    LoadForest();
    for (int i = 1; i <= 11; ++i) States[i].Value = 0;
    // Only the error type is checked here, not which of the three messages.
    EXPECT_THROW(Compute(), EMathError);
    // a huge canopy inhibition overflows the exponential
    LoadForest();
    // kNF of 1e300 makes the argument of an exponential overflow.
    Par("kNF") = 1e300;
    try {
        Compute();
        ADD_FAILURE() << "no overflow";
    } catch (const EMathError& e) {
        EXPECT_EQ(std::string(e.what()), "Floating point overflow");
    }
    // a negative state under a square root
    LoadForest();
    // BP of −1 reaches a square root and raises the invalid-operation error.
    St("BP") = -1;
    try {
        Compute();
        ADD_FAILURE() << "no invalid operation";
    } catch (const EMathError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid floating point operation");
    }
}

}  // namespace
}  // namespace quillan::testing
