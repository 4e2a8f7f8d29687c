#pragma once

// How one search is cut into subtrees before it is run in parallel or in shares: the plan, a
// list of items in search order, each a subtree (named by its prefix) or a solution found above
// the subtrees, with an estimate of every subtree's size.
//
// Every subtree's size is estimated by random probes (SubtreeEstimator, tree_estimate.h), the
// same on every machine, so every machine makes the same plan of the same input.
//
// The plan is built best-first: starting from the root, the subtree with the largest estimate
// is split into its children (by one engine run that hands every child on) until there are
// enough subtrees. Uneven parts of the tree are thus split deeper than even ones.

#include "core/search/engine/placements.h"
#include "core/search/engine/search_engine.h"
#include "core/search/engine/stop_flag.h"
#include "core/search/engine/tree_estimate.h"
#include "core/search/parallel/parallel_subtree.h"
#include "core/search/parallel/share.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kv {

struct PlanItem
{
    std::vector<std::int32_t> path; // a subtree's prefix, or a solution's placements
    bool solution = false;
    std::uint64_t estimate = 1; // nodes below a subtree's root, root included; 1 for a solution
    // A subtree an earlier run began and was stopped in: the position to go on from (its first
    // path.size() placements are the prefix; see search_engine.h). Empty: the whole subtree.
    std::vector<std::int32_t> resume;
    // A solution item of a counting run's rest: `count` solutions of `placements` placements,
    // counted but not yet delivered (path is empty). 0: the item is the one solution `path`.
    std::uint64_t count = 0;
    std::int32_t placements = 0;
    // Where a checkpoint's store of pending solutions holds this solution: 1 + its offset
    // there; 0 when it is in no store yet.
    std::uint64_t stored = 0;
};

struct SearchPlan
{
    std::vector<PlanItem> items; // in search order
    // What the whole search spends above the subtrees: added to the subtrees' own counters it
    // gives the whole search's counters.
    SearchCounters counters;
    bool valid = true; // false when an engine run refused a prefix (never for a sound engine)
    // True when PlanOptions::stop ended the planning early. The items still cover the whole
    // search, in fewer subtrees, but the plan is not the one other machines make.
    bool stopped = false;

    std::size_t SubtreeCount() const;
};

struct PlanOptions
{
    std::size_t subtrees = 64; // split until at least this many subtrees (when the tree has them)
    int probes = 16; // per subtree estimate
    std::uint64_t seed = 0x6B6F7276616C756Eull;
    std::size_t maxSplits = 0; // 0: 4 x subtrees
    const StopFlag* stop = nullptr; // read before every split and every estimate (stop_flag.h)
};

// Builds the plan with `engine` (any engine of the program: the plan depends only on the tree).
SearchPlan BuildSearchPlan(const PlacementModel& model, const SearchStart& start,
    SubtreeEngine& engine, const PlanOptions& options = {});

// The items [first, end) of share k (1 .. n) of n (at most kMaxShares): contiguous, in order,
// covering every item exactly once over k = 1 .. n, balanced by the estimates.
ShareRange PlanShare(const SearchPlan& plan, int k, int n);

// The items [range.first, range.end) of `plan` cut finer: its subtrees split further, best
// first, by the same rule, until there are options.subtrees of them. The result's items cover
// the same part of the search, in search order (so their solutions, one item after the other,
// are those of the range), and its counters are what the further splitting spent above them.
SearchPlan RefineSearchPlan(const PlacementModel& model, const SearchStart& start,
    SubtreeEngine& engine, const SearchPlan& plan, ShareRange range,
    const PlanOptions& options = {});

// The head of the search, for a run that wants only its first `wanted` solutions (at least 1):
// one engine searches from the root, in search order, until it has found them or has spent
// `nodeBudget` nodes (at least 1). True when it found them, or searched the whole tree within
// the budget: `plan` is then those solutions (all of them, for a tree that has fewer) as solution
// items, in search order, and what the engine spent as its counters, so that searching it
// delivers exactly the first `wanted` solutions of the search. False otherwise (`plan` is left
// as it was): the search needs a plan of subtrees. The cut falls at a fixed node count, so every
// machine comes to the same answer. Estimating a tree costs far more than the first solutions of
// most searches, and a run that stops after a few solutions is thus spared the planning.
bool PlanHeadOfSearch(const SearchStart& start, SubtreeEngine& engine, std::uint64_t wanted,
    std::uint64_t nodeBudget, SearchPlan& plan);

// A run that wants at most this many solutions tries the head of the search first.
inline constexpr std::int64_t kHeadSolutionsAtMost = 64;

// The node budget of a head search for `wanted` solutions: many times what the first solutions
// of most searches cost, and far less than planning a search on many threads.
std::uint64_t HeadNodeBudget(std::uint64_t wanted);

// The number of subtrees a plan for n shares aims at.
std::size_t SubtreesForShares(int n);

// The number of subtrees a plan for a run on `threads` threads aims at.
std::size_t SubtreesForThreads(int threads);

} // namespace kv
