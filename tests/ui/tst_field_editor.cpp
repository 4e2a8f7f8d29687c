// Mouse editing of the field: hit test, toggling, Shift rectangles, Ctrl mirror images, the
// field commands and the hexagon counts in status pane 0.

#include "field_view_fake.h"
#include "ui/view/field_editor.h"

#include <QColorDialog>
#include <QtTest>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace {

// Fill colours are stored as consecutive letters from 'A', so FillColourIndex 1 gives 'B' and 4
// gives 'E'.
constexpr std::uint8_t kGrey = 'A';
constexpr std::uint8_t kRed = 'B';
constexpr std::uint8_t kGreen = 'C';
constexpr std::uint8_t kFree = kv::CELL_FREE;

// Gives a braced list a type, so that it can be streamed into a data column; the call's
// parentheses also keep its commas from splitting a macro argument.
std::vector<DrawnCell> Cells(std::initializer_list<DrawnCell> cells)
{
    return cells;
}

} // namespace

// Needed for the "drawn" column of the mirror test.
Q_DECLARE_METATYPE(std::vector<DrawnCell>)

class TestFieldEditor : public kvtest::WindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clickChangesTheHitCell_data();
    void clickChangesTheHitCell();
    void hitTestAgreesWithTheCellPolygonsEverywhere();
    void clickOutsideEditingOrWithoutCellsDoesNothing_data();
    void clickOutsideEditingOrWithoutCellsDoesNothing();
    void ctrlClickDrawsTheMirrorImages_data();
    void ctrlClickDrawsTheMirrorImages();
    void shiftClickFillsTheRectangleWithTheClickedCellsCode();
    void firstShiftClickStartsAtTheOrigin();
    void shiftRectangleReachesARememberedCellBeyondTheWidth();
    void shiftCtrlClickMirrorsEveryCellOfTheRectangle();
    void clearFieldFreesOnlyTheCellsOfTheField();
    void backgroundColourIsTakenOnlyOnOk();
    void backgroundCommandDoesNothingOutsideEditing();

private:
    std::unique_ptr<FakeFieldView> view_;
    std::unique_ptr<FieldEditor> editor_;
    std::unique_ptr<StatusRecorder> status_;

    // Clicks in the middle of a cell, away from borders shared with its neighbours. The point
    // comes from the view's current metrics, so a test that changes the field size has to call
    // UpdateMetrics() first.
    void Click(int column, int row, bool shift = false, bool ctrl = false)
    {
        const QPoint centre = view_->CellCentre(column, row);
        editor_->OnLeftButtonUp(centre.x(), centre.y(), shift, ctrl);
    }
};

// Runs once before the other test functions, while the global still has its startup value.
void TestFieldEditor::initTestCase()
{
    // The program starts with the origin as the last clicked cell.
    QCOMPARE(LastClickedCell, (kv::HexCoord { 0, 0 }));
}

// LastClickedCell is not reset here and survives from one test to the next. Tests whose result
// depends on it assign it or make a plain click first.
void TestFieldEditor::init()
{
    kv::AppMode = kv::ModeEditing;
    view_ = std::make_unique<FakeFieldView>();
    editor_ = std::make_unique<FieldEditor>(*view_);
    status_ = std::make_unique<StatusRecorder>();
}

// The recorder and the editor are released before the view, and the mode is put back for tests
// that changed it.
void TestFieldEditor::cleanup()
{
    ModalDriver::StopAll();
    status_.reset();
    editor_.reset();
    view_.reset();
    kv::AppMode = kv::ModeEditing;
}

