// The status text comparing the free cells of the field with the hexagons of the pieces.

#include "core/field/field_record.h"
#include "core/pieces/hexagon_counts.h"
#include "core/pieces/piece_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A new 11 x 9 field (94 cells) with `blocked` cells filled in, column by column.
kv::FieldRecord FieldWithBlockedCells(int blocked)
{
    kv::FieldRecord field;
    kv::FieldDefaults(field);
    kv::ForEachCell(field.width, field.height, [&](int i, int j) {
        if (blocked > 0) {
            field.Cell(i, j) = kv::CELL_BLOCKED_BASE;
            --blocked;
        }
    });
    return field;
}

// One loaded piece of one hexagon whose copies give the hexagon sum.
void LoadSingleHexagonPiece(kv::FieldRecord& field, kv::PieceTable& table, int copies)
{
    table[0].cellCount = 1;
    table[0].copies = copies;
    field.PieceCount = 1;
    field.PieceHexagonTotal = copies;
}

struct CountCase
{
    int freeCells;
    int pieceHexagons;
    const char* text;
};

void PrintTo(const CountCase& c, std::ostream* os)
{
    *os << c.freeCells << " cells, " << c.pieceHexagons << " hexagons";
}

class HexagonCounts : public testing::TestWithParam<CountCase>
{ };

TEST_P(HexagonCounts, ComparesFreeCellsWithPieceHexagons)
{
    const CountCase& c = GetParam();
    kv::FieldRecord field = FieldWithBlockedCells(94 - c.freeCells);
    kv::PieceTable table {};
    LoadSingleHexagonPiece(field, table, c.pieceHexagons);
    EXPECT_EQ(kv::HexagonCountsText(field, table), c.text);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, HexagonCounts,
    testing::Values(CountCase { 94, 94, "Zoeken kan starten" },
        CountCase { 93, 94, "1 zeshoek te weinig" }, CountCase { 92, 94, "2 zeshoeken te weinig" },
        CountCase { 94, 93, "Nog 1 zeshoek over" }, CountCase { 94, 92, "Nog 2 zeshoeken over" },
        CountCase { 0, 1, "1 zeshoek te weinig" }, CountCase { 1, 94, "93 zeshoeken te weinig" }));

TEST(HexagonCountsWithoutPieces, NewFieldGivesTheFreeCellsAndHasNoSingularForm)
{
    kv::PieceTable table {};
    EXPECT_EQ(
        kv::HexagonCountsText(FieldWithBlockedCells(0), table), "Aantal beschikbare zeshoeken: 94");
    EXPECT_EQ(
        kv::HexagonCountsText(FieldWithBlockedCells(93), table), "Aantal beschikbare zeshoeken: 1");
    EXPECT_EQ(
        kv::HexagonCountsText(FieldWithBlockedCells(94), table), "Aantal beschikbare zeshoeken: 0");
}

TEST(HexagonCountsWithoutPieces, EachMissingPieceInformationFallsBackToTheFreeCells)
{
    const std::string freeOnly = "Aantal beschikbare zeshoeken: 94";
    kv::PieceTable table {};
    kv::FieldRecord field = FieldWithBlockedCells(0);
    LoadSingleHexagonPiece(field, table, 94);

    kv::FieldRecord noTotal = field;
    noTotal.PieceHexagonTotal = 0;
    EXPECT_EQ(kv::HexagonCountsText(noTotal, table), freeOnly);

    kv::FieldRecord noPieces = field;
    noPieces.PieceCount = 0;
    EXPECT_EQ(kv::HexagonCountsText(noPieces, table), freeOnly);

    kv::PieceTable noCopies = table;
    noCopies[0].copies = 0;
    EXPECT_EQ(kv::HexagonCountsText(field, noCopies), freeOnly);
}

TEST(HexagonCountsSum, UsesThePresentCopiesOfTheLoadedPiecesOnly)
{
    kv::FieldRecord field = FieldWithBlockedCells(0);
    kv::PieceTable table {};
    // Two pieces as read: 10 x 5 + 11 x 4 = 94 hexagons.
    table[0].cellCount = 5;
    table[0].copies = 10;
    table[1].cellCount = 4;
    table[1].copies = 11;
    // A record beyond PieceCount is left over from an earlier file and does not count.
    table[2].cellCount = 9;
    table[2].copies = 63;
    field.PieceCount = 2;
    field.PieceHexagonTotal = 94;
    EXPECT_EQ(kv::HexagonCountsText(field, table), "Zoeken kan starten");

    // Copies changed in the pieces dialog count at once; the total from reading is only a flag.
    table[1].copies = 10;
    EXPECT_EQ(kv::HexagonCountsText(field, table), "Nog 4 zeshoeken over");
}

TEST(HexagonCountsFreeCells, CountOnlyCellsOfTheFieldWhoseCodeIsExactlyFree)
{
    kv::PieceTable table {};
    kv::FieldRecord field = FieldWithBlockedCells(0);
    field.Cell(3, 5) = 7; // a piece code left in the grid is not free
    field.Cell(4, 0) = kv::CELL_BLOCKED_BASE + 4;
    field.Cell(11, 1) = 'B'; // outside the field's width
    field.Cell(0, 17) = 'B'; // below the field's last row
    field.Cell(0, 1) = 'B'; // not a cell: odd sum
    EXPECT_EQ(kv::HexagonCountsText(field, table), "Aantal beschikbare zeshoeken: 92");

    // Narrowing the field hides cells; their codes are not counted. (3, 5) stays in the field.
    field.width = 4;
    EXPECT_EQ(kv::HexagonCountsText(field, table), "Aantal beschikbare zeshoeken: 33");
}

} // namespace
