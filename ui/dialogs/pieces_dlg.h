#pragma once

// The pieces dialog: the loaded pieces one rotation at a time on a 10-column grid, with the
// copies and colour index of the piece on show and whether the rotation on show takes part in
// the search. It works on the document's PieceTable directly: every value it stores lands in
// the record at once, and nothing is kept aside to be undone.

#include "core/field/field_record.h"
#include "core/pieces/piece_record.h"

#include <QDialog>
#include <QString>

#include <array>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QRadioButton;

class CPiecesDlg : public QDialog
{
    Q_OBJECT

public:
    using Palette = std::array<kv::COLORREF, 70>;

    CPiecesDlg(const Palette& palette, kv::PieceTable& pieceTable, kv::FieldRecord& fieldRecord,
        QWidget* parent = nullptr);

    int m_rotation = 0; // rotation on show, from 0
    int m_piece = 0; // piece on show, from 0
    int m_cellSize = 0; // the picture's measures, set at every painting
    int m_halfSize = 0;
    int m_hexHeight = 0;
    int m_margin = 0;
    int m_offset = 0;
    const Palette& m_palette;
    kv::PieceTable& m_pieceTable;
    kv::FieldRecord& m_fieldRecord; // gives PieceCount and PieceFilePath
    QString m_statusText;
    int m_choice = -1; // 0 "Doet mee", 1 "Uitgesloten", -1 neither
    int m_colourIndex = 0;
    int m_copies = 0;

    // Reads the controls into the members and, unless the colour index or the copies lie
    // outside 0..63, stores the choice, colour index and copies into the piece on show. A field
    // that does not hold a whole number shows its message and the storing goes on with the old
    // values of that member and the ones after it. Returns true when it stored.
    bool StoreFields();
    // Composes the status line of the piece on show and loads every control from its record.
    void ShowStatus();

    QPushButton* NextPieceButton() const { return m_nextPiece; }
    QPushButton* PreviousPieceButton() const { return m_previousPiece; }
    QPushButton* NextRotationButton() const { return m_nextRotation; }
    QPushButton* PreviousRotationButton() const { return m_previousRotation; }
    QPushButton* ResetButton() const { return m_reset; }
    QPushButton* OkButton() const { return m_ok; }
    QLineEdit* CopiesEdit() const { return m_copiesEdit; }
    QLineEdit* ColourIndexEdit() const { return m_colourIndexEdit; }
    QRadioButton* IncludedButton() const { return m_included; }
    QRadioButton* ExcludedButton() const { return m_excluded; }
    QLineEdit* StatusEdit() const { return m_statusEdit; }

    // The pixel position of the first corner of grid cell (column, doubled row) in the picture
    // of the most recent painting.
    QPoint CellCorner(int column, int row) const;

public slots:
    // OK, or Enter in a field: stores, then reads the controls once more and closes when that
    // reading succeeds.
    void accept() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The close box stores the fields and closes only when they were stored.
    void closeEvent(QCloseEvent* event) override;

private:
    int PieceCount() const;
    kv::PieceRecord* PieceOnShow();
    int RotationCountOnShow();

    // Data exchange: loading always succeeds; reading stops at the first field that fails.
    void LoadControls();
    bool ReadControls();
    // The message of a failed reading. The controls are not refilled while it is open, so the
    // value the user typed is still there, selected, when it closes.
    void ReportError(QLineEdit* edit, const QString& message);

    void DrawCell(QPainter& painter, int column, int row, int entry);
    void DrawRotation(QPainter& painter);

    // The arrow buttons: the next (step 1) or previous (step -1) piece, which shows its first
    // rotation, or rotation of the piece on show; nothing moves past either end, nor when the
    // typed fields cannot be stored.
    enum class Stepping { Piece, Rotation };
    void OnStep(Stepping what, int step);
    void OnReset();

    QPushButton* m_nextPiece = nullptr;
    QPushButton* m_previousPiece = nullptr;
    QPushButton* m_nextRotation = nullptr;
    QPushButton* m_previousRotation = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_ok = nullptr;
    QLineEdit* m_copiesEdit = nullptr;
    QLineEdit* m_colourIndexEdit = nullptr;
    QRadioButton* m_included = nullptr;
    QRadioButton* m_excluded = nullptr;
    QButtonGroup* m_choiceGroup = nullptr;
    QLineEdit* m_statusEdit = nullptr;
    bool m_reportingError = false;
};
