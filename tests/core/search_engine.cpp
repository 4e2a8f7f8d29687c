// The engine on its own: known solution counts, the agreement of the cell choice and the
// candidate order with the literal reference, and searching split into prefixes and subtrees.

#include "core/search/engine/search_engine.h"
#include "core/search/engine/cell_choice.h"
#include "tests/support/links_engine.h"
#include "tests/support/puzzles.h"
#include "tests/support/reference_search.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <random>

namespace kv {
namespace {

using test::Puzzle;

// Records every solution (and prefix) as its list of placements.
struct Recorder : CountingEvents
{
    std::vector<std::vector<std::int32_t>> solutions;
    std::vector<std::vector<std::int32_t>> prefixes;
    void Solution(int d, const std::int32_t* chosen)
    {
        solutions.emplace_back(chosen, chosen + d);
        CountingEvents::Solution(d, chosen);
    }
    void Prefix(int d, const std::int32_t* chosen) { prefixes.emplace_back(chosen, chosen + d); }
};

using test::Prepare;
using test::Prepared;

template <template <class> class Engine, class Events = CountingEvents>
Events Search(const Prepared& prepared, SearchCounters* countersOut = nullptr)
{
    Engine<Events> engine(prepared.model);
    Events events;
    SearchCounters counters;
    engine.Run(events, prepared.start, counters);
    if (countersOut)
        *countersOut = counters;
    return events;
}

Puzzle PolyhexPuzzle(const test::Shape& shape, const std::vector<int>& sizes)
{
    Puzzle puzzle;
    puzzle.field = test::FieldFor(shape);
    SetPieces(puzzle, test::PolyhexSet(sizes));
    return puzzle;
}

TEST(Polyhexes, FreeCountsPerSize)
{
    EXPECT_EQ(test::FreePolyhexes(1).size(), 1u);
    EXPECT_EQ(test::FreePolyhexes(2).size(), 1u);
    EXPECT_EQ(test::FreePolyhexes(3).size(), 3u);
    EXPECT_EQ(test::FreePolyhexes(4).size(), 7u);
    EXPECT_EQ(test::FreePolyhexes(5).size(), 22u);
}

struct KnownCount
{
    const char* name;
    test::Shape shape;
    std::vector<int> sizes;
    std::uint64_t solutions;
};

void PrintTo(const KnownCount& c, std::ostream* os)
{
    *os << c.name;
}

class KnownCounts : public testing::TestWithParam<KnownCount>
{ };

TEST_P(KnownCounts, MatchTheEngineAndTheReference)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(GetParam().shape, GetParam().sizes));
    SearchCounters fast;
    SearchCounters links;
    SearchCounters literal;
    EXPECT_EQ(Search<CoverEngine>(prepared, &fast).solutions, GetParam().solutions);
    EXPECT_EQ(Search<test::LinksEngine>(prepared, &links).solutions, GetParam().solutions);
    EXPECT_EQ(Search<test::ReferenceEngine>(prepared, &literal).solutions, GetParam().solutions);
    EXPECT_EQ(fast.nodes, literal.nodes);
    EXPECT_EQ(links.nodes, literal.nodes);
}

INSTANTIATE_TEST_SUITE_P(Puzzles, KnownCounts,
    testing::Values(
        KnownCount { "TetrahexesParallelogram4x7", test::Parallelogram(4, 7), { 4 }, 18 },
        KnownCount { "TetrahexesParallelogram7x4", test::Parallelogram(7, 4), { 4 }, 18 },
        KnownCount { "TetrahexesTriangle7", test::Triangle(7), { 4 }, 0 }),
    [](const testing::TestParamInfo<KnownCount>& param) { return std::string(param.param.name); });

// A run cut at its 40th event-processing point, as a host would interrupt it.
struct Cut : Recorder
{
    int pumps = 0;
    void Pump()
    {
        if (++pumps >= 40)
            interrupted = true;
    }
};

// The same solutions, in the same order, with the same placements, and the same node count.
TEST(CoverEngine, FindsTheReferenceSolutionsInOrder)
{
    std::mt19937 random(2024);
    int withSolutions = 0;
    for (int round = 0; round < 60; ++round) {
        const Puzzle puzzle = test::RandomPuzzle(random, 4);
        const Prepared prepared = Prepare(puzzle);
        SearchCounters literal;
        SearchCounters fast;
        SearchCounters links;
        const Cut a = Search<test::ReferenceEngine, Cut>(prepared, &literal);
        const Cut b = Search<CoverEngine, Cut>(prepared, &fast);
        const Cut c = Search<test::LinksEngine, Cut>(prepared, &links);
        ASSERT_EQ(b.solutions, a.solutions) << puzzle.description;
        ASSERT_EQ(fast.nodes, literal.nodes) << puzzle.description;
        ASSERT_EQ(c.solutions, a.solutions) << puzzle.description;
        ASSERT_EQ(links.nodes, literal.nodes) << puzzle.description;
        withSolutions += a.solutions.empty() ? 0 : 1;
    }
    EXPECT_GT(withSolutions, 5);
}

