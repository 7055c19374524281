#include "model/equations.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "model/fparith.h"

namespace quillan {

namespace {

struct VarDef {
    const char* name;
    const char* units;
    const char* symbol;
};

struct ProcessDef {
    const char* name;
    const char* units;
    const char* symbol;
    int paramCount;
    int colorGroup;
};

constexpr int kNumStates = 11;
constexpr int kNumProcesses = 49;
constexpr int kNumDrivers = 4;

constexpr VarDef kStates[kNumStates] = {
    {"plant C", "g C m-2", "BC"},      {"plant N", "g N m-2", "BN"},
    {"plant P", "g P m-2", "BP"},      {"Detrital C", "g C m-2", "DC"},
    {"Detrital N", "g N m-2", "DN"},   {"Detrital P", "g P m-2", "DP"},
    {"Inorganic N", "g N m-2", "EN"},  {"Inorganic P", "g P m-2", "EP"},
    {"effort C", "none", "VC"},        {"effort N", "none", "VN"},
    {"effort P", "none", "VP"},
};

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

constexpr VarDef kDrivers[kNumDrivers] = {
    {"CO2", "MJ m-2 year-1", "CO2"},
    {"N deposition", "g N m-2 year-1", "I_N"},
    {"P inputs", "g P m-2 year-1", "I_P"},
    {"temperature", "oC", "Temp"},
};

template <class Var>
void SetNames(Var& v, const VarDef& d) {
    v.Name = d.name;
    v.Units = d.units;
    v.Symbol = d.symbol;
}

}  // namespace

void DefineModel(Model& model) {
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
    for (int i = 1; i <= kNumStates; ++i) SetNames(States[i], kStates[i - 1]);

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
        for (int k = 1; k <= d.paramCount; ++k) SetNames(Params[first + k], kParams[nextParam++]);
    }

    ModelDef.NumDrivers = kNumDrivers;
    for (int i = 1; i <= kNumDrivers; ++i) SetNames(Drivers[i], kDrivers[i - 1]);

    for (int i = 1; i <= ModelDef.NumStates; ++i) {
        Processes[i].Name = "d" + States[i].Name + "dt";
        Processes[i].Units = States[i].Units + "t-1";
        Processes[i].Symbol = "d" + States[i].Symbol + "dt";
    }

    int numParams = 0;
    for (int p = 1; p <= ModelDef.NumProcesses; ++p) numParams += Processes[p].ParamCount;
    ModelDef.NumParams = numParams;
}

int FlagCode(double flag) {
    // The tolerance is held in extended precision: a value exactly 0.1 away
    // from a code does not select it.
    for (int k = 1; k <= 3; ++k)
        if (std::fabs(static_cast<long double>(flag) - k) < 0.1L) return k;
    return 0;
}

namespace {

// Entries of the process array that the equations write.
enum : int {
    kPN = 12, kUN, kUP, kUnC, kUnN, kUnP, kL_C, kL_N, kL_P, kRm, kMN, kMP, kGmC,
    kEpsilonmC, kEpsilonmN, kEpsilonmP, kGmN, kGmP, kUmN, kUmP, kNmin, kPmin, kQOC, kQON,
    kQOP, kQN, kQP, kBA, kBW, kQ_N, kQ_P, kAqN, kAqP, kLqN, kLqP, kRC, kRN, kRP, kPSI,
    kUNfix, kPsiN, kFNP, kINF, kPhiN, kPhiP, kMODEL, kEtaC, kEtaN, kEtaP
};
static_assert(kEtaP == 60, "process indices follow the catalogue");

// Power(Q, e) remembered for the last Q and e it was asked for: the nine
// temperature factors change only when a Q10 coefficient or the temperature
// does, and their exp and ln would otherwise dominate an evaluation. Inputs
// are compared bit for bit, so a cached factor is the very value Power gives.
struct CachedPower {
    std::uint64_t base = ~0ULL;  // no double has these bits as a cached key here (a NaN)
    std::uint64_t exponent = ~0ULL;
    double value = 0;

