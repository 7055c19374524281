/*
 * Implements the throwing side of the checked arithmetic and its power function. The Raise
 * functions turn a Fault into its exception. Power first passes on any fault its operands carry,
 * then takes whole-number exponents by repeated squaring in IntPower and all others through Exp
 * and Ln.
 */
#include "model/fparith.h"

namespace quillan {

void RaiseZeroDivide() { throw EZeroDivide(); }
void RaiseInvalidOp() { throw EInvalidOp(); }
void RaiseOverflow() { throw EOverflow(); }

void RaiseFault(Fault f) {
    switch (f) {
        // Each Raise call throws, so no case falls through; kNoFault reaches the final throw.
        case Fault::kZeroDivide: RaiseZeroDivide();
        case Fault::kInvalidOp: RaiseInvalidOp();
        case Fault::kOverflow: RaiseOverflow();
        case Fault::kNoFault: break;
    }
    throw Exception("RaiseFault without a fault");
}

namespace {

RealExpr IntPower(Real b, std::int64_t n) {
    std::uint64_t k = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
    RealExpr result{1.0};
    RealExpr factor{b.v};
    while (k != 0) {
        if (k & 1) result = result * factor;
        k >>= 1;
        // Squaring only while bits remain keeps an unused last square from reporting overflow. For
        // n=5 (binary 101) the result is b times b^4.
        if (k != 0) factor = factor * factor;
    }
    if (n < 0) {
        // Only multiplications of finite non-zero numbers can have failed:
        // b^|n| is too large, so b^n is too small for a double.
        if (result.fault == Fault::kOverflow) return {std::signbit(result.v) ? -0.0 : 0.0};
        return 1.0 / result;
    }
    return result;
}

}  // namespace

RealExpr Power(RealExpr b, RealExpr e) {
    const Fault first = b.fault != Fault::kNoFault ? b.fault : e.fault;
    if (first != Fault::kNoFault) return {0, first};
    if (e.v == std::trunc(e.v) && std::fabs(e.v) <= 2147483647.0)
        return IntPower(b.v, static_cast<std::int64_t>(e.v));
    if (b.v == 0) return {0.0};
    if (b.v < 0) return {0, Fault::kInvalidOp};
    return Exp(Real(e.v) * Ln(Real(b.v)));
}

}  // namespace quillan
