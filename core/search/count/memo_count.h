#pragma once

// Counting the covers of a search without enumerating them.
//
// What is counted. Exactly the solutions the search of search_engine.h records, no more and no
// fewer: a node whose copies are all placed counts one, a node with no uncovered cell counts
// one, a dead end counts none, and every other node counts the sum over the candidates of its
// chosen cell. That sum depends only on what is left at the node: the uncovered free cells and
// the copies left of each piece (the remaining placements follow from those two, and so does
// the search's cell choice). So the count of each distinct remaining subproblem is computed once
// and kept in a cache; meeting the subproblem again costs one look-up. The key holds only what
// can bind: a piece's copies left count only up to one more than the uncovered cells could
// take (beyond that it never runs out below the node), and pieces that cover the same cell
// sets are interchangeable, so their copies left are kept as a sorted list, not per piece.
// With copies enough never to run out the key is the uncovered cells alone.
//
// Which cell is branched on. Where every complete cover covers every free cell (the copies'
// hexagons, taken piece by piece without coinciding hexagons, reach the free cells, or some
// piece with copies fits nowhere so that not every copy can ever be placed), the count is the
// number of exact covers, whichever uncovered cell each node branches on. The counter then
// sweeps the cells in a fixed order and always branches on the first uncovered one: all cells
// before it are covered, so the subproblems are a frontier of at most one placement's reach
// plus the copies left, and they repeat massively. The order is column by column, row by row
// or slant by slant (the third direction of the grid's lines), whichever keeps that reach (the
// largest distance in the order between two cells of one placement) smallest. Otherwise (copies
// whose hexagons fall short of the free cells) which covers are complete depends on the cells
// chosen, and the counter branches on the search's own choice, the uncovered cell with the fewest
// remaining placements, ties to the lowest number.
//
// One solution per symmetry class (a symmetry reduction in the start, symmetry.h). The count is
// then of the classes, the solutions that search keeps, and still without enumerating them. A
// class whose solutions place the restricted piece P at its representative r is an orbit of
// Stab(r), the symmetries that keep r, on the covers with P at r; by Burnside's lemma the
// number of such orbits is the sum over h in Stab(r) of the covers h maps onto themselves,
// divided by |Stab(r)|. The covers symmetry h keeps are unions of orbits of placements under h
// whose placements share no cell, and are counted as above with those orbits in place of the
// placements. The representatives with stabilizers of one size are counted together: one count
// per symmetry, with P allowed only at those representatives and required. Covers without P
// (where not every cover uses every copy) and all covers when no piece qualifies fall into
// orbits of the whole group, counted the same way with P left out. Every count has its own cache
// and they run one after the other, each on all the threads; the first, of the identity, is by
// far the largest. The sums divide exactly; an interrupted count gives a lower bound.
//
// Exactness. Counts are unsigned 128-bit; a sum that would not fit is reported as an overflow,
// never wrapped. The cache has a memory budget, a hard one: its table is reserved at the
// budget's size at once, in memory that is only backed where it is touched, and grows inside
// that reservation, so a count never holds more than the budget in cache (plus the small tables
// of the placements and the top-level subproblems), not even while the table grows. When it
// is full a new entry replaces one of the few it could go to. An entry only ever holds a
// finished, exact count, so replacing one costs time and never exactness.
//
// Threads. The calling thread expands the first levels of the tree into a list of distinct
// subproblems, each with the number of ways it is reached (duplicates merged), and the workers take
// them one at a time (the others start once the count has run for 2 ms, its preparation
// included, so that a count that ends at once costs no threads); once all are taken, a worker joins
// the one still being counted by the fewest, and whoever finishes it first gives its count. The
// workers share one cache without a lock: a look-up writes nothing and checks the version of the
// slot it reads, a store takes its slot by a version change (see MemoCache), and what each worker
// tallies it keeps to itself until the end. A worker marks in the cache the subproblems it is
// counting; one that meets a marked child counts its other children first and comes back to it, to
// take its count or, if it is still being counted, to count it too, which shares out its children
// in the same way. So a subproblem one thread has counted is reused by all, threads that meet in
// one part of the tree spread out over it instead of counting the same subtrees side by side, and
// no thread waits for another.

#include "core/search/engine/placements.h"
#include "core/search/engine/search_engine.h"
#include "core/search/engine/stop_flag.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv {

__extension__ typedef unsigned __int128 ExactCount;

