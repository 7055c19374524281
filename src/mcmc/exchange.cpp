/*
 * Splits the chains into consecutive shares per process and sums counters over processes by
 * gathering each process's numbers as raw bytes.
 */
#include "mcmc/exchange.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quillan::mcmc {

std::pair<size_t, size_t> ProcessChains(size_t chains, int process, int processes) {
    const size_t p = static_cast<size_t>(process), n = static_cast<size_t>(processes);
    // The first chains % n processes run one chain more than the others.
    const size_t each = chains / n, more = chains % n;
    // For example, 10 chains over 4 processes gives each = 2 and more = 2, so process 2 starts at
    // 2*2 + 2 = 6 and runs chains 6 and 7.
    const size_t first = p * each + std::min(p, more);
    return {first, first + each + (p < more ? 1 : 0)};
}

std::vector<long long> SumOverProcesses(Exchange* exchange, std::vector<long long> numbers) {
    if (exchange == nullptr || exchange->Processes() <= 1) return numbers;
    std::string mine(numbers.size() * sizeof(long long), '\0');
    std::memcpy(mine.data(), numbers.data(), mine.size());
    const std::vector<std::string> all = exchange->Gather(mine);
    std::vector<long long> sum(numbers.size(), 0), theirs(numbers.size());
    for (const std::string& part : all) {
        // Every process must send as many numbers as this one.
        if (part.size() != mine.size()) throw std::runtime_error("the processes disagree on the numbers to sum");
        std::memcpy(theirs.data(), part.data(), part.size());
        for (size_t k = 0; k < sum.size(); ++k) sum[k] += theirs[k];
    }
    return sum;
}

}  // namespace quillan::mcmc
