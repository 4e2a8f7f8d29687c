// The pieces dialog: what it shows, the moves, storing and refusing typed values, "Beginwaarde",
// the ways it closes, its picture, and an empty table.

#include "field_view_fake.h"
#include "ui/dialogs/pieces_dlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

namespace {

// What the message boxes of one test said, in the order they opened. RecordMessages fills it
// through a reference, so it has to outlive every handler still waiting for a box; a test that
// expects one message compares the whole list, so a second box would show up too.
struct SeenMessages
{
    QStringList texts;
    QStringList captions;
    QList<QMessageBox::Icon> icons;
    // Whatever the test wants to do while the box is open.
    std::function<void()> whileOpen;
};

// Records and closes every message box opened over `dialog` until the test ends.
void RecordMessages(SeenMessages& seen, QWidget* dialog)
{
    // One WhenOpen call handles one modal window, so the handler calls RecordMessages again before
    // it closes the box. Two boxes in a row, as the OK button can raise, are then both recorded.
    ModalDriver::WhenOpen(
        [&seen, dialog](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen.texts << box->text();
                seen.captions << box->windowTitle();
                seen.icons << box->icon();
                // Runs before the box is closed, so the callback sees the dialog as it is
                // underneath an open message box.
                if (seen.whileOpen)
                    seen.whileOpen();
            }
            RecordMessages(seen, dialog); // the next one, if any
            modal->close();
        },
        dialog, 60000);
}

// Reads the colour at the centre of a cell. CellCorner is the left end of the top edge, half a
// cell size in from the left tip, so the centre lies m_halfSize to the right and m_hexHeight down.
// Away from the outlines, the pixel gives the fill colour.
QColor PixelAtCell(const CPiecesDlg& dialog, const QImage& image, int column, int row)
{
    const QPoint corner = dialog.CellCorner(column, row);
    return image.pixelColor(corner.x() + dialog.m_halfSize, corner.y() + dialog.m_hexHeight);
}

// Compares all rotation and point slots, not just those that rotationCount and cellCount cover, so
// a write into an unused slot counts as a difference as well.
bool SameRecords(const kv::PieceTable& a, const kv::PieceTable& b)
{
    for (std::size_t p = 0; p < a.size(); ++p) {
        const kv::PieceRecord& x = a[p];
        const kv::PieceRecord& y = b[p];
        if (x.name[0] != y.name[0] || x.name[1] != y.name[1] || x.colourIndex != y.colourIndex
            || x.copies != y.copies || x.rotationCount != y.rotationCount
            || x.cellCount != y.cellCount)
            return false;
        for (int r = 0; r < kv::kMaxRotations; ++r) {
            if (x.included[r] != y.included[r])
                return false;
            for (int k = 0; k < kv::kMaxPoints; ++k) {
                if (!(x.points[r][k] == y.points[r][k]))
                    return false;
            }
        }
    }
    return true;
}

// Collects the area painted by the paintings of a widget.
class PaintRecorder : public QObject
{
public:
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // False lets the event go on to the widget, which still paints itself as usual.
        return false;
    }
};

// Both fields share the range 0 to 63 and so this text. A value that is no integer gets the other
// one, and the two cases differ in what is stored and whether the move goes on.
const QString kRangeMessage = QStringLiteral("Please enter an integer between 0 and 63.");
const QString kIntegerMessage = QStringLiteral("Please enter an integer.");

} // namespace

// The tests work the real controls and then look at table_, because the dialog writes what it
// stores straight into that table. Values typed but not yet stored exist only in the edits.
class TestPiecesDlg : public kvtest::WindowTest
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around every test function and every data row, so each row
    // starts from fresh records.
    void init();
    void cleanup();

    void openingShowsTheFirstPieceAndTheLayout();
    void movesStepAndStopAtTheEnds_data();
    void movesStepAndStopAtTheEnds();
    void everyButtonStoresFirst();
    void exclusionShowsWhenTheStatusIsNextWritten();
    void storeOrRefuseOnAMove_data();
    void storeOrRefuseOnAMove();
    void okStoresAndReadsOnceMore();
    void enterInAFieldIsOk();
    void closeBoxStoresAndClosesOnlyWhenStored();
    void escapeClosesWithoutStoring();
    void copiesFromTheFileOutsideTheRangeBlockEverythingButEscape();
    void resetSetsEveryPieceAndRedrawsIt();
    void paintingDrawsTheGridAndTheRotation();
    void onlyAPaintingOfTheDialogRefillsTheFields();
    void messageBoxRepaintKeepsTheTypedValue();
    void emptyTableShowsNoPieces();

