#pragma once

// The field drawn with a QPainter: the one implementation of the cell and piece primitives
// behind every drawing of the field (the view's picture, a printed page, the clipboard picture).
// Every cell drawn stores its code in FieldGrid, whatever the painter draws on.

#include "core/field/field_record.h"
#include "core/field/hex_geometry.h"
#include "core/pieces/piece_record.h"
#include "field_surface.h"

#include <QColor>
#include <QPen>
#include <QPolygon>
#include <QRect>

#include <cstdint>

class QPainter;

// What a drawing reads besides the field: the program mode and the viewer's colour flag.
struct DrawState
{
    std::int32_t mode = 0; // the program mode at the time of drawing
    std::int32_t showInColour = 1; // solutions in colour (1) or black and white (0)
};

QColor ColourOf(kv::COLORREF colour);
// The background of the view in a mode: white for black-and-white solutions, else the field's.
QColor BackgroundFor(const kv::FieldRecord& field, const DrawState& state);
QPolygon CellQPolygon(const kv::FieldMetrics& metrics, int column, int row);

class PainterSurface : public FieldSurface
{
public:
    // `state` is read at every call, so a surface that lives across mode changes follows them.
    // The surface sets the painter's pen and brush for each step and leaves them set.
    PainterSurface(QPainter& painter, kv::FieldRecord& field, const kv::FieldMetrics& metrics,
        const DrawState& state);

    // Fills the hexagon of (i, j) with the colour of `code` (white when solutions are shown in
    // black and white) and outlines it one pixel black, except cells of placed pieces while
    // searching or showing solutions; then stores the code in FieldGrid.
    void DrawCell(int column, int row, std::uint8_t code) override;
    // Every cell of rotation r placed at (di, dj), each followed by its edges towards cells that
    // are not part of the piece.
    void DrawPiece(const kv::PieceRecord& piece, int rotation, std::uint8_t code, int column,
        int row) override;
    // One outline segment, LineThickness pixels wide and black, including its end pixel.
    void DrawOutlineEdge(int x1, int y1, int x2, int y2);

    // The pixels the most recent calls may have changed; reset by TakeDirtyRect.
    QRect TakeDirtyRect();

private:
    void MarkDirty(const QRect& rect);
    int LineThickness() const;

    QPainter& painter_;
    kv::FieldRecord& field_;
    const kv::FieldMetrics& metrics_;
    const DrawState& state_;
    const QPen thinPen_; // cell outlines: one pixel, black
    const QPen outlinePen_; // piece outlines: LineThickness pixels, black
    QRect dirty_;
};
