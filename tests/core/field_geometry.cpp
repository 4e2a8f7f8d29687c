// Cell size from the drawing area, the six corners of a cell, and the colour palette.

#include "core/field/hex_geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <random>
#include <set>

namespace kv {
namespace {

TEST(FieldMetrics, DefaultFieldInEightHundredBySixHundred)
{
    const FieldMetrics m = ComputeFieldMetrics(800, 600, 11, 9, 30);
    EXPECT_EQ(m.cellSize, 34); // min(570 / 16, 770 / 17) = 35, made even
    EXPECT_EQ(m.halfSize, 17);
    EXPECT_EQ(m.hexHeight, 29);
    EXPECT_EQ(m.margin, 30);
    EXPECT_EQ(m.halfMargin, 15);
}

struct MetricsCase
{
    const char* what;
    int drawWidth, drawHeight, fieldWidth, fieldHeight, margin;
    int cellSize, hexHeight;
};

void PrintTo(const MetricsCase& c, std::ostream* os)
{
    *os << c.what;
}

class Metrics : public testing::TestWithParam<MetricsCase>
{ };

TEST_P(Metrics, SmallerQuotientWinsAndIsMadeEven)
{
    const MetricsCase& c = GetParam();
    const FieldMetrics m
        = ComputeFieldMetrics(c.drawWidth, c.drawHeight, c.fieldWidth, c.fieldHeight, c.margin);
    EXPECT_EQ(m.cellSize, c.cellSize) << c.what;
    EXPECT_EQ(m.halfSize, c.cellSize / 2) << c.what;
    EXPECT_EQ(m.hexHeight, c.hexHeight) << c.what;
    EXPECT_EQ(m.halfMargin, c.margin / 2) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Areas, Metrics,
    testing::Values(
        // 10 / 16 and 10 / 17 are both 0: every cell collapses to a point.
        MetricsCase { "too small", 40, 40, 11, 9, 30, 0, 0 },
        // rowDivisor 16: 600 / 16 = 37 (odd, lowered); colDivisor 17: 2000 / 17 = 117.
        MetricsCase { "height limited", 2030, 630, 11, 9, 30, 36, 31 },
        // colDivisor 17: 370 / 17 = 21 (odd, lowered); rowDivisor 16: 3000 / 16 = 187.
        MetricsCase { "width limited", 400, 3030, 11, 9, 30, 20, 17 },
        // A quotient of 1 gives 0.
        MetricsCase { "quotient one", 47, 1000, 11, 9, 30, 0, 0 },
        // Width 4: colDivisor 7; height 4: rowDivisor trunc(7.428) = 7.
        MetricsCase { "small field", 704, 704, 4, 4, 4, 100, 86 },
        // Width 40: colDivisor 61; height 40: rowDivisor trunc(69.78) = 69.
        MetricsCase { "largest field", 1000, 1000, 40, 40, 300, 10, 8 },
        // Smaller than the margin: truncating division toward zero, then odd values lowered.
        MetricsCase { "area below margin", 0, 0, 11, 9, 300, -18, -15 },
        MetricsCase { "slightly below margin", 20, 600, 11, 9, 30, 0, 0 },
        // A margin of 0 (only from a repaired file) is valid arithmetic too.
        MetricsCase { "no margin", 170, 160, 11, 9, 0, 10, 8 }));

TEST(FieldMetrics, ExtremeInputsNeitherDivideByZeroNorOverflow)
{
    for (const int w : { -100, -1, 0, 1, 40, 100000 }) {
        for (const int h : { -100, -1, 0, 1, 40 }) {
            const FieldMetrics m = ComputeFieldMetrics(INT32_MAX, INT32_MIN, w, h, 300);
            EXPECT_EQ(m.cellSize % 2, 0);
        }
    }
}

TEST(CellPolygon, CornersOfTheFirstCellsOfTheDefaultField)
{
    const FieldMetrics m = ComputeFieldMetrics(800, 600, 11, 9, 30);
    EXPECT_EQ(CellPolygon(m, 0, 0),
        (std::array<PixelPoint, 6> {
            { { 32, 15 }, { 66, 15 }, { 83, 44 }, { 66, 73 }, { 32, 73 }, { 15, 44 } } }));
    EXPECT_EQ(CellPolygon(m, 1, 1),
        (std::array<PixelPoint, 6> {
            { { 83, 44 }, { 117, 44 }, { 134, 73 }, { 117, 102 }, { 83, 102 }, { 66, 73 } } }));
}

struct EdgeCase
{
    const char* what;
    FieldMetrics metrics;
};

void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.what;
}

class SharedEdges : public testing::TestWithParam<EdgeCase>
{ };

// Edge d of a cell is edge d + 3 of its neighbour in direction d, run the other way, with
// identical endpoint coordinates.
TEST_P(SharedEdges, NeighboursShareTheirEdgesExactly)
{
    const FieldMetrics& m = GetParam().metrics;
    ForEachCell(6, 5, [&](int i, int j) {
        const auto cell = CellPolygon(m, i, j);
        for (int d = 0; d < 6; ++d) {
            const HexCoord step = kDirections[static_cast<std::size_t>(d)];
            const auto other = CellPolygon(m, i + step.column, j + step.row);
            const std::size_t e = static_cast<std::size_t>((d + 3) % 6);
            const std::size_t s = static_cast<std::size_t>(d);
            EXPECT_EQ(cell[s], other[(e + 1) % 6]) << i << "," << j << " d" << d;
            EXPECT_EQ(cell[(s + 1) % 6], other[e]) << i << "," << j << " d" << d;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Sizes, SharedEdges,
    testing::Values(EdgeCase { "default field", ComputeFieldMetrics(800, 600, 11, 9, 30) },
        EdgeCase { "large cells", ComputeFieldMetrics(4000, 3000, 4, 4, 4) },
        EdgeCase { "collapsed cells", ComputeFieldMetrics(40, 40, 11, 9, 30) },
        EdgeCase { "odd margin", ComputeFieldMetrics(333, 777, 40, 40, 7) }));

TEST(ColourPalette, FreeAndBlockedCodesHaveTheFillColours)
{
    EXPECT_EQ(ColourPalette[64], 0xFFFFFFu);
    EXPECT_EQ(ColourPalette[65], 0x888888u);
    EXPECT_EQ(ColourPalette[66], 0x0000FFu);
    EXPECT_EQ(ColourPalette[67], 0x00FF00u);
    EXPECT_EQ(ColourPalette[68], 0xFF0000u);
    EXPECT_EQ(ColourPalette[69], 0x00FFFFu);
}

TEST(ColourPalette, EachIndexKeepsItsOwnEntry)
{
    // One entry from every row of ten, and the values that occur more than once.
    EXPECT_EQ(ColourPalette[0], 0x00FFFFu);
    EXPECT_EQ(ColourPalette[9], 0x1E69D2u);
    EXPECT_EQ(ColourPalette[13], 0x8B8080u);
    EXPECT_EQ(ColourPalette[27], 0xD1CE00u);
    EXPECT_EQ(ColourPalette[35], 0x20A5DAu);
    EXPECT_EQ(ColourPalette[41], 0x82004Bu);
    EXPECT_EQ(ColourPalette[46], 0x00FC7Cu);
    EXPECT_EQ(ColourPalette[58], 0x998877u);
    EXPECT_EQ(ColourPalette[63], 0xE6F0FAu);
    EXPECT_EQ(ColourPalette[0], ColourPalette[69]);
    EXPECT_EQ(ColourPalette[1], ColourPalette[66]);
    EXPECT_EQ(ColourPalette[2], ColourPalette[33]);
    EXPECT_EQ(ColourPalette[3], ColourPalette[68]);
    EXPECT_EQ(ColourPalette[8], ColourPalette[61]);
    EXPECT_EQ(ColourPalette[8], ColourPalette[67]);
    // No other value repeats: 70 entries, 6 of them repeats.
    EXPECT_EQ(std::set<COLORREF>(ColourPalette.begin(), ColourPalette.end()).size(), 64u);
    for (const COLORREF c : ColourPalette)
        EXPECT_EQ(c & 0xFF000000u, 0u);
}

TEST(CodeColour, CodesBeyondThePaletteDrawAsBlockedGrey)
{
    EXPECT_EQ(CodeColour(0), ColourPalette[0]);
    EXPECT_EQ(CodeColour(63), ColourPalette[63]);
    EXPECT_EQ(CodeColour(64), 0xFFFFFFu);
    EXPECT_EQ(CodeColour(69), 0x00FFFFu);
    for (const int code : { 70, 71, 128, 255, -1, INT32_MIN, INT32_MAX })
        EXPECT_EQ(CodeColour(code), 0x888888u) << code;
}

} // namespace
} // namespace kv
