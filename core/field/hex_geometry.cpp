#include "hex_geometry.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kv {

namespace {

// Half the height of a hexagon relative to its side, exactly as the drawing has always used it
// (not sqrt(3) / 2): hexagons come out very slightly flat, and every coordinate is an integer.
constexpr double kHalfHeightFactor = 0.866;

int Saturate(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(
        value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Truncation toward zero; values beyond the int range (never from a valid field) saturate
// instead of being undefined.
int Truncate(double value)
{
    if (!(value > std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (!(value < std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

} // namespace

FieldMetrics ComputeFieldMetrics(
    int drawWidth, int drawHeight, int fieldWidth, int fieldHeight, int margin)
{
    FieldMetrics metrics;
    metrics.margin = margin;
    metrics.halfMargin = margin / 2;

    const int rowDivisor = Truncate(2.0 * fieldHeight * kHalfHeightFactor + 0.5);
    const int colDivisor = Truncate(fieldWidth * 1.5 + 1.0);
    // A field of at least one column and one row gives divisors of at least 2; anything smaller
    // only comes from a caller's mistake and must not divide by zero.
    const std::int64_t byHeight = (std::int64_t { drawHeight } - margin) / std::max(rowDivisor, 1);
    const std::int64_t byWidth = (std::int64_t { drawWidth } - margin) / std::max(colDivisor, 1);

    int cellSize = Saturate(std::min(byHeight, byWidth));
    if (cellSize % 2 != 0)
        cellSize -= 1; // odd values are never INT_MIN, so this cannot overflow
    metrics.cellSize = cellSize;
    metrics.halfSize = cellSize / 2;
    metrics.hexHeight = Truncate(cellSize * kHalfHeightFactor);
    return metrics;
}

std::array<PixelPoint, 6> CellPolygon(const FieldMetrics& metrics, int column, int row)
{
    const std::int64_t size = metrics.cellSize;
    const std::int64_t half = metrics.halfSize;
    const std::int64_t height = metrics.hexHeight;
    const std::int64_t x0 = (3 * std::int64_t { column } * size) / 2 + metrics.halfMargin + half;
    const std::int64_t y0 = std::int64_t { row } * height + metrics.halfMargin;
    auto point = [](std::int64_t x, std::int64_t y) {
        return PixelPoint { Saturate(x), Saturate(y) };
    };
    return { {
        point(x0, y0),
        point(x0 + size, y0),
        point(x0 + size + half, y0 + height),
        point(x0 + size, y0 + 2 * height),
        point(x0, y0 + 2 * height),
        point(x0 - half, y0 + height),
    } };
}

const std::array<COLORREF, 70> ColourPalette { {
    // 0..9
    0x00FFFF,
    0x0000FF,
    0xFF00FF,
    0xFF0000,
    0xE22B8A,
    0x2A2AA5,
    0xFFFF00,
    0xA09E5F,
    0x00FF00,
    0x1E69D2,
    // 10..19
    0xB0FFA0,
    0x3C14DC,
    0xFF8F00,
    0x8B8080,
    0x8B8B00,
    0x0B86B8,
    0xA9A9A9,
    0x006400,
    0x8B008B,
    0x2F6B55,
    // 20..29
    0x008CFF,
    0xCC3299,
    0x00008B,
    0x7A96E9,
    0x8FBC8F,
    0x6B7D78,
    0x4F7F7F,
    0xD1CE00,
    0xD30094,
    0x9314FF,
    // 30..39
    0xFFBF00,
    0xFF901E,
    0x228B22,
    0xFF00FF,
    0x00D7FF,
    0x20A5DA,
    0x008000,
    0x2FFFAD,
    0xF06FF0,
    0xB469FF,
    // 40..49
    0x5C5CCD,
    0x82004B,
    0xF0AF8F,
    0x8CE6F0,
    0xFAA6A6,
    0x85B0BF,
    0x00FC7C,
    0xCDFAFF,
    0xE6D8AD,
    0x8080F0,
    // 50..59
    0xFFFFE0,
    0xD2FAFA,
    0x90EE90,
    0xD3D3D3,
    0xC1B6FF,
    0x7AA0FF,
    0xAAB220,
    0xFACE87,
    0x998877,
    0xDEC4B0,
    // 60..69
    0xE0FFFF,
    0x00FF00,
    0x32CD32,
    0xE6F0FA,
    0xFFFFFF,
    0x888888,
    0x0000FF,
    0x00FF00,
    0xFF0000,
    0x00FFFF,
} };

COLORREF CodeColour(int code)
{
    if (code < 0 || code >= static_cast<int>(ColourPalette.size()))
        return ColourPalette[CELL_BLOCKED_BASE];
    return ColourPalette[static_cast<std::size_t>(code)];
}

} // namespace kv
