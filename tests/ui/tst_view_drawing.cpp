// The field view's drawing: pixel colours at cell centres and on outlines for the default field
// in an 800 x 600 view, every mode's look, the piece outlines, the print rectangle rule and the
// clipboard picture.

#include "core/field/app_state.h"
#include "core/field/field_record.h"
#include "core/field/hex_geometry.h"
#include "core/pieces/piece_record.h"
#include "tst_window_support.h"
#include "ui/shell/korvalune_app.h"
#include "ui/view/field_painter.h"
#include "ui/view/korvalune_doc.h"
#include "ui/view/korvalune_view.h"

#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QSvgGenerator>
#include <QSvgRenderer>
#include <QtTest>

#include <memory>

namespace {

const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kDefaultBackground(174, 196, 176);

// A straight piece of three hexagons in one column.
kv::PieceRecord ColumnPiece(int colourIndex)
{
    kv::PieceRecord piece;
    piece.name[0] = 'L';
    piece.name[1] = '3';
    piece.colourIndex = colourIndex;
    piece.copies = 1;
    piece.cellCount = 3;
    piece.rotationCount = 1;
    piece.included[0] = 1;
    piece.points[0][0] = { 0, 0 };
    piece.points[0][1] = { 0, 2 };
    piece.points[0][2] = { 0, 4 };
    return piece;
}

QByteArray Int32(std::int32_t value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    return bytes;
}

} // namespace

class TestViewDrawing : public kvtest::WindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultFieldFillsEveryCellAndOutlinesIt();
    void blockedAndDamagedCodesUseThePalette();
    void windowDrawingShowsAtOnceAndStoresTheCode();
    void interruptingDrawsTheGridWithThinOutlines();
    void pieceOutlineSkipsEdgesInsideThePiece();
    void thickOutlinesAreLineThicknessWide();
    void solutionsInBlackAndWhite();
    void solutionsInColour();
    void printedPageUsesThePrintRectangleWithoutBackground();
    void printsIntoAPdf();
    void clipboardHoldsTheFieldAsSvgAndImage();
    void clipboardIsLeftAloneWhileSearching();
    void svgPieceHasNoSeamsBetweenItsCells();

private:
    kvtest::WorkDir dir_;
    std::unique_ptr<CKorvaluneDoc> doc_;
    std::unique_ptr<CKorvaluneView> view_;
};

void TestViewDrawing::initTestCase()
{
    CKorvaluneApp::ConfigureApplication();
    QVERIFY(dir_.isValid());
}

void TestViewDrawing::init()
{
    kv::AppMode = kv::ModeEditing;
    doc_ = std::make_unique<CKorvaluneDoc>();
    view_ = std::make_unique<CKorvaluneView>(*doc_);
    view_->resize(800, 600);
}

void TestViewDrawing::cleanup()
{
    view_.reset();
    doc_.reset();
    kv::AppMode = kv::ModeEditing;
}

void TestViewDrawing::defaultFieldFillsEveryCellAndOutlinesIt()
{
    kvtest::StatusRecorder status;
    const QImage image = view_->grab().toImage();
    QCOMPARE(image.size(), QSize(800, 600));
    QCOMPARE(view_->Picture().copy(0, 0, 800, 600), image.convertToFormat(QImage::Format_RGB32));

    const kv::FieldMetrics& m = view_->Metrics();
    QCOMPARE(m.cellSize, 34);
    QCOMPARE(m.hexHeight, 29);
    QCOMPARE(m.halfMargin, 15);

    // Background outside the field.
    QCOMPARE(image.pixelColor(3, 3), kDefaultBackground);
    QCOMPARE(image.pixelColor(790, 590), kDefaultBackground);

    // Cell (0, 0): corners (32,15) (66,15) (83,44) (66,73) (32,73) (15,44).
    for (const QPoint corner : { QPoint(32, 15), QPoint(66, 15), QPoint(83, 44), QPoint(66, 73),
             QPoint(32, 73), QPoint(15, 44) })
        QCOMPARE(image.pixelColor(corner), kBlack);
    QCOMPARE(image.pixelColor(49, 15), kBlack); // top edge
    QCOMPARE(image.pixelColor(49, 73), kBlack); // bottom edge
    QCOMPARE(image.pixelColor(49, 14), kDefaultBackground); // just above it
    QCOMPARE(image.pixelColor(49, 16), kWhite); // just inside
    // Cell (1, 1) shares edge 5 with edge 2 of (0, 0): corners (83,44) and (66,73).
    QCOMPARE(image.pixelColor(83, 44), kBlack);
    QCOMPARE(image.pixelColor(100, 44), kBlack);

    int cells = 0;
    kv::ForEachCell(11, 9, [&](int i, int j) {
        ++cells;
        QCOMPARE(image.pixelColor(kvtest::CellCentre(m, i, j)), kWhite);
    });
    QCOMPARE(cells, 94);
    QCOMPARE(status.panes[0], std::string("Aantal beschikbare zeshoeken: 94"));
}

