// A seeded source of random numbers that gives the same sequence with every
// compiler and standard library: std::mt19937_64's output is fixed by the
// language, the standard distributions are not, so these are done here.
#pragma once

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace quillan {

class SeededRandom {
public:
    explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}

    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }

    // Uniform in 0 .. bound-1 (bound > 0), without modulo bias.
    std::uint64_t Below(std::uint64_t bound) {
        const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
        for (;;) {
            const std::uint64_t x = engine_();
            if (x < limit) return x % bound;
        }
    }

    // 0 .. n-1 in random order (Fisher-Yates).
    std::vector<int> Permutation(int n) {
        std::vector<int> v(static_cast<size_t>(n));
        std::iota(v.begin(), v.end(), 0);
        for (int i = n - 1; i > 0; --i)
            std::swap(v[i], v[static_cast<size_t>(Below(static_cast<std::uint64_t>(i) + 1))]);
        return v;
    }

private:
    std::mt19937_64 engine_;
};

}  // namespace quillan
