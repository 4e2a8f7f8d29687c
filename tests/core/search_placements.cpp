// Free-cell numbering, placement enumeration and the work files.

#include "core/search/engine/placements.h"
#include "core/search/engine/prepared_search.h"
#include "core/search/files/work_files.h"
#include "tests/support/puzzles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>

namespace kv {
namespace {

using test::FieldWithFreeCells;
using test::PieceFromLinks;
using test::PieceFromShape;
using test::Puzzle;
using test::SetPieces;
using test::Shape;
using test::TempDir;

// Tests how a hexagon field's free cells are numbered, how the placements of the pieces are listed
// as bit masks with records, and how those tables travel through temporary work files. Cell
// numbers come first, since bit i of a mask stands for free cell i; the placement table builds on
// them, and the placement model adds lookup lists and rings on top of the table. Expected results
// are written by hand for small fields and rebuilt by brute force for random puzzles. Later tests
// change records after writing to see them refused, and raise a stop flag to see preparation break
// off.
PieceRecord Monohex()
{
    // An empty link list leaves just the starting hexagon, so on any field this piece has one
    // placement per free cell. Several tests below rely on that to read placement k as free cell
    // k.
    return PieceFromLinks("M1", {}, 1);
}

// Two hexagons, the second straight above the first.
PieceRecord Domino()
{
    return PieceFromLinks("D2", { { 0, 0 } }, 1);
}

// Combines a field and a list of pieces into the puzzle that the preparation calls take; a piece's
// position in the list is its number in the records and ranges.
Puzzle Make(const FieldRecord& field, const std::vector<PieceRecord>& pieces)
{
    Puzzle puzzle;
    // The field goes in before SetPieces. Tests read field.PieceCount from the finished puzzle,
    // and assigning the field afterwards would overwrite whatever SetPieces had left in it.
    puzzle.field = field;
    SetPieces(puzzle, pieces);
    return puzzle;
}

// Rows are doubled: even columns hold rows 0, 2, 4, 6 and odd columns 1, 3, 5 in a field of height
// 4, so an odd column has one cell fewer. Numbers skip the cells that are not free, which is why
// (0, 4) follows (0, 0) directly as number 1.
TEST(FreeCells, AreNumberedColumnByColumnTopToBottom)
{
    FieldRecord field;
    field.width = 4;
    field.height = 4;
    // Two different blocked codes are used, the base and the base plus 4, so the numbering has to
    // treat more than the base value itself as blocked.
    field.Cell(0, 2) = CELL_BLOCKED_BASE;
    field.Cell(1, 3) = CELL_BLOCKED_BASE + 4;
    field.Cell(2, 0) = 5; // a piece code counts as not free
    FreeCellNumbering numbering;
    const int m = NumberFreeCells(field, 4, 4, numbering);
    // 4 + 3 + 4 + 3 cells, three of them not free.
    ASSERT_EQ(m, 11);
    const std::vector<HexCoord> expected { { 0, 0 }, { 0, 4 }, { 0, 6 }, { 1, 1 }, { 1, 5 },
        { 2, 2 }, { 2, 4 }, { 2, 6 }, { 3, 1 }, { 3, 3 }, { 3, 5 } };
    // Checks both directions of the numbering together: the list leads from number to cell and
    // IndexAt from cell back to number. The two must stay inverse, as masks are written with one
    // and decoded with the other.
    for (int i = 0; i < m; ++i) {
        EXPECT_EQ(numbering.FreeCellList[static_cast<std::size_t>(i)],
            expected[static_cast<std::size_t>(i)]);
        EXPECT_EQ(numbering.IndexAt(expected[static_cast<std::size_t>(i)].column,
                      expected[static_cast<std::size_t>(i)].row),
            i);
    }
    EXPECT_EQ(numbering.IndexAt(0, 2), kNotFree);
    EXPECT_EQ(numbering.IndexAt(1, 3), kNotFree);
    EXPECT_EQ(numbering.IndexAt(2, 0), kNotFree);
    EXPECT_EQ(numbering.IndexAt(0, 1), kNotFree); // not a cell at all
}

// The smallest field with both column parities, small enough to write out the whole table. Height
// 2 gives column 0 two cells and column 1 a single one, hence three free cells.
TEST(Placements, TwoByTwoFieldWithAMonohex)
{
    FieldRecord field;
    field.width = 2;
    field.height = 2;
    const Puzzle puzzle = Make(field, { Monohex() });
    const PlacementTable table = PreparePlacementTable(puzzle.field, puzzle.table, 1);
    ASSERT_EQ(table.freeCellCount, 3);
    EXPECT_EQ(table.freeCells, (std::vector<HexCoord> { { 0, 0 }, { 0, 2 }, { 1, 1 } }));
    ASSERT_EQ(table.maskWords, 1);
    ASSERT_EQ(table.PlacementCount(), 3);
    // A record holds piece, rotation, anchor column and anchor row, in that order. { 0, 0, 1, 1 }
    // is therefore piece 0 in rotation 0 anchored at column 1, row 1.
    EXPECT_EQ(table.records,
        (std::vector<PlacementRecord> { { 0, 0, 0, 0 }, { 0, 0, 0, 2 }, { 0, 0, 1, 1 } }));
    EXPECT_EQ(table.masks, (std::vector<std::uint32_t> { 1u, 2u, 4u }));
    // Ranges are half-open: the placements of piece p are the records from first[p] up to but not
    // including end[p].
    EXPECT_EQ(table.ranges.first[0], 0);
    EXPECT_EQ(table.ranges.end[0], 3);
}

// Pairs a free-cell count with the mask words expected for it. The pairs follow m / 32 + 1 in
// whole numbers, so a multiple of 32 gets one word more than its bits need: 31 gives 1, 32 gives
// 2, 64 gives 3, and 0 still gives 1.
struct MaskWordsCase
{
    int freeCells;
    int words;
};

// GoogleTest finds this overload by argument lookup and prints the parameter with it; without it a
// plain struct is shown as raw bytes.
void PrintTo(const MaskWordsCase& c, std::ostream* os)
{
    *os << c.freeCells << " free cells";
}

class MaskWords : public testing::TestWithParam<MaskWordsCase>
{ };

// A field with exactly the given number of free cells (the first ones in cell order): W words,
// and the bits of numbers m and above stay 0 in every mask.
TEST_P(MaskWords, FollowTheFreeCellCount)
{
    const auto [freeCells, words] = GetParam();
    EXPECT_EQ(MaskWordsFor(freeCells), words);
    Shape free;
    // Collects cells until the wanted count is reached and ignores the rest. A 12 by 10 field has
    // 6 * 10 + 6 * 9 = 114 cells, enough for the largest case of 100.
    ForEachCell(12, 10, [&](int c, int r) {
        if (static_cast<int>(free.size()) < freeCells)
            free.push_back(HexCoord { c, r });
    });
    const Puzzle puzzle = Make(FieldWithFreeCells(12, 10, free), { Monohex() });
    const PlacementTable table = PreparePlacementTable(puzzle.field, puzzle.table, 1);
    ASSERT_EQ(table.freeCellCount, freeCells);
    ASSERT_EQ(table.maskWords, words);
    ASSERT_EQ(table.PlacementCount(), freeCells);
    // Placement k of a one-cell piece covers free cell k, so just bit k % 32 of word k / 32 may be
    // set. For k = 33 that is word 1 with value 2, and the other words must be 0. This also covers
    // the extra last word at counts of 32 and 64.
    for (std::int32_t k = 0; k < table.PlacementCount(); ++k) {
        for (int w = 0; w < words; ++w)
            EXPECT_EQ(table.Mask(k)[w], w == k / 32 ? 1u << (k % 32) : 0u) << "placement " << k;
    }
}

// The counts sit on both sides of the word borders at 32 and 64, plus the empty field and a count
// well inside a word.
INSTANTIATE_TEST_SUITE_P(Sizes, MaskWords,
    testing::Values(MaskWordsCase { 0, 1 }, MaskWordsCase { 31, 1 }, MaskWordsCase { 32, 2 },
        MaskWordsCase { 63, 2 }, MaskWordsCase { 64, 3 }, MaskWordsCase { 100, 4 }));

// With nothing free, a mask still has one word, so code that sizes buffers by maskWords never sees
// 0. The range check runs to kMaxPieces rather than to the two pieces given: entries of unused
// pieces must be empty as well.
TEST(Placements, FieldWithoutFreeCellsHasNoneAndEmptyRanges)
{
    const Puzzle puzzle = Make(FieldWithFreeCells(5, 5, {}), { Monohex(), Domino() });
    const PlacementTable table = PreparePlacementTable(puzzle.field, puzzle.table, 2);
    EXPECT_EQ(table.freeCellCount, 0);
    EXPECT_EQ(table.maskWords, 1);
    EXPECT_EQ(table.PlacementCount(), 0);
    for (int p = 0; p < kMaxPieces; ++p) {
        EXPECT_EQ(table.ranges.first[static_cast<std::size_t>(p)], 0);
        EXPECT_EQ(table.ranges.end[static_cast<std::size_t>(p)], 0);
    }
}

// Each placement covers exactly the cells of its rotation at its anchor, all of them free cells
// of the field, and every fitting position appears exactly once in enumeration order.
TEST(Placements, AreExactlyTheFittingPositionsInOrder)
{
    // A fixed seed gives the same generator sequence on each run, so a failing round can be
    // repeated; the puzzle's description is printed with the failure.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const Puzzle puzzle = test::RandomPuzzle(random, 4);
        const PlacementTable table
            = PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount);
        // Builds the expected table by trying positions one at a time, with no use of the
        // numbering or masks. The nesting piece, rotation, column, row is the order the table must
        // have, because whole record lists are compared.
        std::vector<PlacementRecord> expected;
        for (int p = 0; p < puzzle.field.PieceCount; ++p) {
            const PieceRecord& piece = puzzle.table[static_cast<std::size_t>(p)];
            // Before a piece adds anything, the expected list's size is where its range must
            // start; after its loops the size is where the range must end. Together the two checks
            // make the ranges follow each other without gaps, also for a piece with no placements.
            ASSERT_EQ(
                table.ranges.first[static_cast<std::size_t>(p)], static_cast<int>(expected.size()));
            for (int r = 0; r < piece.rotationCount; ++r) {
                // An excluded rotation contributes no placements but keeps its index, so later
                // rotations are not renumbered.
                if (!piece.included[r])
                    continue;
                // Anchors are tried beyond the field's edges, because an anchor need not be a
                // covered cell: a rotation whose smallest x is 1 fits in column 0 from anchor
                // column -1. Starting at 0 would miss those positions.
                for (int a = -3; a < puzzle.field.width + 2; ++a) {
                    for (int b = -3; b < 2 * puzzle.field.height + 2; ++b) {
                        bool fits = true;
                        for (int k = 0; k < piece.cellCount; ++k) {
                            const int c = a + piece.points[r][k].x;
                            const int row = b + piece.points[r][k].y;
                            // The order of the conditions matters: the short circuit makes sure
                            // that Cell is asked only for positions IsFieldCell has accepted, as
                            // many anchors tried here put hexagons outside the field.
                            fits = fits
                                && IsFieldCell(puzzle.field.width, puzzle.field.height, c, row)
                                && puzzle.field.Cell(c, row) == CELL_FREE;
                        }
                        if (fits)
                            expected.push_back(PlacementRecord { p, r, a, b });
                    }
                }
            }
            ASSERT_EQ(
                table.ranges.end[static_cast<std::size_t>(p)], static_cast<int>(expected.size()));
        }
        // Anchors run column by column; within a column rows ascend, as in the loop above.
        ASSERT_EQ(table.records, expected) << puzzle.description;
        // Rebuilds each mask from the record alone: anchor plus rotation points gives the cells,
        // and a cell's position in freeCells is its bit number. Records and masks are separate
        // arrays matched by index, so this catches one being ordered differently from the other.
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const PlacementRecord& rec = expected[k];
            const PieceRecord& piece = puzzle.table[static_cast<std::size_t>(rec.piece)];
            std::vector<std::uint32_t> mask(static_cast<std::size_t>(table.maskWords), 0u);
            for (int j = 0; j < piece.cellCount; ++j) {
                const HexCoord cell { rec.column + piece.points[rec.rotation][j].x,
                    rec.row + piece.points[rec.rotation][j].y };
                const auto found = std::find(table.freeCells.begin(), table.freeCells.end(), cell);
                // A cell missing from the list would give an index equal to the list's size, so
                // the test ends here before that is used as a bit number.
                ASSERT_NE(found, table.freeCells.end());
                SetMaskBit(mask.data(), static_cast<int>(found - table.freeCells.begin()));
            }
            EXPECT_TRUE(
                std::equal(mask.begin(), mask.end(), table.Mask(static_cast<std::int32_t>(k))));
            // Column -2 never fits; column -1 only with a rotation whose smallest x is 1.
            EXPECT_GE(rec.column, -1);
            if (rec.column == -1) {
                int smallest = 10;
                for (int j = 0; j < piece.cellCount; ++j)
                    smallest = std::min(smallest, piece.points[rec.rotation][j].x);
                EXPECT_EQ(smallest, 1);
            }
        }
    }
}

