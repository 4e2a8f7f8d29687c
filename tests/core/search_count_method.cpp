// The choice between enumerating and the memoised count: a small search is enumerated, a large
// one the memo counts with the enumeration's measured pace at hand, and the memo gives way only
// when it has used its share of the enumeration's time and is far from done. The tree estimate's
// solutions follow the search's complete covers.

#include "core/search/count/count_method.h"
#include "core/search/engine/tree_estimate.h"
#include "tests/support/puzzles.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

test::Prepared Dihexes(const test::Shape& shape)
{
    test::Puzzle puzzle;
    puzzle.field = test::FieldFor(shape);
    test::SetPieces(puzzle,
        { test::PieceFromShape(
            "D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } }, static_cast<int>(shape.size() / 2)) });
    return test::Prepare(puzzle);
}

TEST(CountMethod, ASmallSearchIsEnumeratedAndALargeOneCountedByTheMemo)
{
    // The tetrahexes on the 4 x 7 parallelogram: a tree of a few hundred nodes.
    const test::Prepared small
        = test::Prepare(test::PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    const CountChoice smallChoice = ChooseCountMethod(small.model, small.start);
    EXPECT_EQ(smallChoice.method, CountMethod::Enumeration);
    EXPECT_LT(smallChoice.estimatedNodes, kSmallSearchNodes);

    // Dihexes on the 8 x 8 parallelogram: hundreds of millions of tilings.
    const test::Prepared large = Dihexes(test::Parallelogram(8, 8));
    const CountChoice largeChoice = ChooseCountMethod(large.model, large.start);
    EXPECT_EQ(largeChoice.method, CountMethod::Memo);
    EXPECT_GT(largeChoice.nodesPerSecond, 0);
    EXPECT_GT(largeChoice.enumerationSeconds, 0);
    EXPECT_GT(largeChoice.estimatedSolutions, largeChoice.estimatedNodes / kFewSolutionsNodes);
}

struct GiveWayCase
{
    const char* what;
    double processorSeconds;
    std::size_t itemsDone;
    bool givesWay;
};

class MemoGivesWay : public testing::TestWithParam<GiveWayCase>
{ };

// The enumeration is expected to take 1 s; the memo has 64 top-level subproblems.
TEST_P(MemoGivesWay, OnlyPastItsShareAndFarFromDone)
{
    const GiveWayCase& c = GetParam();
    CountChoice choice;
    choice.estimatedNodes = 1000000;
    choice.nodesPerSecond = 1e6;
    choice.enumerationSeconds = 1;
    MemoProgress progress;
    progress.itemsDone = c.itemsDone;
    progress.itemsTotal = 64;
    EXPECT_EQ(MemoShouldGiveWay(choice, progress, c.processorSeconds), c.givesWay) << c.what;
    // Without a measured enumeration, or with a tree too large to estimate, it never does.
    CountChoice unmeasured = choice;
    unmeasured.enumerationSeconds = 0;
    EXPECT_FALSE(MemoShouldGiveWay(unmeasured, progress, c.processorSeconds)) << c.what;
    CountChoice saturated = choice;
    saturated.estimatedNodes = SubtreeEstimator::kMaxEstimate;
    EXPECT_FALSE(MemoShouldGiveWay(saturated, progress, c.processorSeconds)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Progress, MemoGivesWay,
    testing::Values(GiveWayCase { "before its share, nothing done", 0.45, 0, false },
        GiveWayCase { "at its share, nothing done", 0.55, 0, true },
        // The rest at this pace: 0.55 * 62 / 2 = 17 s, far beyond four times the enumeration.
        GiveWayCase { "at its share, far from done", 0.55, 2, true },
        // 0.55 * 48 / 16 = 1.65 s: within four times.
        GiveWayCase { "at its share, on its way", 0.55, 16, false },
        // 1.2 * 32 / 32 = 1.2 s: past the enumeration's time, the rest longer than it.
        GiveWayCase { "past the enumeration's time, half done", 1.2, 32, true },
        // 1.2 * 16 / 48 = 0.4 s.
        GiveWayCase { "past the enumeration's time, near the end", 1.2, 48, false }));

TEST(SubtreeEstimator, EstimatesTheCompleteCoversBelowAPrefix)
{
    const test::Prepared prepared
        = test::Prepare(test::PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    CoverEngine<CountingEvents> engine(prepared.model);
    CountingEvents events;
    SearchCounters counters;
    engine.Run(events, prepared.start, counters);
    SubtreeEstimator estimator(prepared.model, prepared.start);
    // Knuth's estimate is unbiased, and over many walks close (over 4000 walks not yet: the
    // covers are rare leaves of heavy weight).
    const TreeEstimate whole = estimator.EstimateTree({}, 20000, 1);
    EXPECT_GT(whole.solutions, events.solutions / 2);
    EXPECT_LT(whole.solutions, events.solutions * 2);
    EXPECT_EQ(whole.nodes, estimator.Estimate({}, 20000, 1));
    // Dihexes on a field of odd size, copies for all but one cell: covers that leave a cell
    // free are solutions too.
    const test::Prepared odd = Dihexes(test::Parallelogram(3, 3));
    SubtreeEstimator oddEstimator(odd.model, odd.start);
    const TreeEstimate covers = oddEstimator.EstimateTree({}, 64, 1);
    EXPECT_GT(covers.solutions, 0u);
    // A field no piece fits: a dead end at the root, no covers.
    test::Puzzle none = test::PolyhexPuzzle(test::Parallelogram(1, 3), { 4 });
    const test::Prepared dead = test::Prepare(none);
    SubtreeEstimator deadEstimator(dead.model, dead.start);
    EXPECT_EQ(deadEstimator.EstimateTree({}, 64, 1).solutions, 0u);
}

} // namespace
} // namespace kv
