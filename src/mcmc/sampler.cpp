#include "mcmc/sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#if defined(__SANITIZE_THREAD__)
#define QUILLAN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLAN_THREAD_SANITIZER 1
#endif
#endif

namespace quillan::mcmc {

BatchDensity PointwiseBatch(LogDensity density, int threads) {
    return [density = std::move(density), threads](const std::vector<Point>& points, std::vector<double>& out) {
        out.assign(points.size(), 0.0);
        if (threads <= 1 || points.size() < 2) {
            for (size_t i = 0; i < points.size(); ++i) out[i] = density(points[i]);
            return;
        }
#if defined(QUILLAN_THREAD_SANITIZER)
        // ThreadSanitizer cannot see the joins inside the uninstrumented
        // oneTBB library and reports races that are none: its builds run
        // the batch on plain threads, joined here where it sees them.
        std::vector<std::thread> workers;
        const size_t count = static_cast<size_t>(threads);
        for (size_t w = 0; w < count; ++w)
            workers.emplace_back([&, w] {
                for (size_t i = w; i < points.size(); i += count) out[i] = density(points[i]);
            });
        for (std::thread& worker : workers) worker.join();
#else
        tbb::task_arena arena(threads);
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<size_t>(0, points.size(), 1),
                              [&](const tbb::blocked_range<size_t>& r) {
                                  for (size_t i = r.begin(); i != r.end(); ++i) out[i] = density(points[i]);
                              });
        });
#endif
    };
}

double StandardNormal(SeededRandom& random) {
    const double u1 = 1.0 - random.Uniform();  // in (0, 1]
    const double u2 = random.Uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
}

