#include "core/search/count/count_method.h"

#include "core/search/engine/tree_estimate.h"

#include <algorithm>

namespace kv {

namespace {

// The enumeration's pace on one thread, in nodes per second, and how much of each further
// thread it gains (the parallel search's efficiency), both on the low side.
constexpr double kEnumerationNodesPerSecond = 3e6;
constexpr double kThreadEfficiency = 0.6;
constexpr int kProbes = 128;
constexpr std::uint64_t kSeed = 0x6B6F7276616C756Eull;

} // namespace

CountChoice ChooseCountMethod(
    const PlacementModel& model, const SearchStart& start, int threads, const StopFlag* stop)
{
    CountChoice choice;
    SubtreeEstimator estimator(model, start);
    choice.estimatedNodes = estimator.Estimate({}, kProbes, kSeed, stop);
    const double speed = kEnumerationNodesPerSecond
        * (1.0 + kThreadEfficiency * static_cast<double>(std::max(threads, 1) - 1));
    choice.enumerationSeconds = static_cast<double>(choice.estimatedNodes) / speed;
    choice.method
        = choice.estimatedNodes < kSmallSearchNodes ? CountMethod::Enumeration : CountMethod::Memo;
    return choice;
}

bool MemoShouldGiveWay(const CountChoice& choice, const MemoProgress& progress)
{
    // The estimate saturates: a tree that large is never enumerated instead.
    if (choice.estimatedNodes >= SubtreeEstimator::kMaxEstimate)
        return false;
    if (progress.seconds < choice.enumerationSeconds || progress.itemsTotal == 0)
        return false;
    // Far from done: at this pace the rest takes longer than enumerating everything.
    if (progress.itemsDone == 0)
        return true;
    const double left = progress.seconds
        * static_cast<double>(progress.itemsTotal - progress.itemsDone)
        / static_cast<double>(progress.itemsDone);
    return left > choice.enumerationSeconds;
}

} // namespace kv