private:
    kv::FieldRecord field_;
    kv::PieceTable table_ {};
    std::unique_ptr<SeenMessages> seen_;

    // Shown as a window of its own, or left hidden for a test that runs it modally.
    std::unique_ptr<CPiecesDlg> MakeDialog(bool show = true)
    {
        // The dialog keeps working on table_ and field_ of the fixture. A test that wants other
        // opening values sets them before this call.
        auto dialog = std::make_unique<CPiecesDlg>(kv::ColourPalette, table_, field_, nullptr);
        if (show) {
            dialog->show();
            // A window that is not exposed gives only a warning here; the test goes on and its own
            // checks decide.
            if (!QTest::qWaitForWindowExposed(dialog.get()))
                qWarning("the pieces dialog was not exposed");
        }
        return dialog;
    }
};

void TestPiecesDlg::init()
{
    kv::FieldDefaults(field_);
    kv::SetPieceFilePath(field_, "pieces/set.kvp");
    table_ = {};
    // The listed cells come on top of a first one, so this piece has three cells and M1, with an
    // empty list, has one. Copies (2, 1, 3) differ per piece, so the copies field tells which
    // piece is on show.
    table_[0] = MakePiece("L3", 2, 0, { { 0, 0 }, { 1, 0 } }); // 3 rotations
    table_[1] = MakePiece("M1", 1, 1, {}); // 1 rotation
    table_[2] = MakePiece("T3", 3, 2, { { 0, 0 }, { 0, 1 } }); // 2 rotations
    // A filled record after the last counted piece. It shows whether code runs past PieceCount.
    table_[3] = MakePiece("XX", 7, 7, { { 0, 3 } }); // beyond PieceCount
    field_.PieceCount = 3;
    // Copies times cells for the three counted pieces: 2 x 3, 1 x 1 and 3 x 3, together 16. The
    // fourth record does not count.
    field_.PieceHexagonTotal = 6 + 1 + 9;
    seen_ = std::make_unique<SeenMessages>();
}

void TestPiecesDlg::cleanup()
{
    // The handlers go first: the one RecordMessages leaves waiting for a next box refers to
    // *seen_, which is freed on the next line.
    ModalDriver::StopAll();
    seen_.reset();
}

void TestPiecesDlg::openingShowsTheFirstPieceAndTheLayout()
{
    // Checks the fixture itself, since the status texts below depend on these rotation counts.
    QCOMPARE(table_[0].rotationCount, 3);
    QCOMPARE(table_[1].rotationCount, 1);
    QCOMPARE(table_[2].rotationCount, 2);
    // Excludes the third rotation while the first is on show. The status must count it
    // (uitgesloten 1), yet the radio buttons follow the rotation on show and stay at "Doet mee".
    table_[0].included[2] = 0;
    auto dialog = MakeDialog();

    QCOMPARE(dialog->m_piece, 0);
    QCOMPARE(dialog->m_rotation, 0);
    QCOMPARE(dialog->StatusEdit()->text(), QStringLiteral("L3 1/3 rotatie 1/3, uitgesloten 1"));
    QVERIFY(dialog->StatusEdit()->isReadOnly());
    QCOMPARE(dialog->CopiesEdit()->text(), QStringLiteral("2"));
    QCOMPARE(dialog->ColourIndexEdit()->text(), QStringLiteral("0"));
    QVERIFY(dialog->IncludedButton()->isChecked());
    QVERIFY(!dialog->ExcludedButton()->isChecked());

    // The controls and their texts; the picture keeps the area left of the controls.
    QCOMPARE(dialog->NextPieceButton()->text(), QStringLiteral(">>"));
    QCOMPARE(dialog->PreviousPieceButton()->text(), QStringLiteral("<<"));
    QCOMPARE(dialog->NextRotationButton()->text(), QStringLiteral(">>"));
    QCOMPARE(dialog->PreviousRotationButton()->text(), QStringLiteral("<<"));
    QCOMPARE(dialog->ResetButton()->text(), QStringLiteral("Beginwaarde"));
    QCOMPARE(dialog->OkButton()->text(), QStringLiteral("OK"));
    QVERIFY(dialog->OkButton()->isDefault());
    QCOMPARE(dialog->IncludedButton()->text(), QStringLiteral("Doet mee"));
    QCOMPARE(dialog->ExcludedButton()->text(), QStringLiteral("Uitgesloten"));
    QStringList frames;
    for (QGroupBox* frame : dialog->findChildren<QGroupBox*>())
        frames << frame->title();
    // Sorted, so the order in which the frames were created does not matter. The labels below are
    // compared unsorted, so there the order does matter.
    frames.sort();
    QCOMPARE(frames, (QStringList { "Korvalune", "Rotaties korvalune" }));
    QStringList labels;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        labels << label->text();
    QCOMPARE(labels, (QStringList { "Kleurindex:", "Exemplaren:" }));
    // The ">>" button stands to the left of "<<", and the buttons for pieces above those for
    // rotations.
    QVERIFY(dialog->NextPieceButton()->geometry().left()
        < dialog->PreviousPieceButton()->geometry().left());
    QVERIFY(dialog->NextPieceButton()->geometry().top()
        < dialog->NextRotationButton()->geometry().top());

    // The caption is the piece file, set when the dialog paints.
    dialog->grab();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("pieces/set.kvp"));
}

