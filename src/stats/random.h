// A seeded source of random numbers that gives the same sequence with every
// compiler and standard library: std::mt19937_64's output is fixed by the
// language, the standard distributions are not, so these are done here.
#pragma once

#include <cmath>
#include <cstdint>
#include <locale>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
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

    // The generator's state as text (the standard's own representation of
    // the engine, in the classic locale), and the state taken back from such
    // a text; false, with the state unchanged, for a text that is none.
    std::string State() const {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << engine_;
        return out.str();
    }
    bool SetState(const std::string& text) {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        std::mt19937_64 engine;
        in >> engine;
        if (in.fail()) return false;
        in >> std::ws;
        if (!in.eof()) return false;
        engine_ = engine;
        return true;
    }

    bool operator==(const SeededRandom&) const = default;

private:
    std::mt19937_64 engine_;
};

// The standard normal from two uniforms of the generator (Box-Muller): the
// same numbers with every compiler and standard library.
inline double StandardNormal(SeededRandom& random) {
    const double u1 = 1.0 - random.Uniform();  // in (0, 1]
    const double u2 = random.Uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
}

// The seed of stream `stream` (a chain, a run) made from the user's seed:
// SplitMix64 of the seed and the stream, so that nearby seeds and streams
// give unrelated generators.
inline std::uint64_t StreamSeed(std::uint64_t seed, std::uint64_t stream) {
    const auto mix = [](std::uint64_t z) {
        z += 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    return mix(mix(seed) ^ (stream + 1) * 0xD1B54A32D192ED03ULL);
}

}  // namespace quillan
