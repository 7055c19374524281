#include "model/faultflags.h"

#include <cfenv>
#if defined(__x86_64__) && defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace quillan {

// On x86-64 the plain arithmetic (and the mathematical library's exp, log
// and sqrt) works in the SSE unit only, so its status register alone holds
// the flags, and reading it is far cheaper than the library's full flag
// functions, which save and load the x87 unit's environment too.
#if defined(__x86_64__) && defined(__SSE2__)
namespace {
constexpr unsigned kFaultFlags = _MM_EXCEPT_INVALID | _MM_EXCEPT_DIV_ZERO | _MM_EXCEPT_OVERFLOW;
}  // namespace

bool FaultFlagRaised() { return (_mm_getcsr() & kFaultFlags) != 0; }

void ClearFaultFlags() {
    const unsigned csr = _mm_getcsr();
    if (csr & kFaultFlags) _mm_setcsr(csr & ~kFaultFlags);
}
#else
namespace {
constexpr int kFaultFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
}  // namespace

bool FaultFlagRaised() { return std::fetestexcept(kFaultFlags) != 0; }

void ClearFaultFlags() { std::feclearexcept(kFaultFlags); }
#endif

}  // namespace quillan
