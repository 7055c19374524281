// Checked floating-point arithmetic. The model's arithmetic faults are errors,
// never special values: a non-zero number divided by zero and the logarithm of
// zero raise EZeroDivide, 0/0 and the square root or logarithm of a negative
// number raise EInvalidOp, and a result too large for a double raises
// EOverflow. Underflow passes quietly.
//
// `Real` is a finite double. Sums, differences and products of Reals are
// `RealExpr`s, checked only when they become a Real or a double again, or
// meet a division or a function: an overflow inside +, - and * gives an
// infinity that those operations carry to the end of the chain (as infinity
// or NaN, never back to a finite number), so one check there finds it. Every
// leaf is finite, so a non-finite value at a check can only come from an
// overflow. Divisions and functions check their operands and results at once.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <type_traits>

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

struct RealExpr;

struct Real {
    double v = 0;
    constexpr Real() = default;
    constexpr Real(double x) : v(x) {}  // NOLINT: implicit on purpose
    inline Real(RealExpr e);            // NOLINT: the check of a chain of + - *
    constexpr operator double() const { return v; }  // NOLINT
};

// The unchecked result of +, - or *.
struct RealExpr {
    double v;
    operator double() const { return CheckedResult(v); }  // NOLINT
};

inline Real::Real(RealExpr e) : v(CheckedResult(e.v)) {}

template <class T>
concept RealLike = std::same_as<T, Real> || std::same_as<T, RealExpr>;
template <class T>
concept RealOperand = RealLike<T> || std::is_arithmetic_v<T>;

// The value of an operand, unchecked (sums, products) or checked (divisions).
template <RealOperand T>
constexpr double Raw(T x) {
    if constexpr (RealLike<T>) return x.v;
    else return static_cast<double>(x);
}
template <RealOperand T>
inline double Finite(T x) {
    if constexpr (std::same_as<T, RealExpr>) return CheckedResult(x.v);
    else return Raw(x);
}

template <RealOperand A, RealOperand B>
    requires(RealLike<A> || RealLike<B>)
inline RealExpr operator+(A a, B b) { return {Raw(a) + Raw(b)}; }
template <RealOperand A, RealOperand B>
    requires(RealLike<A> || RealLike<B>)
inline RealExpr operator-(A a, B b) { return {Raw(a) - Raw(b)}; }
template <RealOperand A, RealOperand B>
    requires(RealLike<A> || RealLike<B>)
inline RealExpr operator*(A a, B b) { return {Raw(a) * Raw(b)}; }
template <RealOperand A, RealOperand B>
    requires(RealLike<A> || RealLike<B>)
inline Real operator/(A a, B b) { return CheckedDiv(Finite(a), Finite(b)); }
inline RealExpr operator-(Real a) { return {-a.v}; }
inline RealExpr operator-(RealExpr a) { return {-a.v}; }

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
