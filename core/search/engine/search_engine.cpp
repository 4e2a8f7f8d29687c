/*
 * Sizes a cover engine and sets up the copies a search starts with. The depth bound comes from the
 * model's cell offsets, and the memory figure builds on it.
 */
#include "core/search/engine/search_engine.h"

#include <algorithm>
#include <limits>

namespace kv {

int MaxCoverDepth(const PlacementModel& model)
{
    const std::int32_t n = model.PlacementCount();
    // The loop below reads cellStart[n], so a model without all n + 1 offsets gets 0 as well.
    if (n <= 0 || model.cellStart.size() < static_cast<std::size_t>(n) + 1)
        return 0;
    std::int32_t fewest = std::numeric_limits<std::int32_t>::max();
    for (std::size_t q = 0; q < static_cast<std::size_t>(n); ++q)
        fewest = std::min(fewest, model.cellStart[q + 1] - model.cellStart[q]);
    // With 54 free cells and a smallest placement of 9, at most 6 disjoint placements fit. The
    // lower bound of 1 prevents division by zero.
    return std::max(model.FreeCellCount(), 0) / std::max(fewest, 1);
}

std::size_t CoverEngineBytes(const PlacementModel& model)
{
    const std::size_t words = model.placementWords;
    const auto m = static_cast<std::size_t>(std::max(model.FreeCellCount(), 0));
    // Must agree with the level count in CoverEngine's constructor: depth 6 gives 8 levels.
    const std::size_t levels = static_cast<std::size_t>(MaxCoverDepth(model)) + 2;
    // R's words with their indices, the root's scratch, the uncovered cells, the chosen
    std::size_t bytes
        = levels * (words + kLivePadding) * (sizeof(std::uint64_t) + sizeof(std::uint16_t));
    bytes += words * sizeof(std::uint64_t) + levels * sizeof(std::int32_t);
    bytes += levels * (m / 64 + 1) * sizeof(std::uint64_t);
    bytes += (m + 1) * sizeof(std::int32_t);
    return bytes;
}

SearchStart MakeSearchStart(const PieceTable& table, int pieceCount)
{
    SearchStart start;
    const int pieces = std::clamp(pieceCount, 0, kMaxPieces);
    for (int p = 0; p < pieces; ++p) {
        const std::int32_t copies = std::max(table[static_cast<std::size_t>(p)].copies, 0);
        start.copies[static_cast<std::size_t>(p)] = copies;
        start.totalPieces += copies;
    }
    return start;
}

} // namespace kv
