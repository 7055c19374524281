// The processor's floating-point exception flags of the three faults of the
// checked arithmetic (fparith.h): invalid operation, division by zero and
// overflow; inexact and underflow are ignored. Plain arithmetic raises them
// where the checked one would raise its error, and they stay raised until
// cleared, so one test after a whole computation tells whether any of its
// operations faulted.
//
// The functions stand in a file of their own, without floating-point
// arithmetic: the compiler cannot move the arithmetic of a caller's plain
// computation across a call to them when that computation stands in another
// file than the call too (as the plain equations and the integrator's plain
// trials do).
#pragma once

namespace quillan {

// Whether one of the three flags is raised. On x86-64 this reads the SSE
// status register, which waits for the floating-point operations before it
// to finish.
bool FaultFlagRaised();

// Lowers the three flags.
void ClearFaultFlags();

}  // namespace quillan
