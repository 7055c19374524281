#include "model/fparith.h"

namespace quillan {

void RaiseZeroDivide() { throw EZeroDivide(); }
void RaiseInvalidOp() { throw EInvalidOp(); }
void RaiseOverflow() { throw EOverflow(); }

namespace {

Real IntPower(Real b, std::int64_t n) {
    std::uint64_t k = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
    Real result = 1.0;
    Real factor = b;
    while (k != 0) {
        if (k & 1) result = result * factor;
        k >>= 1;
        if (k != 0) factor = factor * factor;
    }
    if (n < 0) return 1.0 / result;
    return result;
}

}  // namespace

Real Power(Real b, Real e) {
    if (e.v == std::trunc(e.v) && std::fabs(e.v) <= 2147483647.0)
        return IntPower(b, static_cast<std::int64_t>(e.v));
    if (b.v == 0) return 0.0;
    if (b.v < 0) RaiseInvalidOp();
    return Exp(e * Ln(b));
}

}  // namespace quillan