// Pins by hand the case in which an anchor lies outside the field although the piece lies wholly
// inside.
TEST(Placements, AnchorColumnMinusOneReachesTheLeftEdge)
{
    // The two-hexagon piece's second rotation {(1, 1), (2, 0)} has smallest x 1: on a field it
    // covers (0, 2) and (1, 1) from anchor (-1, 1).
    FieldRecord field;
    field.width = 2;
    field.height = 2;
    const Puzzle puzzle = Make(field, { Domino() });
    const PlacementTable table = PreparePlacementTable(puzzle.field, puzzle.table, 1);
    // A half turn maps a pair of hexagons onto itself, so of the six turns just three differ.
    ASSERT_EQ(puzzle.table[0].rotationCount, 3);
    EXPECT_EQ(table.records,
        (std::vector<PlacementRecord> { { 0, 0, 0, 0 }, { 0, 1, -1, 1 }, { 0, 2, 0, 0 } }));
    // Free cells 0, 1, 2 are (0, 0), (0, 2), (1, 1). The vertical pair covers 0 and 1, giving
    // 0b011; the one anchored at (-1, 1) covers 1 and 2, giving 0b110; the last covers 0 and 2,
    // giving 0b101.
    EXPECT_EQ(table.masks, (std::vector<std::uint32_t> { 0b011u, 0b110u, 0b101u }));
}

