// quillan-sweep: designs ensembles of runs, collects their outputs and
// analyses how the outputs depend on the parameters. The runs themselves are
// quillan-run's, started by GNU parallel, a Slurm job array or any scheduler.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace quillan {

// Draws the plot of "quillan-sweep plot INDICES IMAGE [--var NAME]". The
// plot needs the chart library, which the rest of the tool does without: the
// program passes it in when it is built with the chart library. Raises
// UsageError for an image name it cannot write, Exception when plotting
// fails.
using SweepPlotter = std::function<void(const std::string& indices, const std::string& image,
                                        const std::string& var)>;

// Runs quillan-sweep with the given arguments (argv[0] is the program name).
// Tables go to `out`, messages to `err`. Returns 0 done, 1 a file could not
// be read or written or runs are missing, 2 the command line is wrong.
// Without a plotter, plot fails with a message.
int SweepMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
              const SweepPlotter& plotter = {});

}  // namespace quillan
