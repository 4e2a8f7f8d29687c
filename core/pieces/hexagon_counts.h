#pragma once

// The status text that compares the free cells of the field with the hexagons of the loaded
// pieces, shown in pane 0 after every repaint and every click while the field is edited.

#include "core/field/field_record.h"
#include "piece_record.h"

#include <string>

namespace kv {

// Free cells are the cells of the field whose code is exactly CELL_FREE. The piece hexagons are
// the sum of copies x cellCount over the pieces 0 .. PieceCount-1 as they are now (after any
// change in the pieces dialog). Without piece information (PieceHexagonTotal 0, no pieces, or a
// sum of 0) the text gives the free cells only; otherwise it says whether they match, and by how
// many hexagons they differ, with the singular form exactly when the difference is 1.
std::string HexagonCountsText(const FieldRecord& field, const PieceTable& table);

} // namespace kv
