#include "core/search/engine/placements.h"

#include <algorithm>
#include <bit>

namespace kv {

namespace {

int UsedPoints(const PieceRecord& piece)
{
    return std::clamp(piece.cellCount, 0, kMaxPoints);
}

int UsedRotations(const PieceRecord& piece)
{
    return std::clamp(piece.rotationCount, 0, kMaxRotations);
}

} // namespace

int NumberFreeCells(const FieldRecord& field, int width, int height, FreeCellNumbering& numbering)
{
    numbering.width = std::clamp(width, 0, kMaxFieldSize);
    numbering.height = std::clamp(height, 0, kMaxFieldSize);
    // Every entry starts as "not free", so even a position that is not a cell of this field
    // reads as unusable.
    numbering.FreeCellIndex.fill(kNotFree);
    std::int32_t count = 0;
    ForEachCell(numbering.width, numbering.height, [&](int column, int row) {
        if (field.Cell(column, row) != CELL_FREE)
            return;
        numbering.FreeCellIndex[static_cast<std::size_t>(column * kGridRows + row)] = count;
        numbering.FreeCellList[static_cast<std::size_t>(count)] = HexCoord { column, row };
        ++count;
    });
    numbering.FreeCellCount = count;
    return count;
}

void WritePlacement(const PieceRecord& piece, const PlacementRecord& record,
    const FreeCellNumbering& numbering, std::uint32_t* scratch, int maskWords, PlacementSink& sink)
{
    std::fill(scratch, scratch + maskWords, 0u);
    const PiecePoint* points = piece.points[record.rotation];
    const int count = UsedPoints(piece);
    for (int k = 0; k < count; ++k)
        SetMaskBit(
            scratch, numbering.IndexAt(record.column + points[k].x, record.row + points[k].y));
    sink.Append(scratch, maskWords, record);
}

std::int32_t PreparePlacements(const PieceTable& table, int pieceCount,
    const FreeCellNumbering& numbering, std::uint32_t* scratch, int maskWords, PlacementSink& sink,
    PieceRange& ranges, const StopFlag* stop)
{
    const int w = numbering.width;
    const int rowLimit = RowLimit(numbering.height);
    const int pieces = std::clamp(pieceCount, 0, kMaxPieces);
    std::int32_t n = 0;
    ranges = PieceRange {};
    for (int p = 0; p < pieces; ++p) {
        const PieceRecord& piece = table[static_cast<std::size_t>(p)];
        const int count = UsedPoints(piece);
        ranges.first[static_cast<std::size_t>(p)] = n;
        ranges.cells[static_cast<std::size_t>(p)] = count;
        for (int r = 0; r < UsedRotations(piece); ++r) {
            if (piece.included[r] == 0)
                continue;
            const PiecePoint* points = piece.points[r];
            for (int a = -2; a < w; ++a) {
                if (StopAsked(stop))
                    return -1;
                // b has the parity of a, negative a included: 0 for even, 1 for odd.
                for (int b = (a % 2 != 0) ? 1 : 0; b < rowLimit; b += 2) {
                    bool fits = count > 0;
                    for (int k = 0; k < count && fits; ++k) {
                        const int column = a + points[k].x;
                        const int row = b + points[k].y;
                        fits = column >= 0 && column < w && row >= 0 && row < rowLimit
                            && numbering.IndexAt(column, row) != kNotFree;
                    }
                    if (!fits)
                        continue;
                    WritePlacement(
                        piece, PlacementRecord { p, r, a, b }, numbering, scratch, maskWords, sink);
                    ++n;
                }
            }
        }
        ranges.end[static_cast<std::size_t>(p)] = n;
    }
    // Pieces beyond the table keep empty ranges at the end, so a range is never read unset.
    for (int p = pieces; p < kMaxPieces; ++p) {
        ranges.first[static_cast<std::size_t>(p)] = n;
        ranges.end[static_cast<std::size_t>(p)] = n;
    }
    return n;
}

void TableSink::Append(const std::uint32_t* mask, int maskWords, const PlacementRecord& record)
{
    table_.masks.insert(table_.masks.end(), mask, mask + maskWords);
    table_.records.push_back(record);
}

PlacementTable PreparePlacementTable(const FieldRecord& field, const PieceTable& table,
    int pieceCount, const StopFlag* stop, bool* stopped)
{
    FreeCellNumbering numbering;
    const int m = NumberFreeCells(field, field.width, field.height, numbering);
    PlacementTable result;
    result.freeCellCount = m;
    result.maskWords = MaskWordsFor(m);
    result.pieceCount = std::clamp(pieceCount, 0, kMaxPieces);
    result.freeCells.assign(numbering.FreeCellList.begin(), numbering.FreeCellList.begin() + m);
    std::vector<std::uint32_t> scratch(static_cast<std::size_t>(result.maskWords));
    TableSink sink(result);
    const std::int32_t n = PreparePlacements(table, result.pieceCount, numbering, scratch.data(),
        result.maskWords, sink, result.ranges, stop);
    if (stopped != nullptr)
        *stopped = n < 0;
    return result;
}

bool PlacementsMatchField(
    const PlacementTable& table, const PieceTable& pieces, const FreeCellNumbering& numbering)
{
    const std::size_t n = table.records.size();
    const int words = table.maskWords;
    const int pieceCount = std::clamp(table.pieceCount, 0, kMaxPieces);
    const int w = numbering.width;
    const int rowLimit = RowLimit(numbering.height);
    if (words != MaskWordsFor(numbering.FreeCellCount)
        || table.masks.size() != n * static_cast<std::size_t>(words))
        return false;
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(words));
    for (std::size_t k = 0; k < n; ++k) {
        const PlacementRecord& record = table.records[k];
        if (record.piece < 0 || record.piece >= pieceCount)
            return false;
        const auto p = static_cast<std::size_t>(record.piece);
        if (static_cast<std::int64_t>(k) < table.ranges.first[p]
            || static_cast<std::int64_t>(k) >= table.ranges.end[p])
            return false;
        const PieceRecord& piece = pieces[p];
        if (record.rotation < 0 || record.rotation >= UsedRotations(piece)
            || piece.included[record.rotation] == 0)
            return false;
        const int count = UsedPoints(piece);
        if (count == 0)
            return false;
        std::fill(expected.begin(), expected.end(), 0u);
        const PiecePoint* points = piece.points[record.rotation];
        for (int j = 0; j < count; ++j) {
            // In 64 bits: an anchor near the ends of int32 must not wrap round into the field.
            const std::int64_t column = std::int64_t { record.column } + points[j].x;
            const std::int64_t row = std::int64_t { record.row } + points[j].y;
            if (column < 0 || column >= w || row < 0 || row >= rowLimit)
                return false;
            const std::int32_t cell
                = numbering.IndexAt(static_cast<int>(column), static_cast<int>(row));
            if (cell == kNotFree)
                return false;
            SetMaskBit(expected.data(), cell);
        }
        if (!std::equal(expected.begin(), expected.end(), table.Mask(static_cast<std::int32_t>(k))))
            return false;
    }
    return true;
}