TEST(CoverEngine, ASubtreeSearchOfEveryPrefixGivesTheWholeSearch)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    const Recorder whole = Search<CoverEngine, Recorder>(prepared);
    ASSERT_EQ(whole.solutions.size(), 18u);
    for (const int depth : { 0, 1, 2, 3, 7, 8 }) {
        CoverEngine<Recorder> engine(prepared.model);
        Recorder split;
        SearchCounters counters;
        ASSERT_TRUE(engine.Run(split, prepared.start, counters, {}, depth));
        // The shallow solutions and the subtrees, in prefix order, make up the whole search.
        std::vector<std::vector<std::int32_t>> solutions = split.solutions;
        for (const auto& prefix : split.prefixes) {
            Recorder subtree;
            ASSERT_TRUE(engine.Run(subtree, prepared.start, counters, prefix));
            solutions.insert(solutions.end(), subtree.solutions.begin(), subtree.solutions.end());
        }
        EXPECT_EQ(solutions, whole.solutions) << "depth " << depth;
        if (depth <= 3) {
            EXPECT_FALSE(split.prefixes.empty());
        }
    }
}

TEST(CoverEngine, RejectsAPrefixTheSearchDoesNotTake)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    CoverEngine<Recorder> engine(prepared.model);
    Recorder events;
    SearchCounters counters;
    const std::int32_t impossible[1] = { prepared.model.PlacementCount() - 1 };
    EXPECT_FALSE(engine.Run(events, prepared.start, counters, impossible));
    EXPECT_TRUE(events.solutions.empty());
}

TEST(CoverEngine, IsReusableAndCountsUpdates)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    CoverEngine<CountingEvents> engine(prepared.model);
    SearchCounters first;
    SearchCounters second;
    CountingEvents a;
    CountingEvents b;
    engine.Run(a, prepared.start, first);
    engine.Run(b, prepared.start, second);
    EXPECT_EQ(a.solutions, 18u);
    EXPECT_EQ(b.solutions, 18u);
    EXPECT_EQ(first.nodes, second.nodes);
    EXPECT_EQ(first.updates, second.updates);
    EXPECT_GT(first.updates, 0u);
}

// The engine keeps a level of remaining placements per placement a cover can hold, not per
// free cell: a quarter of the levels for tetrahexes. A search that reaches that depth exactly
// (seven copies of each tetrahex on 28 cells) stays inside them; the sanitizer build checks it.
TEST(CoverEngine, KeepsOnlyTheLevelsACoverCanReach)
{
    const Prepared deep = [] {
        Puzzle puzzle;
        puzzle.field = test::FieldFor(test::Parallelogram(4, 7));
        SetPieces(puzzle, test::PolyhexSet({ 4 }, 7));
        return Prepare(puzzle);
    }();
    EXPECT_EQ(MaxCoverDepth(deep.model), 7);
    CoverEngine<Recorder> engine(deep.model);
    Recorder events;
    SearchCounters counters;
    engine.Run(events, deep.start, counters);
    ASSERT_FALSE(events.solutions.empty());
    for (const auto& solution : events.solutions)
        EXPECT_EQ(solution.size(), 7u);

    const Prepared large = Prepare(PolyhexPuzzle(test::AllCellsBut(40, 40, {}), { 1, 4 }));
    EXPECT_EQ(MaxCoverDepth(large.model), large.model.FreeCellCount());
    const Prepared tetrahexes = Prepare(PolyhexPuzzle(test::AllCellsBut(40, 40, {}), { 4 }));
    const int m = tetrahexes.model.FreeCellCount();
    EXPECT_EQ(MaxCoverDepth(tetrahexes.model), m / 4);
    const std::size_t perFreeCell
        = static_cast<std::size_t>(m + 2) * tetrahexes.model.placementWords * sizeof(std::uint64_t);
    EXPECT_LT(CoverEngineBytes(tetrahexes.model) * 3, perFreeCell);
}

TEST(CoverEngine, StopsWithinOnePumpOfTheStopFlag)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    StopFlag stop;
    stop.Request();
    CountingEvents events;
    events.stop = &stop;
    SearchCounters counters;
    CoverEngine<CountingEvents>(prepared.model).Run(events, prepared.start, counters);
    EXPECT_TRUE(events.interrupted);
    EXPECT_EQ(events.solutions, 0u);
}

TEST(MakeSearchStart, CountsNegativeCopiesAsNone)
{
    PieceTable table {};
    table[0].copies = 2;
    table[1].copies = -3;
    table[2].copies = 0;
    table[3].copies = 5; // beyond the piece count
    const SearchStart start = MakeSearchStart(table, 3);
    EXPECT_EQ(start.totalPieces, 2);
    EXPECT_EQ(start.copies[1], 0);
    EXPECT_EQ(start.copies[3], 0);
}

TEST(MakeSearchStart, SumsLargeCopiesWithoutOverflow)
{
    PieceTable table {};
    for (int p = 0; p < 4; ++p)
        table[static_cast<std::size_t>(p)].copies = 2147483647;
    EXPECT_EQ(MakeSearchStart(table, 4).totalPieces, 4 * std::int64_t { 2147483647 });
}

