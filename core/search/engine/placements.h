#pragma once

// Placement preparation: the free cells of a field numbered column by column, and every way of
// laying every included rotation of every piece on free cells only, each with its bit mask over
// the free-cell numbers. From here on the search works with free-cell numbers, masks and
// placement numbers only; it never looks at the field's geometry again.

#include "core/field/field_record.h"
#include "core/field/hex_geometry.h"
#include "core/pieces/piece_record.h"
#include "core/search/engine/stop_flag.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace kv {

// A placement as stored in memory, in the records work file and in the solutions file: four
// signed 32-bit integers, little-endian on disk.
struct PlacementRecord
{
    std::int32_t piece = 0; // position in the PieceTable
    std::int32_t rotation = 0;
    std::int32_t column = 0; // anchor column
    std::int32_t row = 0; // anchor doubled row
    friend bool operator==(const PlacementRecord&, const PlacementRecord&) = default;
};

inline constexpr int kPlacementRecordBytes = 16;

// The code a piece's cells carry in the field grid: its colour index, kept within 0 .. 63.
inline std::uint8_t PieceCode(const PieceRecord& piece)
{
    return static_cast<std::uint8_t>(std::clamp(piece.colourIndex, 0, 63));
}

// Visits (column, doubled row) of every cell a placement of `piece` covers that lies in the
// grid's storage; the placements a search makes lie wholly in its field.
template <class Visit>
void ForEachPlacementCell(const PieceRecord& piece, const PlacementRecord& record, Visit&& visit)
{
    const int rotation = std::clamp(record.rotation, 0, kMaxRotations - 1);
    const int cells = std::clamp(piece.cellCount, 0, kMaxPoints);
    for (int k = 0; k < cells; ++k) {
        const std::int64_t c = std::int64_t { record.column } + piece.points[rotation][k].x;
        const std::int64_t r = std::int64_t { record.row } + piece.points[rotation][k].y;
        if (c >= 0 && c < kGridColumns && r >= 0 && r < kGridRows)
            visit(static_cast<int>(c), static_cast<int>(r));
    }
}

// Draws a placement into the field grid: each of its cells gets the piece's code, which is
// returned.
inline std::uint8_t StampPlacement(
    FieldRecord& field, const PieceRecord& piece, const PlacementRecord& record)
{
    const std::uint8_t code = PieceCode(piece);
    ForEachPlacementCell(piece, record, [&](int c, int r) { field.Cell(c, r) = code; });
    return code;
}

// Room of the free-cell list; a field of at most 40 x 40 has at most 1580 cells.
inline constexpr int kFreeCellListSize = 3200;

// Marks a cell of the field that is not free in FreeCellIndex.
inline constexpr std::int32_t kNotFree = -1;

// The numbering of the free cells of one field. Free cell i is the i-th cell whose code is
// exactly CELL_FREE in the order of ForEachCell (column by column, top to bottom); this order is
// the tie-break order of the cell choice and the bit order of every mask.
struct FreeCellNumbering
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Indexed like FieldGrid (column x 80 + doubled row): the free-cell number of a free cell,
    // kNotFree for any other cell of the field. Entries that are not cells stay kNotFree.
    std::array<std::int32_t, kGridBytes> FreeCellIndex {};
    std::array<HexCoord, kFreeCellListSize> FreeCellList {};
    std::int32_t FreeCellCount = 0;

    std::int32_t IndexAt(int column, int row) const
    {
        return FreeCellIndex[static_cast<std::size_t>(column * kGridRows + row)];
    }
};

// W = m div 32 + 1 words per mask: 1 word for 0..31 free cells, 2 for 32..63, and so on.
inline int MaskWordsFor(int freeCells)
{
    return freeCells / 32 + 1;
}

