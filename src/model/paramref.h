// A parameter's or driver's value as the equations name it: a reference to
// the value in its array, read where the arithmetic uses it. Copies of all
// the values would be taken at the start of an evaluation and kept in
// registers or on the stack through it (every call of exp or ln would save
// them); a reference is read when needed, folded into the operation that
// uses it. It has no arithmetic of its own: ParamRef<Num> is a value of the
// arithmetic of Num (the checked Real of fparith.h or the plain FastReal of
// plainarith.h), whose operations take it, so that every operation on
// parameters is one of that arithmetic, checked in the checked one.
#pragma once

namespace quillan {

template <class Num>
struct ParamRef {
    const double& value;
};

}  // namespace quillan
