// quillan-fit: fits chosen parameters of a parameter file to an observation
// file by trial runs against a driver file, from the command line.
#pragma once

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "cmdline/runargs.h"
#include "fit/fit.h"

namespace quillan {

// Exit statuses of quillan-fit.
enum FitterStatus : int { kFitterDone = 0, kFitterFailed = 1, kFitterUsage = 2 };

// A method's name as --method takes it; raises UsageError for another.
FitMethod ParseFitMethodArg(const std::string& name);

// The fit's options from --fit arguments, against the values now in the
// model's Params; raises UsageError for an unknown symbol or unusable bounds.
FitOptions FitOptionsFor(const Model& model, const std::vector<FitArg>& fits, FitMethod method, int maxRuns,
                         int threads = 0);

// Runs quillan-fit with the given arguments (argv[0] is the program name).
// The results go to `out`, messages to `err`; `showProgress` draws a progress
// line there. When `interrupted` becomes non-zero (a signal), the fit ends
// with the best point found so far.
int FitterMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
               bool showProgress, const volatile std::sig_atomic_t* interrupted = nullptr);

}  // namespace quillan
