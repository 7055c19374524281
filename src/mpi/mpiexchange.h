// The exchange of the sampler's chains between MPI processes: every
// exchange is the same pair of collective operations on the communicator
// (all-gathers of the sizes, then of the bytes, of every process), so that a
// process that has ended, and says so with End, meets the others' exchange
// under way rather than leaving them waiting.
#pragma once

#include <mpi.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mcmc/exchange.h"

namespace quillan {

// Raised by Gather on the processes still at work when another has ended.
class ProcessEnded : public std::runtime_error {
public:
    ProcessEnded(int process, int status, const std::string& message);
    int process, status;
    std::string message;  // what the process that ended wrote as it did
};

class MpiExchange : public mcmc::Exchange {
public:
    explicit MpiExchange(MPI_Comm communicator);

    int Processes() const override { return processes_; }
    int Process() const override { return process_; }
    // Raises ProcessEnded when another process has ended instead.
    std::vector<std::string> Gather(const std::string& mine) override;

    // How a process ended: its status and what it wrote; ended is false for a
    // process still at work (which leaves with ProcessEnded).
    struct Ending {
        bool ended = false;
        int status = 0;
        std::string message;
    };
    // This process ends with `status` (every process calls it once, last,
    // unless Gather raised ProcessEnded): how every process ended.
    std::vector<Ending> End(int status, const std::string& message);

private:
    // The parts of every process, each after a byte that says its kind.
    std::vector<std::string> Exchange(char kind, const std::string& body);

    MPI_Comm communicator_;
    int processes_ = 1, process_ = 0;
};

}  // namespace quillan