// Free cell i is bit (i mod 32) of word (i div 32), bit 0 the least significant.
inline void SetMaskBit(std::uint32_t* mask, int i)
{
    mask[i / 32] |= std::uint32_t { 1 } << (i % 32);
}
inline bool TestMaskBit(const std::uint32_t* mask, int i)
{
    return (mask[i / 32] >> (i % 32)) & 1u;
}

// Numbers the free cells of the field of the given size (clamped to the grid's 40 x 40) and
// returns their count m.
int NumberFreeCells(const FieldRecord& field, int width, int height, FreeCellNumbering& numbering);

// The placements of piece p are exactly the numbers first[p] <= k < end[p]; consecutive pieces'
// ranges adjoin, and a piece that fits nowhere has an empty range.
struct PieceRange
{
    std::array<std::int32_t, kMaxPieces> first {};
    std::array<std::int32_t, kMaxPieces> end {};
    // Each piece's hexagons, also of a piece that fits nowhere (and so has no placement to
    // count them from).
    std::array<std::int32_t, kMaxPieces> cells {};
};

// Where the placements go as they are found: the work files during a search, memory in tests.
class PlacementSink
{
public:
    virtual ~PlacementSink() = default;
    virtual void Append(const std::uint32_t* mask, int maskWords, const PlacementRecord& record)
        = 0;
};

// Builds the mask of placement (p, r, a, b) in `scratch` (maskWords words) and appends the mask
// and the record to the sink. The caller has checked that every cell fits.
void WritePlacement(const PieceRecord& piece, const PlacementRecord& record,
    const FreeCellNumbering& numbering, std::uint32_t* scratch, int maskWords, PlacementSink& sink);

// Enumerates the placements of pieces 0 .. pieceCount-1 in table order, their included
// rotations in order, anchor columns from -2 to w-1 and anchor rows of the column's parity, and
// appends every one whose cells all fit (tested in point order) to the sink. Copies are not
// consulted. Fills `ranges` and returns the number of placements n, or -1 when `stop` (read
// once per anchor column) stopped it; the sink and the ranges then hold only a part.
std::int32_t PreparePlacements(const PieceTable& table, int pieceCount,
    const FreeCellNumbering& numbering, std::uint32_t* scratch, int maskWords, PlacementSink& sink,
    PieceRange& ranges, const StopFlag* stop = nullptr);

// The placement table as read back: masks (n x W words, placement k's mask at word k x W) and
// records, with the piece ranges and the free cells they refer to.
struct PlacementTable
{
    std::int32_t freeCellCount = 0; // m
    std::int32_t maskWords = 1; // W
    std::int32_t pieceCount = 0;
    std::vector<std::uint32_t> masks;
    std::vector<PlacementRecord> records;
    PieceRange ranges;
    std::vector<HexCoord> freeCells; // FreeCellList[0 .. m-1]

    std::int32_t PlacementCount() const { return static_cast<std::int32_t>(records.size()); }
    const std::uint32_t* Mask(std::int32_t k) const
    {
        return masks.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(maskWords);
    }
};

// Whether `table` (read back from the work files, say) holds only placements that the
// preparation makes for these pieces on this field: every record names one of the table's
// pieces and lies inside that piece's range, names an included rotation, puts every cell of the
// piece on a free cell of the field, and its mask is exactly those cells. Nothing that passes
// can take a drawing or a mask outside the field.
bool PlacementsMatchField(
    const PlacementTable& table, const PieceTable& pieces, const FreeCellNumbering& numbering);

// A sink that fills a PlacementTable in memory.
class TableSink final : public PlacementSink
{
public:
    explicit TableSink(PlacementTable& table)
        : table_(table)
    { }
    void Append(const std::uint32_t* mask, int maskWords, const PlacementRecord& record) override;

private:
    PlacementTable& table_;
};

// Numbers the free cells and prepares every placement straight into memory: the same table the
// work files give, for callers that need no files (tests, the benchmark, worker processes).
// When `stop` stopped the preparation, `stopped` (if given) is set and the table is partial.
PlacementTable PreparePlacementTable(const FieldRecord& field, const PieceTable& table,
    int pieceCount, const StopFlag* stop = nullptr, bool* stopped = nullptr);