namespace {

// Asks the stop flag once per this many placements or cells, and notes a stop.
class StridedStop
{
public:
    StridedStop(const StopFlag* stop, bool* stopped)
        : stop_(stop)
        , stopped_(stopped)
    { }

    bool operator()(std::int64_t i) const
    {
        constexpr std::int32_t kStopStride = 4096;
        if (stop_ == nullptr || i % kStopStride != 0 || !stop_->Requested())
            return false;
        if (stopped_ != nullptr)
            *stopped_ = true;
        return true;
    }

private:
    const StopFlag* stop_;
    bool* stopped_;
};

// Each placement's cells and each cell's placements, as lists with their starts.
bool ListCellsAndCovers(PlacementModel& model, const StridedStop& stopNow)
{
    const PlacementTable& t = model.table;
    const std::int32_t n = t.PlacementCount();
    const std::int32_t m = t.freeCellCount;
    const int words = t.maskWords;
    model.cellStart.assign(static_cast<std::size_t>(n) + 1, 0);
    model.coverStart.assign(static_cast<std::size_t>(m) + 1, 0);
    model.pieceOf.assign(static_cast<std::size_t>(n), 0);
    for (std::int32_t k = 0; k < n; ++k) {
        if (stopNow(k))
            return false;
        const std::uint32_t* mask = t.Mask(k);
        int bits = 0;
        for (int w = 0; w < words; ++w) {
            for (std::uint32_t word = mask[w]; word != 0; word &= word - 1) {
                // Masks built here never set a bit at or above m; the test keeps every list
                // inside its cell range even so.
                const int cell = w * 32 + std::countr_zero(word);
                if (cell >= m)
                    continue;
                ++model.coverStart[static_cast<std::size_t>(cell) + 1];
                ++bits;
            }
        }
        model.cellStart[static_cast<std::size_t>(k) + 1]
            = model.cellStart[static_cast<std::size_t>(k)] + bits;
        model.pieceOf[static_cast<std::size_t>(k)] = t.records[static_cast<std::size_t>(k)].piece;
    }
    for (std::int32_t i = 0; i < m; ++i)
        model.coverStart[static_cast<std::size_t>(i) + 1]
            += model.coverStart[static_cast<std::size_t>(i)];

    model.cells.resize(static_cast<std::size_t>(model.cellStart.back()));
    model.covers.resize(static_cast<std::size_t>(model.coverStart.back()));
    std::vector<std::int32_t> fill(model.coverStart.begin(), model.coverStart.end() - 1);
    for (std::int32_t k = 0; k < n; ++k) {
        if (stopNow(k))
            return false;
        const std::uint32_t* mask = t.Mask(k);
        auto out = static_cast<std::size_t>(model.cellStart[static_cast<std::size_t>(k)]);
        for (int w = 0; w < words; ++w) {
            for (std::uint32_t word = mask[w]; word != 0; word &= word - 1) {
                const int cell = w * 32 + std::countr_zero(word);
                if (cell >= m)
                    continue;
                model.cells[out++] = cell;
                model.covers[static_cast<std::size_t>(fill[static_cast<std::size_t>(cell)]++)] = k;
            }
        }
    }
    return true;
}

// Each placement's cells as 64-bit words: the words it touches and its bits in each.
void ListCellWords(PlacementModel& model)
{
    const auto n = static_cast<std::size_t>(model.table.PlacementCount());
    model.cellWordStart.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        std::int32_t last = -1;
        for (auto j = static_cast<std::size_t>(model.cellStart[k]);
             j < static_cast<std::size_t>(model.cellStart[k + 1]); ++j) {
            const std::int32_t word = model.cells[j] / 64;
            if (word != last) {
                model.cellWordIndex.push_back(word);
                model.cellWordBits.push_back(0);
                last = word;
            }
            model.cellWordBits.back() |= std::uint64_t { 1 } << (model.cells[j] % 64);
        }
        model.cellWordStart[k + 1] = static_cast<std::int32_t>(model.cellWordIndex.size());
    }
}