// The rule behind the rows: a free cell takes the current fill, any other code becomes free. An 11
// x 9 field has 6 even columns of 9 cells and 5 odd columns of 8, so 54 + 40 = 94 cells are
// available when none is blocked, and 93 after one is filled.
void TestFieldEditor::clickChangesTheHitCell_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("fill");
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("status");

    QTest::newRow("free cell takes the red fill")
        << 0 << 0 << int(kFree) << 1 << int(kRed) << "Aantal beschikbare zeshoeken: 93";
    // (10, 16) is the last cell of the last column: rows go up in steps of 2 within a column, so
    // the ninth cell has row 16.
    QTest::newRow("free cell takes the yellow fill")
        << 10 << 16 << int(kFree) << 4 << int('E') << "Aantal beschikbare zeshoeken: 93";
    QTest::newRow("blocked cell is freed")
        << 5 << 7 << int(kGreen) << 1 << int(kFree) << "Aantal beschikbare zeshoeken: 94";
    // Code 12 is not a fill colour but still counts as not free, so the click frees the cell
    // instead of colouring it.
    QTest::newRow("a piece code left in the grid is freed")
        << 3 << 3 << 12 << 0 << int(kFree) << "Aantal beschikbare zeshoeken: 94";
}

void TestFieldEditor::clickChangesTheHitCell()
{
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(int, before);
    QFETCH(int, fill);
    QFETCH(int, after);
    QFETCH(QString, status);
    view_->field.Cell(column, row) = static_cast<std::uint8_t>(before);
    editor_->FillColourIndex = fill;
    // A cell that none of the rows clicks, so the later comparison proves that the click moved it.
    LastClickedCell = { 1, 1 };

    Click(column, row);

    QCOMPARE(int(view_->field.Cell(column, row)), after);
    QCOMPARE(view_->surface.cells, Cells({ { column, row, after } }));
    const QPoint centre = view_->CellCentre(column, row);
    // Reads the image itself, so the cell must have been painted and not merely recorded as drawn.
    QCOMPARE(view_->image.pixelColor(centre), PaletteColour(after));
    QCOMPARE(view_->modifiedCalls, 1);
    QCOMPARE(view_->invalidations, 0); // edits draw at once
    QCOMPARE(LastClickedCell, (kv::HexCoord { column, row }));
    QCOMPARE(QString::fromStdString(status_->pane0), status);
}

// Compares two independent answers to the same question: Qt's regions built from the cell
// polygons, and the cell that the editor changes when clicked there.
void TestFieldEditor::hitTestAgreesWithTheCellPolygonsEverywhere()
{
    // Every point of the client area either lies in the polygon region of exactly the cell the
    // editor picks, or in none of them and the editor picks nothing.
    struct Region
    {
        kv::HexCoord cell;
        QRegion region;
    };
    std::vector<Region> regions;
    // The regions are built once, since the metrics stay the same throughout the test.
    kv::ForEachCell(view_->field.width, view_->field.height, [&](int i, int j) {
        QPolygon polygon;
        for (const kv::PixelPoint& p : kv::CellPolygon(view_->metrics, i, j))
            polygon << QPoint(p.x, p.y);
        regions.push_back({ { i, j }, QRegion(polygon, Qt::WindingFill) });
    });
    int hits = 0;
    // A step of 3 pixels in both directions samples about one point in nine, which limits the
    // number of clicks and region lookups.
    for (int y = 0; y < FakeFieldView::kClientHeight; y += 3) {
        for (int x = 0; x < FakeFieldView::kClientWidth; x += 3) {
            // A list and not a single cell, because a sampled point may be inside more than one
            // region where polygons meet. The editor may then pick any of them.
            std::vector<kv::HexCoord> containing;
            for (const Region& r : regions) {
                if (r.region.contains(QPoint(x, y)))
                    containing.push_back(r.cell);
            }
            // The surface keeps collecting cells over all clicks, so a hit shows as growth by one
            // and not as a fixed size.
            const auto before = view_->surface.cells.size();
            // Starts every click from a fresh record, so that earlier clicks have no influence on
            // this one.
            view_->field = kv::FieldRecord();
            view_->modifiedCalls = 0;
            editor_->OnLeftButtonUp(x, y, false, false);
            if (containing.empty()) {
                QVERIFY2(view_->surface.cells.size() == before,
                    qPrintable(QStringLiteral("hit at %1,%2").arg(x).arg(y)));
                QCOMPARE(view_->modifiedCalls, 0);
                continue;
            }
            QVERIFY2(view_->surface.cells.size() == before + 1,
                qPrintable(QStringLiteral("miss at %1,%2").arg(x).arg(y)));
            const DrawnCell& drawn = view_->surface.cells.back();
            QVERIFY(std::find(containing.begin(), containing.end(),
                        kv::HexCoord { drawn.column, drawn.row })
                != containing.end());
            ++hits;
        }
    }
    // Guards against a run in which no sampled point lay in a cell, since every check for a hit
    // would then have been skipped.
    QVERIFY(hits > 0);
}

