// Many independent pieces of work side by side: the runs of quillan-run
// --threads and of the Python module's run_many, the fit's trial runs, the
// predictive band's draws, the sampler's chains. The one way the system
// runs work on several threads, and the one way to stop it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace quillan {

// How a run, a trial, a draw or a whole piece of work ended: done, failed
// (with a message beside it), or cancelled by a request to stop.
enum class Outcome { Done, Failed, Cancelled };

// A request to stop, set by whoever may ask (a signal handler's flag read by
// a tool, a window's Cancel button, Ctrl+C in Python) and read by the work
// between its pieces. Safe to set and read from any thread.
class CancelToken {
public:
    void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> cancelled_{false};
};

// The threads to use when `asked` are wanted: those, or with 0 as many as
// the machine has cores.
std::size_t ThreadCount(int asked);

// Calls body(slot, k) once for every k from 0 to count - 1, `threads` at a
// time, slot being the index of the calling thread among them (0 to
// threads - 1, so that a caller can keep one working copy per slot); with
// one thread, on the calling thread in order. The calling thread is slot 0;
// once no k is left for it to start it calls `poll` (when given) every few
// milliseconds until the other threads are done: there a window lets in
// its events, a tool draws its progress line, or a request to stop is
// noticed. The other threads are started for the call and joined before it
// returns: a call runs many model runs, beside which starting a thread
// costs nothing. (Started threads rather than a pool's: ThreadSanitizer
// sees their synchronisation, which it cannot in Debian's oneTBB.)
//
// Once `cancel` (when given) is set, no further k is started; the pieces
// under way finish (they may watch the token themselves). Returns false
// when the token was set before every k had started.
bool ForEach(std::size_t count, std::size_t threads, const std::function<void(std::size_t slot, std::size_t k)>& body,
             const std::function<void()>& poll = nullptr, const CancelToken* cancel = nullptr);

}  // namespace quillan
