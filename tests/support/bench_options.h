#pragma once

// Small pieces that the benchmarks share: the cores to run on, the instance filter, and an
// enumeration stopped after a time.

#include "core/search/engine/search_engine.h"
#include "tests/support/puzzles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// The cores this process may run on, as nproc counts them.
inline int AllCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// True when no filter is given or the name contains one of them.
inline bool MatchesFilters(const std::string& name, const std::vector<std::string>& filters)
{
    if (filters.empty())
        return true;
    return std::any_of(filters.begin(), filters.end(),
        [&](const std::string& f) { return name.find(f) != std::string::npos; });
}

using BenchClock = std::chrono::steady_clock;

inline double SecondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// The search of `prepared` (reduced when its start says so) enumerated with the counting
// policy, stopped after `seconds`.
struct Enumerated
{
    std::uint64_t solutions = 0;
    double seconds = 0;
    bool complete = false;
};

// A stop flag requested `seconds` after it is made (never when negative), by a thread of its
// own that ends with it.
class StopAfter
{
public:
    explicit StopAfter(double seconds)
        : timer_([this, seconds] {
            if (seconds < 0)
                return;
            const auto until = BenchClock::now() + std::chrono::duration<double>(seconds);
            while (!over_.load() && BenchClock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop_.Request();
        })
    { }
    ~StopAfter()
    {
        over_ = true;
        timer_.join();
    }
    StopAfter(const StopAfter&) = delete;
    StopAfter& operator=(const StopAfter&) = delete;
    const StopFlag* Flag() const { return &stop_; }

private:
    StopFlag stop_;
    std::atomic<bool> over_ { false };
    std::thread timer_;
};

inline Enumerated Enumerate(const Prepared& prepared, double seconds)
{
    const StopAfter stop(seconds);
    CoverEngine<CountingEvents> engine(prepared.model);
    CountingEvents events;
    events.stop = stop.Flag();
    SearchCounters counters;
    const auto t0 = BenchClock::now();
    engine.Run(events, prepared.start, counters);
    return Enumerated { events.solutions, SecondsSince(t0), !events.interrupted };
}

} // namespace kv::test