// The cell choice, by its definition: every uncovered cell's full count, the lowest count to
// the lowest cell number, any count of 0 a dead end.
int ChooseByDefinition(const CellChoiceInput& in, int cells)
{
    int best = -1;
    int chosen = kChoiceComplete;
    for (int c = 0; c < cells; ++c) {
        if ((in.uncovered[c / 64] >> (c % 64) & 1) == 0)
            continue;
        int count = 0;
        for (std::int32_t k = 0; k < in.liveCount; ++k)
            count += std::popcount(in.liveBits[k]
                & in.cover[static_cast<std::size_t>(c) * in.words + in.liveIndex[k]]);
        if (count == 0)
            return kChoiceDeadEnd;
        if (best < 0 || count < best) {
            best = count;
            chosen = c;
        }
    }
    return chosen;
}

bool InCellWords(
    const std::vector<std::int32_t>& index, const std::vector<std::uint64_t>& bits, int c)
{
    for (std::size_t j = 0; j < index.size(); ++j)
        if (index[j] == c / 64 && (bits[j] >> (c % 64) & 1) != 0)
            return true;
    return false;
}

// Random sparse remaining sets, cover rows, uncovered cells and cells to look at first, with
// counts small enough that ties are common: the choice stops counts early and looks at the
// first cells out of order, and must still pick what the definition picks. The remaining sets
// run from no live word to all of them, and the empty words after them carry any word's index.
TEST(CellChoice, PicksTheDefinitionsCellWhateverCellsComeFirst)
{
    constexpr int kCells = 150;
    constexpr std::size_t kWords = 12;
    constexpr std::size_t kCellWords = kCells / 64 + 1;
    std::mt19937_64 random(23);
    // A word whose bits are each set with probability 2^-ands.
    const auto sparse = [&](int ands) {
        std::uint64_t word = random();
        for (int k = 1; k < ands; ++k)
            word &= random();
        return word;
    };
    int deadEnds = 0;
    int completes = 0;
    int firstWins = 0;
    int laterWins = 0;
    std::array<int, 3> fewWordPicks {};
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint64_t> cover(kCells * kWords);
        const int density = 3 + static_cast<int>(random() % 4);
        for (std::uint64_t& word : cover)
            word = sparse(density);
        std::vector<std::uint16_t> index;
        std::vector<std::uint64_t> bits;
        const std::uint64_t liveOneIn = 1 + random() % 6;
        for (std::size_t w = 0; w < kWords; ++w) {
            const std::uint64_t word
                = random() % liveOneIn != 0 ? 0 : sparse(1 + static_cast<int>(random() % 2));
            if (word != 0) {
                index.push_back(static_cast<std::uint16_t>(w));
                bits.push_back(word);
            }
        }
        const auto live = static_cast<std::int32_t>(index.size());
        for (int k = 0; k < kLivePadding; ++k) {
            index.push_back(static_cast<std::uint16_t>(random() % kWords));
            bits.push_back(0);
        }
        std::vector<std::uint64_t> uncovered(kCellWords);
        // Now and then every cell is covered.
        const std::uint64_t emptiness = round % 50 == 0 ? 0 : 1 + random() % 3;
        for (std::size_t w = 0; w < kCellWords; ++w)
            uncovered[w] = emptiness == 0 ? 0 : ~sparse(static_cast<int>(emptiness));
        uncovered[kCellWords - 1] &= (std::uint64_t { 1 } << (kCells % 64)) - 1;
        std::vector<std::int32_t> firstIndex;
        std::vector<std::uint64_t> firstBits;
        for (std::size_t w = 0; w < kCellWords; ++w) {
            std::uint64_t word = sparse(3);
            if (w + 1 == kCellWords)
                word &= (std::uint64_t { 1 } << (kCells % 64)) - 1;
            if (word != 0) {
                firstIndex.push_back(static_cast<std::int32_t>(w));
                firstBits.push_back(word);
            }
        }
        const CellChoiceInput in { index.data(), bits.data(), live, cover.data(), kWords,
            uncovered.data(), kCellWords, firstIndex.data(), firstBits.data(),
            static_cast<std::int32_t>(firstIndex.size()) };
        const int expected = ChooseByDefinition(in, kCells);
        ASSERT_EQ(ChooseFewestCandidates(in), expected) << "round " << round;
        if (expected == kChoiceDeadEnd)
            ++deadEnds;
        else if (expected == kChoiceComplete)
            ++completes;
        else if (InCellWords(firstIndex, firstBits, expected))
            ++firstWins;
        else
            ++laterWins;
        // Picks among one, two, and three or four live words (counted without a loop).
        if (expected >= 0 && live <= 4)
            ++fewWordPicks[live <= 1 ? 0 : live <= 2 ? 1 : 2];
    }
    // The cases reach every outcome.
    EXPECT_GT(deadEnds, 0);
    EXPECT_GT(completes, 0);
    EXPECT_GT(firstWins, 0);
    EXPECT_GT(laterWins, 0);
    for (const int picks : fewWordPicks)
        EXPECT_GT(picks, 0);
}

} // namespace
} // namespace kv
