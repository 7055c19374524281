/*
 * Entry point of quillan-fit: SIGINT and SIGTERM set a flag that is handed to FitterMain, and
 * progress is drawn only when standard error is a terminal.
 */
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "cli/fitter.h"

namespace {
volatile std::sig_atomic_t interrupted = 0;
}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, [](int) { interrupted = 1; });
    std::signal(SIGTERM, [](int) { interrupted = 1; });
    return quillan::FitterMain(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) != 0,
                               &interrupted);
}