// Tells two kinds of ignored click apart. In editing mode a click that misses the cells still
// rewrites the count; in another mode, or when there is no room for cells, not even the status is
// written.
void TestFieldEditor::clickOutsideEditingOrWithoutCellsDoesNothing_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("statusWritten");

    const QPoint cellZero(49, 44); // the centre of cell (0, 0) in an 800 x 600 area
    QTest::newRow("margin: only the status") << int(kv::ModeEditing) << 800 << QPoint(5, 5) << true;
    QTest::newRow("beyond the field: only the status")
        << int(kv::ModeEditing) << 800 << QPoint(790, 590) << true;
    QTest::newRow("searching") << int(kv::ModeSearching) << 800 << cellZero << false;
    QTest::newRow("interrupting") << int(kv::ModeInterrupting) << 800 << cellZero << false;
    QTest::newRow("showing solutions") << int(kv::ModeShowingSolutions) << 800 << cellZero << false;
    // A width of 20 leaves nothing beside a margin of 30, so the cell size is not positive.
    QTest::newRow("area smaller than the margin")
        << int(kv::ModeEditing) << 20 << QPoint(3, 3) << false;
}

void TestFieldEditor::clickOutsideEditingOrWithoutCellsDoesNothing()
{
    QFETCH(int, mode);
    QFETCH(int, clientWidth);
    QFETCH(QPoint, point);
    QFETCH(bool, statusWritten);
    view_->metrics = kv::ComputeFieldMetrics(clientWidth, 600, 11, 9, 30);
    // Confirms that the narrow row really produces metrics without usable cells.
    QVERIFY(clientWidth == 800 || view_->metrics.cellSize <= 0);
    LastClickedCell = { 2, 4 };
    const kv::FieldRecord before = view_->field;
    kv::AppMode = mode;

    // Shift and Ctrl are both set, so a rectangle or mirror image drawn in spite of the miss would
    // show up as well.
    editor_->OnLeftButtonUp(point.x(), point.y(), true, true);

    QVERIFY(view_->field.FieldGrid == before.FieldGrid);
    QVERIFY(view_->surface.cells.empty());
    QCOMPARE(view_->modifiedCalls, 0);
    // A missed click must not move the corner from which the next Shift rectangle starts.
    QCOMPARE(LastClickedCell, (kv::HexCoord { 2, 4 }));
    QCOMPARE(status_->writes, statusWritten ? 1 : 0);
    if (statusWritten)
        QCOMPARE(status_->pane0, std::string("Aantal beschikbare zeshoeken: 94"));
}

