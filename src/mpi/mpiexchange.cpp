#include "mpi/mpiexchange.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace quillan {

namespace {

// The kinds of part: a process's chains, or its end.
constexpr char kChains = 'C', kEnded = 'E';

// Waits for a collective operation to complete without holding a core:
// MPI's own wait polls without pause, which takes the core from the
// processes still at work when there are more processes (and threads) than
// cores. A pause of a tenth of a millisecond between polls costs nothing
// beside the runs of the iterations between two exchanges.
void Wait(MPI_Request& request) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    while (done == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    }
}

}  // namespace

ProcessEnded::ProcessEnded(int process, int status, const std::string& message)
    : std::runtime_error("process " + std::to_string(process) + " ended with status " + std::to_string(status)),
      process(process), status(status), message(message) {}

MpiExchange::MpiExchange(MPI_Comm communicator) : communicator_(communicator) {
    MPI_Comm_size(communicator_, &processes_);
    MPI_Comm_rank(communicator_, &process_);
}

std::vector<std::string> MpiExchange::Exchange(char kind, const std::string& body) {
    if (body.size() >= static_cast<size_t>(INT_MAX))
        throw std::runtime_error("a process's chains take more than 2 GB to exchange");
    std::string mine(1, kind);
    mine += body;
    const int size = static_cast<int>(mine.size());
    const size_t n = static_cast<size_t>(processes_);
    std::vector<int> sizes(n), offsets(n);
    MPI_Request request;
    MPI_Iallgather(&size, 1, MPI_INT, sizes.data(), 1, MPI_INT, communicator_, &request);
    Wait(request);
    long long total = 0;
    for (size_t p = 0; p < n; ++p) {
        offsets[p] = static_cast<int>(total);
        total += sizes[p];
        if (total >= INT_MAX) throw std::runtime_error("the processes' chains take more than 2 GB to exchange");
    }
    std::string all(static_cast<size_t>(total), '\0');
    MPI_Iallgatherv(mine.data(), size, MPI_BYTE, all.data(), sizes.data(), offsets.data(), MPI_BYTE, communicator_,
                    &request);
    Wait(request);
    std::vector<std::string> parts(n);
    for (size_t p = 0; p < n; ++p)
        parts[p] = all.substr(static_cast<size_t>(offsets[p]), static_cast<size_t>(sizes[p]));
    return parts;
}

std::vector<std::string> MpiExchange::Gather(const std::string& mine) {
    std::vector<std::string> parts = Exchange(kChains, mine);
    for (size_t p = 0; p < parts.size(); ++p) {
        if (parts[p].empty() || parts[p][0] != kEnded) continue;
        int status = 0;
        std::memcpy(&status, parts[p].data() + 1, sizeof status);
        throw ProcessEnded(static_cast<int>(p), status, parts[p].substr(1 + sizeof status));
    }
    for (std::string& part : parts) part.erase(0, 1);
    return parts;
}

std::vector<MpiExchange::Ending> MpiExchange::End(int status, const std::string& message) {
    std::string body(sizeof status, '\0');
    std::memcpy(body.data(), &status, sizeof status);
    body += message;
    const std::vector<std::string> parts = Exchange(kEnded, body);
    std::vector<Ending> endings(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        if (parts[p].empty() || parts[p][0] != kEnded) continue;
        endings[p].ended = true;
        std::memcpy(&endings[p].status, parts[p].data() + 1, sizeof status);
        endings[p].message = parts[p].substr(1 + sizeof status);
    }
    return endings;
}

}  // namespace quillan
