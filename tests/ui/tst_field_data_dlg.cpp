// The field data dialog: its layout, the range checks on OK with their refusing messages, and
// what confirming it does to the document.

#include "field_view_fake.h"
#include "ui/dialogs/field_data_dlg.h"
#include "ui/view/field_editor.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

// Starts with no icon and a count of 0, so a test can tell that no message appeared from a message
// that had empty texts.
struct SeenMessage
{
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int count = 0;
};

// Records the next message box opened over `dialog` and closes it.
void RecordNextMessage(SeenMessage& seen, QWidget* dialog)
{
    // Must be called before the action that opens the message, because that action does not return
    // until the box is closed. `seen` is captured by reference and has to outlive the callback.
    ModalDriver::WhenOpen(
        [&seen](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen.text = box->text();
                seen.caption = box->windowTitle();
                seen.icon = box->icon();
                ++seen.count;
            }
            // Closes the window even when it is not a message box; otherwise its event loop would
            // keep the test waiting.
            modal->close();
        },
        dialog);
}

// The next widget after `widget` that Tab moves to.
QWidget* NextTabStop(QWidget* widget)
{
    // The focus chain is a ring, so the walk ends when it comes back to the starting widget.
    for (QWidget* next = widget->nextInFocusChain(); next != widget;
         next = next->nextInFocusChain()) {
        // The chain also holds widgets that Tab skips, such as plain labels, so the policy bit has
        // to be tested.
        if (next->focusPolicy() & Qt::TabFocus)
            return next;
    }
    // No other widget in the ring accepts Tab.
    return nullptr;
}

} // namespace

class TestFieldDataDlg : public kvtest::WindowTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showsTheMembersInItsFourEdits();
    void okChecksTheEditsInOrder_data();
    void okChecksTheEditsInOrder();
    void confirmedValuesReachTheDocument();
    void cancelChangesNothing();

private:
    // Declared before the editor, which is built on a reference to it; members are destroyed in
    // reverse order, so the editor goes first.
    std::unique_ptr<FakeFieldView> view_;
    std::unique_ptr<FieldEditor> editor_;
};

// Runs before every test function and every data row, so each starts with an unused view and
// editor in editing mode.
void TestFieldDataDlg::init()
{
    kv::AppMode = kv::ModeEditing;
    view_ = std::make_unique<FakeFieldView>();
    editor_ = std::make_unique<FieldEditor>(*view_);
}

// Pending window callbacks are stopped first, as they may refer to locals of the test that has
// just ended. The editor is then released before the view it refers to.
void TestFieldDataDlg::cleanup()
{
    ModalDriver::StopAll();
    editor_.reset();
    view_.reset();
}

// Covers the values of a new dialog, the transfer from members to edits, and the order of labels,
// edits and buttons.
void TestFieldDataDlg::showsTheMembersInItsFourEdits()
{
    CFieldDataDlg dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Veldgegevens"));
    QCOMPARE(dialog.m_width, 0);
    QCOMPARE(dialog.m_height, 0);
    QCOMPARE(dialog.m_margin, 0);
    QCOMPARE(dialog.m_lineThickness, 1);

    dialog.m_width = 41; // out of range, shown without complaint
    dialog.m_height = 9;
    dialog.m_margin = 30;
    dialog.m_lineThickness = 12;
    // The members are filled in before the dialog is shown, and the edits are read afterwards.
    dialog.show();
    QCOMPARE(dialog.WidthEdit()->text(), QStringLiteral("41"));
    QCOMPARE(dialog.HeightEdit()->text(), QStringLiteral("9"));
    QCOMPARE(dialog.MarginEdit()->text(), QStringLiteral("30"));
    QCOMPARE(dialog.LineThicknessEdit()->text(), QStringLiteral("12"));

    // Labels beside their edits, in the order of the layout; the edits follow each other in
    // the tab order.
    QStringList labels;
    // findChildren follows the order of the child list, so the comparison depends on the order of
    // the labels in the dialog as well as on their texts.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        labels << label->text();
    QCOMPARE(labels, (QStringList { "Breedte:", "Hoogte:", "Marge:", "Lijndikte:" }));
    QCOMPARE(NextTabStop(dialog.WidthEdit()), dialog.HeightEdit());
    QCOMPARE(NextTabStop(dialog.HeightEdit()), dialog.MarginEdit());
    QCOMPARE(NextTabStop(dialog.MarginEdit()), dialog.LineThicknessEdit());
    // Positions mean something only once the layout has run, which the call to show() above has
    // brought about.
    QVERIFY(dialog.WidthEdit()->geometry().top() < dialog.HeightEdit()->geometry().top());
    auto buttons = dialog.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons[0]->text(), QStringLiteral("OK"));
    // The OK test relies on this: it presses Enter in an edit and expects the default button to
    // react.
    QVERIFY(buttons[0]->isDefault());
    QCOMPARE(buttons[1]->text(), QStringLiteral("Cancel"));
}