// With width w and 9 rows, cell (a, b) has the images (w - 1 - a, b), (w - 1 - a, 16 - b) and (a,
// 16 - b), drawn in that order after the cell itself.
void TestFieldEditor::ctrlClickDrawsTheMirrorImages_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<std::vector<DrawnCell>>("drawn");

    QTest::newRow("odd width: all three images")
        << 11 << 0 << 0
        << Cells({ { 0, 0, kGrey }, { 10, 0, kGrey }, { 10, 16, kGrey }, { 0, 16, kGrey } });
    // For width 10, column 0 would mirror to column 9, and (9, 0) has an odd sum, so it is not a
    // cell. Both images that change the column drop out and only (0, 16) remains.
    QTest::newRow("even width: only the horizontal image")
        << 10 << 0 << 0 << Cells({ { 0, 0, kGrey }, { 0, 16, kGrey } });
    QTest::newRow("even width, odd column")
        << 10 << 1 << 3 << Cells({ { 1, 3, kGrey }, { 1, 13, kGrey } });
    // A cell on a centre line is its own image: drawn again, not toggled back.
    QTest::newRow("on the vertical centre line")
        << 11 << 5 << 7
        << Cells({ { 5, 7, kGrey }, { 5, 7, kGrey }, { 5, 9, kGrey }, { 5, 9, kGrey } });
    // Row 8 mirrors to 16 - 8 = 8, so the four drawings cover only two different cells, (4, 8) and
    // (6, 8).
    QTest::newRow("on the horizontal centre line")
        << 11 << 4 << 8
        << Cells({ { 4, 8, kGrey }, { 6, 8, kGrey }, { 6, 8, kGrey }, { 4, 8, kGrey } });
}

void TestFieldEditor::ctrlClickDrawsTheMirrorImages()
{
    QFETCH(int, width);
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(std::vector<DrawnCell>, drawn);
    view_->field.width = width;
    // The metrics depend on the width, and Click() takes its point from them.
    view_->UpdateMetrics();

    Click(column, row, false, true);

    // Compares order and repetitions too, not just the set of cells.
    QCOMPARE(view_->surface.cells, drawn);
    // A cell drawn twice is blocked once, so the count has to be based on different cells.
    std::set<std::pair<int, int>> distinct;
    for (const DrawnCell& cell : drawn) {
        QCOMPARE(int(view_->field.Cell(cell.column, cell.row)), int(kGrey));
        distinct.insert({ cell.column, cell.row });
    }
    // Each odd column has one cell less than the 9 of an even one. Width 11 gives 99 - 5 = 94
    // cells and width 10 gives 90 - 5 = 85; four different images on the wider field leave 90.
    const int cells = width * 9 - width / 2;
    QCOMPARE(status_->pane0,
        "Aantal beschikbare zeshoeken: " + std::to_string(cells - int(distinct.size())));
}

// The clicked cell is changed first, and its new code is then copied to the whole rectangle
// between it and the last clicked cell. Cells inside are overwritten and not toggled one by one.
void TestFieldEditor::shiftClickFillsTheRectangleWithTheClickedCellsCode()
{
    view_->field.Cell(3, 5) = kGreen; // a blocked cell inside the rectangle
    view_->field.Cell(4, 6) = kRed; // the cell clicked with Shift: its new code is free
    view_->field.Cell(5, 5) = kRed; // outside the rectangle
    // Sets the first corner of the rectangle and leaves a grey cell there for the Shift click to
    // overwrite.
    Click(2, 2); // free -> grey
    QCOMPARE(int(view_->field.Cell(2, 2)), int(kGrey));
    // Forgets the first click, so that only the drawing of the Shift click is compared.
    view_->surface.cells.clear();

    Click(4, 6, true, false);

    // The clicked cell comes first, then columns 2 to 4 from top to bottom, taking only positions
    // with an even sum. So (4, 6) appears twice.
    const std::vector<DrawnCell> expected
        = Cells({ { 4, 6, kFree }, { 2, 2, kFree }, { 2, 4, kFree }, { 2, 6, kFree },
            { 3, 3, kFree }, { 3, 5, kFree }, { 4, 2, kFree }, { 4, 4, kFree }, { 4, 6, kFree } });
    QCOMPARE(view_->surface.cells, expected);
    for (const DrawnCell& cell : expected)
        QCOMPARE(int(view_->field.Cell(cell.column, cell.row)), int(kFree));
    QCOMPARE(int(view_->field.Cell(5, 5)), int(kRed));
    QCOMPARE(LastClickedCell, (kv::HexCoord { 4, 6 }));
    // One call for each click, however many cells it changed.
    QCOMPARE(view_->modifiedCalls, 2);
}

