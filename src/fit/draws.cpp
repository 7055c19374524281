/*
 * Turns a posterior into model runs. PosteriorDraws picks evenly spaced kept samples as parameter
 * points, and DrawBatch::Run runs the model once per point on several threads, each thread slot
 * reusing its own context. AllRows observes one run: it gathers the output rows into that point's
 * DrawRun and passes on the batch's stop test between steps, so a cancel also reaches runs already
 * under way.
 */
#include "fit/draws.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "batch/batch.h"
#include "files/obsfile.h"
#include "fit/trial.h"
#include "run/simulation.h"

namespace quillan {

std::vector<ParameterPoint> PosteriorDraws(const PosteriorResult& posterior, int count,
                                           std::vector<ParameterPoint>* errorSds) {
    std::vector<ParameterPoint> draws;
    const size_t chains = posterior.values.size();
    const size_t kept = static_cast<size_t>(posterior.Kept());
    const size_t total = chains * kept;
    if (total == 0 || count <= 0) return draws;
    const size_t n = std::min(total, static_cast<size_t>(count));
    draws.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // For example, 2 chains of 5 kept samples with count 4 give total 10 and k = 0, 2, 5, 7:
        // samples 0 and 2 of each chain.
        const size_t k = i * total / n;  // never overflows: total and n are counts of samples held
        const std::vector<double>& sample = posterior.values[k / kept][k % kept];
        ParameterPoint point, sds;
        // Columns flagged errorSd go to `sds` and the rest to `point`, each paired with its
        // column's index.
        for (size_t c = 0; c < posterior.columns.size(); ++c)
            (posterior.columns[c].errorSd ? sds : point).emplace_back(posterior.columns[c].index, sample[c]);
        draws.push_back(std::move(point));
        if (errorSds != nullptr) errorSds->push_back(std::move(sds));
    }
    return draws;
}

namespace {

// Keeps every row's values of the chosen columns.
class AllRows : public RunObserver {
public:
    AllRows(RunContext& context, const std::vector<int>& columns, DrawRun& run, const std::function<bool()>& stop)
        : context_(context), columns_(columns), run_(run), stop_(stop) {}

    void Row(double time, const driverarray& drivers, const statearray& states,
             const processarray& processes) override {
        run_.times.push_back(time);
        // Values go row after row into one flat vector, columns_.size() of them for each time.
        for (const int c : columns_)
            run_.values.push_back(OutputColumnValue(context_.ModelDef, c, drivers, states, processes));
    }
    void ProcessEvents() override {
        if (stop_()) {
            cancelled = true;
            context_.AbortRun = true;
        }
    }
    bool cancelled = false;

private:
    RunContext& context_;
    const std::vector<int>& columns_;
    DrawRun& run_;
    const std::function<bool()>& stop_;
};

}  // namespace

// Keeps a reference to `start`, which must outlive the batch.
DrawBatch::DrawBatch(const RunContext& start, std::vector<int> columns, int threads)
    : start_(start), columns_(std::move(columns)), threads_(static_cast<int>(ThreadCount(threads))) {}

std::vector<DrawRun> DrawBatch::Run(const std::vector<ParameterPoint>& points) {
    std::vector<DrawRun> runs(points.size());
    const size_t threads = std::max<size_t>(1, std::min(points.size(), static_cast<size_t>(threads_)));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> cancel{false};
    std::atomic<int> ended{0};
    // Only the caller's thread runs the caller's events and polls cancelRequested. The other
    // threads read the shared flag, which stays set once set.
    const std::function<bool()> stop = [&] {
        if (std::this_thread::get_id() == caller && !cancel) {
            if (processEvents) processEvents(ended.load());
            if (cancelRequested && cancelRequested()) cancel = true;
        }
        return cancel.load();
    };
    std::vector<std::unique_ptr<RunContext>> contexts;
    for (size_t t = 0; t < threads; ++t) contexts.push_back(std::make_unique<RunContext>(start_));
    const auto runPoint = [&](RunContext& context, size_t k) {
        DrawRun& run = runs[k];
        if (stop()) {
            run.kind = Outcome::Cancelled;
            return;
        }
        // Each run starts from a fresh copy of the start context, so nothing from the slot's
        // previous run carries over.
        context = start_;
        for (const auto& [index, value] : points[k]) context.Params[index].Value = value;
        context.RunOptions.AppendOutput = false;
        AllRows rows(context, columns_, run, stop);
        const RunResult result = ExecuteRun(context, rows, RunOutput::ObserverOnly);
        if (rows.cancelled) {
            // A cancelled run drops the rows it had gathered; a failed run keeps them along with
            // its message.
            run = DrawRun{Outcome::Cancelled, {}, {}, {}};
        } else if (result.outcome == Outcome::Failed) {
            run.kind = Outcome::Failed;
            run.message = result.message;
        }
        // Counts every run that started, whatever its outcome; points cancelled before starting do
        // not add to it.
        ++ended;
    };
    ForEach(points.size(), threads, [&](size_t slot, size_t k) { runPoint(*contexts[slot], k); });
    return runs;
}

}  // namespace quillan
