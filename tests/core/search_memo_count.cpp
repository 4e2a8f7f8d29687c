// The memoised count against the enumeration: random puzzles of every kind (copies 0 to 3,
// excluded rotations, blocked cells, more or fewer hexagons than free cells), the examples and
// published counts, and what may not change a count: threads, the sweep order, the cell choice,
// a cache far too small to hold the subproblems. An interrupted count says it is incomplete.

#include "core/search/count/memo_count.h"
#include "core/search/engine/search_engine.h"
#include "core/search/engine/symmetry.h"
#include "examples/example_puzzles.h"
#include "tests/support/puzzles.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kv {
namespace {

using test::Puzzle;

struct Prepared
{
    PlacementModel model;
    SearchStart start;
};

Prepared Prepare(const FieldRecord& field, const PieceTable& table)
{
    Prepared prepared;
    prepared.model = BuildPlacementModel(PreparePlacementTable(field, table, field.PieceCount));
    prepared.start = MakeSearchStart(table, field.PieceCount);
    return prepared;
}

// Counts by enumeration; gives up after `pumps` event points (101 nodes each).
struct BoundedCounting : CountingEvents
{
    int pumpsLeft = 0;
    void Pump()
    {
        if (--pumpsLeft <= 0)
            interrupted = true;
    }
};

bool Enumerate(const Prepared& prepared, int pumps, std::uint64_t& solutions)
{
    CoverEngine<BoundedCounting> engine(prepared.model);
    BoundedCounting events;
    events.pumpsLeft = pumps;
    SearchCounters counters;
    engine.Run(events, prepared.start, counters);
    solutions = events.solutions;
    return !events.interrupted;
}

MemoCountResult Memo(const Prepared& prepared, MemoCountOptions options = {})
{
    return CountByMemo(prepared.model, prepared.start, options);
}

std::string Decimal(const MemoCountResult& result)
{
    return CountDecimal(result.count);
}

TEST(MemoCount, RandomPuzzlesGiveTheEnumerationCount)
{
    std::mt19937 random(1212);
    int compared = 0;
    int fewest = 0;
    int sweeping = 0;
    int withCovers = 0;
    for (int round = 0; round < 1200 && compared < 320; ++round) {
        const Puzzle puzzle = test::RandomPuzzle(random, 6);
        const Prepared prepared = Prepare(puzzle.field, puzzle.table);
        std::uint64_t enumerated = 0;
        if (!Enumerate(prepared, 3000, enumerated))
            continue;
        MemoCountOptions options;
        options.threads = 1 + round % 3;
        const MemoCountResult memo = Memo(prepared, options);
        ASSERT_TRUE(memo.complete) << puzzle.description;
        ASSERT_FALSE(memo.overflow) << puzzle.description;
        ASSERT_EQ(Decimal(memo), std::to_string(enumerated))
            << puzzle.description << " rule " << CountRuleName(memo.rule);
        // Branching as the search does is exact everywhere.
        options.forceFewest = true;
        ASSERT_EQ(Decimal(Memo(prepared, options)), std::to_string(enumerated))
            << puzzle.description;
        ++compared;
        fewest += memo.rule == CountRule::FewestCandidates ? 1 : 0;
        sweeping += memo.rule != CountRule::FewestCandidates ? 1 : 0;
        withCovers += enumerated > 0 ? 1 : 0;
    }
    EXPECT_GE(compared, 300);
    EXPECT_GT(fewest, 20);
    EXPECT_GT(sweeping, 20);
    EXPECT_GT(withCovers, 60);
}

TEST(MemoCount, TheExamplesGiveTheirCounts)
{
    const std::vector<std::string> expected { "18", "0", "147480", "672" };
    const std::vector<examples::ExamplePuzzle> puzzles = examples::ExamplePuzzles();
    ASSERT_EQ(puzzles.size(), expected.size());
    for (std::size_t k = 0; k < puzzles.size(); ++k) {
        PieceTable table {};
        for (std::size_t p = 0; p < puzzles[k].pieces.size(); ++p)
            table[p] = puzzles[k].pieces[p];
        const Prepared prepared = Prepare(puzzles[k].field, table);
        for (const int threads : { 1, 4 }) {
            MemoCountOptions options;
            options.threads = threads;
            EXPECT_EQ(Decimal(Memo(prepared, options)), expected[k]) << puzzles[k].fieldFile;
        }
    }
}

Puzzle Dihexes(const test::Shape& shape)
{
    Puzzle puzzle;
    puzzle.field = test::FieldFor(shape);
    const auto copies = static_cast<int>((shape.size() + 1) / 2);
    test::SetPieces(
        puzzle, { test::PieceFromShape("D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } }, copies) });
    return puzzle;
}

struct KnownCount
{
    const char* name;
    Puzzle (*make)();
    const char* count;
    bool everyOrder; // false: the automatic order only (the others are far slower there)
};

void PrintTo(const KnownCount& c, std::ostream* os)
{
    *os << c.name;
}

class MemoKnownCounts : public testing::TestWithParam<KnownCount>
{ };

TEST_P(MemoKnownCounts, AreCountedInEveryOrderAndOnThreads)
{
    const Puzzle puzzle = GetParam().make();
    const Prepared prepared = Prepare(puzzle.field, puzzle.table);
    for (const SweepOrder order :
        { SweepOrder::Automatic, SweepOrder::Columns, SweepOrder::Rows, SweepOrder::Slants }) {
        if (order != SweepOrder::Automatic && !GetParam().everyOrder)
            continue;
        for (const int threads : { 1, 3 }) {
            MemoCountOptions options;
            options.order = order;
            options.threads = threads;
            const MemoCountResult result = Memo(prepared, options);
            EXPECT_EQ(Decimal(result), GetParam().count)
                << GetParam().name << " order " << static_cast<int>(order) << " threads "
                << threads;
            EXPECT_TRUE(result.complete);
            EXPECT_GT(result.stored, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Published, MemoKnownCounts,
    testing::Values(
        // Dihex tilings of the 4 x 10 parallelogram (OEIS A309117) and of the triangle of side 8
        // (OEIS A178446).
        KnownCount { "dihexes-parallelogram-4x10",
            [] { return Dihexes(test::Parallelogram(4, 10)); }, "141997", true },
        KnownCount {
            "dihexes-triangle-8", [] { return Dihexes(test::Triangle(8)); }, "37004", true },
        KnownCount { "polyhexes-1-4-parallelogram-4x10",
            [] {
                return test::PolyhexPuzzle(test::Parallelogram(4, 10), { 1, 2, 3, 4 });
            },
            "14809060", false }),
    [](const testing::TestParamInfo<KnownCount>& param) {
        std::string name = param.param.name;
        for (char& c : name)
            c = c == '-' ? '_' : c;
        return name;
    });

// Copies that cannot run out leave the key, and interchangeable pieces share their counts:
// the counts stay those of the enumeration, with and without one solution per class, where the
// copies never bind, bind near the end only, or bind from the start, and where the same piece
// is listed more than once with different copies.
struct BindingCase
{
    const char* name;
    test::Shape (*shape)();
    std::vector<int> sizes; // polyhexes of these sizes
    int copies; // each; 0: as many as the field has cells
    int duplicates; // this many more entries of the first piece of each size, copies 1, 2, ...
};

void PrintTo(const BindingCase& c, std::ostream* os)
{
    *os << c.name;
}

class MemoBindingCopies : public testing::TestWithParam<BindingCase>
{ };

TEST_P(MemoBindingCopies, GiveTheEnumerationCount)
{
    const BindingCase& c = GetParam();
    const test::Shape shape = c.shape();
    const int copies = c.copies > 0 ? c.copies : static_cast<int>(shape.size());
    std::vector<PieceRecord> pieces = test::PolyhexSet(c.sizes, copies);
    const std::size_t distinct = pieces.size();
    for (int d = 0; d < c.duplicates; ++d) {
        for (std::size_t k = 0; k < distinct; ++k) {
            if (k > 0 && pieces[k].cellCount == pieces[k - 1].cellCount)
                continue;
            PieceRecord twin = pieces[k];
            twin.copies = d + 1;
            pieces.push_back(twin);
        }
    }
    Puzzle puzzle;
    puzzle.field = test::FieldFor(shape);
    test::SetPieces(puzzle, pieces);
    for (const bool unique : { false, true }) {
        Prepared prepared = Prepare(puzzle.field, puzzle.table);
        if (unique)
            prepared.start.symmetry = MakeSymmetryReduction(prepared.model, prepared.start.copies);
        std::uint64_t enumerated = 0;
        ASSERT_TRUE(Enumerate(prepared, 200000, enumerated)) << c.name;
        for (const int threads : { 1, 3 }) {
            MemoCountOptions options;
            options.threads = threads;
            const MemoCountResult memo = Memo(prepared, options);
            EXPECT_EQ(Decimal(memo), std::to_string(enumerated))
                << c.name << (unique ? " unique" : "") << " threads " << threads;
            options.forceFewest = true;
            EXPECT_EQ(Decimal(Memo(prepared, options)), std::to_string(enumerated))
                << c.name << (unique ? " unique" : "") << " fewest, threads " << threads;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, MemoBindingCopies,
    testing::Values(BindingCase { "ample-1-4-parallelogram-3x3",
                        [] { return test::Parallelogram(3, 3); }, { 1, 2, 3, 4 }, 0, 0 },
        BindingCase {
            "ample-1-4-hexagon-2", [] { return test::Hexagon(2, 3, 3); }, { 1, 2, 3, 4 }, 0, 0 },
        BindingCase { "ample-2-3-triangle-5", [] { return test::Triangle(5); }, { 2, 3 }, 0, 0 },
        BindingCase { "two-each-1-3-parallelogram-3x4", [] { return test::Parallelogram(3, 4); },
            { 1, 2, 3 }, 2, 0 },
        BindingCase {
            "three-each-2-3-triangle-6", [] { return test::Triangle(6); }, { 2, 3 }, 3, 0 },
        BindingCase { "short-2-3-parallelogram-4x4", [] { return test::Parallelogram(4, 4); },
            { 2, 3 }, 1, 0 },
        BindingCase { "short-two-each-3-parallelogram-4x5",
            [] { return test::Parallelogram(4, 5); }, { 3 }, 2, 0 },
        BindingCase { "short-two-each-2-3-parallelogram-5x5",
            [] { return test::Parallelogram(5, 5); }, { 2, 3 }, 2, 0 },
        BindingCase { "twins-1-3-parallelogram-3x4", [] { return test::Parallelogram(3, 4); },
            { 1, 2, 3 }, 1, 2 },
        BindingCase {
            "twins-2-3-hexagon-2", [] { return test::Hexagon(2, 3, 3); }, { 2, 3 }, 2, 1 }),
    [](const testing::TestParamInfo<BindingCase>& param) {
        std::string name = param.param.name;
        for (char& c : name)
            c = c == '-' ? '_' : c;
        return name;
    });

// Threads that meet the same subproblems at once: every thread of a count dives into the deep
// subproblems that all its top-level subproblems share, and at the end several threads count
// the last top-level subproblems together. A thread marks what it is counting, leaves what
// others are counting for later and counts it too where it is still not done, and the first to
// finish a top-level subproblem gives its count; with a cache so small that marks and counts
// push each other out, or with one count per symmetry, the count stays the one-thread count.
struct MeetingCase
{
    const char* name;
    Puzzle (*make)();
    bool unique; // one solution per class
    std::size_t memoryBytes; // 0: the default budget
    const char* count; // "": the one-thread count alone
};

void PrintTo(const MeetingCase& c, std::ostream* os)
{
    *os << c.name;
}

class MemoThreadsMeet : public testing::TestWithParam<MeetingCase>
{ };

TEST_P(MemoThreadsMeet, CountAsOneThreadDoes)
{
    const MeetingCase& c = GetParam();
    const Puzzle puzzle = c.make();
    Prepared prepared = Prepare(puzzle.field, puzzle.table);
    if (c.unique)
        prepared.start.symmetry = MakeSymmetryReduction(prepared.model, prepared.start.copies);
    MemoCountOptions options;
    if (c.memoryBytes != 0)
        options.memoryBytes = c.memoryBytes;
    const MemoCountResult one = Memo(prepared, options);
    ASSERT_TRUE(one.complete);
    if (*c.count != '\0') {
        EXPECT_EQ(Decimal(one), c.count);
    }
    for (const int threads : { 2, 8 }) {
        options.threads = threads;
        const MemoCountResult many = Memo(prepared, options);
        EXPECT_EQ(Decimal(many), Decimal(one)) << threads << " threads";
        EXPECT_TRUE(many.complete) << threads << " threads";
        EXPECT_EQ(many.state.counted.size(), many.items) << threads << " threads";
        if (c.memoryBytes != 0) {
            EXPECT_GT(many.evicted, many.stored / 4) << threads << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Meeting, MemoThreadsMeet,
    testing::Values(MeetingCase { "polyhexes-1-4-parallelogram-4x10",
                        [] {
                            return test::PolyhexPuzzle(test::Parallelogram(4, 10), { 1, 2, 3, 4 });
                        },
                        false, 0, "14809060" },
        MeetingCase { "polyhexes-1-4-parallelogram-4x8-small-cache",
            [] {
                return test::PolyhexPuzzle(test::Parallelogram(4, 8), { 1, 2, 3, 4 });
            },
            false, std::size_t { 4 } << 20, "" },
        // Fewer hexagons than free cells: the search's own cell choice.
        MeetingCase { "dihexes-27-triangle-10",
            [] {
                Puzzle puzzle;
                puzzle.field = test::FieldFor(test::Triangle(10));
                test::SetPieces(puzzle,
                    { test::PieceFromShape("D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } }, 27) });
                return puzzle;
            },
            false, 0, "47666317" },
        MeetingCase { "polyhexes-1-4-hexagon-3-unique",
            [] {
                return test::PolyhexPuzzle(test::Hexagon(3, 4, 6), { 1, 2, 3, 4 });
            },
            true, 0, "" }),
    [](const testing::TestParamInfo<MeetingCase>& param) {
        std::string name = param.param.name;
        for (char& c : name)
            c = c == '-' ? '_' : c;
        return name;
    });

TEST(MemoCount, ACacheTooSmallForTheSubproblemsKeepsTheCountExact)
{
    const std::vector<examples::ExamplePuzzle> puzzles = examples::ExamplePuzzles();
    PieceTable table {};
    for (std::size_t p = 0; p < puzzles[0].pieces.size(); ++p)
        table[p] = puzzles[0].pieces[p];
    const Prepared prepared = Prepare(puzzles[0].field, table);
    const MemoCountResult roomy = Memo(prepared);
    EXPECT_EQ(Decimal(roomy), "18");
    for (const int threads : { 1, 2 }) {
        MemoCountOptions options;
        options.memoryBytes = 2048;
        options.threads = threads;
        const MemoCountResult tight = Memo(prepared, options);
        EXPECT_EQ(Decimal(tight), "18");
        EXPECT_GT(tight.evicted, 100u);
        EXPECT_LT(tight.peakBytes, roomy.peakBytes);
        EXPECT_GT(tight.nodes, roomy.nodes);
    }
}

TEST(MemoCount, TheCacheNeverHoldsMoreThanItsBudget)
{
    // Two copies of each trihex on the side-3 hexagon: every budget here fills.
    const std::vector<examples::ExamplePuzzle> puzzles = examples::ExamplePuzzles();
    PieceTable table {};
    for (std::size_t p = 0; p < puzzles[3].pieces.size(); ++p)
        table[p] = puzzles[3].pieces[p];
    const Prepared prepared = Prepare(puzzles[3].field, table);
    for (const std::size_t budget : { std::size_t { 2000 }, std::size_t { 20000 } }) {
        for (const int threads : { 1, 3 }) {
            MemoCountOptions options;
            options.memoryBytes = budget;
            options.threads = threads;
            const MemoCountResult result = Memo(prepared, options);
            EXPECT_EQ(Decimal(result), "672") << budget << " bytes, " << threads << " threads";
            EXPECT_LE(result.peakBytes, budget) << budget << " bytes, " << threads << " threads";
            EXPECT_GT(result.peakBytes, budget / 4)
                << budget << " bytes, " << threads << " threads";
            EXPECT_GT(result.evicted, 0u);
        }
    }
}

// Monohexes and dihexes, copies enough for any cover, on `strips` columns of 40 cells that do
// not touch: each column has F(41) = 165,580,141 covers (monominoes and dominoes on a strip),
// the field their power.
Prepared Strips(int strips)
{
    test::Shape shape;
    for (int k = 0; k < strips; ++k)
        for (int row = 0; row < 40; ++row)
            shape.push_back(HexCoord { 2 * k, 2 * row });
    Puzzle puzzle;
    puzzle.field = test::FieldFor(shape);
    const auto cells = static_cast<int>(shape.size());
    test::SetPieces(puzzle,
        { test::PieceFromShape("M1", { HexCoord { 0, 0 } }, cells),
            test::PieceFromShape("D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } }, cells / 2) });
    return Prepare(puzzle.field, puzzle.table);
}

TEST(MemoCount, CountsBeyondSixtyFourBitsAreExact)
{
    // F(41)^3 is above 2^64, F(41)^4 still below 2^128.
    const std::pair<int, const char*> cases[]
        = { { 3, "4539674810401372890743221" }, { 4, "751679995200407589842840127974161" } };
    for (const auto& [strips, count] : cases) {
        const Prepared prepared = Strips(strips);
        ASSERT_EQ(prepared.model.FreeCellCount(), 40 * strips);
        for (const int threads : { 1, 2 }) {
            MemoCountOptions options;
            options.threads = threads;
            const MemoCountResult result = Memo(prepared, options);
            EXPECT_EQ(Decimal(result), count) << strips << " strips, " << threads << " threads";
            EXPECT_FALSE(result.overflow);
        }
    }
}

TEST(MemoCount, ACountThatDoesNotFitIsAnOverflow)
{
    // F(41)^5 is above 2^128.
    const Prepared prepared = Strips(5);
    for (const int threads : { 1, 2 }) {
        MemoCountOptions options;
        options.threads = threads;
        const MemoCountResult result = Memo(prepared, options);
        EXPECT_TRUE(result.overflow);
        EXPECT_TRUE(result.complete);
    }
}

TEST(MemoCount, AnInterruptedCountSaysItIsIncomplete)
{
    const Puzzle puzzle = Dihexes(test::Parallelogram(16, 30));
    const Prepared prepared = Prepare(puzzle.field, puzzle.table);
    StopFlag stop;
    stop.Request();
    for (const int threads : { 1, 3 }) {
        MemoCountOptions options;
        options.threads = threads;
        options.stop = &stop;
        const MemoCountResult result = Memo(prepared, options);
        EXPECT_FALSE(result.complete);
    }
}

// A stop requested before the count begins, while it prepares, is acted on before anything is
// counted: no subproblem is branched on, and a count that continues an earlier one hands back
// what that one finished, as it was, to be saved again.
TEST(MemoCount, AStopWhileItPreparesCountsNothingAndKeepsTheEarlierCount)
{
    const Puzzle puzzle = Dihexes(test::Parallelogram(6, 7));
    const Prepared prepared = Prepare(puzzle.field, puzzle.table);
    MemoCountOptions first;
    first.items = 16;
    const MemoCountResult whole = Memo(prepared, first);
    ASSERT_TRUE(whole.complete);
    ASSERT_GE(whole.state.counted.size(), 4u);

    StopFlag stop;
    stop.Request();
    MemoCountOptions fresh;
    fresh.stop = &stop;
    const MemoCountResult stoppedFresh = Memo(prepared, fresh);
    EXPECT_FALSE(stoppedFresh.complete);
    EXPECT_EQ(stoppedFresh.nodes, 0u);
    EXPECT_TRUE(stoppedFresh.state.counted.empty());

    MemoCountOptions resumed;
    resumed.stop = &stop;
    resumed.items = whole.state.itemTarget;
    resumed.itemTotal = whole.state.items;
    resumed.counted.assign(whole.state.counted.begin(), whole.state.counted.begin() + 3);
    const MemoCountResult stoppedResumed = Memo(prepared, resumed);
    EXPECT_FALSE(stoppedResumed.complete);
    EXPECT_FALSE(stoppedResumed.mismatch);
    EXPECT_EQ(stoppedResumed.nodes, 0u);
    EXPECT_EQ(stoppedResumed.state.items, whole.state.items);
    EXPECT_EQ(stoppedResumed.state.itemTarget, whole.state.itemTarget);
    ASSERT_EQ(stoppedResumed.state.counted.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(stoppedResumed.state.counted[k].item, whole.state.counted[k].item);
        EXPECT_TRUE(stoppedResumed.state.counted[k].count == whole.state.counted[k].count);
    }
}

} // namespace
} // namespace kv
