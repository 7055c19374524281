// Checkpoint reader of quillan-mcmc. Any text either reads or is refused with
// a reason (never a crash, never an allocation beyond the text's own size);
// a checkpoint that reads writes back to the very same text.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_common.h"
#include "fit/samplingcheckpoint.h"

using fuzzing::Check;
using namespace quillan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 16)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    SamplingCheckpoint checkpoint;
    try {
        checkpoint = ParseCheckpoint(text);
    } catch (const std::invalid_argument& e) {
        Check(std::string(e.what()).size() > 0, "a refusal without a reason");
        return 0;
    }
    Check(CheckpointText(checkpoint) == text, "a checkpoint that reads does not write back the same");
    return 0;
}
