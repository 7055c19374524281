#include "mcmc/sampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "batch/batch.h"

namespace quillan::mcmc {

BatchDensity PointwiseBatch(LogDensity density, int threads) {
    return [density = std::move(density), threads](const std::vector<Point>& points, std::vector<double>& out) {
        out.assign(points.size(), 0.0);
        ForEach(points.size(), static_cast<size_t>(std::max(threads, 1)),
                         [&](size_t, size_t k) { out[k] = density(points[k]); });
    };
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
    if (!problem.density && !problem.pointDensity) throw std::invalid_argument("the problem has no density");
    if (problem.pointDensity && problem.threads < 1)
        throw std::invalid_argument("the number of threads must be at least 1");
    if (problem.exchange != nullptr && problem.exchange->Processes() > 1 && !problem.pointDensity)
        throw std::invalid_argument("chains shared among processes need a density of one point");
    if (!problem.starts.empty() && problem.starts.size() != static_cast<size_t>(options.chains))
        throw std::invalid_argument("the start points must be one per chain");
    if (static_cast<long long>(options.samples) * options.thin + options.burnIn >
        std::numeric_limits<int>::max())
        throw std::invalid_argument("too many iterations");
}

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

bool Impossible(double logDensity) { return !(logDensity > kMinusInf); }

// One chain: its random stream and state, and what it did in the iterations
// under way, which become the result's once every chain has done them.
struct Chain {
    explicit Chain(std::uint64_t seed) : stream(seed) {}

    enum Outcome : char { Rejected, Accepted, RejectedImpossible, RejectedOutside };

    SeededRandom stream;
    Point current, proposal;
    double currentLog = kMinusInf;
    std::vector<Outcome> outcomes;  // one per iteration under way
    std::vector<Point> kept;        // the state after each kept one among them
    std::vector<double> keptLog;
    std::vector<Failure> failures;  // the first few impossible proposals among them
    long long evaluations = 0;      // since the result last counted them
};

// What is exchanged between processes: plain values as their bytes (the
// processes run the same program on machines alike), vectors and strings
// after their length.
class Bytes {
public:
    template <class T>
    void Put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        text_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    template <class T>
    void Put(const std::vector<T>& values) {
        static_assert(std::is_trivially_copyable_v<T>);
        Put(values.size());
        text_.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    }
    void Put(const std::string& value) {
        Put(value.size());
        text_ += value;
    }
    std::string& Text() { return text_; }

private:
    std::string text_;
};

class BytesReader {
public:
    explicit BytesReader(const std::string& text) : text_(text) {}
    template <class T>
    void Take(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(&value, Next(sizeof value), sizeof value);
    }
    template <class T>
    void Take(std::vector<T>& values) {
        static_assert(std::is_trivially_copyable_v<T>);
        size_t n = 0;
        Take(n);
        values.resize(n);
        if (n > 0) std::memcpy(values.data(), Next(n * sizeof(T)), n * sizeof(T));
    }
    void Take(std::string& value) {
        size_t n = 0;
        Take(n);
        value.assign(Next(n), n);
    }
    bool AtEnd() const { return at_ == text_.size(); }

private:
    const char* Next(size_t n) {
        if (n > text_.size() - at_) throw std::runtime_error("a process sent less than its chains");
        const char* p = text_.data() + at_;
        at_ += n;
        return p;
    }
    const std::string& text_;
    size_t at_ = 0;
};

class Sampler {
public:
    Sampler(const Problem& problem, const Options& options, Observer& observer)
        : problem_(problem), options_(options), observer_(observer),
          shared_(problem.exchange != nullptr && problem.exchange->Processes() > 1) {}
    Sampler(const Sampler&) = delete;

    Result Run(const Result* from);

private:
    // The archive's first states and the scale of the tiny steps, then the
    // start points; false when the sampling ends there.
    bool Begin();
    bool Start();
    // The state and result of `from` (see Sample).
    void Resume(const Result& from);
    // Notes in the result's continuation where the sampling stands now.
    void Stand(int t);
    // The log densities of the points, through the problem's density.
    void Evaluate(const std::vector<Point>& points, std::vector<double>& logDensities);
    // With several processes: gives every process the state and what
    // happened in the iterations under way of the chains of every other,
    // and whether each did them whole; true when every process did.
    bool Share(bool whole);