// Each row gives the four texts, the index of the first edit to be refused and the message
// expected for it. Texts that are not integers and integers out of range get different messages.
void TestFieldDataDlg::okChecksTheEditsInOrder_data()
{
    QTest::addColumn<QStringList>("texts"); // width, height, margin, line thickness
    QTest::addColumn<int>("failing"); // index of the edit that fails, -1 for none
    QTest::addColumn<QString>("message");

    const QString notInteger = QStringLiteral("Please enter an integer.");
    QTest::newRow("width 3") << QStringList { "3", "9", "30", "1" } << 0
                             << "Please enter an integer between 4 and 40.";
    QTest::newRow("width 41") << QStringList { "41", "9", "30", "1" } << 0
                              << "Please enter an integer between 4 and 40.";
    QTest::newRow("height 3") << QStringList { "11", "3", "30", "1" } << 1
                              << "Please enter an integer between 4 and 40.";
    QTest::newRow("margin not a number")
        << QStringList { "11", "9", "abc", "1" } << 2 << notInteger;
    // The margin has a range of its own, 4 to 300, so 301 is the first value above it.
    QTest::newRow("margin 301") << QStringList { "11", "9", "301", "1" } << 2
                                << "Please enter an integer between 4 and 300.";
    QTest::newRow("line thickness 0")
        << QStringList { "11", "9", "30", "0" } << 3 << "Please enter an integer between 1 and 9.";
    // An empty edit is refused as not being an integer; it is not read as 0.
    QTest::newRow("empty height") << QStringList { "11", "", "30", "1" } << 1 << notInteger;
    QTest::newRow("trailing letters") << QStringList { "12x", "9", "30", "1" } << 0 << notInteger;
    // Height 50, margin "x" and line thickness "10" are all wrong, but only the height, index 1,
    // is reported.
    QTest::newRow("first failure wins") << QStringList { "11", "50", "x", "10" } << 1
                                        << "Please enter an integer between 4 and 40.";
    // Surrounding blanks and a plus sign are accepted. The texts are read as 4, 40, 300 and 9,
    // which are also limits of their ranges.
    QTest::newRow("bounds and blanks accepted")
        << QStringList { " 4 ", "+40", "300", "9" } << -1 << QString();
}

