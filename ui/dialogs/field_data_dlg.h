#pragma once

// "Veldgegevens": width, height, margin and line thickness of the field. The values are taken
// over only on OK, after each edit has been read and range-checked in that order.

#include <QDialog>

class QLineEdit;
class QPushButton;

class CFieldDataDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CFieldDataDlg(QWidget* parent = nullptr);

    int m_width = 0;
    int m_height = 0;
    int m_margin = 0;
    int m_lineThickness = 1;

    // The four edits in tab order: width, height, margin, line thickness.
    QLineEdit* WidthEdit() const { return m_widthEdit; }
    QLineEdit* HeightEdit() const { return m_heightEdit; }
    QLineEdit* MarginEdit() const { return m_marginEdit; }
    QLineEdit* LineThicknessEdit() const { return m_lineThicknessEdit; }

public slots:
    // Reads and checks the edits in order; at the first that is not an integer in its range shows
    // IntegerFieldMessage's text for it, puts the focus on that edit with its text selected and
    // stays open. Closes only when all are valid.
    void accept() override;

protected:
    // The edits show the members as they are, in or out of range.
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* AddEdit(int x, int y, int w, int h);

    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLineEdit* m_widthEdit = nullptr;
    QLineEdit* m_heightEdit = nullptr;
    QLineEdit* m_marginEdit = nullptr;
    QLineEdit* m_lineThicknessEdit = nullptr;
};