// Compares two tables of the same puzzle, the second with rotation 1 of piece 0 switched off. The
// remaining records must keep their order and their rotation numbers.
TEST(Placements, ExcludingARotationRemovesExactlyItsPlacements)
{
    Puzzle puzzle = Make(FieldWithFreeCells(6, 5, test::Parallelogram(4, 3, 0, 0)),
        { PieceFromShape("T3", { { 0, 0 }, { 0, 2 }, { 1, 1 } }, 1), Monohex() });
    const PlacementTable all = PreparePlacementTable(puzzle.field, puzzle.table, 2);
    puzzle.table[0].included[1] = 0;
    const PlacementTable fewer = PreparePlacementTable(puzzle.field, puzzle.table, 2);
    std::vector<PlacementRecord> kept;
    for (const PlacementRecord& rec : all.records)
        if (!(rec.piece == 0 && rec.rotation == 1))
            kept.push_back(rec);
    // Makes sure rotation 1 had placements to lose; otherwise the comparison below would hold even
    // if the exclusion were ignored.
    EXPECT_LT(kept.size(), all.records.size());
    EXPECT_EQ(fewer.records, kept);
    EXPECT_EQ(fewer.ranges.end[0], fewer.ranges.first[1]);
}

// Five hexagons cannot fit on four free cells, so the middle piece gets the range [4, 4). The
// Monohex before it takes records 0 to 3, and the Domino after it must start at 4 as if the middle
// piece were absent.
TEST(Placements, APieceThatFitsNowhereHasAnEmptyRange)
{
    const Shape line { { 0, 0 }, { 0, 2 }, { 0, 4 }, { 0, 6 }, { 0, 8 } };
    const Puzzle puzzle = Make(FieldWithFreeCells(4, 4, test::Parallelogram(2, 2, 0, 0)),
        { Monohex(), PieceFromShape("I5", line, 1), Domino() });
    const PlacementTable table = PreparePlacementTable(puzzle.field, puzzle.table, 3);
    EXPECT_EQ(table.ranges.first[0], 0);
    EXPECT_EQ(table.ranges.end[0], 4);
    EXPECT_EQ(table.ranges.first[1], 4);
    EXPECT_EQ(table.ranges.end[1], 4);
    EXPECT_EQ(table.ranges.first[2], 4);
    EXPECT_GT(table.ranges.end[2], 4);
}