void TestPiecesDlg::movesStepAndStopAtTheEnds_data()
{
    QTest::addColumn<QString>("moves"); // P+ P- next/previous piece, R+ R- next/previous rotation
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QString>("status");

    QTest::newRow("previous piece at the first")
        << "P-" << 0 << 0 << "L3 1/3 rotatie 1/3, uitgesloten 0";
    QTest::newRow("previous rotation at the first")
        << "R-" << 0 << 0 << "L3 1/3 rotatie 1/3, uitgesloten 0";
    // Three steps on a piece of three rotations: index 0, 1, 2 and then 2 again, as the last step
    // does not wrap round. The status counts from 1 and so shows 3/3.
    QTest::newRow("rotations up to the last")
        << "R+ R+ R+" << 0 << 2 << "L3 1/3 rotatie 3/3, uitgesloten 0";
    QTest::newRow("and back") << "R+ R+ R-" << 0 << 1 << "L3 1/3 rotatie 2/3, uitgesloten 0";
    QTest::newRow("next piece starts at its first rotation")
        << "R+ P+" << 1 << 0 << "M1 2/3 rotatie 1/1, uitgesloten 0";
    QTest::newRow("one rotation: both rotation buttons only store")
        << "P+ R+ R-" << 1 << 0 << "M1 2/3 rotatie 1/1, uitgesloten 0";
    // Four steps over three pieces: 0, 1, 2, 2, 2. XX in the fourth record is not reached, as
    // PieceCount is 3.
    QTest::newRow("next piece at the last")
        << "P+ P+ P+ P+" << 2 << 0 << "T3 3/3 rotatie 1/2, uitgesloten 0";
    QTest::newRow("previous piece starts at its first rotation")
        << "P+ P+ R+ P-" << 1 << 0 << "M1 2/3 rotatie 1/1, uitgesloten 0";
}

