/*
 * Turns a field and its pieces into a searchable model with its start state. One overload makes
 * the placement table and hands it to the other, which derives the model and then, on request, the
 * symmetry reduction, which needs both model and start. A stop at any step leads to a single exit
 * that swaps in a model without placements.
 */
#include "core/search/engine/prepared_search.h"

#include "core/search/engine/tree_estimate.h"

#include <utility>

namespace kv {

namespace {

// What a stopped preparation leaves: the free cells of `table`, no placement.
PlacementModel EmptyModelOf(const PlacementTable& table)
{
    PlacementTable none;
    none.freeCellCount = table.freeCellCount;
    none.maskWords = table.maskWords;
    none.pieceCount = table.pieceCount;
    none.freeCells = table.freeCells;
    // No stop flag is passed: it may still be set, and this small build has to finish.
    return BuildPlacementModel(std::move(none));
}

} // namespace

PreparedSearch PrepareSearch(const FieldRecord& field, const PieceTable& pieces, int pieceCount,
    bool unique, const StopFlag* stop)
{
    bool stopped = false;
    PlacementTable table = PreparePlacementTable(field, pieces, pieceCount, stop, &stopped);
    return PrepareSearch(std::move(table), pieces, pieceCount, unique, stop, stopped);
}

PreparedSearch PrepareSearch(PlacementTable table, const PieceTable& pieces, int pieceCount,
    bool unique, const StopFlag* stop, bool stoppedBefore)
{
    PreparedSearch prepared;
    prepared.start = MakeSearchStart(pieces, pieceCount);
    prepared.stopped = stoppedBefore || StopAsked(stop);
    // The partial table is parked in the model unbuilt, because EmptyModelOf still needs its free
    // cells below.
    if (prepared.stopped)
        prepared.model.table = std::move(table);
    else
        prepared.model = BuildPlacementModel(std::move(table), stop, &prepared.stopped);
    // Read once more before the reduction, which takes a while on a large field.
    if (prepared.stopped || StopAsked(stop)) {
        prepared.stopped = true;
        prepared.model = EmptyModelOf(prepared.model.table);
        return prepared;
    }
    if (unique)
        prepared.start.symmetry = MakeEstimatedSymmetryReduction(prepared.model, prepared.start);
    return prepared;
}

} // namespace kv