    RealExpr operator()(Real Q, Real e) {
        const auto qBits = std::bit_cast<std::uint64_t>(Q.v);
        const auto eBits = std::bit_cast<std::uint64_t>(e.v);
        if (qBits != base || eBits != exponent) {
            const RealExpr r = Power(Q, e);
            if (r.fault != Fault::kNoFault) return r;  // a fault is never remembered
            value = r.v;
            base = qBits;
            exponent = eBits;
        }
        return {value};
    }
};

enum { kFPn, kFUN, kFUP, kFNfix, kFDC, kFDN, kFDP, kFmUN, kFmUP, kFactors };
thread_local CachedPower temperatureFactors[kFactors];

// The model's arithmetic. `s` holds the state values 1..11 and receives the
// clamped and normalised ones; `proc` receives the values of process entries
// 1..60 (58..60 only when *etaWritten is set). Nothing is written when a
// fault is raised: every result is kept in locals until the end.
void Evaluate(const driverarray& drivers, const paramarray& params, double s[kNumStates + 1],
              const HoldArray& held, double proc[61], bool& etaWritten) {
    const auto P = [&params](int i) { return Real(params[i].Value); };
    const Real Pmax = P(1), KC = P(2), UNmax = P(3), KN = P(4), UPmax = P(5), KP = P(6);
    const Real aA = P(7), aW = P(8), qLNA = P(9), qLNW = P(10), qLPA = P(11), qLPW = P(12);
    const Real rmC = P(13), rmN = P(14), rmP = P(15), epsilonCx = P(16);
    const Real betaN = P(17), KmN = P(18), qmN = P(19), betaP = P(20), KmP = P(21), qmP = P(22);
    const Real alphaOC = P(23), alphaON = P(24), alphaOP = P(25), alphaN = P(26), alphaP = P(27);
    const Real BAmax = P(28), gammaB = P(29), qNA = P(30), qNW = P(31), qPA = P(32), qPW = P(33);
    const Real a = P(34), FNF = P(35), BNF = P(36), kNF = P(37), gammaNF = P(38);
    const double flag1 = params[39].Value, flag2 = params[40].Value;
    const Real rhoM = P(41), rhomM = P(42);
    const Real Q10Pn = P(43), Q10UN = P(44), Q10UP = P(45), Q10Nfix = P(46);
    const Real Q10DC = P(47), Q10DN = P(48), Q10DP = P(49), Q10mUN = P(50), Q10mUP = P(51);

    const Real CO2 = drivers[1].Value, I_N = drivers[2].Value, I_P = drivers[3].Value;
    const Real Temp = drivers[4].Value;
    const Real tempExponent = (Temp - 15.0) / 10.0;
    const auto f = [&](int which, Real Q) { return temperatureFactors[which](Q, tempExponent); };

    const Real BC = s[1], BN = s[2], BP = s[3], DC = s[4], DN = s[5], DP = s[6];
    Real EN = s[7], EP = s[8], VC = s[9], VN = s[10], VP = s[11];

    // Preparation of the states.
    if (EN < 0) EN = 0.0;
    if (EP < 0) EP = 0.0;
    const Real S = VC + VN + VP;
    VC = VC / S;
    VN = VN / S;
    VP = VP / S;

    // Plant structure.
    const Real AqN = BC / BN, AqP = BC / BP;
    const Real BA = BAmax * gammaB * BC / (gammaB * BC + BAmax);
    const Real BW = BC - BA;
    const Real q_N = BC / (BA / qNA + BW / qNW);
    const Real q_P = BC / (BA / qPA + BW / qPW);

    // Potential uptake and litter.
    Real PN = f(kFPn, Q10Pn) * BA * Pmax * CO2 / (KC + CO2);
    Real UN = f(kFUN, Q10UN) * BA * UNmax * EN / (KN + EN);
    Real UP = f(kFUP, Q10UP) * BA * UPmax * EP / (KP + EP);
    const Real L_C = aA * BA + aW * BW;
    const Real L_N = (aA * BA / qLNA + aW * BW / qLNW) * BN * q_N / BC;
    const Real L_P = (aA * BA / qLPA + aW * BW / qLPW) * BP * q_P / BC;
    const Real LqN = L_C / L_N, LqP = L_C / L_P;
    const Real phiN = BA * BA * (1.0 / qNA - 1.0 / qNW) / (BC * BC * gammaB) + 1.0 / qNW;
    const Real phiP = BA * BA * (1.0 / qPA - 1.0 / qPW) / (BC * BC * gammaB) + 1.0 / qPW;
    Real UnC = PN - L_C;
    Real UnP = UP - L_P;

    // Nitrogen fixation.
    const Real PsiN = Min(phiN * UnC, phiN * UnP / phiP);
    const Real FNP = Max(PsiN - UN + L_N, 0.0);
    Real UNfix = f(kFNfix, Q10Nfix) * FNF * BA * FNP / (Exp((BA - BNF) * kNF) + 1.0);
    Real UnN = UN + UNfix - L_N;
    const Real INF = BW > 0 ? Power(BW, 2.0 / 3.0) * gammaNF : Real(0.0);

    // Requirements and acclimation signal.
    const Real RC = Sqrt(Sqrt(q_N * BN * q_P * BP / (BC * BC))) * L_C;
    const Real RN = Sqrt(BC / (BN * q_N)) * L_N;
    const Real RP = Sqrt(BC / (BP * q_P)) * L_P;
    const Real PSI = Power(PN / RC, VC) * Power((UN + UNfix) / RN, VN) * Power(UP / RP, VP);
    Real dVC = 0.0, dVN = 0.0, dVP = 0.0;

    // Plant scheme.
    const int plantCode = FlagCode(flag1);
    if (plantCode == 1) {
        const Real H = Min(UnN / phiN, UnP / phiP);
        UnC = Min(UnC, H);
        UnN = UnC * phiN;
        UnP = UnC * phiP;
        PN = UnC + L_C;
        UNfix = Max(UnN - UN + L_N, 0.0);
        UN = UnN + L_N - UNfix;
        UP = UnP + L_P;
    }
    if (plantCode == 2) {
        PN = rhoM * PN * (UN + UNfix) * UP / (BA * BA);
        UnC = PN - L_C;
        UnN = UnC * phiN;
        UnP = UnC * phiP;
        UN = Max(UnN - UNfix + L_N, 0.0);
        UNfix = UnN + L_N - UN;
        UP = UnP + L_P;
    }
    if (plantCode == 3) {
        PN = 3.0 * VC * PN;
        UN = 3.0 * VN * UN;
        UNfix = 3.0 * VN * UNfix;
        UP = 3.0 * VP * UP;
        UnC = PN - L_C;
        UnN = UN + UNfix - L_N;
        UnP = UP - L_P;
        if (PSI > 0) {
            dVC = Ln(PSI * RC / PN) * a * VC;
            dVN = Ln(PSI * RN / (UN + UNfix)) * a * VN;
            dVP = Ln(PSI * RP / UP) * a * VP;
        }
    }

    // Microbes.
    Real GmC = f(kFDC, Q10DC) * rmC * DC;
    Real GmN = f(kFDN, Q10DN) * rmN * DN;
    Real GmP = f(kFDP, Q10DP) * rmP * DP;
    Real UmN = f(kFmUN, Q10mUN) * betaN * DC * (DC / (qmN * DN)) * EN / (KmN + EN);
    Real UmP = f(kFmUP, Q10mUP) * betaP * DC * (DC / (qmP * DP)) * EP / (KmP + EP);
    Real Rm, MN, MP;
    const auto respirationAndMineralization = [&] {
        Rm = (1.0 - epsilonCx) * GmC;
        Rm = Max(Rm, GmC - (GmN + UmN) * qmN);
        Rm = Max(Rm, GmC - (GmP + UmP) * qmP);
        MN = GmN + UmN - (GmC - Rm) / qmN;
        MP = GmP + UmP - (GmC - Rm) / qmP;
    };
    respirationAndMineralization();
    const Real epsilonmC = 1.0 - Rm / GmC;
    const Real epsilonmN = 1.0 - MN / (GmN + UmN);
    const Real epsilonmP = 1.0 - MP / (GmP + UmP);

    // Microbial scheme.
    const auto limitCarbonUse = [&](Real X) {
        GmC = X / epsilonCx;
        Rm = GmC - X;
        GmN = GmC * rmN * DN / (rmC * DC);
        GmP = GmC * rmP * DP / (rmC * DC);
        MN = GmN + UmN - (GmC - Rm) / qmN;
        MP = GmP + UmP - (GmC - Rm) / qmP;
    };
    const int microbCode = FlagCode(flag2);
    Real etaC, etaN, etaP;
    if (microbCode == 1) {
        Real X = Min((UmN + GmN) * qmN, (UmP + GmP) * qmP);
        X = Min(X, GmC * epsilonCx);
        limitCarbonUse(X);
    }
    if (microbCode == 2) limitCarbonUse((UmN + GmN) * GmC * (UmP + GmP) * rhomM);
    if (microbCode == 3) {
        const Real A = MN / UmN + MP / UmP - Rm / (qmN * UmN) - Rm / (qmP * UmP);
        Real B = GmC / (qmN * UmN) + 1.0 - GmN / UmN;
        B = GmC / (UmP * qmP) + B - GmP / UmP;
        etaC = (3.0 - A) / B;
        etaN = (GmC / (qmN * UmN) - GmN / UmN) * etaC + MN / UmN - Rm / (qmN * UmN);
        etaP = (GmC / (UmP * qmP) - GmP / UmP) * etaC + MP / UmP - Rm / (qmP * UmP);
        GmC = etaC * GmC;
        GmN = etaC * GmN;
        GmP = etaC * GmP;
        UmN = etaN * UmN;
        UmP = etaP * UmP;
        respirationAndMineralization();
    }

    // Net mineralization and losses.
    const Real Nmin = MN - UmN, Pmin = MP - UmP;
    const Real QOC = alphaOC * DC, QON = alphaON * DN, QOP = alphaOP * DP;
    const Real QN = alphaN * EN, QP = alphaP * EP;

    // Derivatives.
    Real d[kNumStates + 1];
    d[1] = PN - L_C;
    d[2] = UN + UNfix - L_N;
    d[3] = UP - L_P;
    d[4] = L_C - Rm - QOC;
    d[5] = L_N + UmN - QON - MN;
    d[6] = L_P + UmP - QOP - MP;
    d[7] = I_N + INF + MN - UN - UmN - QN;
    d[8] = I_P + MP - UP - UmP - QP;
    d[9] = dVC;
    d[10] = dVN;
    d[11] = dVP;

    // Everything has been computed without a fault: write the results.
    for (int i = 1; i <= kNumStates; ++i) proc[i] = held[i] ? 0.0 : d[i].v;
    s[7] = EN;
    s[8] = EP;
    s[9] = VC;
    s[10] = VN;
    s[11] = VP;
    proc[kPN] = PN; proc[kUN] = UN; proc[kUP] = UP;
    proc[kUnC] = UnC; proc[kUnN] = UnN; proc[kUnP] = UnP;
    proc[kL_C] = L_C; proc[kL_N] = L_N; proc[kL_P] = L_P;
    proc[kRm] = Rm; proc[kMN] = MN; proc[kMP] = MP;
    proc[kGmC] = GmC;
    proc[kEpsilonmC] = epsilonmC; proc[kEpsilonmN] = epsilonmN; proc[kEpsilonmP] = epsilonmP;
    proc[kGmN] = GmN; proc[kGmP] = GmP; proc[kUmN] = UmN; proc[kUmP] = UmP;
    proc[kNmin] = Nmin; proc[kPmin] = Pmin;
    proc[kQOC] = QOC; proc[kQON] = QON; proc[kQOP] = QOP; proc[kQN] = QN; proc[kQP] = QP;
    proc[kBA] = BA; proc[kBW] = BW; proc[kQ_N] = q_N; proc[kQ_P] = q_P;
    proc[kAqN] = AqN; proc[kAqP] = AqP; proc[kLqN] = LqN; proc[kLqP] = LqP;
    proc[kRC] = RC; proc[kRN] = RN; proc[kRP] = RP; proc[kPSI] = PSI;
    proc[kUNfix] = UNfix; proc[kPsiN] = PsiN; proc[kFNP] = FNP; proc[kINF] = INF;
    proc[kPhiN] = phiN; proc[kPhiP] = phiP;
    proc[kMODEL] = flag1;
    etaWritten = microbCode == 3;
    if (etaWritten) {
        proc[kEtaC] = etaC;
        proc[kEtaN] = etaN;
        proc[kEtaP] = etaP;
    }
}

}  // namespace

