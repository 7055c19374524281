// The desktop keeps one model: the run context that every window shows and
// edits, known to the windows under the names of named_context.h (States,
// Params, RunOptions, ExecuteRun(observer) ...). A fit's trial runs work on
// copies of it.
#pragma once

#include "ui/named_context.h"

namespace quillan {

// The desktop's one run context (NamedContext() returns it too).
RunContext& DesktopContext();

}  // namespace quillan
