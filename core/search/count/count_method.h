#pragma once

// Which way a count without a limit goes: enumerating the solutions, or the memoised count.
//
// The memo pays where subproblems repeat: many covers over few distinct frontiers. Where the
// search is small, or has few solutions among many distinct states (pieces in one copy each on
// a large field), enumerating is cheaper, often by far, and the memo's cache barely helps. The
// search tree's size is estimated as the planner estimates it (tree_estimate.h): a small tree is
// enumerated at once. Otherwise the enumeration's pace on this very search is measured, by
// running it on one thread for a slice of nodes, and from the two the processor time enumerating
// would take. Then the memo counts. Once it has used half that time it gives way to the
// enumeration if its top-level subproblems say it is still far from done (the rest, at its pace
// so far, would take four times the enumeration: the pace grows as the cache fills, so an
// early projection overstates the rest), and once it has used all of it, if the rest would take
// longer than enumerating everything. A search with few solutions among many nodes, one that
// ends mostly in dead ends, is where the enumeration's cell choice (the cell with the fewest
// candidates, a dead cell at once) prunes what the memo's sweep only meets cell by cell; where
// the enumeration is expected to take a quarter of a second at most, such a search is
// enumerated at once: the memo is not asked whether to give way before it has prepared its
// subproblems, and then only about every 50 ms, too late to stop it within its half.
//
// Both are measured in processor time (the memo's: all its threads together), not wall time,
// so a loaded machine shifts neither. Where the enumeration is the cheaper, a count takes it
// plus the memo's share, 1.5 times its time give or take the estimate (at most twice where the
// memo seemed to progress); where the memo is the cheaper and ends within the enumeration's
// time, nothing is lost. The cost is higher where the estimate is far off, and where the memo
// would have ended soon after giving way. The count is exact either way.

#include "core/search/count/memo_count.h"
#include "core/search/engine/placements.h"
#include "core/search/engine/search_engine.h"
#include "core/search/engine/stop_flag.h"

#include <cstdint>

namespace kv {

enum class CountMethod {
    Enumeration,
    Memo,
};

struct CountChoice
{
    CountMethod method = CountMethod::Memo;
    std::uint64_t estimatedNodes = 0; // the search tree, as estimated
    std::uint64_t estimatedSolutions = 0; // its complete covers, as estimated
    // The enumeration's pace measured on this search, in nodes per processor second (0 where
    // the choice was made without it).
    double nodesPerSecond = 0;
    // The processor time enumerating is expected to take, all threads together (0 where the
    // choice was made without measuring).
    double enumerationSeconds = 0;
};

// Trees estimated below this (a few tens of milliseconds) are enumerated without trying the memo.
inline constexpr std::uint64_t kSmallSearchNodes = std::uint64_t { 1 } << 16;

// The nodes the enumeration runs for to measure its pace; a search that ends within them is
// enumerated.
inline constexpr std::uint64_t kPaceNodes = std::uint64_t { 1 } << 13;

// The share of the enumeration's expected time that the memo uses before it may give way; from
// then on it gives way when the rest, at its pace so far, would take more than kFarFromDone
// times that time, and once it has used all of it, more than that time.
inline constexpr double kMemoShare = 0.5;
inline constexpr double kFarFromDone = 4;
// A search has few solutions with fewer than one per this many nodes; with few, one expected to
// be enumerated within this processor time is.
inline constexpr std::uint64_t kFewSolutionsNodes = 256;
inline constexpr double kQuickEnumerationSeconds = 0.25;

// The method for counting the search's solutions (with start.symmetry: its classes). `stop` is
// read while the tree is estimated and the pace measured (stop_flag.h); once it is requested
// the choice is not to be relied on. May throw std::bad_alloc.
CountChoice ChooseCountMethod(
    const PlacementModel& model, const SearchStart& start, const StopFlag* stop = nullptr);

// Whether a memo count that has got as far as `progress`, having used `processorSeconds` (all
// its threads together), should give way to the enumeration.
bool MemoShouldGiveWay(
    const CountChoice& choice, const MemoProgress& progress, double processorSeconds);

// The processor time of the whole process so far, in seconds.
double ProcessorSeconds();

// MemoCountOptions::giveWay for a memo count that starts now: MemoShouldGiveWay with the
// processor time used since.
class MemoGiveWay
{
public:
    explicit MemoGiveWay(const CountChoice& choice)
        : choice_(choice)
        , start_(ProcessorSeconds())
    { }
    bool operator()(const MemoProgress& progress) const
    {
        return MemoShouldGiveWay(choice_, progress, ProcessorSeconds() - start_);
    }

private:
    CountChoice choice_;
    double start_;
};

} // namespace kv
