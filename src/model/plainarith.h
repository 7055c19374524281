// Plain floating-point arithmetic with the same surface as the checked one
// (fparith.h): `FastReal` for named values, `FastExpr` for the value of an
// operation, and Min, Max, Sqrt, Ln, Exp and Power. Every operation is the
// one the checked arithmetic performs, in the same order, so that a result
// computed without a fault is the very same double. Faults are not detected
// here: they raise the processor's floating-point exception flags (invalid
// operation, division by zero, overflow), which the caller tests once after
// the whole computation, in another function that the compiler cannot see
// into, and then computes again with the checked arithmetic.
//
// Every named value is kept (`KeepValue`): a value that is never read again
// must still be computed, because computing it may raise the flag of the
// fault that the checked arithmetic reports.
#pragma once

#include <cfenv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/paramref.h"

namespace quillan {

// Makes the compiler compute `v` even when nothing reads it.
inline void KeepValue(double v) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("" : : "x"(v));
#elif defined(__GNUC__) && defined(__aarch64__)
    asm volatile("" : : "w"(v));
#elif defined(__GNUC__)
    asm volatile("" : : "g"(v));
#else
    static volatile double sink;
    sink = v;
#endif
}

struct FastExpr {
    double v;
    constexpr operator double() const { return v; }  // NOLINT: implicit on purpose
};

struct FastReal {
    double v = 0;
    constexpr FastReal() = default;
    constexpr FastReal(double x) : v(x) {}  // NOLINT: implicit on purpose
    FastReal(FastExpr e) : v(e.v) { KeepValue(v); }  // NOLINT
    constexpr operator double() const { return v; }  // NOLINT
};

template <class T>
concept FastLike = std::same_as<T, FastReal> || std::same_as<T, FastExpr>;
// A value of the plain arithmetic: a FastReal, an expression, or a
// parameter.
template <class T>
concept FastValued = FastLike<T> || std::same_as<T, ParamRef<FastReal>>;
template <class T>
concept FastOperand = FastValued<T> || std::is_arithmetic_v<T>;

template <FastOperand T>
constexpr double FastRaw(T x) {
    if constexpr (FastLike<T>) return x.v;
    else if constexpr (std::same_as<T, ParamRef<FastReal>>) return x.value;
    else return static_cast<double>(x);
}

template <FastOperand A, FastOperand B>
    requires(FastValued<A> || FastValued<B>)
inline FastExpr operator+(A a, B b) { return {FastRaw(a) + FastRaw(b)}; }
template <FastOperand A, FastOperand B>
    requires(FastValued<A> || FastValued<B>)
inline FastExpr operator-(A a, B b) { return {FastRaw(a) - FastRaw(b)}; }
template <FastOperand A, FastOperand B>
    requires(FastValued<A> || FastValued<B>)
inline FastExpr operator*(A a, B b) { return {FastRaw(a) * FastRaw(b)}; }
template <FastOperand A, FastOperand B>
    requires(FastValued<A> || FastValued<B>)
inline FastExpr operator/(A a, B b) { return {FastRaw(a) / FastRaw(b)}; }
template <FastLike T>
inline FastExpr operator-(T a) { return {-a.v}; }

// Min and Max choose exactly as the checked ones do (also between 0 and -0).
template <FastOperand A, FastOperand B>
    requires(FastValued<A> || FastValued<B>)
inline FastExpr Min(A a, B b) { return {FastRaw(a) < FastRaw(b) ? FastRaw(a) : FastRaw(b)}; }
template <FastOperand A, FastOperand B>
    requires(FastValued<A> || FastValued<B>)
inline FastExpr Max(A a, B b) { return {FastRaw(a) > FastRaw(b) ? FastRaw(a) : FastRaw(b)}; }
template <FastLike T>
inline FastExpr Abs(T a) { return {std::fabs(a.v)}; }
// A negative argument raises the invalid-operation flag.
template <FastLike T>
inline FastExpr Sqrt(T a) { return {std::sqrt(a.v)}; }
// 0 raises the division-by-zero flag, a negative argument the invalid one.
template <FastLike T>
inline FastExpr Ln(T a) { return {std::log(a.v)}; }
// Too large a result raises the overflow flag.
template <FastLike T>
inline FastExpr Exp(T a) { return {std::exp(a.v)}; }

