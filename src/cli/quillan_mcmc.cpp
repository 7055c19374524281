/*
 * Entry point of quillan-mcmc: passes the flag from CatchInterrupts to McmcMain, and progress is
 * drawn only on a terminal.
 */
#include <unistd.h>

#include <iostream>

#include "cli/mcmc.h"
#include "cmdline/runargs.h"

int main(int argc, char** argv) {
    const auto* interrupted = quillan::CatchInterrupts();
    return quillan::McmcMain(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) != 0, interrupted);
}