std::uint64_t StreamSeed(std::uint64_t seed, std::uint64_t stream) {
    // SplitMix64 of the seed and the stream: nearby seeds and streams give
    // unrelated generators.
    const auto mix = [](std::uint64_t z) {
        z += 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    return mix(mix(seed) ^ (stream + 1) * 0xD1B54A32D192ED03ULL);
}

void CheckOptions(const Problem& problem, const Options& options) {
    if (options.chains < 1) throw std::invalid_argument("the number of chains must be at least 1");
    if (options.samples < 1) throw std::invalid_argument("the number of samples must be at least 1");
    if (options.thin < 1) throw std::invalid_argument("the thinning must be at least 1");
    if (options.burnIn < 0) throw std::invalid_argument("the burn-in must not be negative");
    if (options.archiveEvery < 1) throw std::invalid_argument("the archive interval must be at least 1");
    if (problem.Dimension() == 0 || problem.upper.size() != problem.Dimension())
        throw std::invalid_argument("the problem needs bounds for at least one dimension");
    for (size_t j = 0; j < problem.Dimension(); ++j)
        if (!(problem.lower[j] < problem.upper[j]))
            throw std::invalid_argument("the bounds of dimension " + std::to_string(j + 1) + " are not ordered");
    if (!problem.initial) throw std::invalid_argument("the problem has no initial distribution");
    if (!problem.density) throw std::invalid_argument("the problem has no density");
    if (!problem.starts.empty() && problem.starts.size() != static_cast<size_t>(options.chains))
        throw std::invalid_argument("the start points must be one per chain");
    if (static_cast<long long>(options.samples) * options.thin + options.burnIn >
        std::numeric_limits<int>::max())
        throw std::invalid_argument("too many iterations");
}

namespace {

bool Impossible(double logDensity) { return !(logDensity > -std::numeric_limits<double>::infinity()); }

// x reflected at the bounds until it lies within them.
double Reflect(double x, double lo, double hi) {
    if (std::isfinite(lo) && std::isfinite(hi)) {
        const double width = hi - lo;
        double y = std::fmod(x - lo, 2 * width);
        if (y < 0) y += 2 * width;
        if (y > width) y = 2 * width - y;
        return lo + y;
    }
    if (x < lo) return 2 * lo - x;
    if (x > hi) return 2 * hi - x;
    return x;
}

}  // namespace

Result Sample(const Problem& problem, const Options& options, Observer& observer) {
    CheckOptions(problem, options);
    const size_t d = problem.Dimension();
    const size_t chains = static_cast<size_t>(options.chains);
    Result result;
    result.samples.resize(chains);
    result.logDensities.resize(chains);
    result.iterations.resize(chains);

    std::vector<SeededRandom> streams;
    for (size_t c = 0; c < chains; ++c) streams.emplace_back(StreamSeed(options.seed, c));
    SeededRandom archiveStream(StreamSeed(options.seed, chains));

    // The archive starts with draws of the initial distribution, at least
    // ten per dimension (and enough for two distinct states).
    std::vector<Point> archive;
    const size_t firstDraws = std::max<size_t>(10 * d, 2);
    for (size_t k = 0; k < firstDraws; ++k) archive.push_back(problem.initial(archiveStream));
    // The scale of the tiny normal step of each dimension: a billionth of the
    // first draws' spread, fixed for the whole run.
    std::vector<double> tinyScale(d, 0.0);
    for (size_t j = 0; j < d; ++j) {
        double lo = archive[0][j], hi = archive[0][j];
        for (const Point& z : archive) {
            lo = std::min(lo, z[j]);
            hi = std::max(hi, z[j]);
        }
        tinyScale[j] = 1e-9 * (hi > lo ? hi - lo : 1.0);
    }

    // The start points: given, or drawn again (up to 100 times) until every
    // chain has one with a finite log density.
    std::vector<Point> current(chains);
    std::vector<double> currentLog(chains, -std::numeric_limits<double>::infinity());
    {
        std::vector<size_t> pending;
        for (size_t c = 0; c < chains; ++c) pending.push_back(c);
        for (int attempt = 0; attempt < 100 && !pending.empty(); ++attempt) {
            if (observer.CancelRequested()) {
                result.cancelled = true;
                return result;
            }
            std::vector<Point> points;
            for (size_t c : pending)
                points.push_back(attempt == 0 && !problem.starts.empty() ? problem.starts[c]
                                                                          : problem.initial(streams[c]));
            std::vector<double> logs;
            problem.density(points, logs);
            result.evaluations += static_cast<long long>(points.size());
            std::vector<size_t> still;
            for (size_t k = 0; k < pending.size(); ++k) {
                current[pending[k]] = points[k];
                currentLog[pending[k]] = logs[k];
                if (Impossible(logs[k])) still.push_back(pending[k]);
            }
            pending = std::move(still);
        }
        if (!pending.empty()) {
            result.startFailed = true;
            return result;
        }
    }

    const int iterations = options.burnIn + options.samples * options.thin;
    const double gamma = 2.38 / std::sqrt(2.0 * static_cast<double>(d));
    Progress progress;
    progress.iterations = iterations;
    progress.samples = &result.samples;
    std::vector<Point> proposals(chains, Point(d));
    std::vector<double> proposalLog;
    for (int t = 1; t <= iterations; ++t) {
        if (observer.CancelRequested()) {
            result.cancelled = true;
            break;
        }
        // Every tenth iteration a jump of the full difference, which lets
        // the chains move between modes.
        const double g = t % 10 == 0 ? 1.0 : gamma;
        const std::uint64_t m = archive.size();
        for (size_t c = 0; c < chains; ++c) {
            SeededRandom& r = streams[c];
            const size_t a = static_cast<size_t>(r.Below(m));
            size_t b = static_cast<size_t>(r.Below(m - 1));
            if (b >= a) ++b;
            for (size_t j = 0; j < d; ++j) {
                const double diff = archive[a][j] - archive[b][j];
                // A small random stretch of the jump and a tiny normal step:
                // both symmetric, so the proposal stays symmetric.
                const double stretch = 1 + 0.1 * (2 * r.Uniform() - 1);
                const double tiny = tinyScale[j] * StandardNormal(r);
                proposals[c][j] = Reflect(current[c][j] + g * stretch * diff + tiny, problem.lower[j],
                                          problem.upper[j]);
            }
        }
        problem.density(proposals, proposalLog);
        result.evaluations += static_cast<long long>(chains);
        // A cancel during the evaluations may have cut some short: the
        // iteration is dropped whole.
        if (observer.CancelRequested()) {
            result.cancelled = true;
            break;
        }
        for (size_t c = 0; c < chains; ++c) {
            const double u = streams[c].Uniform();
            ++result.proposals;
            if (Impossible(proposalLog[c])) {
                ++result.impossible;
                continue;
            }
            if (std::log(1.0 - u) < proposalLog[c] - currentLog[c]) {
                current[c] = proposals[c];
                currentLog[c] = proposalLog[c];
                ++result.accepted;
            }
        }
        if (t % options.archiveEvery == 0)
            for (size_t c = 0; c < chains; ++c) archive.push_back(current[c]);
        if (t > options.burnIn && (t - options.burnIn) % options.thin == 0) {
            for (size_t c = 0; c < chains; ++c) {
                result.samples[c].push_back(current[c]);
                result.logDensities[c].push_back(currentLog[c]);
                result.iterations[c].push_back(t);
            }
        }
        result.iterationsDone = t;
        progress.iteration = t;
        progress.kept = result.Kept();
        progress.proposals = result.proposals;
        progress.accepted = result.accepted;
        progress.impossible = result.impossible;
        observer.Iteration(progress);
    }
    return result;
}

}  // namespace quillan::mcmc
