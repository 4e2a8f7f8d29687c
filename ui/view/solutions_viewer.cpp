#include "solutions_viewer.h"

#include "core/field/app_state.h"
#include "core/search/search_session.h"
#include "core/search/solutions_file.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// A placement is drawn only when it names a loaded piece and one of that piece's rotations, and
// every cell it covers lies in the grid's storage: the file is read as it is, and a damaged file
// must never make the drawing read or write outside the tables.
bool IsDrawable(
    const kv::PlacementRecord& placement, const kv::FieldRecord& field, const kv::PieceTable& table)
{
    const int pieceCount = std::clamp(field.PieceCount, 0, kv::kMaxPieces);
    if (placement.piece < 0 || placement.piece >= pieceCount)
        return false;
    const kv::PieceRecord& piece = table[static_cast<std::size_t>(placement.piece)];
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

void ShowMissingFile(const std::string& fileName, QWidget* parent)
{
    QMessageBox::warning(
        parent, QString::fromStdString(fileName), QStringLiteral("Oplossingenbestand is er niet"));
}

} // namespace

SolutionsViewer::SolutionsViewer(FieldViewContext& view)
    : Beep([] { QApplication::beep(); })
    , view_(view)
{ }

void SolutionsViewer::Show(int inColour)
{
    if (kv::AppMode != kv::ModeEditing)
        return;
    kv::AppMode = kv::ModeShowingSolutions;
    ShowInColour = inColour;
    view_.InvalidateView();
    First();
}

void SolutionsViewer::First()
{
    if (kv::AppMode != kv::ModeShowingSolutions)
        return;
    CurrentSolution = 0;
    DrawCurrentOnWindow();
}

void SolutionsViewer::Last()
{
    if (kv::AppMode != kv::ModeShowingSolutions)
        return;
    CurrentSolution = view_.Session().SolutionCount - 1;
    DrawCurrentOnWindow();
}

void SolutionsViewer::Next()
{
    if (kv::AppMode != kv::ModeShowingSolutions)
        return;
    if (CurrentSolution < view_.Session().SolutionCount - 1)
        ++CurrentSolution;
    else if (view_.Session().BeepOnSolution == 1 && Beep)
        Beep();
    DrawCurrentOnWindow();
}

void SolutionsViewer::Previous()
{
    if (kv::AppMode != kv::ModeShowingSolutions)
        return;
    if (CurrentSolution > 0)
        --CurrentSolution;
    else if (view_.Session().BeepOnSolution == 1 && Beep)
        Beep();
    DrawCurrentOnWindow();
}

void SolutionsViewer::Done()
{
    if (kv::AppMode != kv::ModeShowingSolutions)
        return;
    Leave();
}

void SolutionsViewer::Leave()
{
    kv::AppMode = kv::ModeEditing;
    kv::ClearPieceCodes(view_.Field(), kv::AppMode);
    view_.InvalidateView();
}

void SolutionsViewer::DrawCurrentOnWindow()
{
    DrawSolution(view_.WindowSurface(), CurrentSolution, MessageTiming::Now);
}

void SolutionsViewer::DrawSolution(FieldSurface& surface, int n)
{
    DrawSolution(surface, n, MessageTiming::AfterDrawing);
}

void SolutionsViewer::DrawSolution(FieldSurface& surface, int n, MessageTiming timing)
{
    kv::SearchSession& session = view_.Session();
    const kv::SolutionRead read
        = kv::ReadSolutionRecord(session.SolutionsFileName, n, session.LastSolutionSize);
    if (read.status == kv::SolutionReadStatus::CannotOpen) {
        // The field uncovered by the open message is repainted under it: that drawing is told
        // nothing new.
        if (reportingMissingFile_)
            return;
        const std::string fileName = session.SolutionsFileName;
        if (timing == MessageTiming::Now) {
            reportingMissingFile_ = true;
            ShowMissingFile(fileName, view_.DialogParent());
            reportingMissingFile_ = false;
            Leave();
            return;
        }
        // A modal box must not run inside a paint: leave now, tell the user once it is over.
        Leave();
        QPointer<QWidget> parent = view_.DialogParent();
        QTimer::singleShot(0, qApp, [fileName, parent] { ShowMissingFile(fileName, parent); });
        return;
    }
    if (read.status != kv::SolutionReadStatus::Ok)
        return;

    const kv::FieldRecord& field = view_.Field();
    kv::PieceTable& table = view_.Pieces();
    for (const kv::PlacementRecord& placement : read.placements) {
        if (!IsDrawable(placement, field, table))
            continue;
        const kv::PieceRecord& piece = table[static_cast<std::size_t>(placement.piece)];
        surface.DrawPiece(piece, placement.rotation, static_cast<std::uint8_t>(piece.colourIndex),
            placement.column, placement.row);
    }

    char text[64];
    std::snprintf(text, sizeof text, "Oplossing %d/%d", CurrentSolution + 1, session.SolutionCount);
    kv::SetStatusText(text);
}
