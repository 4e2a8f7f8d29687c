#pragma once

// The two seams between the field view and the code that edits the field and browses solutions.
// A FieldSurface is one drawing of the field (the view's picture, a printed page, the clipboard
// picture); every cell drawn on it stores its code in FieldGrid. The FieldViewContext is what
// the view offers to the editing and viewing commands.

#include "core/field/field_record.h"
#include "core/field/hex_geometry.h"
#include "core/pieces/piece_record.h"

#include <cstdint>

class QWidget;

namespace kv {
class SearchSession;
}

class FieldSurface
{
public:
    virtual ~FieldSurface() = default;
    // Draws cell (i, j) in the colour of `code` and stores the code in FieldGrid.
    virtual void DrawCell(int column, int row, std::uint8_t code) = 0;
    // Draws a placed piece: every cell in `code` (stored in FieldGrid) and the piece's outline.
    virtual void DrawPiece(
        const kv::PieceRecord& piece, int rotation, std::uint8_t code, int column, int row)
        = 0;
};

class FieldViewContext
{
public:
    virtual ~FieldViewContext() = default;
    virtual kv::FieldRecord& Field() = 0;
    virtual kv::PieceTable& Pieces() = 0;
    // The metrics of the most recent drawing of the whole field.
    virtual const kv::FieldMetrics& Metrics() const = 0;
    // Draws at once on the view's window.
    virtual FieldSurface& WindowSurface() = 0;
    virtual kv::SearchSession& Session() = 0;
    virtual void SetModifiedFlag() = 0;
    // Repaints the whole view later, background erased.
    virtual void InvalidateView() = 0;
    // Parent for modal dialogs.
    virtual QWidget* DialogParent() = 0;
};