// The ring of each placement, from the cells' places in the field (a table without them,
// or with cells outside the grid, gets empty rings).
bool ListRings(PlacementModel& model, const StridedStop& stopNow)
{
    const PlacementTable& t = model.table;
    const auto n = static_cast<std::size_t>(t.PlacementCount());
    const std::int32_t m = t.freeCellCount;
    std::vector<std::int32_t> cellAt(kGridBytes, kNotFree);
    const bool located = t.freeCells.size() == static_cast<std::size_t>(m);
    if (located) {
        for (std::int32_t c = 0; c < m; ++c) {
            const HexCoord cell = t.freeCells[static_cast<std::size_t>(c)];
            if (cell.column >= 0 && cell.column < kGridColumns && cell.row >= 0
                && cell.row < kGridRows)
                cellAt[static_cast<std::size_t>(cell.column * kGridRows + cell.row)] = c;
        }
    }
    model.ringWordStart.assign(n + 1, 0);
    std::vector<std::uint64_t> ring(static_cast<std::size_t>(m) / 64 + 1);
    for (std::size_t k = 0; k < n; ++k) {
        if (stopNow(static_cast<std::int64_t>(k)))
            return false;
        std::fill(ring.begin(), ring.end(), 0);
        for (auto j = static_cast<std::size_t>(model.cellStart[k]);
             located && j < static_cast<std::size_t>(model.cellStart[k + 1]); ++j) {
            const HexCoord cell = t.freeCells[static_cast<std::size_t>(model.cells[j])];
            for (const HexCoord step : kDirections) {
                const int column = cell.column + step.column;
                const int row = cell.row + step.row;
                if (column < 0 || column >= kGridColumns || row < 0 || row >= kGridRows)
                    continue;
                const std::int32_t next
                    = cellAt[static_cast<std::size_t>(column * kGridRows + row)];
                if (next != kNotFree)
                    ring[static_cast<std::size_t>(next) / 64] |= std::uint64_t { 1 } << (next % 64);
            }
        }
        for (auto j = static_cast<std::size_t>(model.cellStart[k]);
             j < static_cast<std::size_t>(model.cellStart[k + 1]); ++j)
            ring[static_cast<std::size_t>(model.cells[j]) / 64]
                &= ~(std::uint64_t { 1 } << (model.cells[j] % 64));
        for (std::size_t w = 0; w < ring.size(); ++w) {
            if (ring[w] == 0)
                continue;
            model.ringWordIndex.push_back(static_cast<std::int32_t>(w));
            model.ringWordBits.push_back(ring[w]);
        }
        model.ringWordStart[k + 1] = static_cast<std::int32_t>(model.ringWordIndex.size());
    }
    return true;
}