// Since exec() blocks, the callback does the typing and confirming from inside its event loop and
// leaves what it saw in locals, which are compared after the dialog has ended.
void TestFieldDataDlg::okChecksTheEditsInOrder()
{
    QFETCH(QStringList, texts);
    QFETCH(int, failing);
    QFETCH(QString, message);

    CFieldDataDlg dialog;
    dialog.m_width = 11;
    dialog.m_height = 9;
    dialog.m_margin = 30;
    dialog.m_lineThickness = 1;
    const std::array<QLineEdit*, 4> edits { dialog.WidthEdit(), dialog.HeightEdit(),
        dialog.MarginEdit(), dialog.LineThicknessEdit() };
    SeenMessage seen;
    QWidget* focusAfterMessage = nullptr;
    QString selectedAfterMessage;
    bool stayedOpen = false;
    ModalDriver::WhenOpen([&](QWidget* modal) {
        // A different window would block the dialog, so it is closed and the script is not run.
        if (modal != &dialog) {
            modal->close();
            return;
        }
        for (std::size_t k = 0; k < edits.size(); ++k)
            edits[k]->setText(texts[static_cast<qsizetype>(k)]);
        // Armed before the key press, because a refusing message opens inside keyClick and has to
        // be closed before that call can return.
        RecordNextMessage(seen, &dialog);
        QTest::keyClick(edits[0], Qt::Key_Return); // Enter presses the default OK button
        // By now a message has come and gone, so this tells whether the refusal left the dialog
        // open.
        stayedOpen = dialog.isVisible();
        focusAfterMessage = dialog.focusWidget();
        if (auto* edit = qobject_cast<QLineEdit*>(focusAfterMessage))
            selectedAfterMessage = edit->selectedText();
        // Ends exec() after a refusal. In the accepted row the dialog is already hidden and must
        // keep its Accepted result.
        if (dialog.isVisible())
            dialog.reject();
    });
    const int result = dialog.exec();

    if (failing < 0) {
        QCOMPARE(seen.count, 0);
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(dialog.m_width, 4);
        QCOMPARE(dialog.m_height, 40);
        QCOMPARE(dialog.m_margin, 300);
        QCOMPARE(dialog.m_lineThickness, 9);
        return;
    }
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.text, message);
    QCOMPARE(seen.caption, QStringLiteral("Korvalune"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QVERIFY(stayedOpen);
    QCOMPARE(focusAfterMessage, edits[static_cast<std::size_t>(failing)]);
    // The whole text of the refused edit is selected, ready to be overtyped. For the empty height
    // both sides are empty.
    QCOMPARE(selectedAfterMessage, texts[failing]);
    // Nothing was taken over.
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(dialog.m_width, 11);
    QCOMPARE(dialog.m_height, 9);
    QCOMPARE(dialog.m_margin, 30);
    QCOMPARE(dialog.m_lineThickness, 1);
}

// Drives the dialog through the editor. The field starts as 11 x 9 with margin 30 and thickness 1
// and ends as 20 x 12 with 4 and 9.
void TestFieldDataDlg::confirmedValuesReachTheDocument()
{
    view_->field.Cell(2, 2) = 'C';
    view_->session.SolutionCount = 5;
    const auto grid = view_->field.FieldGrid;
    QStringList shown;
    ModalDriver::WhenOpen([&](QWidget* modal) {
        auto* dialog = qobject_cast<CFieldDataDlg*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        shown << dialog->WidthEdit()->text() << dialog->HeightEdit()->text()
              << dialog->MarginEdit()->text() << dialog->LineThicknessEdit()->text();
        dialog->WidthEdit()->setText("20");
        dialog->HeightEdit()->setText("12");
        dialog->MarginEdit()->setText("4");
        dialog->LineThicknessEdit()->setText("9");
        // Calling accept() directly, without the OK button, is enough to bring the edited values
        // to the document.
        dialog->accept();
    });
    editor_->EditFieldData();

    QCOMPARE(shown, (QStringList { "11", "9", "30", "1" }));
    QCOMPARE(view_->field.width, 20);
    QCOMPARE(view_->field.height, 12);
    QCOMPARE(view_->field.margin, 4);
    QCOMPARE(view_->field.LineThickness, 9);
    // Confirming drops the 5 solutions and asks for one repaint, but does not go through the
    // view's modified call.
    QCOMPARE(view_->session.SolutionCount, 0);
    QCOMPARE(view_->invalidations, 1);
    QCOMPARE(view_->modifiedCalls, 0);
    // Resizing changes the dimensions only; the cell codes, including the one at (2, 2), stay as
    // they were.
    QVERIFY(view_->field.FieldGrid == grid);
    QCOMPARE(view_->field.BackgroundColour, kv::COLORREF(0x00B0C4AE));
}

void TestFieldDataDlg::cancelChangesNothing()
{
    view_->session.SolutionCount = 5;
    ModalDriver::WhenOpen([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<CFieldDataDlg*>(modal)) {
            dialog->WidthEdit()->setText("20");
            QTest::keyClick(dialog->WidthEdit(), Qt::Key_Escape);
        }
        // Escape normally ends the dialog. If this window is still the active one, it is closed
        // here so that EditFieldData can return.
        if (QApplication::activeModalWidget() == modal)
            modal->close();
    });
    editor_->EditFieldData();
    // The width typed before Escape, 20, has been discarded, and neither the solutions nor the
    // display were touched.
    QCOMPARE(view_->field.width, 11);
    QCOMPARE(view_->session.SolutionCount, 5);
    QCOMPARE(view_->invalidations, 0);
}

QTEST_MAIN(TestFieldDataDlg)

#include "tst_field_data_dlg.moc"