void TestViewDrawing::blockedAndDamagedCodesUseThePalette()
{
    kv::FieldRecord& field = doc_->FieldRecord;
    const struct
    {
        int column, row, code;
    } cells[] = { { 0, 0, 65 }, { 1, 1, 66 }, { 2, 0, 67 }, { 3, 1, 68 }, { 4, 0, 69 },
        { 5, 1, 200 }, { 6, 0, 70 } };
    for (const auto& cell : cells)
        field.Cell(cell.column, cell.row) = static_cast<std::uint8_t>(cell.code);
    view_->InvalidateView();
    const QImage image = view_->grab().toImage();
    const kv::FieldMetrics& m = view_->Metrics();
    for (const auto& cell : cells) {
        const QColor expected = kvtest::Rgb(kv::CodeColour(cell.code));
        QCOMPARE(image.pixelColor(kvtest::CellCentre(m, cell.column, cell.row)), expected);
        // A repaint writes back the codes it read.
        QCOMPARE(int(field.Cell(cell.column, cell.row)), cell.code);
    }
    QCOMPARE(image.pixelColor(kvtest::CellCentre(m, 0, 0)), QColor(0x88, 0x88, 0x88));
    QCOMPARE(image.pixelColor(kvtest::CellCentre(m, 1, 1)), QColor(255, 0, 0));
}

void TestViewDrawing::windowDrawingShowsAtOnceAndStoresTheCode()
{
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    const kv::FieldMetrics m = view_->Metrics();
    view_->WindowSurface().DrawCell(2, 4, 66);
    QCOMPARE(int(doc_->FieldRecord.Cell(2, 4)), 66);
    // No event processing in between: the picture and the screen already show it.
    QCOMPARE(view_->Picture().pixelColor(kvtest::CellCentre(m, 2, 4)), QColor(255, 0, 0));
    QCOMPARE(view_->grab().toImage().pixelColor(kvtest::CellCentre(m, 2, 4)), QColor(255, 0, 0));
    // A cell outside the grid's storage is drawn but never stored.
    view_->WindowSurface().DrawCell(45, 2, 66);
    view_->WindowSurface().DrawCell(-1, 3, 66);
}

void TestViewDrawing::interruptingDrawsTheGridWithThinOutlines()
{
    kv::FieldRecord& field = doc_->FieldRecord;
    field.Cell(0, 0) = 3; // a piece's colour left by the search
    field.Cell(0, 2) = 3;
    kv::AppMode = kv::ModeInterrupting;
    kvtest::StatusRecorder status;
    view_->InvalidateView();
    const QImage image = view_->grab().toImage();
    const kv::FieldMetrics& m = view_->Metrics();
    QCOMPARE(image.pixelColor(kvtest::CellCentre(m, 0, 0)), kvtest::Rgb(kv::ColourPalette[3]));
    // The edge between the two covered cells keeps its one-pixel outline.
    QCOMPARE(image.pixelColor(49, 73), kBlack);
    QCOMPARE(image.pixelColor(49, 72), kvtest::Rgb(kv::ColourPalette[3]));
    QCOMPARE(image.pixelColor(49, 74), kvtest::Rgb(kv::ColourPalette[3]));
    QVERIFY(status.history.empty()); // no hexagon counts outside editing
}