HoldArray HeldStates(const statearray& states, bool holdStatesConstant) {
    HoldArray held{};
    if (holdStatesConstant)
        for (int i = 1; i <= kNumStates; ++i) held[i] = states[i].HoldConstant;
    return held;
}

void ComputeProcesses(const driverarray& drivers, const paramarray& params, statearray& states,
                      double /*time*/, double /*driverTime*/, processarray& processes,
                      bool /*atDiscreteStep*/, bool holdStatesConstant) {
    double s[kNumStates + 1];
    double proc[61];
    for (int i = 1; i <= kNumStates; ++i) s[i] = states[i].Value;
    bool etaWritten = false;
    Evaluate(drivers, params, s, HeldStates(states, holdStatesConstant), proc, etaWritten);
    for (int i = 1; i <= kNumStates; ++i) states[i].Value = s[i];
    const int last = etaWritten ? kEtaP : kMODEL;
    for (int p = 1; p <= last; ++p) processes[p].Value = proc[p];
}

void Derivatives(const driverarray& drivers, const paramarray& params, const StateVector& y,
                 double /*time*/, double /*driverTime*/, StateVector& dydt, const HoldArray& held) {
    double s[kNumStates + 1];
    double proc[61];
    for (int i = 1; i <= kNumStates; ++i) s[i] = y[i];
    bool etaWritten = false;
    Evaluate(drivers, params, s, held, proc, etaWritten);
    for (int i = 1; i <= kNumStates; ++i) dydt[i] = proc[i];
}

void ClearEquationCaches() {
    for (auto& factor : temperatureFactors) factor = CachedPower{};
}

}  // namespace quillan