    // One iteration of a chain: its proposal at iteration t from the archive
    // and its stream (false when it lies beyond a bound), then the decision
    // on it with its log density, recorded in the chain; or its rejection
    // beyond a bound, unevaluated.
    bool Propose(Chain& chain, int t, Point& proposal) const;
    void Decide(Chain& chain, int t, const Point& proposal, double proposalLog) const;
    void RejectOutside(Chain& chain, int t) const;
    // Records an impossible proposal of chain c at iteration t, among the
    // first few of the chain's iterations under way.
    static void NoteFailure(Chain& chain, size_t c, int t, const Point& proposal, std::string reason);
    bool Kept(int t) const {
        return t > options_.burnIn && (t - options_.burnIn) % options_.thin == 0;
    }

    // Iteration t of every chain, the proposals evaluated as one batch.
    void Lockstep(int t);
    // Iterations t0 + 1 to t1 of every chain (the archive unchanged between
    // them), each chain as one task on the problem's threads; false when a
    // cancel cut them short.
    bool SideBySide(int t0, int t1);
    // Takes iterations t0 + 1 to t1, done by every chain, into the result,
    // reporting each; false when a cancel between the reports ended the
    // sampling (the iterations after it dropped, as if not done).
    bool Record(int t0, int t1, Progress& progress);