void TestViewDrawing::pieceOutlineSkipsEdgesInsideThePiece()
{
    kv::FieldRecord field;
    const kv::FieldMetrics m = kv::ComputeFieldMetrics(800, 600, 11, 9, 30);
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(kDefaultBackground);
    const DrawState state { kv::ModeShowingSolutions, 1 };
    const kv::PieceRecord piece = ColumnPiece(8);
    {
        QPainter painter(&image);
        PainterSurface surface(painter, field, m, state);
        surface.DrawPiece(piece, 0, 8, 2, 0);
    }
    const QColor green = kvtest::Rgb(kv::ColourPalette[8]);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(int(field.Cell(2, 2 * k)), 8);

    // Cells (2,0), (2,2), (2,4): x0 = 3*2*34/2 + 15 + 17 = 134.
    const int x0 = 134;
    const int midX = x0 + 17;
    // Edge 0 only on the top cell, edge 3 only on the bottom cell.
    QCOMPARE(image.pixelColor(midX, 15), kBlack);
    QCOMPARE(image.pixelColor(midX, 15 + 2 * 29), green); // between (2,0) and (2,2): no outline
    QCOMPARE(image.pixelColor(midX, 15 + 4 * 29), green); // between (2,2) and (2,4)
    QCOMPARE(image.pixelColor(midX, 15 + 6 * 29), kBlack); // bottom of (2,4)
    // Edges 1, 2, 4 and 5 on every cell: sample the middle of each slanted edge.
    for (int k = 0; k < 3; ++k) {
        const int y0 = 15 + 2 * k * 29;
        const int upperY = y0 + 29 / 2;
        const int lowerY = y0 + 29 + 29 / 2;
        // Edge 1 runs from (x0+34, y0) to (x0+51, y0+29); edge 5 from (x0-17, y0+29) to (x0, y0).
        const QPoint edge1((2 * (x0 + 34) + 17) / 2, upperY);
        const QPoint edge5((2 * x0 - 17) / 2, upperY);
        const QPoint edge2((2 * (x0 + 34) + 17) / 2, lowerY);
        const QPoint edge4((2 * x0 - 17) / 2, lowerY);
        for (const QPoint p : { edge1, edge2, edge4, edge5 }) {
            bool black = false;
            for (int dx = -1; dx <= 1; ++dx)
                black = black || image.pixelColor(p + QPoint(dx, 0)) == kBlack;
            QVERIFY2(black,
                qPrintable(QStringLiteral("cell %1 near (%2,%3)").arg(k).arg(p.x()).arg(p.y())));
        }
        QCOMPARE(image.pixelColor(midX, y0 + 29), green); // centre: no cell outline
    }
}

void TestViewDrawing::thickOutlinesAreLineThicknessWide()
{
    kv::FieldRecord field;
    field.LineThickness = 9;
    const kv::FieldMetrics m = kv::ComputeFieldMetrics(800, 600, 11, 9, 30);
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(kDefaultBackground);
    const DrawState state { kv::ModeShowingSolutions, 1 };
    kv::PieceRecord single = ColumnPiece(8);
    single.cellCount = 1;
    {
        QPainter painter(&image);
        PainterSurface surface(painter, field, m, state);
        surface.DrawPiece(single, 0, 8, 0, 0);
    }
    // The top edge of (0, 0) runs along y = 15 from x = 32 to 66: 9 pixels wide, centred.
    for (int dy = -4; dy <= 4; ++dy)
        QCOMPARE(image.pixelColor(49, 15 + dy), kBlack);
    QCOMPARE(image.pixelColor(49, 15 - 6), kDefaultBackground);
    QCOMPARE(image.pixelColor(49, 15 + 6), kvtest::Rgb(kv::ColourPalette[8]));
    // Each segment's end pixel is black.
    QCOMPARE(image.pixelColor(66, 15), kBlack);
    QCOMPARE(image.pixelColor(15, 44), kBlack);
}