void TestPiecesDlg::movesStepAndStopAtTheEnds()
{
    QFETCH(QString, moves);
    QFETCH(int, piece);
    QFETCH(int, rotation);
    QFETCH(QString, status);
    auto dialog = MakeDialog();
    // Any token other than P+, P- and R+ presses the button for the previous rotation, so a new
    // kind of move needs its own branch here.
    for (const QString& move : moves.split(' ')) {
        QPushButton* button = move == "P+" ? dialog->NextPieceButton()
            : move == "P-"                 ? dialog->PreviousPieceButton()
            : move == "R+"                 ? dialog->NextRotationButton()
                                           : dialog->PreviousRotationButton();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(dialog->m_piece, piece);
    QCOMPARE(dialog->m_rotation, rotation);
    QCOMPARE(dialog->StatusEdit()->text(), status);
    // The copies field must have been refilled from the piece moved to, not left at the value of
    // the piece before.
    QCOMPARE(dialog->CopiesEdit()->text(),
        QString::number(table_[static_cast<std::size_t>(piece)].copies));
}

void TestPiecesDlg::everyButtonStoresFirst()
{
    auto dialog = MakeDialog();
    // At an end a button only stores: the typed values land in the record and stay on show.
    for (QPushButton* button :
        { dialog->PreviousPieceButton(), dialog->PreviousRotationButton() }) {
        dialog->CopiesEdit()->setText("5");
        dialog->ColourIndexEdit()->setText("33");
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(table_[0].copies, 5);
        QCOMPARE(table_[0].colourIndex, 33);
        QCOMPARE(dialog->CopiesEdit()->text(), QStringLiteral("5"));
        // Puts the record back, so that the second button has to store the values itself and
        // cannot pass on what the first one stored.
        table_[0].copies = 2;
        table_[0].colourIndex = 0;
    }
    // A move stores into the piece it leaves.
    dialog->CopiesEdit()->setText("0");
    // The click first stores 0, the lower bound, in L3 and only then fills the fields from M1. In
    // the other order the 0 would end up in M1, or be lost.
    QTest::mouseClick(dialog->NextPieceButton(), Qt::LeftButton);
    QCOMPARE(table_[0].copies, 0);
    QCOMPARE(table_[1].copies, 1);
    QCOMPARE(dialog->CopiesEdit()->text(), QStringLiteral("1"));
    QVERIFY(seen_->texts.isEmpty());
}

void TestPiecesDlg::exclusionShowsWhenTheStatusIsNextWritten()
{
    auto dialog = MakeDialog();
    // The radio button alone changes neither the record nor the status; the choice waits for the
    // next store, like the typed values.
    QTest::mouseClick(dialog->ExcludedButton(), Qt::LeftButton);
    QCOMPARE(dialog->StatusEdit()->text(), QStringLiteral("L3 1/3 rotatie 1/3, uitgesloten 0"));
    QCOMPARE(table_[0].included[0], 1);

    // The move stores the exclusion in rotation 1, steps to rotation 2 and then writes the status,
    // which by now counts one. The radio buttons go back to "Doet mee" because rotation 2 still
    // takes part.
    QTest::mouseClick(dialog->NextRotationButton(), Qt::LeftButton);
    QCOMPARE(table_[0].included[0], 0);
    QCOMPARE(dialog->StatusEdit()->text(), QStringLiteral("L3 1/3 rotatie 2/3, uitgesloten 1"));
    QVERIFY(dialog->IncludedButton()->isChecked());

    // This move stores rotation 2 as taking part, so the count stays at 1, and the radio buttons
    // are read back from the record of rotation 1.
    QTest::mouseClick(dialog->PreviousRotationButton(), Qt::LeftButton);
    QCOMPARE(dialog->StatusEdit()->text(), QStringLiteral("L3 1/3 rotatie 1/3, uitgesloten 1"));
    QVERIFY(dialog->ExcludedButton()->isChecked());
}

void TestPiecesDlg::storeOrRefuseOnAMove_data()
{
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("copies");
    QTest::addColumn<QString>("message"); // empty: none
    QTest::addColumn<bool>("copiesFails"); // which edit gets the focus
    QTest::addColumn<int>("storedColour");
    QTest::addColumn<int>("storedCopies");
    QTest::addColumn<int>("storedIncluded");
    QTest::addColumn<bool>("moved");

    QTest::newRow("valid values are stored") << "7"
                                             << "9" << QString() << false << 7 << 9 << 0 << true;
    // Both ends of the range at once: 63 for the colour index and 0 for the copies.
    QTest::newRow("bounds are valid") << "63"
                                      << "0" << QString() << false << 63 << 0 << 0 << true;
    // A value outside the range stops everything: the valid 9 copies and the exclusion are not
    // stored either, so copies stay 2 and included stays 1.
    QTest::newRow("colour index 64 is refused")
        << "64"
        << "9" << kRangeMessage << false << 0 << 2 << 1 << false;
    // The colour index 5 comes first and is valid, but is not stored. Both ranges are therefore
    // checked before anything is written to the record.
    QTest::newRow("70 copies are refused") << "5"
                                           << "70" << kRangeMessage << true << 0 << 2 << 1 << false;
    QTest::newRow("negative copies are refused")
        << "5"
        << "-1" << kRangeMessage << true << 0 << 2 << 1 << false;
    // A field that is no number keeps its old value and so do the fields after it; the rest is
    // stored and the button carries on.
    QTest::newRow("colour not a number") << "x"
                                         << "9" << kIntegerMessage << false << 0 << 2 << 0 << true;
    // The colour index is read before the copies, so 7 is stored and only the copies keep their
    // old 2. In the row above, the failing colour index also holds back the valid 9.
    QTest::newRow("copies not a number") << "7"
                                         << "abc" << kIntegerMessage << true << 7 << 2 << 0 << true;
}

void TestPiecesDlg::storeOrRefuseOnAMove()
{
    QFETCH(QString, colour);
    QFETCH(QString, copies);
    QFETCH(QString, message);
    QFETCH(bool, copiesFails);
    QFETCH(int, storedColour);
    QFETCH(int, storedCopies);
    QFETCH(int, storedIncluded);
    QFETCH(bool, moved);
    auto dialog = MakeDialog();
    // Has to be set before the click: the box opens and is closed again inside it, and a box that
    // nobody closes would hold up the test.
    RecordMessages(*seen_, dialog.get());

    QTest::mouseClick(dialog->ExcludedButton(), Qt::LeftButton);
    dialog->ColourIndexEdit()->setText(colour);
    dialog->CopiesEdit()->setText(copies);
    QTest::mouseClick(dialog->NextPieceButton(), Qt::LeftButton);

    QCOMPARE(seen_->texts, message.isEmpty() ? QStringList() : QStringList { message });
    QCOMPARE(table_[0].colourIndex, storedColour);
    QCOMPARE(table_[0].copies, storedCopies);
    QCOMPARE(table_[0].included[0], storedIncluded);
    QCOMPARE(dialog->m_piece, moved ? 1 : 0);
    QCOMPARE(dialog->m_rotation, 0);
    if (!message.isEmpty()) {
        QCOMPARE(seen_->captions, QStringList { "Korvalune" });
        QCOMPARE(seen_->icons, QList<QMessageBox::Icon> { QMessageBox::Warning });
        QLineEdit* failing = copiesFails ? dialog->CopiesEdit() : dialog->ColourIndexEdit();
        // Asks the dialog for its focus widget, which also holds when the window is not the active
        // one.
        QCOMPARE(dialog->focusWidget(), failing);
        // Only after a refusal does the failing text stay selected, ready to be typed over. After
        // a move the fields hold the values of the next piece.
        if (!moved)
            QCOMPARE(failing->selectedText(), copiesFails ? copies : colour);
    }
    QCOMPARE(table_[1].copies, 1); // the piece moved to is untouched
}

void TestPiecesDlg::okStoresAndReadsOnceMore()
{
    // Left hidden, because exec shows the dialog itself. The handler below is registered
    // beforehand and runs inside the event loop of exec.
    auto dialog = MakeDialog(false);
    int result = -1;
    ModalDriver::WhenOpen([&](QWidget* modal) {
        if (modal != dialog.get()) {
            modal->close();
            return;
        }
        // Set only now that the dialog is open: RecordMessages closes the window it is handed, and
        // that must be a message box, not the dialog.
        RecordMessages(*seen_, dialog.get());
        // A colour index that is no number: StoreFields reports it and stores the rest, then
        // the second reading reports it again and the dialog stays open.
        dialog->ColourIndexEdit()->setText("x");
        dialog->CopiesEdit()->setText("4");
        QTest::mouseClick(dialog->ExcludedButton(), Qt::LeftButton);
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->ColourIndexEdit()->text(), QStringLiteral("x"));
        QCOMPARE(table_[0].included[0], 0);
        // The copies come after the failing colour index, so the typed 4 was not stored, while the
        // exclusion was.
        QCOMPARE(table_[0].copies, 2);

        dialog->ColourIndexEdit()->setText("12");
        dialog->CopiesEdit()->setText("4");
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    result = dialog->exec();
    QCOMPARE(result, int(QDialog::Accepted));
    // Both messages come from the first click, one for each reading. The second click reads 12 and
    // 4 without complaint and closes the dialog.
    QCOMPARE(seen_->texts, (QStringList { kIntegerMessage, kIntegerMessage }));
    QCOMPARE(table_[0].colourIndex, 12);
    QCOMPARE(table_[0].copies, 4);
}

void TestPiecesDlg::enterInAFieldIsOk()
{
    auto dialog = MakeDialog(false);
    ModalDriver::WhenOpen([&](QWidget* modal) {
        if (modal != dialog.get()) {
            modal->close();
            return;
        }
        dialog->CopiesEdit()->setFocus();
        // With the old text selected the key replaces it. Otherwise the 6 would be added to the 2
        // already there.
        dialog->CopiesEdit()->selectAll();
        QTest::keyClicks(dialog->CopiesEdit(), "6");
        QTest::keyClick(dialog->CopiesEdit(), Qt::Key_Return);
        // If Enter did not close the dialog, reject ends exec, and the check on Accepted fails
        // instead of the test hanging.
        if (dialog->isVisible())
            dialog->reject();
    });
    QCOMPARE(dialog->exec(), int(QDialog::Accepted));
    QCOMPARE(table_[0].copies, 6);
}

void TestPiecesDlg::closeBoxStoresAndClosesOnlyWhenStored()
{
    auto dialog = MakeDialog();
    RecordMessages(*seen_, dialog.get());

    dialog->CopiesEdit()->setText("70");
    // The close is refused while a value cannot be stored, and close() then returns false. With 8
    // in the field the same call stores it and closes.
    QVERIFY(!dialog->close());
    QVERIFY(dialog->isVisible());
    QCOMPARE(seen_->texts, QStringList { kRangeMessage });
    QCOMPARE(table_[0].copies, 2);

    dialog->CopiesEdit()->setText("8");
    QVERIFY(dialog->close());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(table_[0].copies, 8);
}

void TestPiecesDlg::escapeClosesWithoutStoring()
{
    auto dialog = MakeDialog(false);
    ModalDriver::WhenOpen([&](QWidget* modal) {
        if (modal != dialog.get()) {
            modal->close();
            return;
        }
        // Stored earlier by a move: stays.
        dialog->ColourIndexEdit()->setText("5");
        // The move stores colour index 5 at once, and the move back leaves it there. Escape drops
        // only what is in the fields at that moment, here the 9.
        QTest::mouseClick(dialog->NextRotationButton(), Qt::LeftButton);
        QTest::mouseClick(dialog->PreviousRotationButton(), Qt::LeftButton);
        dialog->CopiesEdit()->setFocus();
        dialog->CopiesEdit()->selectAll();
        QTest::keyClicks(dialog->CopiesEdit(), "9");
        QTest::keyClick(dialog->CopiesEdit(), Qt::Key_Escape);
        // Ends exec if Escape did not; the result is then Accepted and the check below fails.
        if (dialog->isVisible())
            dialog->accept();
    });
    QCOMPARE(dialog->exec(), int(QDialog::Rejected));
    QCOMPARE(table_[0].copies, 2);
    QCOMPARE(table_[0].colourIndex, 5);
    QVERIFY(seen_->texts.isEmpty());
}

void TestPiecesDlg::copiesFromTheFileOutsideTheRangeBlockEverythingButEscape()
{
    table_[0].copies = 123; // digits run on into the cell count column
    auto dialog = MakeDialog();
    RecordMessages(*seen_, dialog.get());
    // Opening shows the value as it is in the record. The range is checked only when the fields
    // are stored.
    QCOMPARE(dialog->CopiesEdit()->text(), QStringLiteral("123"));

    QTest::mouseClick(dialog->NextPieceButton(), Qt::LeftButton);
    QCOMPARE(dialog->m_piece, 0);
    QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->close());
    // One message for each of the three attempts: the move, OK and the close box. OK gives just
    // one here, unlike for text that is no number, because a refused store ends it before the
    // second reading.
    QCOMPARE(seen_->texts, (QStringList { kRangeMessage, kRangeMessage, kRangeMessage }));
    QCOMPARE(table_[0].copies, 123);

    QTest::keyClick(dialog->CopiesEdit(), Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(table_[0].copies, 123);
}

void TestPiecesDlg::resetSetsEveryPieceAndRedrawsIt()
{
    table_[0].copies = 5;
    table_[0].colourIndex = 40;
    table_[0].included[1] = 0;
    table_[1].copies = 0;
    table_[1].colourIndex = 41;
    table_[2].copies = 9;
    table_[2].colourIndex = 42;
    table_[2].included[0] = 0;
    table_[2].included[1] = 0;
    // A copy, to show afterwards that the reset stops at PieceCount and leaves XX alone.
    const kv::PieceRecord beyond = table_[3];
    auto dialog = MakeDialog();
    const QPoint firstCell(table_[0].points[0][0].x, table_[0].points[0][0].y);
    QCOMPARE(PixelAtCell(*dialog, dialog->grab().toImage(), firstCell.x(), firstCell.y()),
        PaletteColour(40));

    dialog->CopiesEdit()->setText("33"); // typed, not stored: dropped
    // Handles paintings that are still pending before the recorder is installed, so that it
    // collects only what is painted from the click on.
    QCoreApplication::processEvents();
    PaintRecorder recorder(dialog.get());
    QTest::mouseClick(dialog->ResetButton(), Qt::LeftButton);

    for (int i = 0; i < 3; ++i) {
        const kv::PieceRecord& piece = table_[static_cast<std::size_t>(i)];
        // The reset values: one copy, the position in the table as colour index, and all rotations
        // taking part.
        QCOMPARE(piece.copies, 1);
        QCOMPARE(piece.colourIndex, i);
        for (int r = 0; r < piece.rotationCount; ++r)
            QCOMPARE(piece.included[r], 1);
    }
    QCOMPARE(table_[3].copies, beyond.copies);
    QCOMPARE(table_[3].colourIndex, beyond.colourIndex);
    QCOMPARE(dialog->StatusEdit()->text(), QStringLiteral("L3 1/3 rotatie 1/3, uitgesloten 0"));
    QCOMPARE(dialog->CopiesEdit()->text(), QStringLiteral("1"));
    QCOMPARE(dialog->ColourIndexEdit()->text(), QStringLiteral("0"));
    // The piece on show is drawn again in its reset colour.
    const QPoint corner = dialog->CellCorner(firstCell.x(), firstCell.y());
    // The painting comes later, through the event loop, hence the repeated check. It stands before
    // the grab below, because a grab paints the dialog too and would satisfy the recorder by
    // itself.
    QTRY_VERIFY(
        recorder.painted.contains(corner + QPoint(dialog->m_halfSize, dialog->m_hexHeight)));
    QCOMPARE(PixelAtCell(*dialog, dialog->grab().toImage(), firstCell.x(), firstCell.y()),
        PaletteColour(0));
}

void TestPiecesDlg::paintingDrawsTheGridAndTheRotation()
{
    table_[0].colourIndex = 20;
    auto dialog = MakeDialog();
    QTest::mouseClick(dialog->NextRotationButton(), Qt::LeftButton); // rotation 2 of L3
    const QImage image = dialog->grab().toImage();

    // The cell size from the client area: the smaller of (W - 100) / 15 x 0.667 and
    // (H - 20) / 19, made even.
    const int byWidth = static_cast<int>((dialog->width() - 100) / 15 * 0.667);
    // Whole-number division comes first in both sizes. For 700 by 500 the width gives 600 / 15 =
    // 40, times 0.667 makes 26, and the height gives 480 / 19 = 25. The smaller, 25, becomes 24,
    // with half size 12 and hex height 20.
    const int byHeight = (dialog->height() - 20) / 19;
    int cellSize = std::min(byWidth, byHeight);
    cellSize -= cellSize % 2;
    QCOMPARE(dialog->m_cellSize, cellSize);
    QCOMPARE(dialog->m_halfSize, cellSize / 2);
    QCOMPARE(dialog->m_hexHeight, static_cast<int>(cellSize * 0.866));
    QCOMPARE(dialog->m_margin, 20);
    QCOMPARE(dialog->m_offset, 10);
    QCOMPARE(dialog->CellCorner(0, 0), QPoint(10 + cellSize / 2, 10));

    // Rotation 1 of three in a row: {(0, 2), (1, 1), (2, 0)}.
    bool onPiece[10][19] = {};
    for (int k = 0; k < 3; ++k) {
        // Index 1 is the rotation that the status calls 2/3, reached by the click above.
        const kv::PiecePoint& p = table_[0].points[1][k];
        onPiece[p.x][p.y] = true;
        QCOMPARE(PixelAtCell(*dialog, image, p.x, p.y), PaletteColour(20));
    }
    QVERIFY(onPiece[0][2] && onPiece[1][1] && onPiece[2][0]);
    for (int i = 0; i < 10; ++i) {
        // A cell exists only where column and row are both even or both odd. Even columns have the
        // rows 0 to 18, ten cells; odd columns have 1 to 17, nine cells.
        for (int j = i % 2; j <= 18; j += 2) {
            if (!onPiece[i][j])
                QCOMPARE(PixelAtCell(*dialog, image, i, j), PaletteColour(kv::CELL_FREE));
        }
    }
    // Thin black outlines: the top edge of cell (5, 5) is black, the row below it is not.
    const QPoint corner = dialog->CellCorner(5, 5);
    QCOMPARE(image.pixelColor(corner + QPoint(cellSize / 2, 0)), QColor(Qt::black));
    QCOMPARE(image.pixelColor(corner + QPoint(cellSize / 2, 1)), PaletteColour(kv::CELL_FREE));
    // The grid ends left of the controls.
    const QPoint last = dialog->CellCorner(9, 17);
    // Cell (9, 17) is the lowest in the last column. From its corner the top edge runs one cell
    // size to the right and the right tip lies half a cell size further.
    QVERIFY(last.x() + cellSize + cellSize / 2 < dialog->NextPieceButton()->geometry().left());
}

void TestPiecesDlg::onlyAPaintingOfTheDialogRefillsTheFields()
{
    auto dialog = MakeDialog();
    dialog->activateWindow();
    // Waits for the activation before typing, since a painting of the dialog that came later could
    // refill the field and wipe out the 9.
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    dialog->CopiesEdit()->setFocus();
    dialog->CopiesEdit()->selectAll();
    QTest::keyClicks(dialog->CopiesEdit(), "9");
    QTest::mouseMove(dialog->NextPieceButton());
    QTest::qWait(50);
    dialog->NextPieceButton()->repaint(); // a control repainting over the dialog
    dialog->CopiesEdit()->repaint();
    QCOMPARE(dialog->CopiesEdit()->text(), QStringLiteral("9"));

    // repaint() paints at once, so the result can be checked directly. The fields are filled again
    // from the record: the typed 9 gives way to the stored 2 and is not stored itself.
    dialog->repaint(); // covering and uncovering the dialog
    QCOMPARE(dialog->CopiesEdit()->text(), QStringLiteral("2"));
    QCOMPARE(table_[0].copies, 2);
}

void TestPiecesDlg::messageBoxRepaintKeepsTheTypedValue()
{
    auto dialog = MakeDialog();
    QString shownWhileOpen;
    seen_->whileOpen = [&] {
        // The same call that puts back the stored value in the test above. While a message box is
        // open it must leave the refused 64 in place, so that the user can still correct it.
        dialog->repaint(); // the box covering the dialog
        shownWhileOpen = dialog->ColourIndexEdit()->text();
    };
    RecordMessages(*seen_, dialog.get());
    dialog->ColourIndexEdit()->setText("64");
    QTest::mouseClick(dialog->NextPieceButton(), Qt::LeftButton);

    QCOMPARE(seen_->texts, QStringList { kRangeMessage });
    QCOMPARE(shownWhileOpen, QStringLiteral("64"));
    QCOMPARE(dialog->ColourIndexEdit()->text(), QStringLiteral("64"));
    QCOMPARE(dialog->ColourIndexEdit()->selectedText(), QStringLiteral("64"));
    QCOMPARE(table_[0].colourIndex, 0);
    QCOMPARE(dialog->m_piece, 0);
}

void TestPiecesDlg::emptyTableShowsNoPieces()
{
    // A rejected piece file keeps its name, with no pieces; the records hold a piece of it.
    field_.PieceCount = 0;
    field_.PieceHexagonTotal = 0;
    // The records still hold pieces although the count is 0. The copy shows that neither the
    // reset, the store nor OK touches them.
    const kv::PieceTable before = table_;
    auto dialog = MakeDialog();
    const QImage image = dialog->grab().toImage();

    QCOMPARE(dialog->StatusEdit()->text(), QStringLiteral("Geen korvalune geladen"));
    for (QPushButton* button : { dialog->NextPieceButton(), dialog->PreviousPieceButton(),
             dialog->NextRotationButton(), dialog->PreviousRotationButton() })
        QVERIFY(!button->isEnabled());
    QVERIFY(dialog->CopiesEdit()->text().isEmpty());
    for (int i = 0; i < 10; ++i) {
        // The whole grid is drawn, with every cell free, even though record 0 still has cells and
        // a colour.
        for (int j = i % 2; j <= 18; j += 2)
            QCOMPARE(PixelAtCell(*dialog, image, i, j), PaletteColour(kv::CELL_FREE));
    }

    QTest::mouseClick(dialog->ResetButton(), Qt::LeftButton);
    // With no pieces there is nothing to store, so the empty fields raise no message and the store
    // succeeds. That is what lets OK close the dialog below.
    QVERIFY(dialog->StoreFields());
    QVERIFY(SameRecords(before, table_));
    QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(SameRecords(before, table_));
}

// Makes the main function with a QApplication and runs the private slots as tests. A slot whose
// name ends in _data supplies the rows for the test of the same name, so the two must be renamed
// together.
QTEST_MAIN(TestPiecesDlg)

#include "tst_pieces_dlg.moc"
