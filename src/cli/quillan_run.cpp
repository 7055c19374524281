#include <unistd.h>

#include <iostream>

#include "cmdline/runargs.h"
#include "cli/runner.h"

int main(int argc, char** argv) {
    // the list goes to standard output, where it can be searched
    if (quillan::PrintSymbolsIfAsked(argc, argv, std::cout)) return 0;
    const auto* interrupted = quillan::CatchInterrupts();
    return quillan::RunnerMain(argc, argv, std::cerr, isatty(STDERR_FILENO) != 0, interrupted, &std::cout);
}
