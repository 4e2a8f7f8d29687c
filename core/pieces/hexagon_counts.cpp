#include "hexagon_counts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace kv {

namespace {

std::string FormatCount(const char* format, long long value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

std::string HexagonCountsText(const FieldRecord& field, const PieceTable& table)
{
    // The walk stays inside the grid's storage and the table's 64 records whatever the record
    // holds.
    const int width = std::clamp(field.width, 0, kGridColumns);
    const int height = std::clamp(field.height, 0, kGridRows / 2);
    long long freeCells = 0;
    ForEachCell(width, height, [&](int i, int j) {
        if (field.Cell(i, j) == CELL_FREE)
            ++freeCells;
    });

    long long sum = 0;
    const int pieceCount = std::clamp(field.PieceCount, 0, kMaxPieces);
    if (field.PieceHexagonTotal != 0 && pieceCount >= 1) {
        for (int p = 0; p < pieceCount; ++p) {
            const PieceRecord& piece = table[static_cast<std::size_t>(p)];
            sum += static_cast<long long>(piece.copies) * piece.cellCount;
        }
    }
    if (sum == 0)
        return FormatCount("Aantal beschikbare zeshoeken: %lld", freeCells);
    if (freeCells == sum)
        return "Zoeken kan starten";
    if (freeCells > sum) {
        const long long over = freeCells - sum;
        return FormatCount(over == 1 ? "Nog %lld zeshoek over" : "Nog %lld zeshoeken over", over);
    }
    const long long shortBy = sum - freeCells;
    return FormatCount(
        shortBy == 1 ? "%lld zeshoek te weinig" : "%lld zeshoeken te weinig", shortBy);
}

} // namespace kv
