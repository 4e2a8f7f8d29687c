// One solution per symmetry class: the published counts, and on fields with symmetry the
// identity "full count = sum over the kept solutions of |G| / |Stab(solution)|", with the group
// and every stabilizer computed here from the cells alone (not with the reduction's tables).
// The cases where such reductions go wrong each have a row: pieces that are mirror images of
// each other, pieces not all used, pieces with copies, symmetric pieces and solutions (dihex
// tilings), excluded rotations, and threads.

#include "core/search/count/memo_count.h"
#include "core/search/engine/search_engine.h"
#include "core/search/engine/symmetry.h"
#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_search.h"
#include "core/search/parallel/parallel_subtree.h"
#include "examples/example_puzzles.h"
#include "tests/support/puzzles.h"
#include "tests/support/session_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

using test::Puzzle;
using test::Shape;

// A solution as the test sees it: the set of (piece, cells) with the cells as field
// coordinates, sorted; copies of one piece are interchangeable.
using Part = std::pair<int, std::vector<std::pair<int, int>>>;
using Cover = std::vector<Part>;

struct Collecting : CountingEvents
{
    const PlacementModel* model = nullptr;
    std::vector<Cover> covers;
    int pumpsLeft = -1; // >= 0: gives up after that many event points (101 nodes each)
    void Pump()
    {
        if (pumpsLeft >= 0 && --pumpsLeft < 0)
            interrupted = true;
    }
    void Solution(int d, const std::int32_t* chosen)
    {
        ++solutions;
        Cover cover;
        for (int i = 0; i < d; ++i) {
            const std::int32_t q = chosen[i];
            Part part { model->pieceOf[static_cast<std::size_t>(q)], {} };
            for (std::int32_t k = model->cellStart[static_cast<std::size_t>(q)];
                 k < model->cellStart[static_cast<std::size_t>(q) + 1]; ++k) {
                const HexCoord c = model->table.freeCells[static_cast<std::size_t>(
                    model->cells[static_cast<std::size_t>(k)])];
                part.second.emplace_back(c.column, c.row);
            }
            std::sort(part.second.begin(), part.second.end());
            cover.push_back(std::move(part));
        }
        std::sort(cover.begin(), cover.end());
        covers.push_back(std::move(cover));
    }
};

struct Searched
{
    std::vector<Cover> covers;
    SearchCounters counters;
    int groupSize = 0;
    bool complete = true;
};

Searched Search(const PlacementModel& model, const PieceTable& table, int pieceCount, bool unique,
    int pumps = -1)
{
    SearchStart start = MakeSearchStart(table, pieceCount);
    Searched out;
    if (unique) {
        start.symmetry = MakeSymmetryReduction(model, start.copies);
        out.groupSize = start.symmetry->GroupSize();
    }
    CoverEngine<Collecting> engine(model);
    Collecting events;
    events.model = &model;
    events.pumpsLeft = pumps;
    engine.Run(events, start, out.counters);
    out.covers = std::move(events.covers);
    out.complete = !events.interrupted;
    return out;
}

// The twelve maps of the grid in cube coordinates, written out independently of the product's
// turn-and-mirror composition: (x, y, z) with x + y + z = 0 permuted and, for the odd
// permutations with a sign flip, negated.
std::pair<int, int> Map(int t, int column, int row)
{
    const int x = column;
    const int z = (row - column) / 2;
    const int y = -x - z;
    const int v[3] = { x, y, z };
    static const int kPerm[6][3]
        = { { 0, 1, 2 }, { 1, 2, 0 }, { 2, 0, 1 }, { 0, 2, 1 }, { 2, 1, 0 }, { 1, 0, 2 } };
    const int sign = (t / 6) == 0 ? 1 : -1;
    const int* p = kPerm[t % 6];
    const int nx = sign * v[p[0]];
    const int nz = sign * v[p[2]];
    return { nx, 2 * nz + nx };
}

std::vector<std::pair<int, int>> Shifted(std::vector<std::pair<int, int>> cells, int dx, int dy)
{
    for (auto& c : cells) {
        c.first += dx;
        c.second += dy;
    }
    std::sort(cells.begin(), cells.end());
    return cells;
}

// The maps (with their shift) that take the free cells onto themselves.
struct Motion
{
    int t = 0;
    int dx = 0;
    int dy = 0;
};

