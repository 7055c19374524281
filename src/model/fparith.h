// Checked floating-point arithmetic. The model's arithmetic faults are errors,
// never special values: a non-zero number divided by zero and the logarithm of
// zero raise EZeroDivide, 0/0 and the square root or logarithm of a negative
// number raise EInvalidOp, and a result too large for a double raises
// EOverflow. Underflow passes quietly.
//
// The fault raised from one expression is the first one that evaluation
// from left to right, as written, meets, whatever order the compiler gives
// the operands. So no operation raises by itself: `Real` is a finite double,
// and every operation on Reals gives a `RealExpr`, the value together with
// the first fault met in it (its left operand's, else its right operand's,
// else its own). The fault is raised when the expression's value is taken:
// when it becomes a Real or a double (assigned, compared, passed on).
// Functions (Sqrt, Ln, Exp, Power, Min, Max, Abs) take and give such values
// too, so a whole statement keeps the order.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "model/paramref.h"
#include "model/stypes.h"

namespace quillan {

[[noreturn]] void RaiseZeroDivide();
[[noreturn]] void RaiseInvalidOp();
[[noreturn]] void RaiseOverflow();

// The fault an expression met first; kNoFault when none.
enum class Fault : std::uint8_t { kNoFault = 0, kZeroDivide, kInvalidOp, kOverflow };

[[noreturn]] void RaiseFault(Fault f);

inline double CheckedResult(double r) {
    if (__builtin_expect(!std::isfinite(r), 0)) RaiseOverflow();
    return r;
}

struct RealExpr;

struct Real {
    double v = 0;
    constexpr Real() = default;
    constexpr Real(double x) : v(x) {}  // NOLINT: implicit on purpose
    inline Real(RealExpr e);            // NOLINT: raises the expression's fault
    constexpr operator double() const { return v; }  // NOLINT
};

// A value with the first fault met in computing it. When `fault` is set,
// `v` means nothing.
struct RealExpr {
    double v;
    Fault fault = Fault::kNoFault;
    operator double() const {  // NOLINT
        if (__builtin_expect(fault != Fault::kNoFault, 0)) RaiseFault(fault);
        return v;
    }
};

inline Real::Real(RealExpr e) : v(e) {}

template <class T>
concept RealLike = std::same_as<T, Real> || std::same_as<T, RealExpr>;
// A value of the checked arithmetic: a Real, an expression, or a parameter.
template <class T>
concept RealValued = RealLike<T> || std::same_as<T, ParamRef<Real>>;
template <class T>
concept RealOperand = RealValued<T> || std::is_arithmetic_v<T>;

// The value of an operand, unchecked.
template <RealOperand T>
constexpr double Raw(T x) {
    if constexpr (RealLike<T>) return x.v;
    else if constexpr (std::same_as<T, ParamRef<Real>>) return x.value;
    else return static_cast<double>(x);
}
// The fault an operand carries: only a RealExpr can carry one.
template <RealOperand T>
constexpr Fault FaultOf(T x) {
    if constexpr (std::same_as<T, RealExpr>) return x.fault;
    else return Fault::kNoFault;
}

// The first fault of a, b (left to right), else `own`.
template <RealOperand A, RealOperand B>
inline Fault FirstFault(A a, B b, Fault own) {
    const Fault fa = FaultOf(a), fb = FaultOf(b);
    return fa != Fault::kNoFault ? fa : (fb != Fault::kNoFault ? fb : own);
}

// Operands without a fault are finite, so a result of +, - or * that is not
// finite is an overflow of this very operation.
inline Fault OverflowOf(double r) { return std::isfinite(r) ? Fault::kNoFault : Fault::kOverflow; }

template <RealOperand A, RealOperand B>
    requires(RealValued<A> || RealValued<B>)
inline RealExpr operator+(A a, B b) {
    const double r = Raw(a) + Raw(b);
    return {r, FirstFault(a, b, OverflowOf(r))};
}
template <RealOperand A, RealOperand B>
    requires(RealValued<A> || RealValued<B>)
inline RealExpr operator-(A a, B b) {
    const double r = Raw(a) - Raw(b);
    return {r, FirstFault(a, b, OverflowOf(r))};
}
template <RealOperand A, RealOperand B>
    requires(RealValued<A> || RealValued<B>)
inline RealExpr operator*(A a, B b) {
    const double r = Raw(a) * Raw(b);
    return {r, FirstFault(a, b, OverflowOf(r))};
}
template <RealOperand A, RealOperand B>
    requires(RealValued<A> || RealValued<B>)
inline RealExpr operator/(A a, B b) {
    const double x = Raw(a), y = Raw(b);
    Fault own;
    double r = 0;
    if (__builtin_expect(y == 0.0, 0)) {
        own = x == 0.0 ? Fault::kInvalidOp : Fault::kZeroDivide;
    } else {
        r = x / y;
        own = OverflowOf(r);
    }
    return {r, FirstFault(a, b, own)};
}
inline RealExpr operator-(Real a) { return {-a.v}; }
inline RealExpr operator-(RealExpr a) { return {-a.v, a.fault}; }

// A function's result: the argument's fault when it has one, else the
// function's own.
template <RealOperand T>
inline RealExpr Result(T arg, double r, Fault own) {
    const Fault f = FaultOf(arg);
    return {r, f != Fault::kNoFault ? f : own};
}

template <RealOperand A, RealOperand B>
inline RealExpr Min(A a, B b) {
    return {Raw(a) < Raw(b) ? Raw(a) : Raw(b), FirstFault(a, b, Fault::kNoFault)};
}
template <RealOperand A, RealOperand B>
inline RealExpr Max(A a, B b) {
    return {Raw(a) > Raw(b) ? Raw(a) : Raw(b), FirstFault(a, b, Fault::kNoFault)};
}
template <RealOperand T>
inline RealExpr Abs(T a) {
    return Result(a, std::fabs(Raw(a)), Fault::kNoFault);
}

template <RealOperand T>
inline RealExpr Sqrt(T a) {
    const double x = Raw(a);
    if (x < 0) return Result(a, 0, Fault::kInvalidOp);
    return Result(a, std::sqrt(x), Fault::kNoFault);
}

template <RealOperand T>
inline RealExpr Ln(T a) {
    const double x = Raw(a);
    if (x <= 0) return Result(a, 0, x == 0 ? Fault::kZeroDivide : Fault::kInvalidOp);
    return Result(a, std::log(x), Fault::kNoFault);
}

template <RealOperand T>
inline RealExpr Exp(T a) {
    const double r = std::exp(Raw(a));
    return Result(a, r, OverflowOf(r));
}

// b raised to the power e. A whole-number exponent (|e| <= 2147483647) is
// taken by repeated multiplication, so b may be negative or zero and b^0 is 1;
// a negative one gives the reciprocal, which is 0 when b^|e| is too large for
// a double (an underflow). Otherwise 0 when b is 0, exp(e ln b) when b is
// positive, and an invalid operation when b is negative.
RealExpr Power(RealExpr b, RealExpr e);
template <RealOperand B, RealOperand E>
inline RealExpr Power(B b, E e) {
    return Power(RealExpr{Raw(b), FaultOf(b)}, RealExpr{Raw(e), FaultOf(e)});
}

// ---- Pairs ----
//
// The N and the P member of a pair of equations that differ only in their
// N and P values, side by side (the plain arithmetic computes both with one
// instruction, plainarith.h): `RealPair` for named pairs, `RealPairExpr` for
// the value of an operation. Each member is computed as on its own and
// carries its own first fault; naming a pair raises the first fault of its
// N member, else that of its P member, as the two equations one after the
// other would. A scalar operand takes part in both members.

struct RealPairExpr {
    RealExpr n_, p_;
    RealExpr n() const { return n_; }
    RealExpr p() const { return p_; }
};

struct RealPair {
    Real n_, p_;  // in this order: the N member's fault is raised first
    RealPair() = default;
    RealPair(RealPairExpr e) : n_(e.n_), p_(e.p_) {}  // NOLINT: implicit on purpose
    template <RealOperand N, RealOperand P>
    RealPair(N n, P p) : n_(RealExpr{Raw(n), FaultOf(n)}), p_(RealExpr{Raw(p), FaultOf(p)}) {}
    Real n() const { return n_; }
    Real p() const { return p_; }
};

// The members of a pair as a pair expression, without naming it (so that
// their faults are raised only where the pair is used).
template <RealOperand N, RealOperand P>
inline RealPairExpr Members(N n, P p) {
    return {RealExpr{Raw(n), FaultOf(n)}, RealExpr{Raw(p), FaultOf(p)}};
}

template <class T>
concept RealPairLike = std::same_as<T, RealPair> || std::same_as<T, RealPairExpr>;
template <class T>
concept RealPairOperand = RealPairLike<T> || RealOperand<T>;

// The N or P member of an operand: a scalar is both.
template <RealPairOperand T>
inline auto MemberN(T x) {
    if constexpr (RealPairLike<T>) return x.n();
    else return x;
}
template <RealPairOperand T>
inline auto MemberP(T x) {
    if constexpr (RealPairLike<T>) return x.p();
    else return x;
}

template <RealPairOperand A, RealPairOperand B>
    requires(RealPairLike<A> || RealPairLike<B>)
inline RealPairExpr operator+(A a, B b) { return {MemberN(a) + MemberN(b), MemberP(a) + MemberP(b)}; }
template <RealPairOperand A, RealPairOperand B>
    requires(RealPairLike<A> || RealPairLike<B>)
inline RealPairExpr operator-(A a, B b) { return {MemberN(a) - MemberN(b), MemberP(a) - MemberP(b)}; }
template <RealPairOperand A, RealPairOperand B>
    requires(RealPairLike<A> || RealPairLike<B>)
inline RealPairExpr operator*(A a, B b) { return {MemberN(a) * MemberN(b), MemberP(a) * MemberP(b)}; }
template <RealPairOperand A, RealPairOperand B>
    requires(RealPairLike<A> || RealPairLike<B>)
inline RealPairExpr operator/(A a, B b) { return {MemberN(a) / MemberN(b), MemberP(a) / MemberP(b)}; }
template <RealPairLike T>
inline RealPairExpr Sqrt(T a) { return {Sqrt(a.n()), Sqrt(a.p())}; }
template <RealPairLike T>
inline RealPairExpr Ln(T a) { return {Ln(a.n()), Ln(a.p())}; }

}  // namespace quillan