// Placements describe where a piece could lie, not how often it may be used. Even with 0 copies
// the one-cell piece gets its four placements.
TEST(Placements, CopiesAreNotConsulted)
{
    PieceRecord none = Monohex();
    none.copies = 0;
    const Puzzle puzzle = Make(FieldWithFreeCells(4, 4, test::Parallelogram(2, 2, 0, 0)), { none });
    EXPECT_EQ(PreparePlacementTable(puzzle.field, puzzle.table, 1).PlacementCount(), 4);
}

// Checks the model's two flat lists against the masks. cells gives the free cells of a placement
// and covers the placements of a free cell, so they are the same relation read by row and by
// column.
TEST(PlacementModel, ListsCellsOfPlacementsAndPlacementsOfCellsAscending)
{
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        const Puzzle puzzle = test::RandomPuzzle(random, 4);
        const PlacementModel model = BuildPlacementModel(
            PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
        const PlacementTable& table = model.table;
        for (std::int32_t k = 0; k < table.PlacementCount(); ++k) {
            std::vector<std::int32_t> bits;
            for (int i = 0; i < table.freeCellCount; ++i)
                if (TestMaskBit(table.Mask(k), i))
                    bits.push_back(i);
            // The lists are stored end to end: entries cellStart[k] up to cellStart[k + 1] belong
            // to placement k. The start array therefore needs one element more than there are
            // placements; coverStart works the same way per free cell.
            const std::vector<std::int32_t> cells(
                model.cells.begin() + model.cellStart[static_cast<std::size_t>(k)],
                model.cells.begin() + model.cellStart[static_cast<std::size_t>(k) + 1]);
            EXPECT_EQ(cells, bits);
            EXPECT_EQ(model.pieceOf[static_cast<std::size_t>(k)],
                table.records[static_cast<std::size_t>(k)].piece);
        }
        for (int i = 0; i < table.freeCellCount; ++i) {
            std::vector<std::int32_t> expected;
            for (std::int32_t k = 0; k < table.PlacementCount(); ++k)
                if (TestMaskBit(table.Mask(k), i))
                    expected.push_back(k);
            const std::vector<std::int32_t> covers(
                model.covers.begin() + model.coverStart[static_cast<std::size_t>(i)],
                model.covers.begin() + model.coverStart[static_cast<std::size_t>(i) + 1]);
            EXPECT_EQ(covers, expected);
        }
    }
}

