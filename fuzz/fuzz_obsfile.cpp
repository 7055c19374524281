// Observation file reader. Any file either reads whole or fails with one
// EObservationFile whose message starts with its line number; every
// observation read names an output column, holds finite numbers, an sd that
// is positive or 0 (none) with an sd column and 0 without, and lines in
// increasing order.
#include <cmath>
#include <cstdint>
#include <string>

#include "files/obsfile.h"
#include "fuzz_common.h"
#include "ui/named_context.h"
#include "model/equations.h"
#include "model/stypes.h"

using fuzzing::Check;
using namespace quillan;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DefineModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    // The input is read from memory, as it came.
    const quillan::TextInput input =
        quillan::TextInput::Text(std::string_view(reinterpret_cast<const char*>(data), size), "input");
    try {
        const ObservationSet set = ReadObservationFile(input);
        int line = 0;
        for (const Observation& o : set.items) {
            Check(o.column >= 1 && o.column <= OutputColumnCount(), "column out of range");
            Check(std::isfinite(o.time) && std::isfinite(o.value), "non-finite number");
            // with an sd column, a row's sd may be empty or NA (0: none)
            Check(set.hasSd ? o.sd == 0 || (o.sd > 0 && std::isfinite(o.sd)) : o.sd == 0, "sd");
            Check(o.line > line, "line numbers not increasing");
            line = o.line;
        }
    } catch (const EObservationFile& e) {
        const std::string m = e.what();
        Check(e.Line() >= 1 && m.rfind("Line " + std::to_string(e.Line()) + ": ", 0) == 0,
              "message without its line: " + m);
    }
    return 0;
}
