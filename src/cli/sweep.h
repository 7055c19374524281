// quillan-sweep: designs ensembles of runs, collects their outputs and
// analyses how the outputs depend on the parameters. The runs themselves are
// quillan-run's, started by GNU parallel, a Slurm job array or any scheduler.
#pragma once

#include <ostream>

namespace quillan {

// Runs quillan-sweep with the given arguments (argv[0] is the program name).
// Tables go to `out`, messages to `err`. Returns 0 done, 1 a file could not
// be read or written or runs are missing, 2 the command line is wrong.
int SweepMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace quillan
