// The fast evaluation of the equations (plain arithmetic, then the checked
// one when a fault flag was raised) against the checked evaluation alone:
// they must give the same doubles, bit for bit, or the same first fault.
// Shared by the property test of the core and the fuzz target, which draw
// their inputs through the same mapping from a stream of random words.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "model/equations.h"
#include "model/evaluation.h"
#include "model/stypes.h"

namespace quillan::agreement {

// One evaluation's inputs. Params, drivers and states hold finite values
// only, as the model state always does.
struct Inputs {
    paramarray params;
    driverarray drivers;
    double states[kModelStates + 1] = {};
    HoldArray held{};
};

struct Outcome {
    std::string problem;  // empty when the two agree
    std::string fault;    // the checked evaluation's message; empty when none
    bool flagged = false;  // the plain arithmetic raised a fault flag
};

inline std::string Bits(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx)", x,
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
    return buf;
}

inline std::string Differences(const EvaluationResult& a, const EvaluationResult& b) {
    if (a.etaWritten != b.etaWritten) return "etaWritten differs";
    for (int i = 1; i <= kModelStates; ++i)
        if (std::bit_cast<std::uint64_t>(a.states[i]) != std::bit_cast<std::uint64_t>(b.states[i]))
            return "state " + std::to_string(i) + ": " + Bits(a.states[i]) + " vs " + Bits(b.states[i]);
    const int last = a.etaWritten ? 60 : 57;
    for (int p = 1; p <= last; ++p)
        if (std::bit_cast<std::uint64_t>(a.processes[p]) != std::bit_cast<std::uint64_t>(b.processes[p]))
            return "process " + std::to_string(p) + ": " + Bits(a.processes[p]) + " vs " +
                   Bits(b.processes[p]);
    return "";
}

// Evaluates `in` fast twice (the second time with the terms of the
// parameters and drivers remembered from the first), checked, and through Derivatives, and says
// whether they agree.
inline Outcome Compare(const Inputs& in) {
    Outcome o;
    EvaluationResult checked{};
    try {
        EvaluateChecked(in.drivers, in.params, in.states, in.held, checked);
    } catch (const EMathError& e) {
        o.fault = e.what();
    }
    for (int round = 1; round <= 2; ++round) {
        EvaluationResult fast{};
        const bool clean = EvaluateFast(in.drivers, in.params, in.states, in.held, fast);
        o.flagged = o.flagged || !clean;
        const std::string which = round == 1 ? "fast evaluation: " : "fast evaluation, terms remembered: ";
        if (clean && !o.fault.empty())
            o.problem = which + "no fault flag, but the checked evaluation raised \"" + o.fault + "\"";
        else if (clean && o.fault.empty() && !Differences(fast, checked).empty())
            o.problem = which + Differences(fast, checked);
        if (!o.problem.empty()) return o;
    }
    // The public route: the derivatives, or the first fault.
    StateVector y{}, dydt{};
    for (int i = 1; i <= kModelStates; ++i) y[i] = in.states[i];
    std::string fault;
    try {
        Derivatives(in.drivers, in.params, y, 0, 0, dydt, in.held);
    } catch (const EMathError& e) {
        fault = e.what();
    }
    if (fault != o.fault)
        o.problem = "Derivatives raised \"" + fault + "\", the checked evaluation \"" + o.fault + "\"";
    else if (fault.empty())
        for (int i = 1; i <= kModelStates; ++i)
            if (std::bit_cast<std::uint64_t>(dydt[i]) != std::bit_cast<std::uint64_t>(checked.processes[i]))
                o.problem = "Derivatives: derivative " + std::to_string(i) + " " + Bits(dydt[i]) +
                            " vs " + Bits(checked.processes[i]);
    return o;
}

// Draws inputs around `base` from a source of random 64-bit words
// (`next()`): each case has a wildness; a wild value is 0, -0, the negated
// base value, one of the extreme doubles or any finite double; a tame one is
// the base value scaled by a factor between e^-8 and e^8. The flags are
// mostly the scheme codes and the values near them.
template <class Next>
Inputs Draw(const Inputs& base, Next&& next) {
    static constexpr double kExtremes[] = {
        1.7976931348623157e308, -1.7976931348623157e308, 1e300, -1e300, 1e-300, 5e-324,
        2.2250738585072014e-308, 1e154, -1e154, 1e-154, 1e200, 1e-200, 709.8, -745.2,
        0.1, 1, 3, 15, 25};
    static constexpr double kFlags[] = {0, 1, 2, 3, 1.05, 0.9, 1.1, 1.9, 2.1, 2.9, 3.1, -1};
    static constexpr unsigned kWildness[] = {0, 5, 30, 120, 400};  // per 1000 values
    const unsigned wildness = kWildness[next() % 5];
    const auto unit = [&] { return static_cast<double>(next() >> 11) * 0x1.0p-53; };
    const auto value = [&](double b) {
        if (next() % 1000 >= wildness) return b * std::exp(16 * unit() - 8);
        switch (next() % 5) {
            case 0: return 0.0;
            case 1: return -0.0;
            case 2: return -b;
            case 3: return kExtremes[next() % std::size(kExtremes)];
            default: {
                const double raw = std::bit_cast<double>(next());
                return std::isfinite(raw) ? raw : b;
            }
        }
    };
    Inputs in = base;
    for (int i = 1; i <= 51; ++i) in.params[i].Value = value(base.params[i].Value);
    for (int f : {39, 40})
        if (next() % 8 != 0) in.params[f].Value = kFlags[next() % std::size(kFlags)];
    for (int i = 1; i <= 4; ++i) in.drivers[i].Value = value(base.drivers[i].Value);
    // the temperature mostly near the usual range, so the factors are tame
    if (next() % 4 != 0) in.drivers[4].Value = 40 * unit() - 10;
    for (int i = 1; i <= kModelStates; ++i) in.states[i] = value(base.states[i]);
    const std::uint64_t heldBits = next();
    for (int i = 1; i <= kModelStates; ++i) in.held[i] = (heldBits >> i & 7) == 0;
    return in;
}

}  // namespace quillan::agreement
