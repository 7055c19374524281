// The headless runner: reads a parameter file, runs the model against a
// driver file and writes the output file, all from the command line.
#pragma once

#include <csignal>
#include <ostream>

namespace quillan {

// Exit statuses of quillan-run.
enum RunnerStatus : int { kRunnerDone = 0, kRunnerFailed = 1, kRunnerUsage = 2 };

// Runs quillan-run with the given arguments (argv[0] is the program name).
// Messages go to `err`; `showProgress` draws a progress bar there. When
// `interrupted` becomes non-zero (a signal), the run stops after its step.
// --help and --list-symbols print to `out` (the program's standard output)
// when it is given, to `err` otherwise.
int RunnerMain(int argc, const char* const* argv, std::ostream& err, bool showProgress,
               const volatile std::sig_atomic_t* interrupted = nullptr, std::ostream* out = nullptr);

}  // namespace quillan
