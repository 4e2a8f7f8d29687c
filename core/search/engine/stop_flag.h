#pragma once

// The one question core asks about stopping: "has anyone asked the run to stop?". It is a flag
// that its owner sets (the headless solver's signal handlers, a test, a benchmark's timer) and
// that core only reads: never waits on it, never clears it. A run that is given no flag
// (nullptr) is never stopped this way. Setting the flag is safe in a signal handler and from any
// thread; reading it costs one relaxed atomic load, so it may be read in hot loops.
//
// Every point where core reads the flag, and what a stop does there:
//
// - Placement preparation (placements.h): PreparePlacements once per anchor column of every
//   rotation, BuildPlacementModel once per placement and once per cell while it derives the
//   lists and bitsets. A stop leaves the table or model partial and says so; it is not searched.
// - PrepareSearch (prepared_search.h), which runs the two above: between its steps as well, and
//   before the symmetry reduction.
// - Planning (parallel/parallel_plan.h): before every split of a subtree and every estimate. A
//   stop ends the planning with a plan that still covers the whole search, marked stopped.
// - The engine's node loop, through the counting policy (CountingEvents in search_engine.h): at
//   every event-processing point, so within kEntriesPerPump (101) nodes.
// - The parallel search (parallel/parallel_search.h): on the calling thread about every 50 ms
//   (also while the workers make their engines) and before every solution it delivers. A stop
//   ends delivery at once and stops every worker at its next pump point (within 101 nodes)
//   through a flag of the parallel search's own, set from this one.
// - The tree estimate (tree_estimate.h) by which a count chooses its method
//   (count/count_method.h): before every random walk; the choice is then not used.
// - The memoised count (count/memo_count.h): before it begins, between the preparation of its
//   problems, and on the calling thread about every 50 ms while the workers count; the workers
//   stop within 1024 subproblems of the stop. Stopped before it counts, it counts nothing and
//   hands back what an earlier count finished, as it was.
// - The session (search_session.h, SearchOptions::stop): through all of the preparation above,
//   before the search proper begins. A stop there ends the search as interrupted, with its
//   files, before any solution. Once the search runs, the window's events (Escape,
//   "Onderbreek") and the headless host's pump interrupt it instead.

#include <atomic>

namespace kv {

class StopFlag
{
public:
    StopFlag() = default;
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    // Asks the run to stop. Safe in a signal handler.
    void Request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    // For the owner between runs; core never clears a flag.
    void Clear() noexcept { requested_.store(false, std::memory_order_relaxed); }
    bool Requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> requested_ { false };
    static_assert(std::atomic<bool>::is_always_lock_free);
};

// Whether `stop` (nullptr: a run nobody stops) has been requested.
inline bool StopAsked(const StopFlag* stop) noexcept
{
    return stop != nullptr && stop->Requested();
}

} // namespace kv
