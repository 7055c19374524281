// The chains of one sampling spread over several processes (on one machine
// or many): each process runs its own share of the chains, and between two
// additions to the archive the processes exchange what their chains did, so
// that every process holds the whole sampling, the same as one process alone
// would have made. The transport is the caller's (see src/mpi); here only
// what is exchanged and when.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quillan::mcmc {

class Exchange {
public:
    virtual ~Exchange() = default;
    // The number of processes (at least 1) and this one's (0 to Processes() - 1).
    virtual int Processes() const = 0;
    virtual int Process() const = 0;
    // What every process passed, in the processes' order, on every process.
    // Every process calls it at the same points of the sampling and as
    // often: a collective operation.
    virtual std::vector<std::string> Gather(const std::string& mine) = 0;
};

// The chains that process `process` of `processes` runs, from the first to
// one past the last: consecutive chains, those of process 0 first, the
// numbers of chains of two processes differing by one at most (none for the
// processes beyond the number of chains).
std::pair<size_t, size_t> ProcessChains(size_t chains, int process, int processes);

// Each number summed over the processes (in their order), on every process;
// the numbers themselves without an exchange. A collective operation.
std::vector<long long> SumOverProcesses(Exchange* exchange, std::vector<long long> numbers);

}  // namespace quillan::mcmc
