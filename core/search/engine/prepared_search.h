#pragma once

// The preparation every search and every count starts with, in one place: the placements of the
// pieces on the field's free cells (placements.h), the model derived from them, the copies at
// the start and, for one solution per symmetry class, the field's symmetry reduction
// (symmetry.h, chosen by the tree estimate of tree_estimate.h). The window's search, the
// headless solver's searches, shares and counts all prepare through it, so they search the same
// model the same way.

#include "core/field/field_record.h"
#include "core/pieces/piece_record.h"
#include "core/search/engine/placements.h"
#include "core/search/engine/search_engine.h"
#include "core/search/engine/stop_flag.h"

namespace kv {

struct PreparedSearch
{
    PlacementModel model;
    // The pieces' copies; with a symmetry reduction when one solution per class was asked for.
    SearchStart start;
    // The stop flag ended the preparation: the model has the field's free cells but no
    // placements, no reduction was made, and nothing is to be searched.
    bool stopped = false;
};

// Prepares the placements of pieces 0 .. pieceCount-1 (the field's PieceCount, as a rule) in
// memory, then the model, the start and, with `unique`, the reduction. `stop` is read while the
// placements and the model are made and between the steps (stop_flag.h). Throws std::bad_alloc
// (or std::length_error) when memory is short.
PreparedSearch PrepareSearch(const FieldRecord& field, const PieceTable& pieces, int pieceCount,
    bool unique, const StopFlag* stop = nullptr);

// The same from a placement table already made (the window's search reads its table back from
// the work files): `stoppedBefore` says that the stop ended the table's preparation, so that it
// is partial. The table's free cells are kept in any case.
PreparedSearch PrepareSearch(PlacementTable table, const PieceTable& pieces, int pieceCount,
    bool unique, const StopFlag* stop = nullptr, bool stoppedBefore = false);

} // namespace kv