std::vector<std::pair<int, int>> Apply(
    const Motion& m, const std::vector<std::pair<int, int>>& cells)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& [c, r] : cells)
        out.push_back(Map(m.t, c, r));
    return Shifted(out, m.dx, m.dy);
}

Cover Apply(const Motion& m, const Cover& cover)
{
    Cover out;
    for (const Part& part : cover)
        out.push_back({ part.first, Apply(m, part.second) });
    std::sort(out.begin(), out.end());
    return out;
}

// The symmetries of the free cells that also take every allowed placement of a piece with
// copies onto an allowed placement of the same piece.
std::vector<Motion> FieldGroup(const PlacementModel& model, const SearchStart& start)
{
    std::vector<std::pair<int, int>> free;
    for (const HexCoord c : model.table.freeCells)
        free.emplace_back(c.column, c.row);
    std::sort(free.begin(), free.end());
    std::set<Part> allowed;
    for (std::int32_t q = 0; q < model.PlacementCount(); ++q) {
        const int p = model.pieceOf[static_cast<std::size_t>(q)];
        if (start.copies[static_cast<std::size_t>(p)] <= 0)
            continue;
        Part part { p, {} };
        for (std::int32_t k = model.cellStart[static_cast<std::size_t>(q)];
             k < model.cellStart[static_cast<std::size_t>(q) + 1]; ++k) {
            const HexCoord c = model.table.freeCells[static_cast<std::size_t>(
                model.cells[static_cast<std::size_t>(k)])];
            part.second.emplace_back(c.column, c.row);
        }
        std::sort(part.second.begin(), part.second.end());
        allowed.insert(part);
    }
    std::vector<Motion> group;
    // Hexagons that fall short, those of pieces that fit nowhere counted too: the identity.
    std::size_t hexagons = 0;
    for (int p = 0; p < model.PieceCount(); ++p) {
        const std::int32_t first = model.table.ranges.first[static_cast<std::size_t>(p)];
        if (start.copies[static_cast<std::size_t>(p)] <= 0)
            continue;
        if (first >= model.table.ranges.end[static_cast<std::size_t>(p)])
            hexagons += static_cast<std::size_t>(start.copies[static_cast<std::size_t>(p)])
                * static_cast<std::size_t>(model.table.ranges.cells[static_cast<std::size_t>(p)]);
        else
            hexagons += static_cast<std::size_t>(start.copies[static_cast<std::size_t>(p)])
                * static_cast<std::size_t>(model.cellStart[static_cast<std::size_t>(first) + 1]
                    - model.cellStart[static_cast<std::size_t>(first)]);
    }
    const int transforms = hexagons < free.size() ? 1 : 12;
    for (int t = 0; t < transforms; ++t) {
        Motion m { t, 0, 0 };
        const auto image = Apply(m, free);
        if (free.empty())
            break;
        m.dx = free.front().first - image.front().first;
        m.dy = free.front().second - image.front().second;
        if (Apply(m, free) != free)
            continue;
        bool ok = true;
        for (const Part& part : allowed)
            ok = ok && allowed.count({ part.first, Apply(m, part.second) }) == 1;
        if (ok)
            group.push_back(m);
    }
    return group;
}

// The memoised count of the classes, run every way that may not change it (threads, a cache
// far too small, another sweep order, the search's own cell choice), against `kept`, the
// solutions the enumeration keeps. `ways` leaves out the slower ways for a large puzzle.
void ExpectMemoCount(const PlacementModel& model, const SearchStart& start, std::size_t kept,
    const std::string& description, std::size_t ways = 4)
{
    struct Way
    {
        const char* name;
        int threads;
        std::size_t memory;
        SweepOrder order;
        bool fewest;
    };
    const Way all[] = {
        { "one thread", 1, std::size_t { 64 } << 20, SweepOrder::Automatic, false },
        { "three threads, 4 kB", 3, 4096, SweepOrder::Automatic, false },
        { "rows", 2, std::size_t { 64 } << 20, SweepOrder::Rows, false },
        { "fewest candidates", 1, std::size_t { 64 } << 20, SweepOrder::Automatic, true },
    };
    for (const Way& way : std::span(all, std::min(ways, std::size(all)))) {
        MemoCountOptions options;
        options.threads = way.threads;
        options.memoryBytes = way.memory;
        options.order = way.order;
        options.forceFewest = way.fewest;
        const MemoCountResult result = CountByMemo(model, start, options);
        EXPECT_TRUE(result.complete) << description << ", " << way.name;
        EXPECT_FALSE(result.overflow) << description << ", " << way.name;
        EXPECT_EQ(CountDecimal(result.count), std::to_string(kept))
            << description << ", " << way.name;
    }
}

