#include "field_painter.h"

#include "core/field/app_state.h"

#include <QBrush>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>

namespace {
bool InGrid(int column, int row)
{
    return column >= 0 && column < kv::kGridColumns && row >= 0 && row < kv::kGridRows;
}
} // namespace

QColor ColourOf(kv::COLORREF colour)
{
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
        static_cast<int>((colour >> 16) & 0xFF));
}

QColor BackgroundFor(const kv::FieldRecord& field, const DrawState& state)
{
    if (state.mode == kv::ModeShowingSolutions && state.showInColour == 0)
        return QColor(255, 255, 255);
    return ColourOf(field.BackgroundColour);
}

QPolygon CellQPolygon(const kv::FieldMetrics& metrics, int column, int row)
{
    QPolygon polygon;
    polygon.reserve(6);
    for (const kv::PixelPoint& corner : kv::CellPolygon(metrics, column, row))
        polygon << QPoint(corner.x, corner.y);
    return polygon;
}

std::uint8_t PieceCellEdges(const kv::PieceRecord& piece, int rotation, int k)
{
    if (rotation < 0 || rotation >= kv::kMaxRotations)
        return 0;
    const int cells = std::clamp(piece.cellCount, 0, kv::kMaxPoints);
    if (k < 0 || k >= cells)
        return 0;
    const auto& points = piece.points[rotation];
    std::uint8_t edges = 0;
    for (std::size_t d = 0; d < 6; ++d) {
        const kv::PiecePoint neighbour { points[k].x + kv::kDirections[d].column,
            points[k].y + kv::kDirections[d].row };
        if (std::find(points, points + cells, neighbour) == points + cells)
            edges = static_cast<std::uint8_t>(edges | 1u << d);
    }
    return edges;
}

const std::uint8_t* PieceEdgeCache::Edges(const kv::PieceRecord& piece, int rotation)
{
    static constexpr std::array<std::uint8_t, kv::kMaxPoints> kNone {};
    if (rotation < 0 || rotation >= kv::kMaxRotations)
        return kNone.data();
    const int cells = std::clamp(piece.cellCount, 0, kv::kMaxPoints);
    const auto* points = piece.points[rotation];
    const auto key = reinterpret_cast<std::uintptr_t>(&piece) / sizeof(kv::PieceRecord) * 13
        + static_cast<std::uintptr_t>(rotation);
    Entry& entry = entries_[key % entries_.size()];
    if (entry.piece != &piece || entry.rotation != rotation || entry.cells != cells
        || !std::equal(points, points + cells, entry.points.begin())) {
        entry.piece = &piece;
        entry.rotation = rotation;
        entry.cells = cells;
        std::copy(points, points + cells, entry.points.begin());
        for (int k = 0; k < cells; ++k)
            entry.edges[static_cast<std::size_t>(k)] = PieceCellEdges(piece, rotation, k);
    }
    return entry.edges.data();
}

