// A seeded source of random numbers that gives the same sequence with every
// compiler and standard library: std::mt19937_64's output is fixed by the
// language, the standard distributions are not, so these are done here.
#pragma once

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

}  // namespace quillan
