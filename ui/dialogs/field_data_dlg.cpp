/*
 * Lets the user edit four integers as text. The public members carry them in and out: the caller
 * sets them before the dialog is shown, showEvent writes them into the edits, and accept writes
 * the edits back once all four texts have passed. Cancel goes to reject, so the members then keep
 * the values they had.
 */
#include "field_data_dlg.h"

#include "core/field/field_record.h"
#include "dialog_data.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <array>

CFieldDataDlg::CFieldDataDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Veldgegevens"));
    setFixedSize(DialogUnitSize(156, 92));

    // Created in the tab order of the layout.
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setGeometry(DialogUnitRect(97, 6, 50, 14));
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &CFieldDataDlg::accept);

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setGeometry(DialogUnitRect(97, 23, 50, 14));
    connect(m_cancelButton, &QPushButton::clicked, this, &CFieldDataDlg::reject);

    auto addLabel = [this](const char* text, int x, int y) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setGeometry(DialogUnitRect(x, y, 35, 10));
    };
    addLabel("Breedte:", 9, 8);
    m_widthEdit = AddEdit(46, 6, 17, 12);
    addLabel("Hoogte:", 9, 28);
    m_heightEdit = AddEdit(46, 26, 17, 12);
    addLabel("Marge:", 8, 50);
    m_marginEdit = AddEdit(46, 48, 17, 12);
    addLabel("Lijndikte:", 7, 72);
    m_lineThicknessEdit = AddEdit(45, 70, 17, 12);
}

QLineEdit* CFieldDataDlg::AddEdit(int x, int y, int w, int h)
{
    auto* edit = new QLineEdit(this);
    edit->setGeometry(DialogUnitRect(x, y, w, h));
    return edit;
}

void CFieldDataDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show event comes from the window system, for instance when a minimised window
    // is restored. Refilling the edits then would wipe out what the user had typed.
    if (event->spontaneous())
        return;
    m_widthEdit->setText(QString::number(m_width));
    m_heightEdit->setText(QString::number(m_height));
    m_marginEdit->setText(QString::number(m_margin));
    m_lineThicknessEdit->setText(QString::number(m_lineThickness));
    m_widthEdit->setFocus(Qt::OtherFocusReason);
    m_widthEdit->selectAll();
}

void CFieldDataDlg::accept()
{
    struct Check
    {
        QLineEdit* edit;
        int low;
        int high;
        int* member;
    };
    // The order of the rows is the order of checking, so with several bad texts the topmost edit
    // is reported first.
    const std::array<Check, 4> checks { {
        { m_widthEdit, kv::kMinFieldSize, kv::kMaxFieldSize, &m_width },
        { m_heightEdit, kv::kMinFieldSize, kv::kMaxFieldSize, &m_height },
        { m_marginEdit, kv::kMinMargin, kv::kMaxMargin, &m_margin },
        { m_lineThicknessEdit, kv::kMinLineThickness, kv::kMaxLineThickness, &m_lineThickness },
    } };
    // The values wait here until every edit has passed. With a good width and a bad margin the
    // function returns before the second loop, and m_width keeps its old value too.
    std::array<int, 4> values {};
    for (std::size_t k = 0; k < checks.size(); ++k) {
        const Check& check = checks[k];
        const IntegerField field = ReadIntegerField(check.edit->text(), check.low, check.high);
        if (field.result != IntegerField::Ok) {
            ReportFieldError(
                this, check.edit, IntegerFieldMessage(field.result, check.low, check.high));
            return;
        }
        values[k] = field.value;
    }
    for (std::size_t k = 0; k < checks.size(); ++k)
        *checks[k].member = values[k];
    QDialog::accept();
}
