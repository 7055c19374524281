// The one run context of a test, benchmark or fuzz program that works
// behind the names of named_context.h.
#include "ui/named_context.h"

namespace quillan {

RunContext& NamedContext() {
    static RunContext* const context = new RunContext;
    return *context;
}

}  // namespace quillan