void TestViewDrawing::solutionsInBlackAndWhite()
{
    kv::FieldRecord& field = doc_->FieldRecord;
    doc_->PieceTable[0] = ColumnPiece(8);
    field.PieceCount = 1;
    kv::SetPieceFilePath(field, "pieces.kvp");
    field.Cell(6, 4) = 66; // a blocked cell: not drawn while solutions are shown
    const QString opb = dir_.filePath(QStringLiteral("drawing.opb"));
    QVERIFY(kvtest::WriteBytes(opb, Int32(1) + Int32(0) + Int32(0) + Int32(2) + Int32(0)));
    kv::SearchSession& session = view_->Session();
    session.SolutionsFileName = QFile::encodeName(opb).toStdString();
    session.LastSolutionSize = 1;
    session.SolutionCount = 1;

    kvtest::StatusRecorder status;
    view_->OnSolutionsShow(0);
    QCOMPARE(kv::AppMode, kv::ModeShowingSolutions);
    const QImage image = view_->grab().toImage();
    const kv::FieldMetrics& m = view_->Metrics();
    QCOMPARE(image.pixelColor(3, 3), kWhite);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(image.pixelColor(kvtest::CellCentre(m, 2, 2 * k)), kWhite);
    QCOMPARE(image.pixelColor(134 + 17, 15), kBlack); // the piece's outline
    QCOMPARE(image.pixelColor(134 + 17, 15 + 2 * 29), kWhite); // no outline inside the piece
    QCOMPARE(image.pixelColor(kvtest::CellCentre(m, 6, 4)), kWhite); // the blocked cell is gone
    QCOMPARE(image.pixelColor(kvtest::CellCentre(m, 0, 0)), kWhite); // free cells too
    QCOMPARE(status.panes[0], std::string("Oplossing 1/1"));
    QCOMPARE(int(field.Cell(2, 2)), 8);

    view_->OnSolutionsDone();
    QCOMPARE(kv::AppMode, kv::ModeEditing);
    QCOMPARE(int(field.Cell(2, 2)), int(kv::CELL_FREE));
    QCOMPARE(int(field.Cell(6, 4)), 66);
}

void TestViewDrawing::solutionsInColour()
{
    kv::FieldRecord& field = doc_->FieldRecord;
    doc_->PieceTable[0] = ColumnPiece(8);
    field.PieceCount = 1;
    kv::SetPieceFilePath(field, "pieces.kvp");
    field.Cell(6, 4) = 66;
    const QString opb = dir_.filePath(QStringLiteral("colour.opb"));
    QVERIFY(kvtest::WriteBytes(opb, Int32(1) + Int32(0) + Int32(0) + Int32(2) + Int32(0)));
    kv::SearchSession& session = view_->Session();
    session.SolutionsFileName = QFile::encodeName(opb).toStdString();
    session.LastSolutionSize = 1;
    session.SolutionCount = 1;

    view_->OnSolutionsShow(1);
    const QImage image = view_->grab().toImage();
    const kv::FieldMetrics& m = view_->Metrics();
    const QColor green = kvtest::Rgb(kv::ColourPalette[8]);
    QCOMPARE(image.pixelColor(3, 3), kDefaultBackground);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(image.pixelColor(kvtest::CellCentre(m, 2, 2 * k)), green);
    QCOMPARE(image.pixelColor(134 + 17, 15), kBlack);
    QCOMPARE(image.pixelColor(134 + 17, 15 + 2 * 29), green);
    QCOMPARE(image.pixelColor(kvtest::CellCentre(m, 6, 4)), kDefaultBackground);
    view_->OnSolutionsDone();
}

void TestViewDrawing::printedPageUsesThePrintRectangleWithoutBackground()
{
    const kv::FieldMetrics screen = kv::ComputeFieldMetrics(800, 600, 11, 9, 30);
    view_->grab();
    QCOMPARE(view_->Metrics(), screen);

    const QColor paper(255, 0, 255);
    QImage page(720, 960, QImage::Format_RGB32);
    page.fill(paper);
    {
        QPainter painter(&page);
        view_->OnPrint(painter, QRect(0, 0, 720, 960));
    }
    QCOMPARE(view_->PrintRect, QRect(0, 0, 720, 960));
    // byHeight = 930 / 16 = 58, byWidth = 690 / 17 = 40: cellSize 40, hexHeight 34.
    const kv::FieldMetrics printed = kv::ComputeFieldMetrics(720, 960, 11, 9, 30);
    QCOMPARE(printed.cellSize, 40);
    QCOMPARE(page.pixelColor(3, 3), paper); // no background on paper
    QCOMPARE(page.pixelColor(55, 15), kBlack); // top edge of (0, 0) from (35,15) to (75,15)
    QCOMPARE(page.pixelColor(55, 49), kWhite); // its centre
    QCOMPARE(page.pixelColor(kvtest::CellCentre(printed, 10, 16)), kWhite);
    const QPoint beyond(kvtest::CellCentre(printed, 10, 16).x() + 60, 49);
    QCOMPARE(page.pixelColor(beyond), paper);
    // Clicks after printing still hit the cells on the screen.
    QCOMPARE(view_->Metrics(), screen);
}

