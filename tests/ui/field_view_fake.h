#pragma once

// Test stand-ins for the field view: an image-backed drawing surface that records every cell
// and piece drawn on it, a view context around a document of its own, a status line recorder,
// and a driver for modal dialogs that never lets a test hang.

#include "core/field/app_state.h"
#include "core/field/field_record.h"
#include "core/field/hex_geometry.h"
#include "core/pieces/piece_record.h"
#include "core/search/search_session.h"
#include "ui/view/field_surface.h"

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPolygon>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline QColor PaletteColour(int code)
{
    const kv::COLORREF colour = kv::CodeColour(code);
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
        static_cast<int>((colour >> 16) & 0xFF));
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
        const auto corners = kv::CellPolygon(metrics, column, row);
        return QPoint(corners[0].x + metrics.halfSize, corners[0].y + metrics.hexHeight);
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

class StatusRecorder : public kv::StatusLine
{
public:
    StatusRecorder() { kv::SetStatusLine(this); }
    ~StatusRecorder() override { kv::SetStatusLine(nullptr); }
    StatusRecorder(const StatusRecorder&) = delete;
    StatusRecorder& operator=(const StatusRecorder&) = delete;

    void SetPaneText(int pane, const std::string& text) override
    {
        if (pane == 0) {
            pane0 = text;
            ++writes;
        }
    }

    std::string pane0 = "(nothing)";
    int writes = 0;
};

// Runs `action` on the next modal widget other than `except` as soon as one is open, polling
// the event loop. If none appears within `timeoutMs`, the driver closes every modal widget, so
// the modal loop returns and the test fails on its checks instead of hanging. CancelAll stops
// the drivers still waiting (call it when a test ends).
class ModalDriver
{
public:
    using Action = std::function<void(QWidget*)>;

    static void WhenOpen(Action action, QWidget* except = nullptr, int timeoutMs = 5000)
    {
        auto* timer = new QTimer(qApp);
        Pending().push_back(timer);
        auto waited = std::make_shared<int>(0);
        QPointer<QWidget> skip = except;
        QObject::connect(timer, &QTimer::timeout, qApp,
            [timer, waited, skip, action = std::move(action), timeoutMs] {
                QWidget* modal = QApplication::activeModalWidget();
                if (modal && modal != skip.data()) {
                    Finish(timer);
                    action(modal);
                    return;
                }
                *waited += 10;
                if (*waited >= timeoutMs) {
                    Finish(timer);
                    CloseAllModals();
                }
            });
        timer->start(10);
    }

    static void CancelAll()
    {
        for (const QPointer<QTimer>& timer : Pending()) {
            if (timer) {
                timer->stop();
                timer->deleteLater();
            }
        }
        Pending().clear();
    }

    static void CloseAllModals()
    {
        for (int guard = 0; guard < 10; ++guard) {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            modal->close();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    }

private:
    static std::vector<QPointer<QTimer>>& Pending()
    {
        static std::vector<QPointer<QTimer>> timers;
        return timers;
    }

    static void Finish(QTimer* timer)
    {
        timer->stop();
        timer->deleteLater();
    }
};
