#include "ui/desktopmodel.h"

namespace quillan {

RunContext& DesktopContext() {
    // Made on first use and kept for the life of the program, so that the
    // windows' names refer to it from the start to the end.
    static RunContext* const desktop = new RunContext;
    return *desktop;
}

RunContext& NamedContext() { return DesktopContext(); }

}  // namespace quillan
