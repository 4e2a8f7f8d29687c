#pragma once

// Flat-topped hexagons in vertical columns, odd columns shifted down half a cell. A cell is
// (column, doubled row) with an even sum. All pixel geometry is integer arithmetic.

#include "field_record.h"

#include <array>

namespace kv {

struct HexCoord
{
    int column = 0;
    int row = 0; // doubled row
    friend bool operator==(const HexCoord&, const HexCoord&) = default;
};

// Directions 0..5 clockwise from straight up; direction d is also edge d of CellPolygon.
inline constexpr std::array<HexCoord, 6> kDirections { { { 0, -2 }, { 1, -1 }, { 1, 1 }, { 0, 2 },
    { -1, 1 }, { -1, -1 } } };
// The same steps reflected in a vertical line (column offset negated).
inline constexpr std::array<HexCoord, 6> kMirroredDirections { { { 0, -2 }, { -1, -1 }, { -1, 1 },
    { 0, 2 }, { 1, 1 }, { 1, -1 } } };

struct FieldMetrics
{
    int cellSize = 0; // even; may be 0 or negative for a drawing area smaller than the margin
    int halfSize = 0;
    int hexHeight = 0;
    int margin = 0;
    int halfMargin = 0;
    friend bool operator==(const FieldMetrics&, const FieldMetrics&) = default;
};

struct PixelPoint
{
    int x = 0;
    int y = 0;
    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// W, H: the drawing rectangle; w, h: field width and height (>= 1); M: margin.
FieldMetrics ComputeFieldMetrics(
    int drawWidth, int drawHeight, int fieldWidth, int fieldHeight, int margin);

// The six corners P0..P5 (top left, top right, right, bottom right, bottom left, left) of cell
// (i, j); edge d runs from Pd to P(d+1 mod 6).
std::array<PixelPoint, 6> CellPolygon(const FieldMetrics& metrics, int column, int row);

// 70 colours indexed by cell code: 0..63 pieces, 64 free, 65..69 the blocked fill colours.
extern const std::array<COLORREF, 70> ColourPalette;

// The palette colour of a cell code; codes above 69 (only from damaged files) draw as blocked
// grey, never reading past the palette.
COLORREF CodeColour(int code);

} // namespace kv
