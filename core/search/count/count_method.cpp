#include "core/search/count/count_method.h"

#include "core/search/engine/tree_estimate.h"

#include <time.h>

#include <algorithm>

namespace kv {

namespace {

constexpr int kProbes = 128;
constexpr std::uint64_t kSeed = 0x6B6F7276616C756Eull;

double ClockSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The counting policy that ends the search after a number of event-processing points (one per
// kEntriesPerPump nodes), or when the stop is requested.
struct SliceEvents : CountingEvents
{
    std::uint64_t pumpsLeft = 0;

    void Pump()
    {
        CountingEvents::Pump();
        if (pumpsLeft == 0 || --pumpsLeft == 0)
            interrupted = true;
    }
};

} // namespace

double ProcessorSeconds()
{
    return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

CountChoice ChooseCountMethod(
    const PlacementModel& model, const SearchStart& start, const StopFlag* stop)
{
    CountChoice choice;
    SubtreeEstimator estimator(model, start);
    const TreeEstimate tree = estimator.EstimateTree({}, kProbes, kSeed, stop);
    choice.estimatedNodes = tree.nodes;
    choice.estimatedSolutions = tree.solutions;
    if (choice.estimatedNodes < kSmallSearchNodes) {
        choice.method = CountMethod::Enumeration;
        return choice;
    }
    // The pace, on the thread's own clock: what other processes take of the machine is not
    // counted against it.
    CoverEngine<SliceEvents> engine(model);
    SliceEvents events;
    events.stop = stop;
    events.pumpsLeft = kPaceNodes / kEntriesPerPump;
    SearchCounters counters;
    const double before = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
    engine.Run(events, start, counters);
    const double seconds = std::max(ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - before, 1e-6);
    if (!events.interrupted) {
        // The whole search fitted into the slice.
        choice.method = CountMethod::Enumeration;
        choice.estimatedNodes = counters.nodes;
        choice.estimatedSolutions = events.solutions;
        return choice;
    }
    choice.nodesPerSecond
        = static_cast<double>(std::max<std::uint64_t>(counters.nodes, 1)) / seconds;
    choice.enumerationSeconds = static_cast<double>(choice.estimatedNodes) / choice.nodesPerSecond;
    // Few solutions, and an enumeration too short for the memo to give way in time.
    const bool few = choice.estimatedSolutions < choice.estimatedNodes / kFewSolutionsNodes;
    choice.method = few && choice.enumerationSeconds < kQuickEnumerationSeconds
        ? CountMethod::Enumeration
        : CountMethod::Memo;
    return choice;
}

bool MemoShouldGiveWay(
    const CountChoice& choice, const MemoProgress& progress, double processorSeconds)
{
    // The estimate saturates: a tree that large is never enumerated instead.
    if (choice.estimatedNodes >= SubtreeEstimator::kMaxEstimate || choice.enumerationSeconds <= 0)
        return false;
    const double enumeration = choice.enumerationSeconds;
    if (processorSeconds < kMemoShare * enumeration || progress.itemsTotal == 0)
        return false;
    if (progress.itemsDone == 0)
        return true;
    // The rest at the pace so far. The pace grows as the cache fills, so until the memo has
    // used the enumeration's whole time only a rest far longer than that gives way.
    const double left = processorSeconds
        * static_cast<double>(progress.itemsTotal - progress.itemsDone)
        / static_cast<double>(progress.itemsDone);
    return left > (processorSeconds < enumeration ? kFarFromDone : 1.0) * enumeration;
}

} // namespace kv
