// Many pieces of work side by side (batch/batch.h): every piece once, on
// the slots asked for, a poll on the calling thread, and a stop that starts
// no more pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "batch/batch.h"

namespace quillan::testing {
namespace {

TEST(Batch, EveryPieceOnceOnTheSlotsAsked) {
    for (size_t threads : {1u, 2u, 3u, 5u})
        for (size_t count : {0u, 1u, 2u, 7u, 40u}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, " << count << " pieces");
            std::vector<std::atomic<int>> times(count);
            std::mutex lock;
            std::set<size_t> slots;
            std::set<std::thread::id> callerSlotThreads;
            const std::thread::id caller = std::this_thread::get_id();
            const bool all = ForEach(count, threads, [&](size_t slot, size_t k) {
                ++times[k];
                const std::lock_guard<std::mutex> hold(lock);
                slots.insert(slot);
                if (slot == 0) callerSlotThreads.insert(std::this_thread::get_id());
            });
            EXPECT_TRUE(all);
            for (size_t k = 0; k < count; ++k) EXPECT_EQ(times[k], 1) << k;
            for (size_t slot : slots) EXPECT_LT(slot, std::min(threads, std::max<size_t>(count, 1)));
            // slot 0 is the calling thread
            for (const auto& id : callerSlotThreads) EXPECT_EQ(id, caller);
        }
}

TEST(Batch, ACancelStartsNoFurtherPiece) {
    // One thread: the pieces in order, so exactly those up to the cancel.
    CancelToken cancel;
    std::vector<size_t> done;
    EXPECT_FALSE(ForEach(10, 1, [&](size_t, size_t k) {
        done.push_back(k);
        if (k == 3) cancel.Cancel();
    }, nullptr, &cancel));
    EXPECT_EQ(done, (std::vector<size_t>{0, 1, 2, 3}));
    // Several threads: at most one piece per other thread starts after it.
    CancelToken again;
    std::atomic<int> started{0}, afterCancel{0};
    EXPECT_FALSE(ForEach(200, 3, [&](size_t, size_t k) {
        if (again.Cancelled()) ++afterCancel;
        ++started;
        if (k == 5) again.Cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }, nullptr, &again));
    EXPECT_LT(started, 200);
    EXPECT_LE(afterCancel, 2);
    // Set before the call: nothing runs.
    EXPECT_FALSE(ForEach(4, 2, [&](size_t, size_t) { ADD_FAILURE() << "a piece ran"; }, nullptr, &again));
    // Not set: every piece, and true.
    CancelToken unused;
    EXPECT_TRUE(ForEach(4, 2, [](size_t, size_t) {}, nullptr, &unused));
}

TEST(Batch, ThePollRunsOnTheCallingThreadWhileOthersWork) {
    // The calling thread's piece waits until the other thread has one; that
    // one waits for two polls, which only the calling thread can make once
    // its own piece is done (each wait bounded).
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> polls{0};
    std::atomic<bool> elsewhere{false}, pollElsewhere{false};
    const auto waitFor = [](const auto& ready) {
        for (int i = 0; i < 5000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ForEach(2, 2, [&](size_t, size_t) {
        if (std::this_thread::get_id() == caller) {
            waitFor([&] { return elsewhere.load(); });
        } else {
            elsewhere = true;
            waitFor([&] { return polls >= 2; });
        }
    }, [&] {
        ++polls;
        if (std::this_thread::get_id() != caller) pollElsewhere = true;
    });
    EXPECT_TRUE(elsewhere);
    EXPECT_GE(polls, 2);
    EXPECT_FALSE(pollElsewhere);
}

TEST(Batch, ThreadCountTakesTheMachinesCoresForZero) {
    EXPECT_EQ(ThreadCount(3), 3u);
    EXPECT_GE(ThreadCount(0), 1u);
    EXPECT_EQ(ThreadCount(-1), ThreadCount(0));
}

}  // namespace
}  // namespace quillan::testing
