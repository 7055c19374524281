/*
 * Builds the built-in model's catalogue and evaluates its equations. DefineModel copies names,
 * units and symbols from constant tables. The states come first, then the processes, and each
 * process takes its parameters from kParams in process order. Each evaluation first runs the plain
 * arithmetic and reads the processor's fault flags once. Only when a flag stays raised does it run
 * the checked arithmetic, which raises the first fault and writes nothing. ComputeProcesses and
 * Derivatives copy 1-based state values in and results out, and ClearEquationCaches resets the
 * calling thread's remembered terms.
 */
#include "model/equations.h"

#include <cmath>
#include <cstdint>

#include "model/equations_body.h"
#include "model/faultflags.h"
#include "model/fparith.h"

namespace quillan {

namespace {

struct VarDef {
    const char* name;
    const char* units;
    const char* symbol;
};

// paramCount is how many consecutive entries of kParams the process owns; colorGroup is narrowed
// to uint8 when stored.
struct ProcessDef {
    const char* name;
    const char* units;
    const char* symbol;
    int paramCount;
    int colorGroup;
};

constexpr int kNumStates = kModelStates;
// With the 11 states, these 49 processes take process numbers 12..60, the range the equations'
// process enum asserts (kEtaP == 60).
constexpr int kNumProcesses = 49;
constexpr int kNumDrivers = 4;

// The order fixes state numbers 1..11, which the equations read as s[1]..s[11] in exactly this
// order.
constexpr VarDef kStates[kNumStates] = {
    {"plant C", "g C m-2", "BC"},      {"plant N", "g N m-2", "BN"},
    {"plant P", "g P m-2", "BP"},      {"Detrital C", "g C m-2", "DC"},
    {"Detrital N", "g N m-2", "DN"},   {"Detrital P", "g P m-2", "DP"},
    {"Inorganic N", "g N m-2", "EN"},  {"Inorganic P", "g P m-2", "EP"},
    {"effort C", "none", "VC"},        {"effort N", "none", "VN"},
    {"effort P", "none", "VP"},
};

// Order must match the equations' process enum starting at kPN = 12. The paramCounts sum to 51,
// the number of kParams entries, and MODEL alone owns 13.
constexpr ProcessDef kProcesses[kNumProcesses] = {
    {"NPP", "g C m-2 year-1", "PN", 2, 0},
    {"Plant N uptake", "g N m-2 year-1", "UN", 2, 0},
    {"Plant P uptake", "g P m-2 year-1", "UP", 2, 0},
    {"Net C uptake", "g C m-2 year-1", "UnC", 0, 0},
    {"Net N Uptake", "g N m-2 year-1", "UnN", 0, 0},
    {"Net P Uptake", "g P m-2 year-1", "UnP", 0, 0},
    {"Plant litter C", "g C m-2 year-1", "L_C", 2, 0},
    {"Plant litter N", "g N m-2 year-1", "L_N", 2, 0},
    {"Plant litter P", "g P m-2 year-1", "L_P", 2, 0},
    {"microbial respiration", "g C m-2 year-1", "Rm", 0, 0},
    {"Gross N mineralization", "g N m-2 year-1", "MN", 0, 0},
    {"Gross P mineralization", "g P m-2 year-1", "MP", 0, 0},
    {"microbial DC use", "g C m-2 yr-1", "GmC", 4, 0},
    {"microbial C efficiency", "fraction", "epsilonmC", 0, 0},
    {"microbial N efficiency", "fraction", "epsilonmN", 0, 0},
    {"microbial P efficiency", "fraction", "epsilonmP", 0, 0},
    {"microbial DN use", "g C m-2 yr-1", "GmN", 0, 0},
    {"microbial DP use", "g C m-2 yr-1", "GmP", 0, 0},
    {"N immobilization", "g N m-2 year-1", "UmN", 3, 0},
    {"P immobilization", "g P m-2 year-1", "UmP", 3, 0},
    {"Net N min", "g N m-2 year-1", "Nmin", 0, 0},
    {"Net P min", "g P m-2 year-1", "Pmin", 0, 0},
    {"Organic C loss", "g C m-2 year-1", "QOC", 1, 0},
    {"Organic N loss", "g N m-2 year-1", "QON", 1, 0},
    {"Organic P loss", "g P m-2 year-1", "QOP", 1, 0},
    {"Inorganic N loss", "g N m-2 year-1", "QN", 1, 0},
    {"Inorganic P loss", "g P m-2 year-1", "QP", 1, 0},
    {"Active biomass", "g C m-2", "BA", 2, 1},
    {"woody biomass", "g C m-2", "BW", 0, 0},
    {"Opt Plant C:N", "g C g-1N", "q_N", 2, 1},
    {"Opt Plant C:P", "g C g-1P", "q_P", 2, 1},
    {"Plant C:N", "g C g-1N", "AqN", 0, 1},
    {"Plant C:P", "g C g-1N", "AqP", 0, 1},
    {"Litter C:N", "g C g-1N", "LqN", 0, 1},
    {"Litter C:P", "g C g-1N", "LqP", 0, 1},
    {"Requirement C", "g C m-2 year-1", "RC", 0, 4},
    {"Requirement N", "g N m-2 year-1", "RN", 0, 4},
    {"Requirement P", "g P m-2 year-1", "RP", 0, 4},
    {"Mean Up:Req", "none", "PSI", 1, 4},
    {"symbiotic N fixation", "g N m-2 year-1", "UNfix", 3, 1},
    {"stoichio net N growth", "g N m-2 yr-1", "PsiN", 0, 0},
    {"fixation potential", "g N m-2 yr-1", "FNP", 0, 0},
    {"non-symbiotic N fixatio", "g N m-2 year-1", "INF", 1, 1},
    {"Growth N:C", "gN g-1 C", "phiN", 0, 0},
    {"Growth P:C", "gP g-1 C", "phiP", 0, 0},
    {"Model options", "none", "MODEL", 13, 4},
    {"microb effort C", "none", "etaC", 0, 0},
    {"microb effort N", "none", "etaN", 0, 0},
    {"microb effort P", "none", "etaP", 0, 0},
};

// The parameters in the order in which they stand in Params, that is grouped
// by the process that owns them, in process order.
constexpr VarDef kParams[] = {
    {"Max NPP rate", "g C m-2 year-1", "Pmax"},
    {"CO2 half sat", "ppm", "KC"},
    {"Max N up rate", "g C m-2 year-1", "UNmax"},
    {"Plant N half sat", "g N m-2", "KN"},
    {"Max P up rate", "g C m-2 year-1", "UPmax"},
    {"Plant P half sat", "g P m-2", "KP"},
    {"Active turnover const", "year-1", "aA"},
    {"Wood turnover const", "year-1", "aW"},
    {"Actve litter C:N", "g C g-1 N", "qLNA"},
    {"Wood litter C:N", "g C g-1 N", "qLNW"},
    {"Actve litter C:P", "g C g-1 P", "qLPA"},
    {"Wood litter C:P", "g C g-1 P", "qLPW"},
    {"Soil C trunover const", "year -1", "rmC"},
    {"Soil N trunover const", "year -1", "rmN"},
    {"Soil P trunover const", "year -1", "rmP"},
    {"max microb C efficiency", "fraction", "epsilonCx"},
    {"N immob rate const", "year -1", "betaN"},
    {"microb N half sat", "g N m-2", "KmN"},
    {"microb C:N", "g C g-1 N", "qmN"},
    {"P immob rate const", "year -1", "betaP"},
    {"microb P half sat", "g P m-2", "KmP"},
    {"microb C:P", "g C g-1 P", "qmP"},
    {"DOC loss const", "year-1", "alphaOC"},
    {"DON loss const", "year-1", "alphaON"},
    {"DOP loss const", "year-1", "alphaOP"},
    {"DIN loss const", "year-1", "alphaN"},
    {"DIP loss const", "year-1", "alphaP"},
    {"maximum active biom", "g c m-2", "BAmax"},
    {"allometric const", "none", "gammaB"},
    {"C:N active biom", "g C g-1 N", "qNA"},
    {"C:N wood", "g C g-1 N", "qNW"},
    {"C:P active biom", "g C g-1 P", "qPA"},
    {"C:P wood", "g C g-1 P", "qPW"},
    {"acclim rate", "year-1", "a"},
    {"max symb N fix", "g N g-1 C yr-1", "FNF"},
    {"BA at canopy closure", "fraction", "BNF"},
    {"canopy inhibition", "m2 g-1 C", "kNF"},
    {"N-S fixation constant", "g N g-2/3 C m-2/3 yr-1", "gammaNF"},
    {"Plant flag", "0=UnC 1=Lib 2=Conc 3=Accl", "flag1"},
    {"Microb flag", "0=UnC 1=Lib 2=Conc 3=Accl", "flag2"},
    {"Plant mult weighting", "g C m2 yr2 g-1 Ng-1P", "rhoM"},
    {"Microb mult weighting", "m4 yr2 g-1N g-1 P", "rhomM"},
    {"Q10 NPP", "none", "Q10Pn"},
    {"Q10 plant N up", "none", "Q10UN"},
    {"Q10 plant P up", "none", "Q10UP"},
    {"Q10 Nfix", "none", "Q10Nfix"},
    {"Q10 Soil C turnover", "none", "Q10DC"},
    {"Q10 Soil N turnover", "none", "Q10DN"},
    {"Q10 Soil P turnover", "none", "Q10DP"},
    {"Q10 microbe N up", "none", "Q10mUN"},
    {"Q10 microbe P up", "none", "Q10mUP"},
};

// The order fixes drivers[1..4], read by the equations as CO2, I_N, I_P and Temp.
constexpr VarDef kDrivers[kNumDrivers] = {
    {"CO2", "MJ m-2 year-1", "CO2"},
    {"N deposition", "g N m-2 year-1", "I_N"},
    {"P inputs", "g P m-2 year-1", "I_P"},
    {"temperature", "oC", "Temp"},
};

// Works for any catalogue entry type with Name, Units and Symbol members.
template <class Var>
void SetNames(Var& v, const VarDef& d) {
    v.Name = d.name;
    v.Units = d.units;
    v.Symbol = d.symbol;
}

}  // namespace

void DefineModel(Model& model) {
    // The structured binding names Model's members in declaration order; changed is not touched.
    auto& [ModelDef, States, Drivers, Params, Processes, changed] = model;
    (void)changed;
    ModelDef.ModelName = "Meridale Models";
    ModelDef.ModelVersion = "1.0.0";
    ModelDef.TimeUnit = "years";
    ModelDef.ContactName = "The Quillan developers";
    ModelDef.ContactAddress1 = "Ecosystem model shells";
    ModelDef.ContactAddress2 = "Quillan project";
    ModelDef.ContactAddress3 = "Open source, everywhere";

    ModelDef.NumStates = kNumStates;
    // Catalogue arrays are 1-based, so entry i takes table row i - 1.
    for (int i = 1; i <= kNumStates; ++i) SetNames(States[i], kStates[i - 1]);

    // Derivative processes occupy 1..NumStates and the table's processes follow, so here
    // NumProcesses is 11 + 49 = 60.
    ModelDef.NumProcesses = ModelDef.NumStates + kNumProcesses;
    int nextParam = 0;
    for (int p = ModelDef.NumStates + 1; p <= ModelDef.NumProcesses; ++p) {
        const ProcessDef& d = kProcesses[p - ModelDef.NumStates - 1];
        Processes[p].Name = d.name;
        Processes[p].Units = d.units;
        Processes[p].Symbol = d.symbol;
        Processes[p].ParamCount = d.paramCount;
        Processes[p].ColorGroup = static_cast<std::uint8_t>(d.colorGroup);
        const int first = FirstParamIndex(model, p);
        // The next paramCount names of kParams fill Params[first + 1 .. first + paramCount].
        // nextParam therefore walks kParams in process order, and a process with paramCount 0
        // consumes none.
        for (int k = 1; k <= d.paramCount; ++k) SetNames(Params[first + k], kParams[nextParam++]);
    }

    ModelDef.NumDrivers = kNumDrivers;
    for (int i = 1; i <= kNumDrivers; ++i) SetNames(Drivers[i], kDrivers[i - 1]);

    // Must run after the states are named. For example, state BC with units "g C m-2" gives
    // process 1 the symbol "dBCdt" and the units "g C m-2t-1".
    for (int i = 1; i <= ModelDef.NumStates; ++i) {
        Processes[i].Name = "d" + States[i].Name + "dt";
        Processes[i].Units = States[i].Units + "t-1";
        Processes[i].Symbol = "d" + States[i].Symbol + "dt";
    }

    int numParams = 0;
    // For processes 12..60 the table gives 51, matching P(1)..P(51) in the equations.
    for (int p = 1; p <= ModelDef.NumProcesses; ++p) numParams += Processes[p].ParamCount;
    ModelDef.NumParams = numParams;
}

// Examples: 2.05 gives 2, 2.95 gives 3, and 1.5 or 0.5 give 0. The codes are 1 apart, so at most
// one can match.
int FlagCode(double flag) {
    // The tolerance is held in extended precision: a value exactly 0.1 away
    // from a code does not select it.
    for (int k = 1; k <= 3; ++k)
        if (std::fabs(static_cast<long double>(flag) - k) < 0.1L) return k;
    // Also reached for NaN, since every comparison with NaN is false.
    return 0;
}

namespace {

using namespace equations_detail;

// The results of the fast evaluation, or the checked evaluation's first
// fault.
void Evaluate(const driverarray& drivers, const paramarray& params, const double* states,
              const HoldArray& held, EvaluationResult& out) {
    // On a fault the checked pass raises its error and leaves out as the fast pass left it, since
    // the checked pass writes only after computing everything.
    if (!EvaluateFast(drivers, params, states, held, out))
        EvaluateChecked(drivers, params, states, held, out);
}

}  // namespace

namespace {

// Out is EvaluationResult or DerivativesOnly; both EvaluateFast overloads delegate here.
template <class Out>
bool Fast(const driverarray& drivers, const paramarray& params, const double* states, const HoldArray& held,
          Out& out) {
    // The flags are sticky, so they are read once, after the evaluation:
    // clear, no flag was raised in it. Reading them waits for the
    // floating-point operations before it to finish, so they are not read
    // and cleared beforehand too; raised, they may be left from before
    // this evaluation, which is then made again with the flags cleared.
    EvaluatePlain(drivers, params, states, held, out);
    if (!FaultFlagRaised()) return true;
    ClearFaultFlags();
    EvaluatePlain(drivers, params, states, held, out);
    // A flag raised after the second, clean evaluation comes from this evaluation. The result is
    // then false, and out holds values that mean nothing.
    return !FaultFlagRaised();
}

}  // namespace

bool EvaluateFast(const driverarray& drivers, const paramarray& params, const double* states,
                  const HoldArray& held, EvaluationResult& out) {
    return Fast(drivers, params, states, held, out);
}

bool EvaluateFast(const driverarray& drivers, const paramarray& params, const double* states,
                  const HoldArray& held, DerivativesOnly out) {
    return Fast(drivers, params, states, held, out);
}

void EvaluateChecked(const driverarray& drivers, const paramarray& params, const double* states,
                     const HoldArray& held, EvaluationResult& out) {
    // Real here is quillan::Real, the checked type, as opposed to FastReal.
    EvaluateWith<Real>(drivers, params, states, held, out);
}

HoldArray HeldStates(const statearray& states, bool holdStatesConstant) {
    // Value-initialised to all false, and entry 0 is never set; with the hold option off no state
    // is held.
    HoldArray held{};
    if (holdStatesConstant)
        for (int i = 1; i <= kNumStates; ++i) held[i] = states[i].HoldConstant;
    return held;
}

void ComputeProcesses(const driverarray& drivers, const paramarray& params, statearray& states,
                      double /*time*/, double /*driverTime*/, processarray& processes,
                      bool /*atDiscreteStep*/, bool holdStatesConstant) {
    // s[0] is unused so that s[i] matches state i.
    double s[kNumStates + 1];
    for (int i = 1; i <= kNumStates; ++i) s[i] = states[i].Value;
    EvaluationResult r;
    Evaluate(drivers, params, s, HeldStates(states, holdStatesConstant), r);
    // Writes back what the equations prepared. A negative EN or EP becomes 0, and the efforts are
    // divided by their sum, so efforts 1, 1 and 2 become 0.25, 0.25 and 0.5.
    for (int i = 1; i <= kNumStates; ++i) states[i].Value = r.states[i];
    // Processes 58..60 (etaC, etaN, etaP) are written only under microbial scheme 3; otherwise the
    // copy stops at kMODEL = 57.
    const int last = r.etaWritten ? kEtaP : kMODEL;
    for (int p = 1; p <= last; ++p) processes[p].Value = r.processes[p];
}

void Derivatives(const driverarray& drivers, const paramarray& params, const StateVector& y,
                 double /*time*/, double /*driverTime*/, StateVector& dydt, const HoldArray& held) {
    // The fast path writes straight into dydt. Only when it reports a fault does the checked pass
    // run, and the derivatives are then processes[1..NumStates] of its full result.
    if (EvaluateFast(drivers, params, y.data(), held, DerivativesOnly{dydt.data()})) return;
    EvaluationResult r;
    EvaluateChecked(drivers, params, y.data(), held, r);
    for (int i = 1; i <= kNumStates; ++i) dydt[i] = r.processes[i];
}

void PlainDerivatives(const driverarray& drivers, const paramarray& params, const StateVector& y,
                      double /*time*/, double /*driverTime*/, StateVector& dydt, const HoldArray& held) {
    // There is no fallback here: flags raised in the evaluation stay raised for the caller to
    // test.
    EvaluatePlain(drivers, params, y.data(), held, DerivativesOnly{dydt.data()});
}

void ClearEquationCaches() {
    // Resets only the calling thread's thread_local caches. The default CachedPower keys have all
    // bits set, so the next call computes each factor afresh.
    for (auto& factor : temperatureFactors) factor = CachedPower{};
    // remembered becomes false, so the next plain evaluation computes its terms again.
    plainTerms = PlainTerms{};
}

}  // namespace quillan