// The decimal digits of a count.
std::string CountDecimal(ExactCount count);

enum class SweepOrder {
    Automatic, // the order with the smaller reach
    Columns, // free-cell numbers: column by column, top to bottom
    Rows, // doubled row by doubled row, left to right
    Slants, // line by line of cells one step down-right of each other, left to right
};

// How the counter branches, as it decided for a model.
enum class CountRule {
    SweepColumns,
    SweepRows,
    SweepSlants,
    FewestCandidates,
};

const char* CountRuleName(CountRule rule); // "columns", "rows", "slants", "fewest"

struct MemoProgress
{
    std::size_t itemsDone = 0; // top-level subproblems counted
    std::size_t itemsTotal = 0;
    double seconds = 0;
    double secondsLeft = -1; // negative while no estimate can be made
};

// A top-level subproblem's count, by its number in the count's list of them.
struct MemoItemCount
{
    std::uint64_t item = 0;
    ExactCount count = 0;
};

// How far a count has got: the number of its top-level subproblems, the number they were made
// for (MemoCountOptions::items), and those counted (the earlier count's included), in the order
// of their numbers.
struct MemoCountState
{
    std::size_t items = 0;
    std::size_t itemTarget = 0;
    std::vector<MemoItemCount> counted;
};

struct MemoCountOptions
{
    int threads = 1;
    std::size_t memoryBytes = std::size_t { 256 } << 20; // the cache's budget
    SweepOrder order = SweepOrder::Automatic;
    bool forceFewest = false; // branch as the search does even where a sweep would do
    // Read on the calling thread about every 50 ms and between the steps of the preparation
    // (stop_flag.h); requested, it interrupts the count.
    const StopFlag* stop = nullptr;
    int progressMilliseconds = 0; // > 0: progress about this often
    std::function<void(const MemoProgress&)> progress;
    // Asked on the calling thread about every 50 ms with how far the count has got; true stops
    // it as interrupted, with the result's `gaveWay` set (count_method.h: another method is to
    // count instead).
    std::function<bool(const MemoProgress&)> giveWay;

    // Continuing a count (a checkpoint). The top-level subproblems are those of the first levels
    // of the tree until there are at least `items` of them (0: 64, or 32 per thread when that is
    // more; a count of classes aims at a quarter of that in its further problems), numbered
    // through the problems in their order; a count that continues another aims at the same.
    // `counted` are subproblems that count finished, with their counts: they are taken as they are.
    // `itemTotal` is the number of subproblems it had; a different number, or a subproblem in
    // `counted` that is not one of them or is there twice, counts nothing and sets the result's
    // `mismatch`.
    std::size_t items = 0;
    std::vector<MemoItemCount> counted;
    std::size_t itemTotal = 0;
    // Called on the calling thread, about every 50 ms while subproblems were finished since the
    // last call, with how far the count has got.
    std::function<void(const MemoCountState&)> itemsCounted;
};

struct MemoCountResult
{
    ExactCount count = 0; // exact when complete and not overflowed; a lower bound otherwise
    bool overflow = false; // the count does not fit in 128 bits
    bool complete = true; // false: interrupted before the end
    bool outOfMemory = false; // the counter's tables could not be had; nothing was counted
    CountRule rule = CountRule::SweepColumns;
    std::uint64_t nodes = 0; // subproblems counted by branching (cache misses)
    std::uint64_t stored = 0; // distinct subproblems stored in the cache
    std::uint64_t hits = 0; // subproblems answered by the cache
    std::uint64_t evicted = 0; // entries replaced when the cache was full
    std::size_t peakBytes = 0; // the cache's largest size
    std::size_t items = 0; // top-level subproblems
    MemoCountState state; // at the end
    bool mismatch = false; // `counted` or `itemTotal` were not of this count's subproblems
    bool gaveWay = false; // stopped by MemoCountOptions::giveWay: incomplete
};

// Counts the search's solutions (with start.symmetry: its classes); blocks until the count is
// done or interrupted. The progress's items are those of all its counts together.
MemoCountResult CountByMemo(
    const PlacementModel& model, const SearchStart& start, const MemoCountOptions& options);

// The rule CountByMemo uses for the model, and the reach of a sweep order.
CountRule ChooseCountRule(const PlacementModel& model, const SearchStart& start,
    SweepOrder order = SweepOrder::Automatic, bool forceFewest = false);
int SweepReach(const PlacementModel& model, SweepOrder order);

} // namespace kv