// The immutable data every engine instance shares: the table plus, derived from the masks once,
// the cells of each placement and the placements of each cell (both in ascending order), and
// the same per-cell lists as bitsets over the placement numbers. Nothing in it changes while a
// search runs, so any number of engines, on any number of threads, may read one model.
struct PlacementModel
{
    PlacementTable table;
    std::vector<std::int32_t> cellStart; // n + 1 offsets into cells
    std::vector<std::int32_t> cells; // free-cell numbers of each placement, ascending
    std::vector<std::int32_t> coverStart; // m + 1 offsets into covers
    std::vector<std::int32_t> covers; // placements covering each cell, ascending
    std::vector<std::int32_t> pieceOf; // piece index of each placement

    // Bitsets over the placements, `placementWords` 64-bit words each, placement k at bit
    // (k mod 64) of word (k div 64).
    std::size_t placementWords = 1;
    // C[c]: the placements that cover cell c, at c x placementWords.
    std::vector<std::uint64_t> coverBits;
    // Per placement, every placement that shares a cell with it (itself included), at
    // k x placementWords; empty when that table would be larger than kConflictTableWords.
    std::vector<std::uint64_t> conflictBits;
    // Per piece p, its placements (its range) at (p + 1) x placementWords, after an empty row
    // at 0: what leaves R with the piece's last copy, read word for word beside the conflicts.
    std::vector<std::uint64_t> pieceBits;
    // The cells of each placement as the words of a bitset over the free cells (cell c at bit
    // c mod 64 of word c div 64) that it touches, ascending: word index and bits, entries
    // cellWordStart[k] .. cellWordStart[k + 1] - 1 for placement k.
    std::vector<std::int32_t> cellWordStart; // n + 1 offsets
    std::vector<std::int32_t> cellWordIndex;
    std::vector<std::uint64_t> cellWordBits;
    // The free cells next to each placement (sharing an edge with one of its cells, not its
    // own), in the same form: entries ringWordStart[k] .. ringWordStart[k + 1] - 1. The cell
    // choice looks at these first, since they are the cells the placement has just hemmed in.
    std::vector<std::int32_t> ringWordStart; // n + 1 offsets
    std::vector<std::int32_t> ringWordIndex;
    std::vector<std::uint64_t> ringWordBits;

    std::int32_t PlacementCount() const { return table.PlacementCount(); }
    std::int32_t FreeCellCount() const { return table.freeCellCount; }
    std::int32_t PieceCount() const { return table.pieceCount; }
};

inline constexpr std::size_t kConflictTableWords = std::size_t { 1 } << 22; // 32 MB

// The cover rule: how the copies to place measure up to the free cells. A cover places every
// copy exactly when every piece with copies has a placement and the copies' hexagons make up
// the free cells; with fewer hexagons a cover ends when the pieces run out and leaves cells free.
struct CopyHexagons
{
    std::int64_t hexagons = 0; // of every copy of the pieces with copies and a placement
    bool unplaceable = false; // a piece with copies has no placement at all
    std::int64_t unplacedHexagons = 0; // of every copy of the pieces with copies but no placement
};

// `copies` per piece (as SearchStart holds them); pieces without copies do not count.
CopyHexagons MeasureCopies(
    const PlacementModel& model, const std::array<std::int32_t, kMaxPieces>& copies);

// Derives the per-placement and per-cell lists and bitsets; takes the table over. Throws
// std::bad_alloc when memory is short. When `stop` (read once per 4096 placements or cells)
// stops it, `stopped` is set and the model is not to be searched.
PlacementModel BuildPlacementModel(
    PlacementTable table, const StopFlag* stop = nullptr, bool* stopped = nullptr);

} // namespace kv
