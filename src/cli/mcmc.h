// quillan-mcmc: samples the posterior distribution of chosen parameters of a
// parameter file given an observation file, by trial runs against a driver
// file, from the command line.
#pragma once

#include <csignal>
#include <ostream>

namespace quillan {

namespace mcmc {
class Exchange;
}

// Exit statuses of quillan-mcmc, those of quillan-fit.
enum McmcStatus : int { kMcmcDone = 0, kMcmcFailed = 1, kMcmcUsage = 2, kMcmcNotConverged = 3 };

// Runs quillan-mcmc with the given arguments (argv[0] is the program name).
// The summary goes to `out`, messages to `err`; `showProgress` draws a
// progress line there. When `interrupted` becomes non-zero (a signal), the
// sampling ends and the samples so far are written. Given an exchange, the
// chains are shared among its processes (each calling McmcMain alike), and
// process 0 alone writes the files; the others read them.
int McmcMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool showProgress,
             const volatile std::sig_atomic_t* interrupted = nullptr, mcmc::Exchange* exchange = nullptr);

}  // namespace quillan
