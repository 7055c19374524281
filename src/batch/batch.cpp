/*
 * Runs count indexed pieces of work, in order on the calling thread or on threads started per call
 * that claim indices from one shared atomic counter; the calling thread works as slot 0, then
 * polls until every index is accounted for and joins the rest.
 */
#include "batch/batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quillan {

std::size_t ThreadCount(int asked) {
    if (asked > 0) return static_cast<std::size_t>(asked);
    // hardware_concurrency may report 0 when it is unknown, hence the floor of one.
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

bool ForEach(std::size_t count, std::size_t threads, const std::function<void(std::size_t slot, std::size_t k)>& body,
             const std::function<void()>& poll, const CancelToken* cancel) {
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->Cancelled(); };
    threads = std::min(threads, count);
    if (threads <= 1) {
        for (std::size_t k = 0; k < count; ++k) {
            if (cancelled()) return false;
            body(0, k);
        }
        return true;
    }
    std::atomic<std::size_t> next{0}, ended{0};
    std::atomic<bool> skipped{false};
    std::mutex mutex;
    std::condition_variable finished;
    const auto work = [&](std::size_t slot) {
        for (std::size_t k = next++; k < count; k = next++) {
            if (cancelled()) skipped = true;
            else body(slot, k);
            // A skipped k still counts as ended, so ended always reaches count and the 10 ms wait
            // loop below ends even after cancellation.
            if (++ended == count) {
                const std::lock_guard<std::mutex> lock(mutex);
                finished.notify_all();
            }
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t slot = 1; slot < threads; ++slot) workers.emplace_back(work, slot);
    work(0);
    if (poll) {
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(10), [&] { return ended == count; })) {
            lock.unlock();
            poll();
            lock.lock();
        }
    }
    for (std::thread& worker : workers) worker.join();
    return !skipped;
}

}  // namespace quillan
