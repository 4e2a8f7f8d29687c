#pragma once

// Which way a count without a limit goes: enumerating the solutions, or the memoised count.
//
// The memo pays where subproblems repeat: many covers over few distinct frontiers. Where the
// search is small, or has few solutions among many distinct states (pieces in one copy each on
// a large field), enumerating is cheaper, often by far, and the memo's cache barely helps. The
// search tree's size is estimated as the planner estimates it (tree_estimate.h), and from it
// the time the enumeration would take: a small tree is enumerated at once. Otherwise the memo
// counts, and gives way to the enumeration when it has already run about as long as the
// enumeration is expected to and its top-level subproblems say it is still far from done. So a
// count costs at most about twice the cheaper method, give or take the estimate, and the count
// is exact either way.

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
    double enumerationSeconds = 0; // what enumerating it is expected to take
};

// Trees estimated below this (a few tens of milliseconds) are enumerated without trying the memo.
inline constexpr std::uint64_t kSmallSearchNodes = std::uint64_t { 1 } << 16;

// The method for counting the search's solutions (with start.symmetry: its classes) on
// `threads` threads. `stop` is read while the tree is estimated (stop_flag.h); once it is
// requested the choice is not to be relied on.
CountChoice ChooseCountMethod(const PlacementModel& model, const SearchStart& start, int threads,
    const StopFlag* stop = nullptr);

// Whether a memo count that has got as far as `progress` should give way to the enumeration.
bool MemoShouldGiveWay(const CountChoice& choice, const MemoProgress& progress);

} // namespace kv
