/*
 * Derives a run's starting copy counts and their total from the piece table.
 */
#include "search_engine.h"

#include <algorithm>

namespace kv {

SearchStart MakeSearchStart(const PieceTable& table, int pieceCount)
{
    SearchStart start;
    // Pieces past this count keep 0 copies, so Run links none of their placements.
    const int pieces = std::clamp(pieceCount, 0, kMaxPieces);
    for (int p = 0; p < pieces; ++p) {
        const std::int32_t copies = std::max(table[static_cast<std::size_t>(p)].copies, 0);
        start.copies[static_cast<std::size_t>(p)] = copies;
        start.totalPieces += copies;
    }
    return start;
}

} // namespace kv
