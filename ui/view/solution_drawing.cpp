#include "solution_drawing.h"

#include "core/field/app_state.h"

#include <QPainter>

#include <algorithm>

namespace {

// The background goes down before anything else of the drawing.
const DrawState& FillBackground(
    QPainter& painter, const kv::FieldRecord& field, const QRect& fillRect, const DrawState& state)
{
    if (!fillRect.isEmpty())
        painter.fillRect(fillRect, BackgroundFor(field, state));
    return state;
}

} // namespace

WholeFieldDrawing::WholeFieldDrawing(QPainter& painter, kv::FieldRecord& field,
    const QRect& drawRect, const QRect& fillRect, const DrawState& state)
    : state_(FillBackground(painter, field, fillRect, state))
    , metrics_(WholeFieldMetrics(field, drawRect.size()))
    , surface_(painter, field, metrics_, state_)
{ }

kv::FieldMetrics WholeFieldMetrics(const kv::FieldRecord& field, const QSize& size)
{
    const int width = std::clamp(field.width, 1, kv::kMaxFieldSize);
    const int height = std::clamp(field.height, 1, kv::kMaxFieldSize);
    return kv::ComputeFieldMetrics(size.width(), size.height(), width, height, field.margin);
}

bool IsDrawablePlacement(const kv::PlacementRecord& placement, const kv::FieldRecord& field,
    const kv::PieceTable& pieces)
{
    const int pieceCount = std::clamp(field.PieceCount, 0, kv::kMaxPieces);
    if (placement.piece < 0 || placement.piece >= pieceCount)
        return false;
    const kv::PieceRecord& piece = pieces[static_cast<std::size_t>(placement.piece)];
    const int rotations = std::clamp(piece.rotationCount, 0, kv::kMaxRotations);
    if (placement.rotation < 0 || placement.rotation >= rotations)
        return false;
    if (piece.cellCount < 0 || piece.cellCount > kv::kMaxPoints)
        return false;
    for (int k = 0; k < piece.cellCount; ++k) {
        const kv::PiecePoint& point = piece.points[placement.rotation][k];
        const long long column = static_cast<long long>(point.x) + placement.column;
        const long long row = static_cast<long long>(point.y) + placement.row;
        if (column < 0 || column >= kv::kGridColumns || row < 0 || row >= kv::kGridRows)
            return false;
    }
    return true;
}

int DrawSolutionPlacements(FieldSurface& surface, const kv::FieldRecord& field,
    const kv::PieceTable& pieces, const std::vector<kv::PlacementRecord>& placements)
{
    int leftOut = 0;
    for (const kv::PlacementRecord& placement : placements) {
        if (!IsDrawablePlacement(placement, field, pieces)) {
            ++leftOut;
            continue;
        }
        const kv::PieceRecord& piece = pieces[static_cast<std::size_t>(placement.piece)];
        surface.DrawPiece(piece, placement.rotation, static_cast<std::uint8_t>(piece.colourIndex),
            placement.column, placement.row);
    }
    return leftOut;
}

int DrawSolutionPicture(QPainter& painter, const QSize& size, kv::FieldRecord& field,
    const kv::PieceTable& pieces, bool inColour, const std::vector<kv::PlacementRecord>& placements)
{
    const QRect rect(QPoint(0, 0), size);
    WholeFieldDrawing drawing(
        painter, field, rect, rect, DrawState { kv::ModeShowingSolutions, inColour ? 1 : 0 });
    return DrawSolutionPlacements(drawing.Surface(), field, pieces, placements);
}

namespace {

// The smallest length from `low` on at which `cellSizeAt` reaches `cellSize`; the cell size only
// grows with the length.
template <class CellSizeAt>
int SmallestLength(int low, int high, int cellSize, CellSizeAt cellSizeAt)
{
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (cellSizeAt(middle) >= cellSize)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

} // namespace

QSize SolutionPictureSize(const kv::FieldRecord& field, int cellSize)
{
    const int even = std::max(2, cellSize - cellSize % 2);
    const int margin = std::max(0, field.margin);
    // Every divisor of the window's rule is below 128 for fields up to 40 x 40.
    const int high = margin + 128 * even;
    const auto sizeAt = [&](int width, int height) {
        return WholeFieldMetrics(field, QSize(width, height)).cellSize;
    };
    const int width = SmallestLength(margin, high, even, [&](int w) { return sizeAt(w, high); });
    const int height = SmallestLength(margin, high, even, [&](int h) { return sizeAt(high, h); });
    return QSize(width, height);
}
