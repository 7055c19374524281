// The model's equations: the fast evaluation (plain arithmetic, and the
// checked one only when a fault flag was raised) gives the checked
// evaluation's doubles bit for bit, or its first fault. The input is a
// stream of random words that chooses states, parameters, drivers, flags and
// held states around the example forest, from tame to extreme values.
#include <cstdint>
#include <cstring>
#include <string>

#include "evaluation_agreement.h"
#include "files/paramfile.h"
#include "fuzz_common.h"
#include "ui/named_context.h"
#include "model/equations.h"
#include "model/stypes.h"
#include "test_paths.h"

using namespace quillan;

namespace {

agreement::Inputs base;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DefineModel();
    ReadParamFile(quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR) + "/forest.par", ModelDef.NumParams, Params,
                  TotalResidual, States, ModelDef.NumStates);
    base.params = Params;
    base.drivers = Drivers;
    const double drivers[] = {280, 1, 0.05, 11};
    for (int i = 1; i <= 4; ++i) base.drivers[i].Value = drivers[i - 1];
    for (int i = 1; i <= kModelStates; ++i) base.states[i] = States[i].Value;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    // Eight bytes a word while they last, then zeros.
    const auto next = [&]() -> std::uint64_t {
        std::uint64_t w = 0;
        const size_t n = size - at < 8 ? size - at : 8;
        std::memcpy(&w, data + at, n);
        at += n;
        return w;
    };
    const agreement::Inputs in = agreement::Draw(base, next);
    const agreement::Outcome o = agreement::Compare(in);
    fuzzing::Check(o.problem.empty(), o.problem);
    return 0;
}
