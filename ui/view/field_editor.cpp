#include "field_editor.h"

#include "core/field/app_state.h"
#include "core/pieces/hexagon_counts.h"
#include "core/search/search_session.h"
#include "ui/dialogs/field_data_dlg.h"

#include <QColor>
#include <QColorDialog>
#include <QPoint>
#include <QPolygon>
#include <QRegion>

#include <algorithm>
#include <array>

kv::HexCoord LastClickedCell { 0, 0 };

namespace {

// Grid storage, whatever field the cell belongs to: 40 columns of 80 doubled rows.
bool InGridStorage(int column, int row)
{
    return column >= 0 && column < kv::kGridColumns && row >= 0 && row < kv::kGridRows;
}

bool PolygonContains(const kv::FieldMetrics& metrics, int column, int row, QPoint point)
{
    QPolygon polygon;
    for (const kv::PixelPoint& corner : kv::CellPolygon(metrics, column, row))
        polygon << QPoint(corner.x, corner.y);
    return QRegion(polygon, Qt::WindingFill).contains(point);
}

QColor ToQColor(kv::COLORREF colour)
{
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
        static_cast<int>((colour >> 16) & 0xFF));
}

kv::COLORREF ToColorRef(const QColor& colour)
{
    return static_cast<kv::COLORREF>(colour.red())
        | (static_cast<kv::COLORREF>(colour.green()) << 8)
        | (static_cast<kv::COLORREF>(colour.blue()) << 16);
}

} // namespace

FieldEditor::FieldEditor(FieldViewContext& view)
    : view_(view)
{ }

void FieldEditor::OnLeftButtonUp(int x, int y, bool shift, bool ctrl)
{
    if (view_.Session().Mode() != kv::ModeEditing)
        return;
    const kv::FieldMetrics metrics = view_.Metrics();
    // A drawing area smaller than the margin leaves no cell to hit, and nothing to divide by.
    if (metrics.cellSize <= 0 || metrics.hexHeight <= 0)
        return;

    kv::FieldRecord& field = view_.Field();
    const int width = field.width;
    const int height = field.height;

    // The estimate is never more than one column or doubled row past the cell under the point,
    // so the hit is among these four candidates.
    const int ci = (x - metrics.halfMargin) / (metrics.cellSize + metrics.halfSize);
    const int rj = (y - metrics.halfMargin) / metrics.hexHeight;
    const std::array<kv::HexCoord, 4> candidates { { { ci - 1, rj - 1 }, { ci - 1, rj },
        { ci, rj - 1 }, { ci, rj } } };
    const kv::HexCoord* hit = nullptr;
    for (const kv::HexCoord& candidate : candidates) {
        if (!kv::IsFieldCell(width, height, candidate.column, candidate.row)
            || !InGridStorage(candidate.column, candidate.row))
            continue;
        if (PolygonContains(metrics, candidate.column, candidate.row, QPoint(x, y))) {
            hit = &candidate;
            break;
        }
    }

    if (hit) {
        const int i = hit->column;
        const int j = hit->row;
        view_.SetModifiedFlag();
        const int fill = std::clamp(FillColourIndex, 0, 4);
        const std::uint8_t code = field.Cell(i, j) == kv::CELL_FREE
            ? static_cast<std::uint8_t>(kv::CELL_BLOCKED_BASE + fill)
            : kv::CELL_FREE;
        SetCellSymmetric(i, j, code, width, height, ctrl);
        if (shift) {
            // The rectangle spans the previous click and this one; every cell in it gets the code
            // decided for the clicked cell, the clicked cell included once more.
            const kv::HexCoord last = LastClickedCell;
            for (int a = std::min(i, last.column); a <= std::max(i, last.column); ++a) {
                for (int b = std::min(j, last.row); b <= std::max(j, last.row); ++b) {
                    if ((a + b) % 2 == 0)
                        SetCellSymmetric(a, b, code, width, height, ctrl);
                }
            }
        }
        LastClickedCell = { i, j };
    }
    ShowHexagonCounts();
}

void FieldEditor::SetCellSymmetric(
    int column, int row, std::uint8_t code, int width, int height, bool ctrl)
{
    FieldSurface& surface = view_.WindowSurface();
    // Cells may lie outside the present field (a rectangle up to a cell remembered from a wider
    // field): they are drawn and stored all the same, but never outside the grid's storage.
    if (InGridStorage(column, row))
        surface.DrawCell(column, row, code);
    if (!ctrl)
        return;
    const int mirrorColumn = width - 1 - column;
    const int mirrorRow = 2 * height - 2 - row;
    const std::array<kv::HexCoord, 3> images { {
        { mirrorColumn, row }, // mirrored in the vertical centre line
        { mirrorColumn, mirrorRow }, // turned half round the centre of the field
        { column, mirrorRow }, // mirrored in the horizontal centre line
    } };
    for (const kv::HexCoord& image : images) {
        if (image.column >= 0 && image.row >= 0 && (image.column + image.row) % 2 == 0
            && InGridStorage(image.column, image.row))
            surface.DrawCell(image.column, image.row, code);
    }
}

void FieldEditor::ShowHexagonCounts()
{
    kv::SetStatusText(kv::HexagonCountsText(view_.Field(), view_.Pieces()));
}

void FieldEditor::ClearField()
{
    if (view_.Session().Mode() != kv::ModeEditing)
        return;
    kv::FieldRecord& field = view_.Field();
    const int width = std::clamp(field.width, 0, kv::kGridColumns);
    const int height = std::clamp(field.height, 0, kv::kGridRows / 2);
    kv::ForEachCell(width, height, [&](int i, int j) { field.Cell(i, j) = kv::CELL_FREE; });
    view_.InvalidateView();
}

void FieldEditor::ChooseBackground()
{
    if (view_.Session().Mode() != kv::ModeEditing)
        return;
    kv::FieldRecord& field = view_.Field();
    // The dialog starts from the present background colour.
    const QColor chosen
        = QColorDialog::getColor(ToQColor(field.BackgroundColour), view_.DialogParent());
    if (!chosen.isValid())
        return;
    field.BackgroundColour = ToColorRef(chosen);
    view_.InvalidateView();
}

void FieldEditor::EditFieldData()
{
    if (view_.Session().Mode() != kv::ModeEditing)
        return;
    kv::FieldRecord& field = view_.Field();
    CFieldDataDlg dialog(view_.DialogParent());
    dialog.m_width = field.width;
    dialog.m_height = field.height;
    dialog.m_margin = field.margin;
    dialog.m_lineThickness = field.LineThickness;
    if (dialog.exec() != QDialog::Accepted)
        return;
    field.width = dialog.m_width;
    field.height = dialog.m_height;
    field.margin = dialog.m_margin;
    field.LineThickness = dialog.m_lineThickness;
    view_.InvalidateView();
    view_.Session().SolutionCount = 0;
}