void TestViewDrawing::printsIntoAPdf()
{
    const QString pdf = dir_.filePath(QStringLiteral("field.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    QVERIFY(view_->PrintField(printer));
    const QSize printable = printer.pageLayout().paintRectPixels(printer.resolution()).size();
    QCOMPARE(view_->PrintRect, QRect(QPoint(0, 0), printable));
    QVERIFY(kvtest::ReadBytes(pdf).startsWith("%PDF"));
}

void TestViewDrawing::clipboardHoldsTheFieldAsSvgAndImage()
{
    doc_->FieldRecord.Cell(1, 1) = 66;
    view_->grab();
    view_->OnFieldToClipboard();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime);
    QVERIFY(mime->hasFormat(QStringLiteral("image/svg+xml")));
    QVERIFY(mime->hasImage());
    const QImage image
        = qvariant_cast<QImage>(mime->imageData()).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image, view_->Picture());

    QSvgRenderer svg(mime->data(QStringLiteral("image/svg+xml")));
    QVERIFY(svg.isValid());
    QImage rendered(800, 600, QImage::Format_RGB32);
    rendered.fill(Qt::black);
    {
        QPainter painter(&rendered);
        svg.render(&painter, QRectF(0, 0, 800, 600));
    }
    const kv::FieldMetrics& m = view_->Metrics();
    QCOMPARE(rendered.pixelColor(3, 3), kDefaultBackground);
    QCOMPARE(rendered.pixelColor(kvtest::CellCentre(m, 0, 0)), kWhite);
    QCOMPARE(rendered.pixelColor(kvtest::CellCentre(m, 1, 1)), QColor(255, 0, 0));
}

void TestViewDrawing::clipboardIsLeftAloneWhileSearching()
{
    auto* marker = new QMimeData;
    marker->setText(QStringLiteral("untouched"));
    QGuiApplication::clipboard()->setMimeData(marker);
    kv::AppMode = kv::ModeSearching;
    view_->OnFieldToClipboard();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
}

void TestViewDrawing::svgPieceHasNoSeamsBetweenItsCells()
{
    // A piece as a solution shows it, drawn into an SVG and rendered by a smoothing renderer.
    kv::FieldRecord field;
    kv::FieldDefaults(field);
    const kv::FieldMetrics m
        = kv::ComputeFieldMetrics(800, 600, field.width, field.height, field.margin);
    const DrawState state { kv::ModeShowingSolutions, 1 };
    // Two hexagons that meet on a slanted edge, where a smoothing renderer blends the polygons'
    // borders with what lies below.
    kv::PieceRecord piece = ColumnPiece(1);
    piece.cellCount = 2;
    piece.points[0][1] = { 1, 1 };
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(800, 600));
    generator.setViewBox(QRect(0, 0, 800, 600));
    {
        QPainter painter(&generator);
        painter.fillRect(QRect(0, 0, 800, 600), kBlack);
        PainterSurface surface(painter, field, m, state);
        surface.DrawPiece(piece, 0, 1, 2, 2);
    }
    QCOMPARE(int(field.Cell(3, 3)), 1);
    QSvgRenderer svg(buffer.data());
    QVERIFY(svg.isValid());
    QImage rendered(800, 600, QImage::Format_RGB32);
    rendered.fill(kBlack);
    {
        QPainter painter(&rendered);
        painter.setRenderHint(QPainter::Antialiasing, true);
        svg.render(&painter, QRectF(0, 0, 800, 600));
    }
    // Along the edge between the two cells, inside the piece, every pixel has the piece's
    // colour: no background shows through.
    const QColor fill = kvtest::Rgb(kv::CodeColour(1));
    const auto corners = kv::CellPolygon(m, 2, 2);
    const QPoint from(corners[2].x, corners[2].y);
    const QPoint to(corners[3].x, corners[3].y);
    for (int step = 1; step < 10; ++step) {
        const QPoint at = from + (to - from) * step / 10;
        QCOMPARE(rendered.pixelColor(at), fill);
    }
}

QTEST_MAIN(TestViewDrawing)
#include "tst_view_drawing.moc"