// The ring of a placement: the free cells that share an edge with it, its own cells not.
TEST(PlacementModel, RingsAreTheFreeCellsNextToAPlacement)
{
    // The hexagon of side 2 round (2, 4) with its lower right cell (3, 5) blocked; the free
    // cells, column by column: 0 (1,3), 1 (1,5), 2 (2,2), 3 (2,4), 4 (2,6), 5 (3,3).
    test::Shape shape = test::Hexagon(2, 2, 4);
    // The erase needs (3, 5) to be in the shape, and it is: in doubled rows the neighbours of (2,
    // 4) are two rows up or down, or one column and one row away.
    shape.erase(std::find(shape.begin(), shape.end(), HexCoord { 3, 5 }));
    const Puzzle puzzle = Make(FieldWithFreeCells(4, 4, shape), { Monohex(), Domino() });
    const PlacementModel model = BuildPlacementModel(
        PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
    ASSERT_EQ(model.FreeCellCount(), 6);
    // Unpacks a ring into ascending cell numbers. Rings are stored as 64-bit words, each with its
    // word number beside it, so bit b of a word numbered n means free cell n * 64 + b. With six
    // cells everything lies in word 0: the ring { 1, 2, 3 } is the bits 0b1110.
    const auto ring = [&](std::int32_t k) {
        std::vector<std::int32_t> cells;
        for (auto j = static_cast<std::size_t>(model.ringWordStart[static_cast<std::size_t>(k)]);
             j < static_cast<std::size_t>(model.ringWordStart[static_cast<std::size_t>(k) + 1]);
             ++j)
            for (int b = 0; b < 64; ++b)
                if ((model.ringWordBits[j] >> b & 1) != 0)
                    cells.push_back(model.ringWordIndex[j] * 64 + b);
        return cells;
    };
    // Indexed by free cell number. Cell 3 is the centre (2, 4) and touches the five others; its
    // sixth neighbour is the blocked (3, 5), which has no number and so appears in no ring.
    const std::vector<std::vector<std::int32_t>> monohexRings { { 1, 2, 3 }, { 0, 3, 4 },
        { 0, 3, 5 }, { 0, 1, 2, 4, 5 }, { 1, 3 }, { 2, 3 } };
    for (std::int32_t k = 0; k < 6; ++k) {
        // Confirms that the first six placements are the one-cell ones in cell order, which is
        // what allows k to index the hand-written table.
        ASSERT_EQ(
            model.cells[static_cast<std::size_t>(model.cellStart[static_cast<std::size_t>(k)])], k);
        EXPECT_EQ(ring(k), monohexRings[static_cast<std::size_t>(k)]) << "cell " << k;
    }
    // A domino's ring is its two cells' rings less the two cells.
    ASSERT_GT(model.PlacementCount(), 6);
    // Placements from 6 on belong to the Domino. For the pair on cells 0 and 1 the rings { 1, 2, 3
    // } and { 0, 3, 4 } join to { 0, 1, 2, 3, 4 }, and without the pair itself { 2, 3, 4 }
    // remains.
    for (std::int32_t k = 6; k < model.PlacementCount(); ++k) {
        const auto first = static_cast<std::size_t>(model.cellStart[static_cast<std::size_t>(k)]);
        ASSERT_EQ(model.cellStart[static_cast<std::size_t>(k) + 1]
                - model.cellStart[static_cast<std::size_t>(k)],
            2);
        const std::int32_t a = model.cells[first];
        const std::int32_t b = model.cells[first + 1];
        std::vector<std::int32_t> expected;
        for (std::int32_t c = 0; c < 6; ++c) {
            const auto next = [&](std::int32_t of) {
                const auto& r = monohexRings[static_cast<std::size_t>(of)];
                return std::find(r.begin(), r.end(), c) != r.end();
            };
            if (c != a && c != b && (next(a) || next(b)))
                expected.push_back(c);
        }
        EXPECT_EQ(ring(k), expected) << "domino on " << a << " and " << b;
    }
}

// ---------------------------------------------------------------------------------------------

std::string LittleEndian(std::initializer_list<std::uint32_t> words)
{
    // Bytes are produced by shifting, lowest first, so the result does not depend on the machine's
    // own byte order: 0x04030201 becomes 01 02 03 04.
    std::string bytes;
    for (const std::uint32_t w : words)
        for (int k = 0; k < 4; ++k)
            bytes += static_cast<char>((w >> (8 * k)) & 0xFFu);
    return bytes;
}

// Fixes the on-disk layout: tmp1 holds the mask words one placement after another, tmp2 four
// 32-bit values per record in the order piece, rotation, column, row.
TEST(WorkFiles, HoldTheMasksAndRecordsLittleEndianAndAreDeletedAfterReading)
{
    TempDir dir;
    WorkFileWriter writer(dir.path());
    ASSERT_TRUE(writer.Open());
    const std::uint32_t first[2] = { 0x04030201u, 0x80000000u };
    const std::uint32_t second[2] = { 0u, 7u };
    writer.Append(first, 2, PlacementRecord { 1, 2, -1, 300 });
    writer.Append(second, 2, PlacementRecord { 63, 11, 39, 78 });
    ASSERT_TRUE(writer.Close());

    // The raw bytes have to be looked at after Close and before ReadWorkFiles, because reading
    // removes both files.
    EXPECT_EQ(test::ReadFileBytes(dir.File("korvalune.tmp1")),
        LittleEndian({ 0x04030201u, 0x80000000u, 0u, 7u }));
    // The anchor column -1 is stored as its two's complement pattern 0xFFFFFFFF and must come back
    // as -1 below.
    EXPECT_EQ(test::ReadFileBytes(dir.File("korvalune.tmp2")),
        LittleEndian({ 1, 2, 0xFFFFFFFFu, 300, 63, 11, 39, 78 }));

    PlacementTable table;
    ASSERT_EQ(ReadWorkFiles(writer, 2, 2, table), WorkFileRead::Ok);
    EXPECT_EQ(table.masks, (std::vector<std::uint32_t> { 0x04030201u, 0x80000000u, 0u, 7u }));
    EXPECT_EQ(
        table.records, (std::vector<PlacementRecord> { { 1, 2, -1, 300 }, { 63, 11, 39, 78 } }));
    EXPECT_FALSE(test::FileExists(dir.File("korvalune.tmp1")));
    EXPECT_FALSE(test::FileExists(dir.File("korvalune.tmp2")));
}

// More than one 60000-byte piece in both files, with a remainder.
TEST(WorkFiles, ReadBackTablesLargerThanOnePiece)
{
    TempDir dir;
    WorkFileWriter writer(dir.path());
    ASSERT_TRUE(writer.Open());
    // 9001 records of 16 bytes are 144016 bytes, two full pieces and 24016 over; 9001 masks of 12
    // bytes are 108012, one full piece and 48012 over.
    const int n = 9001;
    const int words = 3;
    std::vector<std::uint32_t> masks;
    std::vector<PlacementRecord> records;
    for (int k = 0; k < n; ++k) {
        // The three words of a mask differ in how they depend on k, so words that are swapped,
        // dropped or repeated at a piece border show up in the comparison.
        const std::uint32_t mask[3] = { static_cast<std::uint32_t>(k) * 2654435761u,
            static_cast<std::uint32_t>(k), ~static_cast<std::uint32_t>(k) };
        masks.insert(masks.end(), mask, mask + words);
        // k % 41 - 2 runs from -2 to 38, which puts negative columns into the large table too.
        records.push_back(PlacementRecord { k % 64, k % 12, k % 41 - 2, k % 79 });
        writer.Append(mask, words, records.back());
    }
    ASSERT_TRUE(writer.Close());
    PlacementTable table;
    ASSERT_EQ(ReadWorkFiles(writer, n, words, table), WorkFileRead::Ok);
    EXPECT_EQ(table.masks, masks);
    EXPECT_EQ(table.records, records);
}

// One placement is written but two are asked for, so 4 of 8 mask bytes and 16 of 32 record bytes
// exist. The result is Damaged rather than CannotOpen, and no partial record may reach the table.
TEST(WorkFiles, AShortFileIsReportedAndBothFilesAreRemoved)
{
    TempDir dir;
    WorkFileWriter writer(dir.path());
    ASSERT_TRUE(writer.Open());
    const std::uint32_t mask[1] = { 1u };
    writer.Append(mask, 1, PlacementRecord { 0, 0, 0, 0 });
    ASSERT_TRUE(writer.Close());
    PlacementTable table;
    EXPECT_EQ(ReadWorkFiles(writer, 2, 1, table), WorkFileRead::Damaged);
    EXPECT_FALSE(test::FileExists(dir.File("korvalune.tmp1")));
    EXPECT_FALSE(test::FileExists(dir.File("korvalune.tmp2")));
    EXPECT_TRUE(table.records.empty());
}

// The writer was never opened and so has made no files. Asking for 0 placements must still report
// CannotOpen and not pass as an empty success.
TEST(WorkFiles, MissingFilesCannotBeOpened)
{
    TempDir dir;
    PlacementTable table;
    WorkFileWriter never(dir.path());
    EXPECT_EQ(ReadWorkFiles(never, 0, 1, table), WorkFileRead::CannotOpen);
}

// A file size limit makes the writes fail as a full disk would.
TEST(WorkFiles, AWriteThatFailsIsReportedAtClose)
{
    TempDir dir;
    WorkFileWriter writer(dir.path());
    ASSERT_TRUE(writer.Open());
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the writer can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Just the soft limit is lowered, so the process may raise it again afterwards without special
    // rights.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::uint32_t mask[1] = { 1u };
    // The 5000 placements come to 20000 mask bytes and 80000 record bytes, far above the 1000
    // allowed. Append gives no result here; the failure has to be remembered and reported by
    // Close.
    for (int k = 0; k < 5000; ++k)
        writer.Append(mask, 1, PlacementRecord { 0, 0, 0, k });
    // The result is kept and checked after the limit and the signal handler are restored, so that
    // the rest of the test program does not run under them.
    const bool closed = writer.Close();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(closed);
    // A failed Close leaves the files to be removed by Discard.
    writer.Discard();
    EXPECT_FALSE(test::FileExists(dir.File("korvalune.tmp1")));
    EXPECT_FALSE(test::FileExists(dir.File("korvalune.tmp2")));
}

// Names taken by another search, a leftover, a directory or a link: the writer makes the next
// free pair, writes nothing through a link, and removes only what it made itself.
TEST(WorkFiles, TakenNamesAreLeftAloneAndTheNextFreePairIsMade)
{
    TempDir dir;
    // Taking just tmp2 blocks the whole first pair although tmp1 is free: the two files of a pair
    // share one number. The link on korvalune.2.tmp1 points to nothing, yet its name counts as
    // taken, which leads to pair 3.
    std::filesystem::create_directory(dir.File("korvalune.tmp2"));
    std::filesystem::create_symlink(dir.File("target"), dir.File("korvalune.2.tmp1"));
    WorkFileWriter first(dir.path());
    ASSERT_TRUE(first.Open());
    EXPECT_EQ(first.MaskPath(), dir.File("korvalune.3.tmp1"));
    EXPECT_EQ(first.RecordPath(), dir.File("korvalune.3.tmp2"));
    // Opened while the first writer still owns pair 3, so it must move on to 4 in the same
    // directory.
    WorkFileWriter second(dir.path());
    ASSERT_TRUE(second.Open());
    EXPECT_EQ(second.MaskPath(), dir.File("korvalune.4.tmp1"));
    const std::uint32_t mask[1] = { 5u };
    first.Append(mask, 1, PlacementRecord { 1, 1, 1, 1 });
    ASSERT_TRUE(first.Close());
    ASSERT_TRUE(second.Close());
    PlacementTable table;
    ASSERT_EQ(ReadWorkFiles(first, 1, 1, table), WorkFileRead::Ok);
    EXPECT_EQ(table.records, (std::vector<PlacementRecord> { { 1, 1, 1, 1 } }));
    // The second search's files are its own: empty, and still there until it reads them.
    EXPECT_EQ(test::ReadFileBytes(dir.File("korvalune.4.tmp2")), "");
    // Removes pair 4 alone. The checks after it show that the directory and the link survive, that
    // nothing was created through the link, and that trying the first pair left no stray
    // korvalune.tmp1 behind.
    second.Discard();
    EXPECT_FALSE(std::filesystem::exists(dir.File("korvalune.4.tmp1")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("korvalune.tmp2")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("korvalune.2.tmp1")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("target")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("korvalune.tmp1")));
}

// A work file replaced by another file (or a link) between writing and reading is not read.
TEST(WorkFiles, AReplacedFileIsNotReadAndTheReplacementStays)
{
    TempDir dir;
    WorkFileWriter writer(dir.path());
    ASSERT_TRUE(writer.Open());
    const std::uint32_t mask[1] = { 1u };
    writer.Append(mask, 1, PlacementRecord { 0, 0, 0, 0 });
    ASSERT_TRUE(writer.Close());
    std::filesystem::remove(dir.File("korvalune.tmp2"));
    {
        // Sixteen zero bytes are exactly the one record written above, so neither size nor content
        // tells the files apart. The refusal has to come from the file not being the one the
        // writer made. The temporary stream is closed at the end of the statement.
        std::ofstream(dir.File("other")) << std::string(16, '\0');
    }
    std::filesystem::create_symlink(dir.File("other"), dir.File("korvalune.tmp2"));
    PlacementTable table;
    EXPECT_EQ(ReadWorkFiles(writer, 1, 1, table), WorkFileRead::CannotOpen);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("korvalune.tmp2")));
    // The mask file is still the writer's own and is removed, while the link that took the record
    // file's name stays.
    EXPECT_FALSE(std::filesystem::exists(dir.File("korvalune.tmp1")));
}