// Each cell's placements as a bit row, and, where the table fits, each placement's conflicts.
bool ListCoverAndConflictBits(PlacementModel& model, const StridedStop& stopNow)
{
    const auto n = static_cast<std::size_t>(model.table.PlacementCount());
    const auto m = static_cast<std::size_t>(model.table.freeCellCount);
    model.placementWords = std::max<std::size_t>((n + 63) / 64, 1);
    const std::size_t bitWords = model.placementWords;
    model.coverBits.assign(m * bitWords, 0);
    for (std::size_t c = 0; c < m; ++c) {
        if (stopNow(static_cast<std::int64_t>(c)))
            return false;
        std::uint64_t* row = model.coverBits.data() + c * bitWords;
        for (auto k = static_cast<std::size_t>(model.coverStart[c]);
             k < static_cast<std::size_t>(model.coverStart[c + 1]); ++k) {
            const auto q = static_cast<std::size_t>(model.covers[k]);
            row[q / 64] |= std::uint64_t { 1 } << (q % 64);
        }
    }
    std::int32_t pieces = 0;
    for (std::size_t q = 0; q < n; ++q)
        pieces = std::max(pieces, model.pieceOf[q] + 1);
    model.pieceBits.assign((static_cast<std::size_t>(pieces) + 1) * bitWords, 0);
    for (std::size_t q = 0; q < n; ++q) {
        if (model.pieceOf[q] >= 0)
            model.pieceBits[(static_cast<std::size_t>(model.pieceOf[q]) + 1) * bitWords + q / 64]
                |= std::uint64_t { 1 } << (q % 64);
    }
    if (n * bitWords > kConflictTableWords)
        return true;
    model.conflictBits.assign(n * bitWords, 0);
    for (std::size_t q = 0; q < n; ++q) {
        if (stopNow(static_cast<std::int64_t>(q)))
            return false;
        std::uint64_t* out = model.conflictBits.data() + q * bitWords;
        for (auto k = static_cast<std::size_t>(model.cellStart[q]);
             k < static_cast<std::size_t>(model.cellStart[q + 1]); ++k) {
            const std::uint64_t* row
                = model.coverBits.data() + static_cast<std::size_t>(model.cells[k]) * bitWords;
            for (std::size_t w = 0; w < bitWords; ++w)
                out[w] |= row[w];
        }
    }
    return true;
}

} // namespace

PlacementModel BuildPlacementModel(PlacementTable table, const StopFlag* stop, bool* stopped)
{
    if (stopped != nullptr)
        *stopped = false;
    const StridedStop stopNow(stop, stopped);
    PlacementModel model;
    model.table = std::move(table);
    if (!ListCellsAndCovers(model, stopNow))
        return model;
    ListCellWords(model);
    if (!ListRings(model, stopNow))
        return model;
    ListCoverAndConflictBits(model, stopNow);
    return model;
}

CopyHexagons MeasureCopies(
    const PlacementModel& model, const std::array<std::int32_t, kMaxPieces>& copies)
{
    CopyHexagons out;
    const int pieces = std::clamp(model.PieceCount(), 0, kMaxPieces);
    for (int p = 0; p < pieces; ++p) {
        const auto i = static_cast<std::size_t>(p);
        if (copies[i] <= 0)
            continue;
        const std::int32_t first = model.table.ranges.first[i];
        if (first >= model.table.ranges.end[i]) {
            out.unplaceable = true;
            out.unplacedHexagons
                += static_cast<std::int64_t>(copies[i]) * model.table.ranges.cells[i];
            continue;
        }
        const auto q = static_cast<std::size_t>(first);
        out.hexagons
            += static_cast<std::int64_t>(copies[i]) * (model.cellStart[q + 1] - model.cellStart[q]);
    }
    return out;
}

} // namespace kv
