#pragma once

// The parallel search behind SearchSession: an engine for SearchOptions::engine that plans the
// search, runs it on several threads (parallel_search.h) and replays its solutions, in search
// order, through the session's own events, on the thread that runs the session. Everything the
// session writes, counts and shows therefore comes out as in a single-thread search: the files
// byte for byte, the solution count, the last solution's size, the counters, the closing word.
//
// The session's drawing of a solution depends on one thing the replay must reproduce: the
// search has entered depth 1 (and so redrawn the partial cover, wiping piece codes left in the
// field) before its first solution of one placement or more. The replay enters depth 1 once,
// just before that solution.

#include "core/search/engine/placements.h"
#include "core/search/engine/stop_flag.h"
#include "core/search/parallel/parallel_search.h"
#include "core/search/search_session.h"

#include <functional>
#include <memory>
#include <string>

namespace kv {

struct ParallelSessionSettings
{
    int threads = 2;
    // Fewer threads when their engines would not fit in the available memory.
    bool fitThreadsToMemory = false;
    // As the session's SearchOptions: the solution limit.
    std::int64_t maxSolutions = -1;
    std::size_t memoryLimit = kDefaultSpoolLimit;
    std::string spoolDirectory; // empty: the system's temporary directory
    // Read while planning and about every 50 ms while searching (stop_flag.h); requested, it
    // interrupts the search, as Escape does in the window.
    const StopFlag* stop = nullptr;
    int progressMilliseconds = 0;
    std::function<void(const ParallelProgress&)> progress;
};

// What a parallel session engine reported when its run ended.
struct ParallelSessionReport
{
    ParallelEnd end = ParallelEnd::Done;
    std::size_t subtrees = 0;
    std::uint64_t handedOn = 0;
    std::uint64_t spooledBytes = 0;
    bool spoolFailed = false;
    bool valid = true;
};

// A SessionEngineFactory for SearchOptions::engine whose engines search with `settings`; each
// run stores its report in `*report` when one is given (it must outlive the search). The
// engines it makes may throw std::bad_alloc. When memory runs out during the search, the
// session closes as interrupted and the report's end is MemoryExhausted.
SessionEngineFactory ParallelSessionEngineFactory(
    ParallelSessionSettings settings, ParallelSessionReport* report = nullptr);

} // namespace kv
