#include <unistd.h>

#include <iostream>

#include "cli/runargs.h"
#include "cli/runner.h"

int main(int argc, char** argv) {
    const auto* interrupted = quillan::CatchInterrupts();
    return quillan::RunnerMain(argc, argv, std::cerr, isatty(STDERR_FILENO) != 0, interrupted);
}