    const Problem& problem_;
    const Options& options_;
    Observer& observer_;
    // Whether the chains are shared among processes, and the chains of this
    // one, from first_ to one past last_ (all of them without sharing).
    const bool shared_;
    size_t first_ = 0, last_ = 0;
    Result result_;
    std::vector<Chain> chains_;
    // The archive and the tiny steps' scales belong to the continuation.
    std::vector<Point>& archive_ = result_.continuation.archive;
    std::vector<double>& tinyScale_ = result_.continuation.tinyScale;  // per dimension
    double gamma_ = 0;
    std::vector<Point> batch_;  // the proposals of a lockstep iteration
    std::vector<double> batchLog_;
};

void Sampler::Evaluate(const std::vector<Point>& points, std::vector<double>& logDensities) {
    if (problem_.pointDensity) {
        logDensities.assign(points.size(), 0.0);
        ForEach(points.size(), static_cast<size_t>(problem_.threads),
                         [&](size_t slot, size_t k) { logDensities[k] = problem_.pointDensity(slot, points[k]); });
    } else {
        problem_.density(points, logDensities);
    }
}

bool Sampler::Share(bool whole) {
    Bytes mine;
    mine.Put(static_cast<char>(whole));
    for (size_t c = first_; c < last_; ++c) {
        const Chain& chain = chains_[c];
        mine.Put(chain.stream);
        mine.Put(chain.current);
        mine.Put(chain.currentLog);
        mine.Put(chain.outcomes);
        mine.Put(chain.kept.size());
        for (const Point& x : chain.kept) mine.Put(x);
        mine.Put(chain.keptLog);
        mine.Put(chain.failures.size());
        for (const Failure& f : chain.failures) {
            mine.Put(f.chain);
            mine.Put(f.iteration);
            mine.Put(f.point);
            mine.Put(f.reason);
        }
        mine.Put(chain.evaluations);
    }
    const std::vector<std::string> all = problem_.exchange->Gather(mine.Text());
    const int processes = problem_.exchange->Processes();
    if (all.size() != static_cast<size_t>(processes)) throw std::runtime_error("not every process's chains came");
    bool allWhole = true;
    for (int p = 0; p < processes; ++p) {
        BytesReader in(all[static_cast<size_t>(p)]);
        char theirsWhole = 0;
        in.Take(theirsWhole);
        allWhole = allWhole && theirsWhole != 0;
        const auto [first, last] = ProcessChains(chains_.size(), p, processes);
        if (p == problem_.exchange->Process()) continue;
        for (size_t c = first; c < last; ++c) {
            Chain& chain = chains_[c];
            in.Take(chain.stream);
            in.Take(chain.current);
            in.Take(chain.currentLog);
            in.Take(chain.outcomes);
            size_t n = 0;
            in.Take(n);
            chain.kept.resize(n);
            for (Point& x : chain.kept) in.Take(x);
            in.Take(chain.keptLog);
            in.Take(n);
            chain.failures.resize(n);
            for (Failure& f : chain.failures) {
                in.Take(f.chain);
                in.Take(f.iteration);
                in.Take(f.point);
                in.Take(f.reason);
            }
            in.Take(chain.evaluations);
        }
        if (!in.AtEnd()) throw std::runtime_error("a process sent more than its chains");
    }
    return allWhole;
}

bool Sampler::Start() {
    // The start points: given, or drawn again (up to 100 times) until every
    // chain has one with a finite log density. Each process draws and
    // evaluates those of its own chains.
    std::vector<size_t> pending;
    for (size_t c = 0; c < chains_.size(); ++c) pending.push_back(c);
    for (int attempt = 0; attempt < 100 && !pending.empty(); ++attempt) {
        bool cancel = observer_.CancelRequested();
        if (cancel && !shared_) {
            result_.cancelled = true;
            return false;
        }
        std::vector<size_t> mine;
        for (size_t c : pending)
            if (first_ <= c && c < last_) mine.push_back(c);
        std::vector<Point> points;
        for (size_t c : mine)
            points.push_back(attempt == 0 && !problem_.starts.empty() ? problem_.starts[c]
                                                                       : problem_.initial(chains_[c].stream));
        std::vector<double> logs;
        if (!cancel) Evaluate(points, logs);
        for (size_t k = 0; k < mine.size() && !cancel; ++k) {
            chains_[mine[k]].current = points[k];
            chains_[mine[k]].currentLog = logs[k];
            ++chains_[mine[k]].evaluations;
        }
        if (shared_) cancel = !Share(!cancel);
        for (Chain& chain : chains_) {
            result_.evaluations += chain.evaluations;
            chain.evaluations = 0;
        }
        if (cancel) {
            result_.cancelled = true;
            return false;
        }
        std::vector<size_t> still;
        for (size_t c : pending)
            if (Impossible(chains_[c].currentLog)) still.push_back(c);
        pending = std::move(still);
    }
    if (!pending.empty()) {
        result_.startFailed = true;
        return false;
    }
    return true;
}

bool Sampler::Propose(Chain& chain, int t, Point& proposal) const {
    // Every tenth iteration a jump of the full difference, which lets the
    // chains move between modes.
    const double g = t % 10 == 0 ? 1.0 : gamma_;
    const std::uint64_t m = archive_.size();
    SeededRandom& r = chain.stream;
    const size_t a = static_cast<size_t>(r.Below(m));
    size_t b = static_cast<size_t>(r.Below(m - 1));
    if (b >= a) ++b;
    proposal.resize(problem_.Dimension());
    bool inside = true;
    for (size_t j = 0; j < proposal.size(); ++j) {
        const double diff = archive_[a][j] - archive_[b][j];
        // A small random stretch of the jump and a tiny normal step: both
        // symmetric, so the proposal stays symmetric.
        const double stretch = 1 + 0.1 * (2 * r.Uniform() - 1);
        const double tiny = tinyScale_[j] * StandardNormal(r);
        proposal[j] = chain.current[j] + g * stretch * diff + tiny;
        // Every coordinate is drawn, inside or not, so that the stream
        // advances alike either way.
        inside = inside && problem_.lower[j] <= proposal[j] && proposal[j] <= problem_.upper[j];
    }
    return inside;
}

void Sampler::RejectOutside(Chain& chain, int t) const {
    chain.outcomes.push_back(Chain::RejectedOutside);
    if (Kept(t)) {
        chain.kept.push_back(chain.current);
        chain.keptLog.push_back(chain.currentLog);
    }
}

void Sampler::NoteFailure(Chain& chain, size_t c, int t, const Point& proposal, std::string reason) {
    if (chain.failures.size() < kFailuresKept)
        chain.failures.push_back({static_cast<int>(c), t, proposal, std::move(reason)});
}

void Sampler::Decide(Chain& chain, int t, const Point& proposal, double proposalLog) const {
    const double u = chain.stream.Uniform();
    Chain::Outcome outcome = Chain::Rejected;
    if (Impossible(proposalLog)) {
        outcome = Chain::RejectedImpossible;
    } else if (std::log(1.0 - u) < proposalLog - chain.currentLog) {
        chain.current = proposal;
        chain.currentLog = proposalLog;
        outcome = Chain::Accepted;
    }
    chain.outcomes.push_back(outcome);
    if (Kept(t)) {
        chain.kept.push_back(chain.current);
        chain.keptLog.push_back(chain.currentLog);
    }
}

void Sampler::Lockstep(int t) {
    // Only the proposals within the bounds are evaluated.
    batch_.clear();
    std::vector<char> inside(chains_.size());
    std::vector<Point> proposals(chains_.size());
    for (size_t c = 0; c < chains_.size(); ++c) {
        inside[c] = Propose(chains_[c], t, proposals[c]);
        if (inside[c]) batch_.push_back(proposals[c]);
    }
    if (!batch_.empty()) problem_.density(batch_, batchLog_);
    size_t k = 0;
    for (size_t c = 0; c < chains_.size(); ++c) {
        if (!inside[c]) {
            RejectOutside(chains_[c], t);
            continue;
        }
        ++chains_[c].evaluations;
        const double logDensity = batchLog_[k++];
        if (Impossible(logDensity)) NoteFailure(chains_[c], c, t, proposals[c], "");
        Decide(chains_[c], t, proposals[c], logDensity);
    }
}

bool Sampler::SideBySide(int t0, int t1) {
    // The events and the cancel belong to the calling thread: it polls
    // between its own evaluations and stops the other chains.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> stop{false};
    const auto run = [&](size_t slot, size_t c) {
        Chain& chain = chains_[c];
        for (int t = t0 + 1; t <= t1; ++t) {
            if (std::this_thread::get_id() == caller && observer_.CancelRequested()) stop = true;
            if (stop) return;
            if (!Propose(chain, t, chain.proposal)) {
                RejectOutside(chain, t);
                continue;
            }
            ++chain.evaluations;
            const double logDensity = problem_.pointDensity(slot, chain.proposal);
            if (Impossible(logDensity) && chain.failures.size() < kFailuresKept)
                NoteFailure(chain, c, t, chain.proposal,
                            problem_.failureReason ? problem_.failureReason(slot) : std::string());
            Decide(chain, t, chain.proposal, logDensity);
        }
    };
    // Done with its chains, the calling thread lets in the events while the
    // others finish theirs.
    const auto waiting = [&] {
        observer_.Waiting();
        if (observer_.CancelRequested()) stop = true;
    };
    ForEach(last_ - first_, static_cast<size_t>(problem_.threads), [&](size_t slot, size_t k) { run(slot, first_ + k); },
            waiting);
    return !stop;
}

bool Sampler::Record(int t0, int t1, Progress& progress) {
    size_t kept = 0;
    for (int t = t0 + 1; t <= t1; ++t) {
        for (const Chain& chain : chains_) {
            ++result_.proposals;
            const Chain::Outcome outcome = chain.outcomes[static_cast<size_t>(t - t0 - 1)];
            if (outcome == Chain::Accepted) ++result_.accepted;
            if (outcome == Chain::RejectedOutside) ++result_.outside;
            if (outcome == Chain::RejectedImpossible) {
                ++result_.impossible;
                if (t <= options_.burnIn) ++result_.impossibleInBurnIn;
            }
            for (const Failure& f : chain.failures)
                if (f.iteration == t && result_.failures.size() < kFailuresKept) result_.failures.push_back(f);
        }
        if (Kept(t)) {
            for (size_t c = 0; c < chains_.size(); ++c) {
                result_.samples[c].push_back(std::move(chains_[c].kept[kept]));
                result_.logDensities[c].push_back(chains_[c].keptLog[kept]);
                result_.iterations[c].push_back(t);
            }
            ++kept;
        }
        result_.iterationsDone = t;
        progress.iteration = t;
        progress.kept = result_.Kept();
        progress.proposals = result_.proposals;
        progress.accepted = result_.accepted;
        progress.impossible = result_.impossible;
        progress.outside = result_.outside;
        observer_.Iteration(progress);
        if (t < t1 && !shared_ && observer_.CancelRequested()) {
            result_.cancelled = true;
            return false;
        }
    }
    return true;
}

bool Sampler::Begin() {
    const size_t d = problem_.Dimension();
    SeededRandom archiveStream(StreamSeed(options_.seed, chains_.size()));
    // The archive starts with draws of the initial distribution, at least
    // ten per dimension (and enough for two distinct states).
    const size_t firstDraws = std::max<size_t>(10 * d, 2);
    for (size_t k = 0; k < firstDraws; ++k) archive_.push_back(problem_.initial(archiveStream));
    // The scale of the tiny normal step of each dimension: a billionth of the
    // first draws' spread, fixed for the whole run.
    tinyScale_.assign(d, 0.0);
    for (size_t j = 0; j < d; ++j) {
        double lo = archive_[0][j], hi = archive_[0][j];
        for (const Point& z : archive_) {
            lo = std::min(lo, z[j]);
            hi = std::max(hi, z[j]);
        }
        tinyScale_[j] = 1e-9 * (hi > lo ? hi - lo : 1.0);
    }
    return Start();
}

void Sampler::Resume(const Result& from) {
    const Continuation& c = from.continuation;
    const size_t d = problem_.Dimension();
    const auto refuse = [](const std::string& what) {
        throw std::invalid_argument("the sampling to go on from does not fit: " + what);
    };
    if (c.chains.size() != chains_.size()) refuse("another number of chains");
    if (c.tinyScale.size() != d) refuse("another number of dimensions");
    if (c.archive.size() < 2) refuse("no archive");
    for (const Point& z : c.archive)
        if (z.size() != d) refuse("an archive state of another dimension");
    for (const ChainState& chain : c.chains)
        if (chain.current.size() != d) refuse("a chain of another dimension");
    if (c.iterationsDone < 0 || c.iterationsDone > options_.burnIn + options_.samples * options_.thin)
        refuse("more iterations done than asked for");
    if (from.samples.size() != chains_.size() || from.logDensities.size() != chains_.size() ||
        from.iterations.size() != chains_.size())
        refuse("samples of another number of chains");
    for (size_t k = 0; k < chains_.size(); ++k) {
        if (from.samples[k].size() < static_cast<size_t>(c.kept) ||
            from.logDensities[k].size() < static_cast<size_t>(c.kept) ||
            from.iterations[k].size() < static_cast<size_t>(c.kept))
            refuse("fewer samples than kept");
        for (size_t s = 0; s < static_cast<size_t>(c.kept); ++s)
            if (from.samples[k][s].size() != d) refuse("a sample of another dimension");
    }
    if (from.failures.size() < c.failures) refuse("fewer failures than noted");
    // The result as it stood, without what came after its continuation.
    result_ = from;
    for (size_t k = 0; k < chains_.size(); ++k) {
        result_.samples[k].resize(static_cast<size_t>(c.kept));
        result_.logDensities[k].resize(static_cast<size_t>(c.kept));
        result_.iterations[k].resize(static_cast<size_t>(c.kept));
        chains_[k].stream = c.chains[k].stream;
        chains_[k].current = c.chains[k].current;
        chains_[k].currentLog = c.chains[k].currentLog;
    }
    result_.failures.resize(c.failures);
    result_.iterationsDone = c.iterationsDone;
    result_.proposals = c.proposals;
    result_.accepted = c.accepted;
    result_.impossible = c.impossible;
    result_.impossibleInBurnIn = c.impossibleInBurnIn;
    result_.outside = c.outside;
    result_.evaluations = c.evaluations;
    result_.cancelled = false;
    result_.startFailed = false;
}

void Sampler::Stand(int t) {
    Continuation& c = result_.continuation;
    c.iterationsDone = t;
    c.chains.resize(chains_.size());
    for (size_t k = 0; k < chains_.size(); ++k) {
        c.chains[k].stream = chains_[k].stream;
        c.chains[k].current = chains_[k].current;
        c.chains[k].currentLog = chains_[k].currentLog;
    }
    c.kept = result_.Kept();
    c.proposals = result_.proposals;
    c.accepted = result_.accepted;
    c.impossible = result_.impossible;
    c.impossibleInBurnIn = result_.impossibleInBurnIn;
    c.outside = result_.outside;
    c.evaluations = result_.evaluations;
    c.failures = result_.failures.size();
}

Result Sampler::Run(const Result* from) {
    CheckOptions(problem_, options_);
    const size_t d = problem_.Dimension();
    const size_t chains = static_cast<size_t>(options_.chains);
    result_.samples.resize(chains);
    result_.logDensities.resize(chains);
    result_.iterations.resize(chains);
    for (size_t c = 0; c < chains; ++c) chains_.emplace_back(StreamSeed(options_.seed, c));
    std::tie(first_, last_) = shared_
                                  ? ProcessChains(chains, problem_.exchange->Process(), problem_.exchange->Processes())
                                  : std::pair<size_t, size_t>(0, chains);
    if (from != nullptr) {
        Resume(*from);
    } else {
        if (!Begin()) return std::move(result_);
        Stand(0);
    }
    observer_.Recorded(result_);

    const int iterations = options_.burnIn + options_.samples * options_.thin;
    const int every = options_.archiveEvery;
    gamma_ = 2.38 / std::sqrt(2.0 * static_cast<double>(d));
    Progress progress;
    progress.iterations = iterations;
    progress.samples = &result_.samples;
    // The iterations in runs that end where the archive grows (or at the
    // last), side by side; or one at a time in lockstep.
    for (int t0 = result_.iterationsDone; t0 < iterations;) {
        const int t1 = problem_.pointDensity ? std::min(iterations, (t0 / every + 1) * every) : t0 + 1;
        // Processes sharing the chains agree on a cancel when they exchange
        // the run's chains.
        const bool cancel = observer_.CancelRequested();
        if (cancel && !shared_) {
            result_.cancelled = true;
            break;
        }
        for (Chain& chain : chains_) {
            chain.outcomes.clear();
            chain.kept.clear();
            chain.keptLog.clear();
            chain.failures.clear();
        }
        bool whole = !cancel;
        if (!cancel) {
            if (problem_.pointDensity) whole = SideBySide(t0, t1);
            else Lockstep(t1);
        }
        if (shared_) whole = Share(whole && !observer_.CancelRequested());
        for (Chain& chain : chains_) {
            result_.evaluations += chain.evaluations;
            chain.evaluations = 0;
        }
        // A cancel during the evaluations may have cut some short: the
        // iterations are dropped whole.
        if (!whole || (!shared_ && observer_.CancelRequested())) {
            result_.cancelled = true;
            break;
        }
        // A cancel among the reports leaves the archive and the continuation
        // as they stood before these iterations.
        if (!Record(t0, t1, progress)) break;
        if (t1 % every == 0)
            for (const Chain& chain : chains_) archive_.push_back(chain.current);
        Stand(t1);
        observer_.Recorded(result_);
        t0 = t1;
    }
    return std::move(result_);
}

}  // namespace

Result Sample(const Problem& problem, const Options& options, Observer& observer, const Result* from) {
    return Sampler(problem, options, observer).Run(from);
}

}  // namespace quillan::mcmc
