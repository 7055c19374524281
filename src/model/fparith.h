// Checked floating-point arithmetic. The model's arithmetic faults are errors,
// never special values: a non-zero number divided by zero and the logarithm of
// zero raise EZeroDivide, 0/0 and the square root or logarithm of a negative
// number raise EInvalidOp, and a result too large for a double raises
// EOverflow. Underflow passes quietly.
//
// `Real` is a double whose operators test their operands and results, so that
// formulas read as they are written and no infinity or NaN is ever produced.
// Every operand is finite (the checks see to that), so a non-finite result of
// +, - or * can only be an overflow.
#pragma once

#include <cmath>
#include <cstdint>

#include "model/stypes.h"

namespace quillan {

[[noreturn]] void RaiseZeroDivide();
[[noreturn]] void RaiseInvalidOp();
[[noreturn]] void RaiseOverflow();

inline double CheckedResult(double r) {
    if (__builtin_expect(!std::isfinite(r), 0)) RaiseOverflow();
    return r;
}

inline double CheckedDiv(double a, double b) {
    if (__builtin_expect(b == 0.0, 0)) {
        if (a == 0.0) RaiseInvalidOp();
        RaiseZeroDivide();
    }
    return CheckedResult(a / b);
}

struct Real {
    double v = 0;
    constexpr Real() = default;
    constexpr Real(double x) : v(x) {}  // NOLINT: implicit on purpose
    constexpr operator double() const { return v; }  // NOLINT
};

inline Real operator+(Real a, Real b) { return CheckedResult(a.v + b.v); }
inline Real operator-(Real a, Real b) { return CheckedResult(a.v - b.v); }
inline Real operator*(Real a, Real b) { return CheckedResult(a.v * b.v); }
inline Real operator/(Real a, Real b) { return CheckedDiv(a.v, b.v); }
inline Real operator-(Real a) { return -a.v; }
// Mixed forms, so that literals and plain doubles combine without ambiguity.
inline Real operator+(Real a, double b) { return a + Real(b); }
inline Real operator+(double a, Real b) { return Real(a) + b; }
inline Real operator-(Real a, double b) { return a - Real(b); }
inline Real operator-(double a, Real b) { return Real(a) - b; }
inline Real operator*(Real a, double b) { return a * Real(b); }
inline Real operator*(double a, Real b) { return Real(a) * b; }
inline Real operator/(Real a, double b) { return a / Real(b); }
inline Real operator/(double a, Real b) { return Real(a) / b; }

inline Real Min(Real a, Real b) { return a.v < b.v ? a : b; }
inline Real Max(Real a, Real b) { return a.v > b.v ? a : b; }
inline Real Abs(Real a) { return std::fabs(a.v); }

inline Real Sqrt(Real a) {
    if (a.v < 0) RaiseInvalidOp();
    return std::sqrt(a.v);
}

inline Real Ln(Real a) {
    if (a.v <= 0) {
        if (a.v == 0) RaiseZeroDivide();
        RaiseInvalidOp();
    }
    return std::log(a.v);
}

inline Real Exp(Real a) { return CheckedResult(std::exp(a.v)); }

// b raised to the power e. A whole-number exponent (|e| <= 2147483647) is
// taken by repeated multiplication, so b may be negative or zero and b^0 is 1;
// a negative one gives the reciprocal. Otherwise 0 when b is 0, exp(e ln b)
// when b is positive, and an invalid operation when b is negative.
Real Power(Real b, Real e);

}  // namespace quillan