void TestFieldEditor::firstShiftClickStartsAtTheOrigin()
{
    // As at program start (the global is checked in initTestCase).
    LastClickedCell = { 0, 0 };
    // The rectangle from (0, 0) to (2, 4) holds 8 cells, which leaves 94 - 8 = 86 available.
    Click(2, 4, true, false);
    for (const auto& [i, j] : std::vector<std::pair<int, int>> {
             { 0, 0 }, { 0, 2 }, { 0, 4 }, { 1, 1 }, { 1, 3 }, { 2, 0 }, { 2, 2 }, { 2, 4 } })
        QCOMPARE(int(view_->field.Cell(i, j)), int(kGrey));
    // The nearest cells below and to the right of the rectangle must have stayed free.
    QCOMPARE(int(view_->field.Cell(1, 5)), int(kFree));
    QCOMPARE(int(view_->field.Cell(3, 1)), int(kFree));
    QCOMPARE(status_->pane0, std::string("Aantal beschikbare zeshoeken: 86"));
}

void TestFieldEditor::shiftRectangleReachesARememberedCellBeyondTheWidth()
{
    // Leaves (9, 1) both blocked and remembered as the corner for the Shift click below.
    Click(9, 1); // on the 11-wide field
    view_->field.width = 6; // made narrower; the cell is remembered
    view_->UpdateMetrics();
    view_->surface.cells.clear();

    // The remembered corner lies to the right of the clicked cell, so this also covers a rectangle
    // whose corners come in reverse order.
    Click(1, 1, true, false);

    // Columns 6..9 lie outside the field: drawn and stored all the same.
    for (int column = 1; column <= 9; column += 2)
        QCOMPARE(int(view_->field.Cell(column, 1)), int(kGrey));
    for (int column = 2; column <= 8; column += 2)
        QCOMPARE(int(view_->field.Cell(column, 1)), int(kFree)); // odd sum: not cells
    // Of the 51 cells of the 6-wide field, (1, 1), (3, 1) and (5, 1) were filled in.
    QCOMPARE(status_->pane0, std::string("Aantal beschikbare zeshoeken: 48"));
}

void TestFieldEditor::shiftCtrlClickMirrorsEveryCellOfTheRectangle()
{
    // A 5 x 9 field and a cell remembered from a wider one: images are (4 - a, b), (4 - a,
    // 16 - b) and (a, 16 - b); those with a negative column are skipped.
    view_->field.width = 5;
    view_->UpdateMetrics();
    // Column 8 is outside the 5 columns of the field but still serves as the far corner of the
    // rectangle.
    LastClickedCell = { 8, 0 };

    // Both corners are in row 0, so the rectangle consists of columns 0, 2, 4, 6 and 8; the odd
    // columns have no cell in that row.
    Click(0, 0, true, true);

    std::vector<DrawnCell> expected;
    auto add = [&](std::initializer_list<std::pair<int, int>> cells) {
        for (const auto& [i, j] : cells)
            expected.push_back({ i, j, kGrey });
    };
    add({ { 0, 0 }, { 4, 0 }, { 4, 16 }, { 0, 16 } }); // the clicked cell
    add({ { 0, 0 }, { 4, 0 }, { 4, 16 }, { 0, 16 } }); // the rectangle, a = 0
    // Column 2 is the centre of a field 5 wide and mirrors to itself, so each of its two cells is
    // drawn twice.
    add({ { 2, 0 }, { 2, 0 }, { 2, 16 }, { 2, 16 } });
    add({ { 4, 0 }, { 0, 0 }, { 0, 16 }, { 4, 16 } });
    // Column 6 would mirror to 4 - 6 = -2, so only the cell and its image in row 16 are drawn.
    add({ { 6, 0 }, { 6, 16 } });
    add({ { 8, 0 }, { 8, 16 } });
    QCOMPARE(view_->surface.cells, expected);
}

