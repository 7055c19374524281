// The model's equations, written once for both kinds of arithmetic: the
// checked one (fparith.h), which raises the first fault in the order of
// evaluation, and the plain one (plainarith.h), which only raises the
// processor's flags. Included by the two files that instantiate them.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "model/equations.h"
#include "model/evaluation.h"
#include "model/fparith.h"
#include "model/plainarith.h"

namespace quillan::equations_detail {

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
// does, and their exp and ln would otherwise dominate the terms' computation.
// Inputs are compared bit for bit, so a cached factor is the very value
// Power gives.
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

// The terms of the equations that depend on the parameters and drivers
// alone and cost most: the temperature factors f(Q), each an exp and a ln,
// and the reciprocal C:N and C:P terms, three divisions each. (A term that
// saves one cheap operation is not worth the comparison of its inputs.)
enum Term : int {
    kFPn,                // f(Q10Pn)
    kFUN,                // f(Q10UN)
    kFUP,                // f(Q10UP)
    kFNfix,              // f(Q10Nfix)
    kFDC,                // f(Q10DC)
    kFDN,                // f(Q10DN)
    kFDP,                // f(Q10DP)
    kFmUN,               // f(Q10mUN)
    kFmUP,               // f(Q10mUP)
    kInvQNAMinusInvQNW,  // 1 / qNA - 1 / qNW
    kInvQPAMinusInvQPW,  // 1 / qPA - 1 / qPW
    kInvQNW,             // 1 / qNW
    kInvQPW,             // 1 / qPW
    kTerms
};
constexpr int kTemperatureFactors = 9;

inline thread_local CachedPower temperatureFactors[kTemperatureFactors];

// The parameters and drivers the terms depend on: their values, and where
// an evaluation finds them.
enum TermInput : int {
    kTemp, kQNA, kQNW, kQPA, kQPW, kFlag1, kFlag2,
    kQ10Pn, kQ10UN, kQ10UP, kQ10Nfix, kQ10DC, kQ10DN, kQ10DP, kQ10mUN, kQ10mUP,
    kTermInputs
};
using TermInputs = std::array<double, kTermInputs>;
using TermInputPlaces = std::array<const double*, kTermInputs>;

// The terms as values of type T (the checked RealExpr, each with the first
// fault met in computing it, or a plain double), and the schemes that the
// flags select.
template <class T>
struct TermValues {
    T term[kTerms];
    int plantCode = 0, microbCode = 0;
    T operator[](Term k) const { return term[k]; }
    // Terms k and k + 1 as the N and P member of a pair (see fparith.h).
    auto Pair(Term k) const {
        if constexpr (std::is_same_v<T, double>) return FastPairExpr{LoadLanes(&term[k])};
        else return RealPairExpr{term[k], term[k + 1]};
    }
};

// The terms in the checked arithmetic. A term's fault is not raised here but
// carried in its value, so that the equations raise it where they use the
// term: the first fault is the same as if the term were computed there.
inline TermValues<RealExpr> CheckedTerms(const TermInputs& in) {
    const Real tempExponent = (Real(in[kTemp]) - 15.0) / 10.0;
    const auto f = [&](int which, TermInput Q) { return temperatureFactors[which](in[Q], tempExponent); };
    TermValues<RealExpr> t;
    t.term[kFPn] = f(kFPn, kQ10Pn);
    t.term[kFUN] = f(kFUN, kQ10UN);
    t.term[kFUP] = f(kFUP, kQ10UP);
    t.term[kFNfix] = f(kFNfix, kQ10Nfix);
    t.term[kFDC] = f(kFDC, kQ10DC);
    t.term[kFDN] = f(kFDN, kQ10DN);
    t.term[kFDP] = f(kFDP, kQ10DP);
    t.term[kFmUN] = f(kFmUN, kQ10mUN);
    t.term[kFmUP] = f(kFmUP, kQ10mUP);
    t.term[kInvQNAMinusInvQNW] = 1.0 / Real(in[kQNA]) - 1.0 / Real(in[kQNW]);
    t.term[kInvQNW] = 1.0 / Real(in[kQNW]);
    t.term[kInvQPAMinusInvQPW] = 1.0 / Real(in[kQPA]) - 1.0 / Real(in[kQPW]);
    t.term[kInvQPW] = 1.0 / Real(in[kQPW]);
    t.plantCode = FlagCode(in[kFlag1]);
    t.microbCode = FlagCode(in[kFlag2]);
    return t;
}

inline TermInputs ValuesAt(const TermInputPlaces& places) {
    TermInputs in;
#pragma GCC unroll 32
    for (int k = 0; k < kTermInputs; ++k) in[k] = *places[k];
    return in;
}

// The terms for the plain arithmetic, remembered for the last inputs: they
// change only when a parameter or a driver does.
struct PlainTerms {
    bool remembered = false;
    TermInputs inputs{};
    TermValues<double> values{};
};
inline thread_local PlainTerms plainTerms;

// The terms of inputs not remembered: the checked terms' values, which are
// then remembered; when a term has a fault, the invalid-operation flag is
// raised and the terms are NaNs, not remembered.
const TermValues<double>& ComputePlainTerms(const TermInputPlaces& places);

// Whether the inputs at `places` have the bits of `in`.
inline bool SameBits(const TermInputPlaces& places, const TermInputs& in) {
    std::uint64_t differing = 0;
#pragma GCC unroll 32
    for (int k = 0; k < kTermInputs; ++k) {
        std::uint64_t u, v;
        std::memcpy(&u, places[k], sizeof u);
        std::memcpy(&v, &in[k], sizeof v);
        differing |= u ^ v;
    }
    return differing == 0;
}

// The terms in the arithmetic `Real`: computed each time in the checked one,
// remembered in the plain one (inputs compared bit for bit, so that they are
// the very values computed each time).
template <class Real>
[[gnu::always_inline]] inline auto Terms(const TermInputPlaces& places)
    -> std::conditional_t<std::is_same_v<Real, FastReal>, const TermValues<double>&, TermValues<RealExpr>> {
    if constexpr (std::is_same_v<Real, FastReal>) {
        const PlainTerms& p = plainTerms;
        if (p.remembered && SameBits(places, p.inputs)) return p.values;
        return ComputePlainTerms(places);
    } else {
        return CheckedTerms(ValuesAt(places));
    }
}

// Whether none of the states 1..11 is held (tested at once: states are
// seldom held).
inline bool NoneHeld(const HoldArray& held) {
    static_assert(sizeof(bool) == 1 && kModelStates == 11);
    std::uint64_t first8;
    std::uint32_t last4;
    std::memcpy(&first8, held.data() + 1, sizeof first8);  // states 1..8
    std::memcpy(&last4, held.data() + 8, sizeof last4);    // states 8..11
    return (first8 | last4) == 0;
}

// The model's arithmetic in the number type `Real`: the checked `quillan::Real`
// or the plain `FastReal`. `s` holds the state values 1..11. Nothing is
// written to `out` when the checked arithmetic raises a fault: every result
// is kept in locals until the end. Every value is computed whatever is
// written (a plain value not written may still raise a fault flag).
template <class Real, class Out>
void EvaluateWith(const driverarray& drivers, const paramarray& params, const double* s,
                  const HoldArray& held, Out& out) {
    constexpr bool kAll = std::is_same_v<Out, EvaluationResult>;
    static_assert(kAll || std::is_same_v<Out, DerivativesOnly>);
    // The parameters and drivers, read where they are used (see ParamRef).
    using Param = ParamRef<Real>;
    const auto P = [&params](int i) { return Param{params[i].Value}; };
    const Param Pmax = P(1), KC = P(2), UNmax = P(3), KN = P(4), UPmax = P(5), KP = P(6);
    const Param aA = P(7), aW = P(8), qLNA = P(9), qLNW = P(10), qLPA = P(11), qLPW = P(12);
    const Param rmC = P(13), rmN = P(14), rmP = P(15), epsilonCx = P(16);
    const Param betaN = P(17), KmN = P(18), qmN = P(19), betaP = P(20), KmP = P(21), qmP = P(22);
    const Param alphaOC = P(23), alphaON = P(24), alphaOP = P(25), alphaN = P(26), alphaP = P(27);
    const Param BAmax = P(28), gammaB = P(29), qNA = P(30), qNW = P(31), qPA = P(32), qPW = P(33);
    const Param a = P(34), FNF = P(35), BNF = P(36), kNF = P(37), gammaNF = P(38);
    const double& flag1 = params[39].Value;
    const double& flag2 = params[40].Value;
    const Param rhoM = P(41), rhomM = P(42);
    const Param Q10Pn = P(43), Q10UN = P(44), Q10UP = P(45), Q10Nfix = P(46);
    const Param Q10DC = P(47), Q10DN = P(48), Q10DP = P(49), Q10mUN = P(50), Q10mUP = P(51);

    const Param CO2{drivers[1].Value}, I_N{drivers[2].Value}, I_P{drivers[3].Value};
    const Param Temp{drivers[4].Value};
    const auto& t = Terms<Real>({&Temp.value, &qNA.value, &qNW.value, &qPA.value, &qPW.value, &flag1, &flag2,
                                 &Q10Pn.value, &Q10UN.value, &Q10UP.value, &Q10Nfix.value, &Q10DC.value,
                                 &Q10DN.value, &Q10DP.value, &Q10mUN.value, &Q10mUP.value});

    // A pair of equations that differ only in their N and P values is
    // written once, as an equation of pairs (NP, the N member and the P
    // member side by side): the plain arithmetic computes both members of
    // an operation with one instruction, the checked one each member as the
    // equation on its own, raising the N member's first fault before the P
    // member's.
    using NP = std::conditional_t<std::is_same_v<Real, FastReal>, FastPair, RealPair>;

    const Real BC = s[1], BN = s[2], BP = s[3], DC = s[4], DN = s[5], DP = s[6];
    Real EN = s[7], EP = s[8], VC = s[9], VN = s[10], VP = s[11];

    // Preparation of the states.
    if (EN < 0) EN = 0.0;
    if (EP < 0) EP = 0.0;
    const Real S = VC + VN + VP;
    VC = VC / S;
    const NP V_NP = NP(VN, VP) / S;
    VN = V_NP.n();
    VP = V_NP.p();
    const NP B_NP(BN, BP), D_NP(DN, DP), E_NP(EN, EP);

    // Plant structure.
    const NP Aq_NP = BC / B_NP;
    const Real BA = BAmax * gammaB * BC / (gammaB * BC + BAmax);
    const Real BW = BC - BA;
    const NP q_NP = BC / (BA / NP(qNA, qPA) + BW / NP(qNW, qPW));
    const Real q_N = q_NP.n(), q_P = q_NP.p();

    // Potential uptake and litter.
    Real PN = t[kFPn] * BA * Pmax * CO2 / (KC + CO2);
    const NP U_NP = t.Pair(kFUN) * BA * NP(UNmax, UPmax) * E_NP / (NP(KN, KP) + E_NP);
    Real UN = U_NP.n(), UP = U_NP.p();
    const Real L_C = aA * BA + aW * BW;
    const NP L_NP = (aA * BA / NP(qLNA, qLPA) + aW * BW / NP(qLNW, qLPW)) * B_NP * q_NP / BC;
    const Real L_N = L_NP.n(), L_P = L_NP.p();
    const NP Lq_NP = L_C / L_NP;
    const NP phi_NP = BA * BA * t.Pair(kInvQNAMinusInvQNW) / (BC * BC * gammaB) + t.Pair(kInvQNW);
    const Real phiN = phi_NP.n(), phiP = phi_NP.p();
    Real UnC = PN - L_C;
    Real UnP = UP - L_P;

    // Nitrogen fixation.
    const Real PsiN = Min(phiN * UnC, phiN * UnP / phiP);
    const Real FNP = Max(PsiN - UN + L_N, 0.0);
    Real UNfix = t[kFNfix] * FNF * BA * FNP / (Exp((BA - BNF) * kNF) + 1.0);
    Real UnN = UN + UNfix - L_N;
    const Real INF = BW > 0 ? Power(BW, 2.0 / 3.0) * gammaNF : Real(0.0);

    // Requirements and acclimation signal.
    const Real RC = Sqrt(Sqrt(q_N * BN * q_P * BP / (BC * BC))) * L_C;
    const NP R_NP = Sqrt(BC / (B_NP * q_NP)) * L_NP;
    const auto uptakeOverRequirement = Members(UN + UNfix, UP) / R_NP;
    const Real PSI =
        Power(PN / RC, VC) * Power(uptakeOverRequirement.n(), VN) * Power(uptakeOverRequirement.p(), VP);
    Real dVC = 0.0, dVN = 0.0, dVP = 0.0;

    // Plant scheme.
    const int plantCode = t.plantCode;
    const auto plantScheme = [&]() __attribute__((always_inline)) {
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
                const NP dV_NP = Ln(PSI * R_NP / Members(UN + UNfix, UP)) * a * V_NP;
                dVN = dV_NP.n();
                dVP = dV_NP.p();
            }
        }
    };

    // Microbes.
    const int microbCode = t.microbCode;
    const NP qm_NP(qmN, qmP);
    Real GmC, Rm, epsilonmC, etaC;
    NP Gm_NP, Um_NP, M_NP, epsilonm_NP, eta_NP, min_NP, QO_NP, Q_NP;
    Real QOC;
    const auto microbes = [&]() __attribute__((always_inline)) {
        GmC = t[kFDC] * rmC * DC;
        Gm_NP = t.Pair(kFDN) * NP(rmN, rmP) * D_NP;
        Um_NP = t.Pair(kFmUN) * NP(betaN, betaP) * DC * (DC / (qm_NP * D_NP)) * E_NP / (NP(KmN, KmP) + E_NP);
        const auto respirationAndMineralization = [&] {
            Rm = (1.0 - epsilonCx) * GmC;
            const auto demand = (Gm_NP + Um_NP) * qm_NP;
            Rm = Max(Rm, GmC - demand.n());
            Rm = Max(Rm, GmC - demand.p());
            M_NP = Gm_NP + Um_NP - (GmC - Rm) / qm_NP;
        };
        respirationAndMineralization();
        epsilonmC = 1.0 - Rm / GmC;
        epsilonm_NP = 1.0 - M_NP / (Gm_NP + Um_NP);

        // Microbial scheme.
        const auto limitCarbonUse = [&](Real X) {
            GmC = X / epsilonCx;
            Rm = GmC - X;
            Gm_NP = GmC * NP(rmN, rmP) * D_NP / (rmC * DC);
            M_NP = Gm_NP + Um_NP - (GmC - Rm) / qm_NP;
        };
        if (microbCode == 1) {
            const auto demand = (Um_NP + Gm_NP) * qm_NP;
            Real X = Min(demand.n(), demand.p());
            X = Min(X, GmC * epsilonCx);
            limitCarbonUse(X);
        }
        if (microbCode == 2)
            limitCarbonUse((Um_NP.n() + Gm_NP.n()) * GmC * (Um_NP.p() + Gm_NP.p()) * rhomM);
        if (microbCode == 3) {
            const Real GmN = Gm_NP.n(), GmP = Gm_NP.p(), UmN = Um_NP.n(), UmP = Um_NP.p();
            const Real MN = M_NP.n(), MP = M_NP.p();
            const Real A = MN / UmN + MP / UmP - Rm / (qmN * UmN) - Rm / (qmP * UmP);
            Real B = GmC / (qmN * UmN) + 1.0 - GmN / UmN;
            B = GmC / (UmP * qmP) + B - GmP / UmP;
            etaC = (3.0 - A) / B;
            eta_NP = (GmC / (qm_NP * Um_NP) - Gm_NP / Um_NP) * etaC + M_NP / Um_NP - Rm / (qm_NP * Um_NP);
            GmC = etaC * GmC;
            Gm_NP = etaC * Gm_NP;
            Um_NP = eta_NP * Um_NP;
            respirationAndMineralization();
        }

        // Net mineralization and losses.
        min_NP = M_NP - Um_NP;
        QOC = alphaOC * DC;
        QO_NP = NP(alphaON, alphaOP) * D_NP;
        Q_NP = NP(alphaN, alphaP) * E_NP;
    };

    // The plant scheme and the microbes use none of each other's values.
    // The checked arithmetic computes them in this order. The plain one,
    // whose flags tell no order of faults, computes the microbes first: the
    // processor then works on them while the plant scheme's ln waits for
    // the long chain of divisions, square roots, exp and ln before it.
    if constexpr (std::is_same_v<Real, FastReal>) {
        microbes();
        plantScheme();
    } else {
        plantScheme();
        microbes();
    }

    // Derivatives.
    Real d[kModelStates + 1];
    d[1] = PN - L_C;
    d[2] = UN + UNfix - L_N;
    d[3] = UP - L_P;
    d[4] = L_C - Rm - QOC;
    const NP d56 = L_NP + Um_NP - QO_NP - M_NP;
    d[5] = d56.n();
    d[6] = d56.p();
    d[7] = I_N + INF + M_NP.n() - UN - Um_NP.n() - Q_NP.n();
    d[8] = I_P + M_NP.p() - UP - Um_NP.p() - Q_NP.p();
    d[9] = dVC;
    d[10] = dVN;
    d[11] = dVP;

    // Everything has been computed without a fault: write the results.
    double* const derivatives = [&out] {
        if constexpr (kAll) return out.processes;
        else return out.values;
    }();
    if (NoneHeld(held)) {
        for (int i = 1; i <= kModelStates; ++i) derivatives[i] = d[i].v;
    } else {
        for (int i = 1; i <= kModelStates; ++i) derivatives[i] = held[i] ? 0.0 : d[i].v;
    }
    if constexpr (kAll) {
        double* const proc = out.processes;
        for (int i = 1; i <= 6; ++i) out.states[i] = s[i];
        out.states[7] = EN;
        out.states[8] = EP;
        out.states[9] = VC;
        out.states[10] = VN;
        out.states[11] = VP;
        const auto write = [proc](int n, int p, const NP& np) {
            proc[n] = np.n();
            proc[p] = np.p();
        };
        proc[kPN] = PN; proc[kUN] = UN; proc[kUP] = UP;
        proc[kUnC] = UnC; proc[kUnN] = UnN; proc[kUnP] = UnP;
        proc[kL_C] = L_C; write(kL_N, kL_P, L_NP);
        proc[kRm] = Rm; write(kMN, kMP, M_NP);
        proc[kGmC] = GmC;
        proc[kEpsilonmC] = epsilonmC; write(kEpsilonmN, kEpsilonmP, epsilonm_NP);
        write(kGmN, kGmP, Gm_NP); write(kUmN, kUmP, Um_NP);
        write(kNmin, kPmin, min_NP);
        proc[kQOC] = QOC; write(kQON, kQOP, QO_NP); write(kQN, kQP, Q_NP);
        proc[kBA] = BA; proc[kBW] = BW; write(kQ_N, kQ_P, q_NP);
        write(kAqN, kAqP, Aq_NP); write(kLqN, kLqP, Lq_NP);
        proc[kRC] = RC; write(kRN, kRP, R_NP); proc[kPSI] = PSI;
        proc[kUNfix] = UNfix; proc[kPsiN] = PsiN; proc[kFNP] = FNP; proc[kINF] = INF;
        write(kPhiN, kPhiP, phi_NP);
        proc[kMODEL] = flag1;
        out.etaWritten = microbCode == 3;
        if (out.etaWritten) {
            proc[kEtaC] = etaC;
            write(kEtaN, kEtaP, eta_NP);
        }
    }
}


}  // namespace quillan::equations_detail