// Power(b, e) as the checked Power computes it; a negative b with a
// fractional e raises the invalid-operation flag. Inline, so that a
// constant exponent chooses its way at compile time.
inline double PlainPower(double b, double e) {
    // e == trunc(e) && |e| <= 2147483647, tested through the conversion to an
    // integer, exact for such |e| (and not made for larger or NaN).
    if (std::fabs(e) <= 2147483647.0 && static_cast<double>(static_cast<std::int64_t>(e)) == e) {
        const auto n = static_cast<std::int64_t>(e);
        std::uint64_t k = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
        double result = 1.0, factor = b;
        while (k != 0) {
            if (k & 1) result = result * factor;
            k >>= 1;
            if (k != 0) factor = factor * factor;
        }
        if (n < 0) {
            // b^|n| too large: b^n is too small for a double (the overflow
            // flag has been raised; the checked Power gives the same zero).
            if (!std::isfinite(result)) return std::signbit(result) ? -0.0 : 0.0;
            return 1.0 / result;
        }
        return result;
    }
    if (b == 0) return 0.0;
    if (b < 0) {
        std::feraiseexcept(FE_INVALID);
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::exp(e * std::log(b));
}
template <FastOperand B, FastOperand E>
    requires(FastLike<B> || FastLike<E>)
inline FastExpr Power(B b, E e) { return {PlainPower(FastRaw(b), FastRaw(e))}; }

// ---- Pairs ----
//
// The N and the P member of a pair of equations that differ only in their
// N and P values, side by side: `FastPair` for named pairs, `FastPairExpr`
// for the value of an operation. On x86-64 one SSE2 instruction computes
// both members of +, -, *, / and Sqrt, each the very double, with the very
// flags, of the operation on the member alone (one division costs the
// divider no more than two); Ln computes the members one after the other.
// A scalar operand takes part in both members.

#if defined(__SSE2__)
using Lanes = __m128d;
inline Lanes MakeLanes(double n, double p) { return _mm_set_pd(p, n); }
inline Lanes BothLanes(double x) { return _mm_set1_pd(x); }
inline double LaneN(Lanes v) { return _mm_cvtsd_f64(v); }
inline double LaneP(Lanes v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
inline Lanes LoadLanes(const double* np) { return _mm_loadu_pd(np); }
inline Lanes AddLanes(Lanes a, Lanes b) { return _mm_add_pd(a, b); }
inline Lanes SubLanes(Lanes a, Lanes b) { return _mm_sub_pd(a, b); }
inline Lanes MulLanes(Lanes a, Lanes b) { return _mm_mul_pd(a, b); }
inline Lanes DivLanes(Lanes a, Lanes b) { return _mm_div_pd(a, b); }
inline Lanes SqrtLanes(Lanes a) { return _mm_sqrt_pd(a); }
inline void KeepLanes(Lanes v) { asm volatile("" : : "x"(v)); }
#else
struct Lanes {
    double n, p;
};
inline Lanes MakeLanes(double n, double p) { return {n, p}; }
inline Lanes BothLanes(double x) { return {x, x}; }
inline double LaneN(Lanes v) { return v.n; }
inline double LaneP(Lanes v) { return v.p; }
inline Lanes LoadLanes(const double* np) { return {np[0], np[1]}; }
inline Lanes AddLanes(Lanes a, Lanes b) { return {a.n + b.n, a.p + b.p}; }
inline Lanes SubLanes(Lanes a, Lanes b) { return {a.n - b.n, a.p - b.p}; }
inline Lanes MulLanes(Lanes a, Lanes b) { return {a.n * b.n, a.p * b.p}; }
inline Lanes DivLanes(Lanes a, Lanes b) { return {a.n / b.n, a.p / b.p}; }
inline Lanes SqrtLanes(Lanes a) { return {std::sqrt(a.n), std::sqrt(a.p)}; }
inline void KeepLanes(Lanes v) {
    KeepValue(v.n);
    KeepValue(v.p);
}
#endif

struct FastPairExpr {
    Lanes v;
    FastExpr n() const { return {LaneN(v)}; }
    FastExpr p() const { return {LaneP(v)}; }
};

struct FastPair {
    Lanes v = BothLanes(0.0);
    FastPair() = default;
    FastPair(FastPairExpr e) : v(e.v) { KeepLanes(v); }  // NOLINT: implicit on purpose
    template <FastOperand N, FastOperand P>
    FastPair(N n, P p) : v(MakeLanes(FastRaw(n), FastRaw(p))) {}
    FastExpr n() const { return {LaneN(v)}; }
    FastExpr p() const { return {LaneP(v)}; }
};

// The members of a pair `np` as a pair expression, without naming it: the
// pair of two expressions.
template <FastOperand N, FastOperand P>
inline FastPairExpr Members(N n, P p) { return {MakeLanes(FastRaw(n), FastRaw(p))}; }

template <class T>
concept FastPairLike = std::same_as<T, FastPair> || std::same_as<T, FastPairExpr>;
template <class T>
concept FastPairOperand = FastPairLike<T> || FastOperand<T>;

template <FastPairOperand T>
inline Lanes LanesOf(T x) {
    if constexpr (FastPairLike<T>) return x.v;
    else return BothLanes(FastRaw(x));
}

template <FastPairOperand A, FastPairOperand B>
    requires(FastPairLike<A> || FastPairLike<B>)
inline FastPairExpr operator+(A a, B b) { return {AddLanes(LanesOf(a), LanesOf(b))}; }
template <FastPairOperand A, FastPairOperand B>
    requires(FastPairLike<A> || FastPairLike<B>)
inline FastPairExpr operator-(A a, B b) { return {SubLanes(LanesOf(a), LanesOf(b))}; }
template <FastPairOperand A, FastPairOperand B>
    requires(FastPairLike<A> || FastPairLike<B>)
inline FastPairExpr operator*(A a, B b) { return {MulLanes(LanesOf(a), LanesOf(b))}; }
template <FastPairOperand A, FastPairOperand B>
    requires(FastPairLike<A> || FastPairLike<B>)
inline FastPairExpr operator/(A a, B b) { return {DivLanes(LanesOf(a), LanesOf(b))}; }
template <FastPairLike T>
inline FastPairExpr Sqrt(T a) { return {SqrtLanes(a.v)}; }
template <FastPairLike T>
inline FastPairExpr Ln(T a) {
    const double n = std::log(LaneN(a.v));
    const double p = std::log(LaneP(a.v));
    return {MakeLanes(n, p)};
}

}  // namespace quillan