// A 5 x 4 field ends at column 4, and its even columns end at row 6. The marks are placed on its
// first and last cell and just beyond each limit, so a loop that runs too far is noticed.
void TestFieldEditor::clearFieldFreesOnlyTheCellsOfTheField()
{
    view_->field.width = 5;
    view_->field.height = 4;
    view_->field.Cell(0, 0) = kGrey;
    view_->field.Cell(4, 6) = 3; // a piece code
    view_->field.Cell(5, 1) = kRed; // beyond the width
    view_->field.Cell(0, 8) = kRed; // below the last row
    view_->field.Cell(0, 1) = kRed; // not a cell

    editor_->ClearField();

    QCOMPARE(int(view_->field.Cell(0, 0)), int(kFree));
    QCOMPARE(int(view_->field.Cell(4, 6)), int(kFree));
    QCOMPARE(int(view_->field.Cell(5, 1)), int(kRed));
    QCOMPARE(int(view_->field.Cell(0, 8)), int(kRed));
    QCOMPARE(int(view_->field.Cell(0, 1)), int(kRed));
    // Clearing repaints through one invalidation and draws no cells directly, unlike a click.
    QCOMPARE(view_->invalidations, 1);
    QCOMPARE(view_->modifiedCalls, 0);
    QVERIFY(view_->surface.cells.empty());
}

// Opens the dialog twice: the first time a colour is confirmed, the second time another is chosen
// and then rejected.
void TestFieldEditor::backgroundColourIsTakenOnlyOnOk()
{
    QColor initial;
    ModalDriver::WhenOpen([&](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        initial = dialog->currentColor();
        dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        dialog->accept();
    });
    editor_->ChooseBackground();
    QCOMPARE(initial, QColor(0xAE, 0xC4, 0xB0)); // starts from the present background
    // A COLORREF holds red in its lowest byte, so red 0x12, green 0x34 and blue 0x56 become
    // 0x563412.
    QCOMPARE(view_->field.BackgroundColour, kv::COLORREF(0x563412));
    QCOMPARE(view_->invalidations, 1);
    QCOMPARE(view_->modifiedCalls, 0);

    ModalDriver::WhenOpen([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QColorDialog*>(modal))
            dialog->setCurrentColor(Qt::red);
        // Rejects after red has been selected, so the test shows that a selection alone does not
        // change the field.
        qobject_cast<QDialog*>(modal)->reject();
    });
    editor_->ChooseBackground();
    QCOMPARE(view_->field.BackgroundColour, kv::COLORREF(0x563412));
    // Still 1 from the confirmed choice, so the rejected one caused no repaint.
    QCOMPARE(view_->invalidations, 1);
}

void TestFieldEditor::backgroundCommandDoesNothingOutsideEditing()
{
    kv::AppMode = kv::ModeShowingSolutions;
    // Set by the callback alone. If a dialog did open, the callback would also close it, and the
    // test would fail at the check instead of hanging.
    bool opened = false;
    ModalDriver::WhenOpen(
        [&](QWidget* modal) {
            opened = true;
            modal->close();
        },
        nullptr, 200);
    editor_->ChooseBackground();
    // Keeps the event loop running for a while, so a dialog that opened with a delay would be
    // noticed too.
    QTest::qWait(300);
    QVERIFY(!opened);
    QCOMPARE(view_->field.BackgroundColour, kv::COLORREF(0x00B0C4AE));
    QCOMPARE(view_->invalidations, 0);
}

// Creates the application object that the colour dialog and the event handling need.
QTEST_MAIN(TestFieldEditor)

#include "tst_field_editor.moc"
