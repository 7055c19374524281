// The core tests' one run context, behind the names of named_context.h.
#include "run/named_context.h"

namespace quillan {

RunContext& NamedContext() {
    static RunContext* const context = new RunContext;
    return *context;
}

}  // namespace quillan