struct Checked
{
    std::size_t full = 0;
    std::size_t kept = 0;
    int groupSize = 0;
    int symmetricKept = 0; // kept solutions with a nontrivial stabilizer
};

// Checks the identity, that every kept solution is a solution, and that no two kept solutions
// are in one class.
Checked CheckClasses(const Puzzle& puzzle)
{
    const PlacementModel model = BuildPlacementModel(
        PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
    const SearchStart start = MakeSearchStart(puzzle.table, puzzle.field.PieceCount);
    const Searched full = Search(model, puzzle.table, puzzle.field.PieceCount, false);
    const Searched kept = Search(model, puzzle.table, puzzle.field.PieceCount, true);
    const std::vector<Motion> group = FieldGroup(model, start);
    Checked out;
    out.full = full.covers.size();
    out.kept = kept.covers.size();
    out.groupSize = kept.groupSize;
    EXPECT_EQ(kept.groupSize, static_cast<int>(group.size())) << puzzle.description;

    const std::set<Cover> all(full.covers.begin(), full.covers.end());
    std::set<Cover> classes;
    std::size_t sum = 0;
    for (const Cover& cover : kept.covers) {
        EXPECT_EQ(all.count(cover), 1u) << puzzle.description;
        std::size_t stabilizer = 0;
        Cover least = cover;
        for (const Motion& m : group) {
            const Cover image = Apply(m, cover);
            stabilizer += image == cover ? 1 : 0;
            least = std::min(least, image);
        }
        EXPECT_TRUE(classes.insert(least).second)
            << "two kept in one class: " << puzzle.description;
        if (stabilizer > 1)
            ++out.symmetricKept;
        sum += group.size() / std::max<std::size_t>(stabilizer, 1);
    }
    EXPECT_EQ(sum, out.full) << puzzle.description;
    SearchStart reduced = start;
    reduced.symmetry = MakeSymmetryReduction(model, start.copies);
    ExpectMemoCount(model, reduced, out.kept, puzzle.description);
    return out;
}

PieceTable TableOf(const std::vector<PieceRecord>& pieces)
{
    PieceTable table {};
    for (std::size_t p = 0; p < pieces.size(); ++p)
        table[p] = pieces[p];
    return table;
}

Puzzle FromExample(const examples::ExamplePuzzle& example)
{
    Puzzle puzzle;
    puzzle.field = example.field;
    puzzle.table = TableOf(example.pieces);
    puzzle.description = example.fieldFile;
    return puzzle;
}

Puzzle WithPieces(
    const Shape& shape, const std::vector<PieceRecord>& pieces, const std::string& name)
{
    Puzzle puzzle;
    puzzle.field = test::FieldFor(shape);
    test::SetPieces(puzzle, pieces);
    puzzle.description = name;
    return puzzle;
}

Puzzle Dihexes(const Shape& shape, const std::string& name)
{
    const auto copies = static_cast<int>(shape.size() / 2);
    return WithPieces(shape,
        { test::PieceFromShape("D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } }, copies) }, name);
}

TEST(UniqueSearch, TheExamplesGiveThePublishedCounts)
{
    struct Row
    {
        const char* file;
        std::size_t full;
        std::size_t kept;
        int group;
    };
    const Row rows[] = {
        { "tetrahexes-4x7.kvf", 18, 9, 2 },
        { "tetrahexes-triangle7.kvf", 0, 0, 6 },
        { "trihexes-tetrahexes-hexagon4.kvf", 147480, 12290, 12 },
    };
    const auto examples = examples::ExamplePuzzles();
    for (const Row& row : rows) {
        const auto found = std::find_if(examples.begin(), examples.end(),
            [&](const examples::ExamplePuzzle& e) { return e.fieldFile == row.file; });
        ASSERT_NE(found, examples.end()) << row.file;
        const Puzzle puzzle = FromExample(*found);
        const PlacementModel model = BuildPlacementModel(
            PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
        const Searched kept = Search(model, puzzle.table, puzzle.field.PieceCount, true);
        EXPECT_EQ(kept.covers.size(), row.kept) << row.file;
        EXPECT_EQ(kept.groupSize, row.group) << row.file;
        SearchStart start = MakeSearchStart(puzzle.table, puzzle.field.PieceCount);
        start.symmetry = MakeSymmetryReduction(model, start.copies);
        ExpectMemoCount(model, start, row.kept, row.file, row.full < 1000 ? 4 : 2);
        if (row.full < 1000) {
            const Checked checked = CheckClasses(puzzle);
            EXPECT_EQ(checked.full, row.full) << row.file;
        }
    }
}

// Any piece with one copy may be the restricted one: each keeps exactly one solution per class.
// Which one shapes the tree, and the estimated choice searches no more than the orbit rule's
// (on the hexagon, 614 thousand nodes against a million).
TEST(UniqueSearch, EveryRestrictablePieceKeepsOnePerClass)
{
    const auto examples = examples::ExamplePuzzles();
    const auto found
        = std::find_if(examples.begin(), examples.end(), [](const examples::ExamplePuzzle& e) {
              return e.fieldFile == "trihexes-tetrahexes-hexagon4.kvf";
          });
    ASSERT_NE(found, examples.end());
    const Puzzle puzzle = FromExample(*found);
    const PlacementModel model = BuildPlacementModel(
        PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
    const SearchStart plain = MakeSearchStart(puzzle.table, puzzle.field.PieceCount);
    const auto searchWith = [&](std::shared_ptr<const SymmetryReduction> reduction) {
        SearchStart start = plain;
        start.symmetry = std::move(reduction);
        CoverEngine<Collecting> engine(model);
        Collecting events;
        events.model = &model;
        Searched out;
        engine.Run(events, start, out.counters);
        out.covers = std::move(events.covers);
        return out;
    };
    std::set<int> pieces;
    for (int p = 0; p < puzzle.field.PieceCount; ++p) {
        const auto forced = MakeSymmetryReduction(model, plain.copies,
            [p](const SymmetryReduction& r) { return r.RestrictedPiece() == p ? 0u : 1u; });
        ASSERT_TRUE(forced->PlaceFirst());
        pieces.insert(forced->RestrictedPiece());
        EXPECT_EQ(searchWith(forced).covers.size(), 12290u) << "piece " << p;
    }
    EXPECT_EQ(pieces.size(), static_cast<std::size_t>(puzzle.field.PieceCount));

    const Searched byOrbits = searchWith(MakeSymmetryReduction(model, plain.copies));
    const Searched estimated = searchWith(MakeEstimatedSymmetryReduction(model, plain));
    EXPECT_EQ(estimated.covers.size(), 12290u);
    EXPECT_LE(estimated.counters.nodes, byOrbits.counters.nodes);
}

// A chiral tetrahex (no mirror symmetry of its own) and its mirror image.
Shape Chiral()
{
    return { { 0, 0 }, { 0, 2 }, { 1, 3 }, { 1, 5 } };
}
Shape MirrorOf(const Shape& shape)
{
    Shape out;
    for (const HexCoord c : shape)
        out.push_back({ -c.column + 2, c.row });
    return out;
}

// Keeps only the rotations of `piece` whose points do not come from the mirrored half of the
// candidates; which ones survive GenerateRotations depends on the shape, so the test compares
// against the group it computes itself.
PieceRecord OneSided(PieceRecord piece, bool mirrored)
{
    for (int r = 0; r < piece.rotationCount; ++r)
        piece.included[r] = (r % 2 == 1) == mirrored ? 1 : 0;
    return piece;
}

struct ClassCase
{
    const char* name;
    Puzzle (*make)();
    bool expectSymmetricSolutions;
};

void PrintTo(const ClassCase& c, std::ostream* os)
{
    *os << c.name;
}

class UniqueClasses : public testing::TestWithParam<ClassCase>
{ };

TEST_P(UniqueClasses, FullCountIsTheSumOfTheClassSizes)
{
    const Puzzle puzzle = GetParam().make();
    const Checked checked = CheckClasses(puzzle);
    EXPECT_GT(checked.full, 0u) << puzzle.description;
    if (GetParam().expectSymmetricSolutions) {
        EXPECT_GT(checked.symmetricKept, 0) << puzzle.description;
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, UniqueClasses,
    testing::Values(ClassCase { "DihexTriangle4",
                        [] { return Dihexes(test::Triangle(4), "dihexes triangle 4"); }, false },
        ClassCase { "DihexTriangle5",
            [] { return Dihexes(test::Triangle(5), "dihexes triangle 5"); }, false },
        ClassCase { "DihexHexagon2",
            [] { return Dihexes(test::Hexagon(2, 2, 4), "dihexes hexagon 2"); }, false },
        ClassCase { "DihexHexagon3Holed",
            [] {
                Shape shape = test::Hexagon(3, 2, 4);
                shape.erase(std::find(shape.begin(), shape.end(), HexCoord { 2, 4 }));
                return Dihexes(shape, "dihexes hexagon 3 without its centre");
            },
            true },
        ClassCase { "DihexRhombus4",
            [] { return Dihexes(test::Parallelogram(4, 4), "dihexes rhombus"); }, true },
        // Copies: two of each trihex and a monohex; the restricted piece is the monohex.
        ClassCase { "TrihexesTwice",
            [] {
                for (const auto& e : examples::ExamplePuzzles())
                    if (e.fieldFile == "trihexes-twice-hexagon3.kvf")
                        return FromExample(e);
                return Puzzle {};
            },
            true },
        // Every piece has copies: no piece can be restricted, the whole group filters.
        ClassCase { "OnlyCopies",
            [] {
                return WithPieces(test::Hexagon(2, 2, 4),
                    { test::PieceFromShape("D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } }, 2),
                        test::PieceFromShape("T3", { { 0, 0 }, { 0, 2 }, { 1, 1 } }, 1 + 0),
                        test::PieceFromShape("E1", { { 0, 0 } }, 2) },
                    "copies everywhere, a symmetric trihex");
            },
            true },
        // Two pieces that are mirror images of each other are different pieces.
        ClassCase { "MirrorImagePieces",
            [] {
                return WithPieces(test::Hexagon(3, 2, 4),
                    { test::PieceFromShape("A4", Chiral(), 1),
                        test::PieceFromShape("B4", MirrorOf(Chiral()), 1),
                        test::PieceFromShape("T3", { { 0, 0 }, { 0, 2 }, { 0, 4 } }, 1),
                        test::PieceFromShape("C3", { { 0, 0 }, { 0, 2 }, { 1, 3 } }, 1),
                        test::PieceFromShape("E1", { { 0, 0 } }, 5) },
                    "a chiral tetrahex and its mirror image");
            },
            false },
        // Pieces not all used: more hexagons than free cells.
        ClassCase { "NotAllUsed",
            [] {
                std::vector<PieceRecord> pieces = test::PolyhexSet({ 3, 4 });
                return WithPieces(
                    test::Hexagon(3, 2, 4), pieces, "trihexes and tetrahexes on 19 cells");
            },
            false },
        // Symmetric pieces only: the fully symmetric heptahex and monohexes.
        ClassCase { "SymmetricPieces",
            [] {
                return WithPieces(test::Hexagon(3, 2, 4),
                    { test::PieceFromShape("H7", test::Hexagon(2, 2, 4), 1),
                        test::PieceFromShape("E1", { { 0, 0 } }, 12) },
                    "a flower and monohexes");
            },
            true },
        // Excluded rotations: one-sided chiral pieces; the mirror images of the field must
        // leave the group, or a solution would be thrown away for an image nobody can lay.
        ClassCase { "ExcludedRotations",
            [] {
                return WithPieces(test::Hexagon(3, 2, 4),
                    { OneSided(test::PieceFromShape("A4", Chiral(), 1), false),
                        test::PieceFromShape("B4", MirrorOf(Chiral()), 1),
                        test::PieceFromShape("T3", { { 0, 0 }, { 0, 2 }, { 0, 4 } }, 1),
                        test::PieceFromShape("C3", { { 0, 0 }, { 0, 2 }, { 1, 3 } }, 1),
                        test::PieceFromShape("E1", { { 0, 0 } }, 5) },
                    "a one-sided chiral piece");
            },
            false }),
    [](const testing::TestParamInfo<ClassCase>& row) { return std::string(row.param.name); });

// Fewer hexagons than free cells: which cells a cover leaves free follows the order of the
// search, so the covers found are not closed under the field's symmetries (two dihexes on
// the six cells of the side-3 triangle). No reduction
// can be exact there: the group is the identity and every cover is kept.
TEST(UniqueSearch, CoversThatLeaveCellsFreeAreAllKept)
{
    const Puzzle puzzles[] = {
        WithPieces(test::Triangle(3),
            { test::PieceFromShape("D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } }, 2) },
            "two dihexes on 6 cells"),
    };
    for (const Puzzle& puzzle : puzzles) {
        const PlacementModel model = BuildPlacementModel(
            PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
        const Searched full = Search(model, puzzle.table, puzzle.field.PieceCount, false);
        const Searched kept = Search(model, puzzle.table, puzzle.field.PieceCount, true);
        EXPECT_EQ(kept.groupSize, 1) << puzzle.description;
        EXPECT_EQ(kept.covers, full.covers) << puzzle.description;
        EXPECT_FALSE(full.covers.empty()) << puzzle.description;
        SearchStart start = MakeSearchStart(puzzle.table, puzzle.field.PieceCount);
        start.symmetry = MakeSymmetryReduction(model, start.copies);
        ExpectMemoCount(model, start, kept.covers.size(), puzzle.description);
    }
}

TEST(UniqueSearch, ExcludedRotationsShrinkTheGroup)
{
    const Shape hexagon = test::Hexagon(2, 2, 4);
    const PieceRecord dihex
        = test::PieceFromShape("D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } }, 1);
    PieceRecord upright = dihex;
    for (int r = 1; r < upright.rotationCount; ++r)
        upright.included[r] = 0;
    struct Row
    {
        const char* name;
        PieceRecord piece;
        int group;
    };
    // The upright dihex alone: a turn by 60 degrees maps it onto an excluded rotation; the
    // half turn and the two mirror images in the vertical and horizontal lines keep it upright.
    const Row rows[] = { { "every rotation", dihex, 12 }, { "upright only", upright, 4 } };
    for (const Row& row : rows) {
        const Puzzle puzzle = WithPieces(
            hexagon, { row.piece, test::PieceFromShape("E1", { { 0, 0 } }, 5) }, row.name);
        const PlacementModel model = BuildPlacementModel(
            PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
        const auto reduction = MakeSymmetryReduction(
            model, MakeSearchStart(puzzle.table, puzzle.field.PieceCount).copies);
        EXPECT_EQ(reduction->GroupSize(), row.group) << row.name;
        CheckClasses(puzzle);
    }
}

// Hexagons that fall short of the free cells, one piece fitting nowhere: three isolated cells
// and a dihex. No cover is a solution, and the group is the identity, as for every puzzle whose
// hexagons fall short, not the field's own symmetries.
TEST(UniqueSearch, HexagonsThatFallShortKeepTheIdentityEvenWhenAPieceFitsNowhere)
{
    const Shape cells = { HexCoord { 2, 2 }, HexCoord { 6, 2 }, HexCoord { 4, 6 } };
    const Puzzle puzzle = WithPieces(cells,
        { test::PieceFromShape("D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } }, 1) },
        "three isolated cells");
    const PlacementModel model = BuildPlacementModel(
        PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
    const auto reduction = MakeSymmetryReduction(
        model, MakeSearchStart(puzzle.table, puzzle.field.PieceCount).copies);
    EXPECT_EQ(reduction->GroupSize(), 1);
    CheckClasses(puzzle);
}

// Random symmetric fields (hexagons, triangles, rhombi, with a symmetric hole now and then)
// with random polyhexes and copies, some rotations excluded.
TEST(UniqueSearch, RandomSymmetricFieldsKeepTheIdentity)
{
    std::mt19937 random(1313);
    int checked = 0;
    for (int round = 0; round < 60; ++round) {
        Shape shape;
        switch (round % 3) {
        case 0:
            shape = test::Hexagon(2 + static_cast<int>(random() % 2), 4, 6);
            break;
        case 1:
            shape = test::Triangle(4 + static_cast<int>(random() % 2), 1, 1);
            break;
        default:
            shape = test::Parallelogram(3 + static_cast<int>(random() % 2), 4, 1, 1);
            break;
        }
        std::vector<PieceRecord> pieces;
        int hexagons = 0;
        const int target = static_cast<int>(shape.size()) - 2 + static_cast<int>(random() % 5);
        while (hexagons < target && pieces.size() < 8) {
            const int size = 1 + static_cast<int>(random() % 4);
            const auto shapes = test::FreePolyhexes(size);
            const Shape& piece = shapes[random() % shapes.size()];
            const int copies = 1 + static_cast<int>(random() % 2);
            PieceRecord record = test::PieceFromShape(
                std::string(1, static_cast<char>('A' + pieces.size())) + "x", piece, copies);
            if (random() % 6 == 0 && record.rotationCount > 1)
                record.included[random() % record.rotationCount] = 0;
            pieces.push_back(record);
            hexagons += size * copies;
        }
        Puzzle puzzle = WithPieces(shape, pieces,
            "random round " + std::to_string(round) + ", hexagons " + std::to_string(hexagons)
                + " on " + std::to_string(shape.size()) + " cells");
        const PlacementModel model = BuildPlacementModel(
            PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
        if (!Search(model, puzzle.table, puzzle.field.PieceCount, false, 3000).complete)
            continue;
        CheckClasses(puzzle);
        ++checked;
    }
    EXPECT_GT(checked, 30);
}

// The session's files: the report's header gains one line in the report's 8-bit text (Latin-1
// "Eén", "symmetrieën"); the viewer's count is the kept solutions, the solutions file holds
// them; without the option the header is as it always was, and --max-solutions counts kept
// solutions.
TEST(UniqueSearch, TheSessionWritesTheKeptSolutionsAndSaysSo)
{
    const auto examples = examples::ExamplePuzzles();
    const Puzzle puzzle = FromExample(examples.front()); // tetrahexes on the 4 x 7 parallelogram
    test::TempDir directory;
    test::SessionSetup setup;
    setup.logDrawing = false;
    setup.beepOnSolution = 0;
    const test::SessionResult plain = test::RunSession(puzzle, directory.path(), setup);
    setup.unique = true;
    const test::SessionResult unique = test::RunSession(puzzle, directory.path(), setup);
    EXPECT_EQ(plain.solutionCount, 18);
    EXPECT_EQ(unique.solutionCount, 9);
    EXPECT_EQ(unique.stats.symmetries, 2);
    EXPECT_EQ(test::DecodeSolutions(unique.solutions).size(), 9u);
    const std::string line
        = "\n\nE\xE9n oplossing per symmetrieklasse; symmetrie\xEBn van het veld: 2\n\nOplossing 1";
    EXPECT_NE(unique.report.find(line), std::string::npos);
    EXPECT_EQ(plain.report.find("symmetrie"), std::string::npos);
    // Apart from the line, the header is the plain one.
    EXPECT_EQ(unique.report.substr(0, unique.report.find("E\xE9n")),
        plain.report.substr(0, plain.report.find("Oplossing 1")));

    // The closing message and the status line say that every solution stands for its class;
    // the plain search's say nothing of it.
    const std::string perClass = " (\xC3\xA9\xC3\xA9n per symmetrieklasse)";
    EXPECT_EQ(plain.messages.back(), "Klaar|Aantal oplossingen 18");
    EXPECT_EQ(unique.messages.back(), "Klaar|Aantal oplossingen 9" + perClass);
    const auto closing = [](const test::SessionResult& result) {
        for (const std::string& entry : result.log)
            if (entry.rfind("pane 0 Klaar", 0) == 0 || entry.rfind("pane 0 Onderbroken", 0) == 0)
                return entry;
        return std::string();
    };
    EXPECT_EQ(closing(plain), "");
    EXPECT_EQ(closing(unique), "pane 0 Klaar: Aantal oplossingen 9" + perClass);

    setup.maxSolutions = 4;
    const test::SessionResult limited = test::RunSession(puzzle, directory.path(), setup);
    EXPECT_EQ(limited.solutionCount, 4);
    EXPECT_EQ(limited.outcome, SearchOutcome::Interrupted);
    EXPECT_EQ(limited.messages.back(), "Onderbroken|Aantal oplossingen 4" + perClass);
    EXPECT_EQ(closing(limited), "pane 0 Onderbroken: Aantal oplossingen 4" + perClass);
}

// Columns of 39 cells that do not touch, covered by monohexes and dihexes (copies enough for
// any cover), with one marked monohex X that a cover may use or leave out: far beyond 64 bits,
// with classes known in closed form. The field's group is the identity, the two mirror images
// (columns reversed; each column upside down) and the half turn; X is the piece restricted to
// its orbits, and the cells in the middle of a column or in the middle column have stabilizers.
// By Burnside the classes are the mean over the group of the covers each symmetry keeps, with
// t(n) the tilings of n cells in a row, F = t(39), A = sum over X's row i of t(i) t(38 - i), and
// P = t(19) the tilings a column's reversal keeps (the middle cell a monohex, or X):
//   identity     F^s + s F^(s-1) A
//   columns      F^ceil(s/2) + [s odd] F^floor(s/2) A
//   upside down  P^s + s P^s            (X only in the middle of a column)
//   half turn    F^floor(s/2) (P^(s mod 2) + [s odd] P)
TEST(UniqueCount, CountsBeyondSixtyFourBitsAreExact)
{
    const std::pair<int, const char*> cases[] = {
        { 3, "14485153884458304162239025" },
        { 4, "1967295584296160502445057925874825" },
    };
    for (const auto& [strips, classes] : cases) {
        Shape shape;
        for (int k = 0; k < strips; ++k)
            for (int row = 0; row < 39; ++row)
                shape.push_back(HexCoord { 2 * k, 2 * row });
        const auto cells = static_cast<int>(shape.size());
        const Puzzle puzzle = WithPieces(shape,
            { test::PieceFromShape("M1", { HexCoord { 0, 0 } }, cells),
                test::PieceFromShape("D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } }, cells / 2),
                test::PieceFromShape("X1", { HexCoord { 0, 0 } }, 1) },
            "strips");
        const PlacementModel model = BuildPlacementModel(
            PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
        SearchStart start = MakeSearchStart(puzzle.table, puzzle.field.PieceCount);
        start.symmetry = MakeSymmetryReduction(model, start.copies);
        ASSERT_EQ(start.symmetry->GroupSize(), 4);
        ASSERT_EQ(start.symmetry->RestrictedPiece(), 2);
        for (const int threads : { 1, 3 }) {
            MemoCountOptions options;
            options.threads = threads;
            const MemoCountResult result = CountByMemo(model, start, options);
            EXPECT_EQ(CountDecimal(result.count), classes) << strips << " strips";
            EXPECT_TRUE(result.complete);
            EXPECT_FALSE(result.overflow);
        }
    }
}

TEST(UniqueCount, AnInterruptedCountSaysItIsIncomplete)
{
    const Puzzle puzzle = Dihexes(test::Hexagon(8, 16, 30), "dihexes on the side-8 hexagon");
    const PlacementModel model = BuildPlacementModel(
        PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
    SearchStart start = MakeSearchStart(puzzle.table, puzzle.field.PieceCount);
    start.symmetry = MakeSymmetryReduction(model, start.copies);
    StopFlag stop;
    stop.Request();
    for (const int threads : { 1, 3 }) {
        MemoCountOptions options;
        options.threads = threads;
        options.stop = &stop;
        EXPECT_FALSE(CountByMemo(model, start, options).complete);
    }
}

class CountingConsumer final : public ParallelConsumer
{
public:
    bool Solution(int, const std::int32_t*) override
    {
        ++solutions;
        return true;
    }
    std::uint64_t solutions = 0;
};

TEST(UniqueSearch, ThreadsKeepTheSameSolutions)
{
    const auto examples = examples::ExamplePuzzles();
    const auto found
        = std::find_if(examples.begin(), examples.end(), [](const examples::ExamplePuzzle& e) {
              return e.fieldFile == "trihexes-tetrahexes-hexagon4.kvf";
          });
    ASSERT_NE(found, examples.end());
    const Puzzle puzzle = FromExample(*found);
    const PlacementModel model = BuildPlacementModel(
        PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
    SearchStart start = MakeSearchStart(puzzle.table, puzzle.field.PieceCount);
    start.symmetry = MakeSymmetryReduction(model, start.copies);
    const auto planner = MakeCoverSubtreeEngine(model);
    PlanOptions planOptions;
    planOptions.subtrees = SubtreesForThreads(4);
    const SearchPlan plan = BuildSearchPlan(model, start, *planner, planOptions);
    for (const bool countOnly : { false, true }) {
        ParallelOptions options;
        options.threads = 4;
        options.countOnly = countOnly;
        CountingConsumer consumer;
        const ParallelResult result = RunParallelSearch(
            model, start, plan, ShareRange { 0, plan.items.size() }, options, consumer);
        EXPECT_EQ(result.end, ParallelEnd::Done);
        EXPECT_EQ(result.solutions, 12290u) << countOnly;
    }
}

} // namespace
} // namespace kv
