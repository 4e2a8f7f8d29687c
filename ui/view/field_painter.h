#pragma once

// The field drawn with a QPainter: the one implementation of the cell and piece primitives
// behind every drawing of the field (the view's picture, a printed page, the clipboard picture,
// the picture files of solutions).
// Every cell drawn stores its code in FieldGrid, whatever the painter draws on.

#include "core/field/field_record.h"
#include "core/field/hex_geometry.h"
#include "core/pieces/piece_record.h"
#include "field_surface.h"

#include <QColor>
#include <QPen>
#include <QPolygon>
#include <QRect>

#include <array>
#include <cstddef>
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

// The outline edges of hexagon k of a placed piece: bit d is set when the neighbour in direction
// d is not part of the piece, so edge d of that cell belongs to the piece's outline.
std::uint8_t PieceCellEdges(const kv::PieceRecord& piece, int rotation, int k);

// PieceCellEdges of every hexagon of a placed piece, kept per piece and rotation: a running
// search draws the same few pieces over and over. An entry is used only while the piece's points
// are still those it was computed from.
class PieceEdgeCache
{
public:
    // The edges of hexagons 0 .. cellCount - 1 (none for an invalid rotation).
    const std::uint8_t* Edges(const kv::PieceRecord& piece, int rotation);

private:
    struct Entry
    {
        const kv::PieceRecord* piece = nullptr;
        int rotation = -1;
        int cells = 0;
        std::array<kv::PiecePoint, kv::kMaxPoints> points {};
        std::array<std::uint8_t, kv::kMaxPoints> edges {};
    };
    std::array<Entry, 256> entries_ {};
};

// Per cell of FieldGrid, the outline edges the most recent drawing of the cell gave it: the
// piece edges (PieceCellEdges) when it was drawn as part of a piece, none when drawn on its own.
// What a later drawing of a neighbouring cell needs to restore the outline it paints over.
struct CellOutlines
{
    std::array<std::uint8_t, static_cast<std::size_t>(kv::kGridColumns* kv::kGridRows)> edges {};
    std::uint8_t& At(int column, int row)
    {
        return edges[static_cast<std::size_t>(column * kv::kGridRows + row)];
    }
};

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
    // are not part of the piece. On a vector picture (the clipboard's SVG, a printed page) the
    // cells of a piece drawn without cell outlines are filled as one area instead, then given
    // their edges, so that a renderer that smooths each polygon's border shows no seams inside
    // the piece; on an image every cell is filled on its own, pixel for pixel.
    void DrawPiece(const kv::PieceRecord& piece, int rotation, std::uint8_t code, int column,
        int row) override;
    // One outline segment, LineThickness pixels wide and black, including its end pixel.
    void DrawOutlineEdge(int x1, int y1, int x2, int y2);
    // The edges d = 0 .. 5 of cell (i, j) whose bit is set in `edges`, in this order.
    void DrawCellEdges(int column, int row, std::uint8_t edges);

    // Every cell drawn from now on also leaves its outline edges in `outlines` (nullptr: none).
    void RecordOutlines(CellOutlines* outlines) { outlines_ = outlines; }

    // The pixels the most recent calls may have changed; reset by TakeDirtyRect.
    QRect TakeDirtyRect();

private:
    bool CellsWithoutOutline(std::uint8_t code) const;
    QColor CellFill(std::uint8_t code) const;
    void StoreCode(int column, int row, std::uint8_t code);
    void DrawSeamlessPiece(
        const kv::PieceRecord& piece, int rotation, std::uint8_t code, int column, int row);
    // A piece's cells one by one, each filled (`fillCells`; otherwise only its code is kept,
    // the area being filled already) and then outlined where it borders no cell of the piece.
    void DrawPieceCells(const kv::PieceRecord& piece, int rotation, std::uint8_t code, int column,
        int row, bool fillCells);
    void MarkDirty(const QRect& rect);
    int LineThickness() const;

    QPainter& painter_;
    kv::FieldRecord& field_;
    const kv::FieldMetrics& metrics_;
    const DrawState& state_;
    const QPen thinPen_; // cell outlines: one pixel, black
    const QPen outlinePen_; // piece outlines: LineThickness pixels, black
    QRect dirty_;
    CellOutlines* outlines_ = nullptr;
    bool seamless_ = false; // a vector picture: a piece's cells filled as one area
};
