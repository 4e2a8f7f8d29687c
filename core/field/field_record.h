#pragma once

// The persisted block of a puzzle: field size, margin, colours, the code of every cell and the
// piece file that goes with it. The field file is exactly this record, 3488 little-endian bytes,
// encoded and decoded member by member so that nothing depends on struct layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

using COLORREF = std::uint32_t; // 0x00BBGGRR

inline constexpr int kGridColumns = 40;
inline constexpr int kGridRows = 80; // doubled rows per column
inline constexpr int kGridBytes = kGridColumns * kGridRows;
inline constexpr int kPathBytes = 260;
inline constexpr std::size_t kFieldFileBytes = 3488;

inline constexpr std::uint8_t CELL_FREE = 64; // '@'
inline constexpr std::uint8_t CELL_BLOCKED_BASE = 65; // 'A' .. 'E'

// Ranges the program itself keeps (the field data dialog enforces them).
inline constexpr int kMinFieldSize = 4;
inline constexpr int kMaxFieldSize = 40;
inline constexpr int kMinMargin = 4;
inline constexpr int kMaxMargin = 300;
inline constexpr int kMinLineThickness = 1;
inline constexpr int kMaxLineThickness = 9;

struct FieldRecord
{
    std::int32_t width = 11;
    std::int32_t height = 9;
    std::int32_t margin = 30;
    COLORREF BackgroundColour = 0x00B0C4AE;
    std::array<std::uint8_t, kGridBytes> FieldGrid {};
    std::array<char, kPathBytes> PieceFilePath {};
    std::int32_t PieceCount = 0;
    std::int32_t PieceHexagonTotal = 0;
    std::int32_t LineThickness = 1;

    FieldRecord();

    // Cell (i, j) of the grid: column i, doubled row j. Callers pass 0 <= i < 40, 0 <= j < 80.
    std::uint8_t& Cell(int i, int j)
    {
        return FieldGrid[static_cast<std::size_t>(i * kGridRows + j)];
    }
    std::uint8_t Cell(int i, int j) const
    {
        return FieldGrid[static_cast<std::size_t>(i * kGridRows + j)];
    }
};

// Width, height 11 x 9, margin 30, background 0x00B0C4AE, line thickness 1, no pieces, no piece
// file, every grid byte free.
void FieldDefaults(FieldRecord& record);

std::array<std::uint8_t, kFieldFileBytes> EncodeFieldRecord(const FieldRecord& record);

// Replaces the leading min(size, 3488) bytes of the record's file image with `data`, keeping the
// rest as the record had it, then makes the result safe to use (see SanitiseFieldRecord).
void DecodeFieldRecord(const std::uint8_t* data, std::size_t size, FieldRecord& record);

// A line thickness outside 1..9 becomes 1. Beyond that only what keeps every later access in
// bounds: width and height into 1..40, margin into 0..300, PieceCount into 0..64, and a piece
// file path without a terminator is cut at 259 characters. Other bytes stay as read.
void SanitiseFieldRecord(FieldRecord& record);

// Reads a field file into `record` (short files replace only the bytes they hold). On failure
// returns false with a message in `error` and leaves `record` untouched.
bool ReadFieldFile(const std::string& path, FieldRecord& record, std::string& error);

std::string PieceFilePath(const FieldRecord& record);
// Stores up to 259 characters and a terminator; the bytes after the terminator are kept.
void SetPieceFilePath(FieldRecord& record, const std::string& path);

// The number of doubled rows a field of height h spans: cells have j < 2h - 1.
inline int RowLimit(int height)
{
    return 2 * height - 1;
}

// Every walk over the cells of a field visits them in this order: columns 0..w-1 and, within a
// column, doubled rows from (i mod 2) upwards in steps of 2 while j < 2h - 1.
template <class Visit> void ForEachCell(int width, int height, Visit&& visit)
{
    for (int i = 0; i < width; ++i) {
        for (int j = i % 2; j < RowLimit(height); j += 2)
            visit(i, j);
    }
}

// Every cell of a field of `width` x `height` (each kept within 0 .. 40) whose code is a piece's
// (below 64) becomes free; blocked and free cells stay as they are.
void WipePieceCodes(FieldRecord& field, int width, int height);

inline bool IsFieldCell(int width, int height, int i, int j)
{
    return i >= 0 && j >= 0 && i < width && j < RowLimit(height) && (i + j) % 2 == 0;
}

} // namespace kv