PainterSurface::PainterSurface(QPainter& painter, kv::FieldRecord& field,
    const kv::FieldMetrics& metrics, const DrawState& state)
    : painter_(painter)
    , field_(field)
    , metrics_(metrics)
    , state_(state)
    , thinPen_(QBrush(Qt::black), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin)
    , outlinePen_(QBrush(Qt::black), LineThickness(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
{
    // Integer polygons, pixel for pixel: nothing is smoothed.
    painter_.setRenderHint(QPainter::Antialiasing, false);
    const QPaintEngine* engine = painter_.paintEngine();
    seamless_ = engine && engine->type() != QPaintEngine::Raster;
}

int PainterSurface::LineThickness() const
{
    return std::clamp(field_.LineThickness, kv::kMinLineThickness, kv::kMaxLineThickness);
}

bool PainterSurface::CellsWithoutOutline(std::uint8_t code) const
{
    return code < kv::CELL_FREE
        && (state_.mode == kv::ModeSearching || state_.mode == kv::ModeShowingSolutions);
}

QColor PainterSurface::CellFill(std::uint8_t code) const
{
    const bool whiteFill = state_.mode == kv::ModeShowingSolutions && state_.showInColour == 0;
    return whiteFill ? QColor(255, 255, 255) : ColourOf(kv::CodeColour(code));
}

void PainterSurface::StoreCode(int column, int row, std::uint8_t code)
{
    // The code is stored on every surface; a cell outside the grid's storage is drawn only.
    if (InGrid(column, row)) {
        field_.Cell(column, row) = code;
        if (outlines_)
            outlines_->At(column, row) = 0;
    }
}

void PainterSurface::DrawCell(int column, int row, std::uint8_t code)
{
    const QPolygon polygon = CellQPolygon(metrics_, column, row);
    if (CellsWithoutOutline(code))
        painter_.setPen(Qt::NoPen);
    else
        painter_.setPen(thinPen_);
    painter_.setBrush(CellFill(code));
    painter_.drawPolygon(polygon);
    MarkDirty(polygon.boundingRect().adjusted(-1, -1, 1, 1));
    StoreCode(column, row, code);
}

void PainterSurface::DrawPiece(
    const kv::PieceRecord& piece, int rotation, std::uint8_t code, int column, int row)
{
    if (rotation < 0 || rotation >= kv::kMaxRotations)
        return;
    const int cells = std::clamp(piece.cellCount, 0, kv::kMaxPoints);
    if (seamless_ && cells > 1 && CellsWithoutOutline(code)) {
        DrawSeamlessPiece(piece, rotation, code, column, row);
        return;
    }
    DrawPieceCells(piece, rotation, code, column, row, true);
}

void PainterSurface::DrawSeamlessPiece(
    const kv::PieceRecord& piece, int rotation, std::uint8_t code, int column, int row)
{
    const int cells = std::clamp(piece.cellCount, 0, kv::kMaxPoints);
    const auto& points = piece.points[rotation];
    QPainterPath area;
    area.setFillRule(Qt::WindingFill);
    for (int k = 0; k < cells; ++k) {
        QPainterPath cell;
        cell.addPolygon(CellQPolygon(metrics_, points[k].x + column, points[k].y + row));
        cell.closeSubpath();
        area = area.united(cell);
    }
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(CellFill(code));
    painter_.drawPath(area);
    MarkDirty(area.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1));
    DrawPieceCells(piece, rotation, code, column, row, false);
}

void PainterSurface::DrawPieceCells(const kv::PieceRecord& piece, int rotation, std::uint8_t code,
    int column, int row, bool fillCells)
{
    const int cells = std::clamp(piece.cellCount, 0, kv::kMaxPoints);
    const auto& points = piece.points[rotation];
    for (int k = 0; k < cells; ++k) {
        const int i = points[k].x + column;
        const int j = points[k].y + row;
        if (fillCells)
            DrawCell(i, j, code);
        else
            StoreCode(i, j, code);
        const std::uint8_t edges = PieceCellEdges(piece, rotation, k);
        DrawCellEdges(i, j, edges);
        if (outlines_ && InGrid(i, j))
            outlines_->At(i, j) = edges;
    }
}

void PainterSurface::DrawCellEdges(int column, int row, std::uint8_t edges)
{
    if (edges == 0)
        return;
    const auto corners = kv::CellPolygon(metrics_, column, row);
    for (std::size_t d = 0; d < 6; ++d) {
        if ((edges >> d & 1u) == 0)
            continue;
        const kv::PixelPoint from = corners[d];
        const kv::PixelPoint to = corners[(d + 1) % 6];
        DrawOutlineEdge(from.x, from.y, to.x, to.y);
    }
}

void PainterSurface::DrawOutlineEdge(int x1, int y1, int x2, int y2)
{
    const int thickness = LineThickness();
    painter_.setPen(outlinePen_);
    painter_.drawLine(x1, y1, x2, y2);
    // The line may stop short of its end point; the end pixel is set on its own.
    painter_.setPen(thinPen_);
    painter_.drawPoint(x2, y2);
    const int reach = thickness / 2 + 2;
    MarkDirty(QRect(
        QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2), std::max(y1, y2)))
                  .adjusted(-reach, -reach, reach, reach));
}

void PainterSurface::MarkDirty(const QRect& rect)
{
    dirty_ = dirty_.united(rect);
}

QRect PainterSurface::TakeDirtyRect()
{
    const QRect rect = dirty_;
    dirty_ = QRect();
    return rect;
}
