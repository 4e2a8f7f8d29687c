#pragma once

// Test stand-ins for the field view: an image-backed drawing surface that records every cell
// and piece drawn on it, and a view context around a document of its own. The rest of the
// tests' set-up comes from the window tests' shared fixture.

#include "core/field/app_state.h"
#include "core/field/field_record.h"
#include "core/field/hex_geometry.h"
#include "core/pieces/piece_record.h"
#include "core/search/search_session.h"
#include "tst_window_support.h"
#include "ui/view/field_surface.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QString>
#include <QWidget>

#include <vector>

// The tests of the field view's parts name the shared fixture's helpers without the namespace.
using kvtest::MakePiece;
using kvtest::ModalDriver;
using kvtest::StatusRecorder;

inline QColor PaletteColour(int code)
{
    return kvtest::Rgb(kv::CodeColour(code));
}

struct DrawnCell
{
    int column;
    int row;
    int code;
    friend bool operator==(const DrawnCell&, const DrawnCell&) = default;
};

inline char* toString(const std::vector<DrawnCell>& cells)
{
    QString text;
    for (const DrawnCell& cell : cells)
        text += QStringLiteral("(%1,%2:%3) ").arg(cell.column).arg(cell.row).arg(cell.code);
    return qstrdup(text.toUtf8().constData());
}

namespace kv {
inline char* toString(const HexCoord& cell)
{
    return qstrdup(QStringLiteral("(%1,%2)").arg(cell.column).arg(cell.row).toUtf8().constData());
}
} // namespace kv

struct DrawnPiece
{
    const kv::PieceRecord* piece;
    int rotation;
    int code;
    int column;
    int row;
};

class ImageSurface : public FieldSurface
{
public:
    ImageSurface(kv::FieldRecord& field, const kv::FieldMetrics& metrics, QImage& image)
        : field_(field)
        , metrics_(metrics)
        , image_(image)
    { }

    void DrawCell(int column, int row, std::uint8_t code) override
    {
        cells.push_back({ column, row, code });
        field_.Cell(column, row) = code;
        QPolygon polygon;
        for (const kv::PixelPoint& corner : kv::CellPolygon(metrics_, column, row))
            polygon << QPoint(corner.x, corner.y);
        QPainter painter(&image_);
        painter.setPen(Qt::black);
        painter.setBrush(PaletteColour(code));
        painter.drawPolygon(polygon);
    }

    void DrawPiece(
        const kv::PieceRecord& piece, int rotation, std::uint8_t code, int column, int row) override
    {
        pieces.push_back({ &piece, rotation, code, column, row });
        for (int k = 0; k < piece.cellCount; ++k) {
            const kv::PiecePoint& point = piece.points[rotation][k];
            DrawCell(point.x + column, point.y + row, code);
        }
    }

    std::vector<DrawnCell> cells;
    std::vector<DrawnPiece> pieces;

private:
    kv::FieldRecord& field_;
    const kv::FieldMetrics& metrics_;
    QImage& image_;
};

class FakeFieldView : public FieldViewContext
{
public:
    static constexpr int kClientWidth = 800;
    static constexpr int kClientHeight = 600;

    FakeFieldView()
        : image(kClientWidth, kClientHeight, QImage::Format_RGB32)
        , surface(field, metrics, image)
    {
        image.fill(Qt::white);
        UpdateMetrics();
    }

    // The metrics a drawing of the whole field on the 800 x 600 client area would leave.
    void UpdateMetrics()
    {
        metrics = kv::ComputeFieldMetrics(
            kClientWidth, kClientHeight, field.width, field.height, field.margin);
    }

    kv::FieldRecord& Field() override { return field; }
    kv::PieceTable& Pieces() override { return pieces; }
    const kv::FieldMetrics& Metrics() const override { return metrics; }
    FieldSurface& WindowSurface() override { return surface; }
    kv::SearchSession& Session() override { return session; }
    void SetModifiedFlag() override { ++modifiedCalls; }
    void InvalidateView() override { ++invalidations; }
    QWidget* DialogParent() override { return nullptr; }

    // The centre of cell (i, j) in client coordinates.
    QPoint CellCentre(int column, int row) const
    {
        return kvtest::CellCentre(metrics, column, row);
    }

    kv::FieldRecord field;
    kv::PieceTable pieces {};
    kv::FieldMetrics metrics;
    kv::SearchSession session;
    QImage image;
    ImageSurface surface;
    int modifiedCalls = 0;
    int invalidations = 0;
};