// Constructing a writer for a bad path is allowed; the failure shows in the result of Open.
TEST(WorkFiles, OpeningInAMissingDirectoryFails)
{
    TempDir dir;
    WorkFileWriter writer(dir.File("no-such-directory"));
    EXPECT_FALSE(writer.Open());
}

} // namespace
} // namespace kv

namespace kv {
namespace {

// ---------------------------------------------------------------------------------------------
// Records read back from the work files are checked before anything uses them.

Puzzle TwoTrihexesOnAParallelogram()
{
    // Supplies two three-cell pieces, a triangle and a straight line, so that both pieces have
    // placements and a record can be moved from one piece's range to the other's.
    Puzzle puzzle;
    puzzle.field = test::FieldFor(test::Parallelogram(3, 4));
    SetPieces(puzzle,
        { PieceFromShape("AB", { { 0, 0 }, { 0, 2 }, { 1, 1 } }, 1),
            PieceFromShape("CD", { { 0, 0 }, { 0, 2 }, { 0, 4 } }, 1) });
    return puzzle;
}

// One way of spoiling a valid table. The function pointer accepts just lambdas without captures,
// so a change gets what it needs from the table and the puzzle passed in.
struct Tampering
{
    const char* name;
    void (*change)(PlacementTable& table, const Puzzle& puzzle);
};

void PrintTo(const Tampering& c, std::ostream* os)
{
    *os << c.name;
}

class WorkFileRecords : public testing::TestWithParam<Tampering>
{ };

// Each case starts from a table that is accepted and spoils one thing, so the refusal can be put
// down to that change. The size checks first make sure that record 0 belongs to piece 0 and that
// piece 1 has a range of its own.
TEST_P(WorkFileRecords, ThatTheFieldCannotHoldAreRefused)
{
    const Puzzle puzzle = TwoTrihexesOnAParallelogram();
    FreeCellNumbering numbering;
    NumberFreeCells(puzzle.field, puzzle.field.width, puzzle.field.height, numbering);
    PlacementTable table = PreparePlacementTable(puzzle.field, puzzle.table, 2);
    ASSERT_GT(table.ranges.end[0], 1);
    ASSERT_GT(table.ranges.end[1], table.ranges.first[1]);
    ASSERT_TRUE(PlacementsMatchField(table, puzzle.table, numbering));
    GetParam().change(table, puzzle);
    EXPECT_FALSE(PlacementsMatchField(table, puzzle.table, numbering));
}

// The record cases cover values that would index outside a table, such as piece 63 or rotation 1
// << 20, and sums that would overflow, such as column INT32_MAX plus a point's x; these have to be
// refused before they are used. The mask cases leave the records valid and change which cells are
// claimed, or the length of the array. The last argument names each test after its change, so the
// names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Changes, WorkFileRecords,
    testing::Values(Tampering { "PieceBeyondTheTable",
                        [](PlacementTable& tab, const Puzzle&) { tab.records[0].piece = 63; } },
        Tampering { "NegativePiece",
            [](PlacementTable& tab, const Puzzle&) { tab.records[0].piece = -1; } },
        Tampering { "AnotherPiecesRange",
            [](PlacementTable& tab, const Puzzle&) { tab.records[0].piece = 1; } },
        Tampering { "RotationBeyondThePiece",
            [](PlacementTable& tab, const Puzzle& puz) {
                // Rotations count from 0, so rotationCount itself is the first index past the
                // piece's last rotation.
                tab.records[0].rotation = puz.table[0].rotationCount;
            } },
        Tampering { "RotationBeyondTheTable",
            [](PlacementTable& tab, const Puzzle&) { tab.records[0].rotation = 1 << 20; } },
        Tampering { "NegativeRotation",
            [](PlacementTable& tab, const Puzzle&) { tab.records[0].rotation = -1; } },
        Tampering { "ColumnFarOutside",
            [](PlacementTable& tab, const Puzzle&) { tab.records[0].column = 100000; } },
        Tampering { "ColumnThatWraps",
            [](PlacementTable& tab, const Puzzle&) { tab.records[0].column = INT32_MAX; } },
        Tampering { "RowAboveTheField",
            [](PlacementTable& tab, const Puzzle&) { tab.records[0].row -= 40; } },
        Tampering { "ShiftedOntoBlockedCells",
            [](PlacementTable& tab, const Puzzle&) { tab.records[0].column += 2; } },
        Tampering {
            "MaskOfOtherCells", [](PlacementTable& tab, const Puzzle&) { tab.masks[0] ^= 0x3u; } },
        Tampering { "MaskBitBeyondTheCells",
            [](PlacementTable& tab, const Puzzle&) { tab.masks[0] |= 0x80000000u; } },
        Tampering {
            "MasksCutShort", [](PlacementTable& tab, const Puzzle&) { tab.masks.pop_back(); } }),
    [](const testing::TestParamInfo<Tampering>& shown) { return std::string(shown.param.name); });

// The whole road: work files written, a record changed on disk, read back, refused.
TEST(WorkFiles, ARecordChangedOnDiskIsReadBackAndRefused)
{
    const Puzzle puzzle = TwoTrihexesOnAParallelogram();
    FreeCellNumbering numbering;
    NumberFreeCells(puzzle.field, puzzle.field.width, puzzle.field.height, numbering);
    const PlacementTable prepared = PreparePlacementTable(puzzle.field, puzzle.table, 2);
    TempDir dir;
    WorkFileWriter writer(dir.path());
    ASSERT_TRUE(writer.Open());
    for (std::int32_t k = 0; k < prepared.PlacementCount(); ++k)
        writer.Append(
            prepared.Mask(k), prepared.maskWords, prepared.records[static_cast<std::size_t>(k)]);
    ASSERT_TRUE(writer.Close());
    {
        // The anchor column of the second record becomes 0x7F000000.
        std::fstream file(
            dir.File("korvalune.tmp2"), std::ios::in | std::ios::out | std::ios::binary);
        // A record takes 16 bytes: 16 skips the first record, 8 skips piece and rotation, and 3
        // reaches the highest byte of the little-endian column, at offset 27. Changing one byte in
        // place keeps the file's length, and the enclosing block closes the file before it is
        // read.
        file.seekp(16 + 8 + 3);
        file.put('\x7F');
    }
    PlacementTable table;
    // The counts and ranges are not in the work files and are carried over from the prepared
    // table; the check below needs them beside the masks and records read back.
    table.freeCellCount = prepared.freeCellCount;
    table.maskWords = prepared.maskWords;
    table.pieceCount = prepared.pieceCount;
    table.ranges = prepared.ranges;
    // Reading succeeds because both files have the right size. Whether the records make sense is
    // decided separately by PlacementsMatchField, so a caller needs both steps.
    ASSERT_EQ(ReadWorkFiles(writer, prepared.PlacementCount(), prepared.maskWords, table),
        WorkFileRead::Ok);
    EXPECT_EQ(table.records[1].column, 0x7F000000 + prepared.records[1].column);
    EXPECT_FALSE(PlacementsMatchField(table, puzzle.table, numbering));
}

// A sink that requests the stop flag when it takes its `stopAt`-th placement.
class StoppingSink final : public PlacementSink
{
public:
    // Keeps a reference to the flag, so the flag must outlive the sink. stopAt counts from 1.
    StoppingSink(StopFlag& stop, int stopAt)
        : stop_(stop)
        , stopAt_(stopAt)
    { }
    void Append(const std::uint32_t*, int, const PlacementRecord&) override
    {
        // Counting goes on after the request, so the test can see how many placements still
        // arrive. The comparison is for equality, so the flag is requested once.
        if (++appended == stopAt_)
            stop_.Request();
    }
    int appended = 0;

private:
    StopFlag& stop_;
    int stopAt_;
};

// A stop during the preparation is acted on within one anchor column: after the placement at
// which it came, no more than the rest of that column's placements (one per doubled row of the
// column's parity, at most the field's height) are made.
TEST(Preparation, StopsWithinOneAnchorColumn)
{
    const Puzzle puzzle = TwoTrihexesOnAParallelogram();
    FreeCellNumbering numbering;
    const int m = NumberFreeCells(puzzle.field, puzzle.field.width, puzzle.field.height, numbering);
    const int words = MaskWordsFor(m);
    // Room for one mask, lent to PreparePlacements for its work; it must hold as many words as are
    // passed along with it.
    std::vector<std::uint32_t> scratch(static_cast<std::size_t>(words));
    const PlacementTable whole = PreparePlacementTable(puzzle.field, puzzle.table, 2);
    for (const int stopAt : { 1, 3, 5 }) {
        // Without this margin a run that ignored the flag and finished could still stay under the
        // upper bound checked below.
        ASSERT_LT(stopAt + puzzle.field.height, whole.PlacementCount());
        StopFlag stop;
        StoppingSink sink(stop, stopAt);
        PieceRange ranges;
        // A stopped preparation returns -1, which cannot be mistaken for a count of placements.
        EXPECT_EQ(PreparePlacements(
                      puzzle.table, 2, numbering, scratch.data(), words, sink, ranges, &stop),
            -1);
        EXPECT_GE(sink.appended, stopAt);
        EXPECT_LE(sink.appended, stopAt + puzzle.field.height) << "stop at " << stopAt;
    }

    StopFlag stop;
    // A flag requested beforehand must stop the work before the first placement is made.
    stop.Request();
    bool stopped = false;
    const PlacementTable none
        = PreparePlacementTable(puzzle.field, puzzle.table, 2, &stop, &stopped);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(none.PlacementCount(), 0);
    // Reset so that the next check shows BuildPlacementModel setting it. The table passed there is
    // prepared without the flag, so the stop can come just from building the model.
    stopped = false;
    BuildPlacementModel(PreparePlacementTable(puzzle.field, puzzle.table, 2), &stop, &stopped);
    EXPECT_TRUE(stopped);
}

// The one preparation: the same model as its steps give one by one; stopped, a model of the
// free cells alone and no reduction, also where one was asked for.
TEST(Preparation, PrepareSearchGivesTheModelOrStopsWithTheFreeCellsAlone)
{
    const Puzzle puzzle = TwoTrihexesOnAParallelogram();
    const PlacementModel steps
        = BuildPlacementModel(PreparePlacementTable(puzzle.field, puzzle.table, 2));
    // The last argument asks for the symmetry reduction: with true start.symmetry is set, with
    // false it stays null while the rest is prepared as usual.
    const PreparedSearch prepared = PrepareSearch(puzzle.field, puzzle.table, 2, true);
    EXPECT_FALSE(prepared.stopped);
    EXPECT_EQ(prepared.model.table.records, steps.table.records);
    EXPECT_EQ(prepared.model.table.masks, steps.table.masks);
    EXPECT_EQ(prepared.model.covers, steps.covers);
    EXPECT_EQ(prepared.start.copies, MakeSearchStart(puzzle.table, 2).copies);
    ASSERT_NE(prepared.start.symmetry, nullptr);
    EXPECT_EQ(PrepareSearch(puzzle.field, puzzle.table, 2, false).start.symmetry, nullptr);

    StopFlag stop;
    stop.Request();
    const PreparedSearch stopped = PrepareSearch(puzzle.field, puzzle.table, 2, true, &stop);
    EXPECT_TRUE(stopped.stopped);
    // Stopped, the model has no placements but keeps the complete free-cell list, so a caller can
    // still rely on the cell count. The symmetry is null even though it was asked for, so it has
    // to be tested before use.
    EXPECT_EQ(stopped.model.PlacementCount(), 0);
    EXPECT_EQ(stopped.model.FreeCellCount(), steps.FreeCellCount());
    EXPECT_EQ(stopped.model.table.freeCells, steps.table.freeCells);
    EXPECT_EQ(stopped.start.symmetry, nullptr);
}

} // namespace
} // namespace kv
