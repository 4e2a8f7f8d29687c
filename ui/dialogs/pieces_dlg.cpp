/*
 * Shows one rotation of a piece on a hexagonal grid and edits the settings of that piece. The
 * members m_choice, m_colourIndex and m_copies stand between the widgets and the record:
 * ShowStatus fills them from the record and LoadControls passes them to the widgets, while
 * ReadControls and StoreFields go the other way. A painting works out the measures, draws the grid
 * and the piece, and then reloads the controls. Stepping, OK and the close box therefore store
 * first, since whatever is only typed is lost at the next reload.
 */
#include "pieces_dlg.h"

#include "core/field/hex_geometry.h"
#include "dialog_data.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr int kGridColumns = 10;
constexpr int kGridLastRow = 18; // even columns hold doubled rows 0..18, odd ones 1..17
// Palette entry for a cell without a piece. It lies just above the 0..63 that can be typed as a
// colour index, and within the 70 entries of the palette.
constexpr int kFreeEntry = 64;
constexpr int kLowestValue = 0;
constexpr int kHighestValue = 63;
constexpr const char* kNoPiecesText = "Geen korvalune geladen";

// A COLORREF holds red in its lowest byte, then green, then blue. So 0x0080FF becomes red 255,
// green 128, blue 0.
QColor ColourOf(kv::COLORREF colour)
{
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
        static_cast<int>((colour >> 16) & 0xFF));
}

} // namespace

// The palette, the piece table and the field record are kept as references, so all three must
// outlive the dialog. The title set here gives way to the path of the piece file at the first
// painting.
CPiecesDlg::CPiecesDlg(const Palette& palette, kv::PieceTable& pieceTable,
    kv::FieldRecord& fieldRecord, QWidget* parent)
    : QDialog(parent)
    , m_palette(palette)
    , m_pieceTable(pieceTable)
    , m_fieldRecord(fieldRecord)
{
    setWindowTitle(QStringLiteral("Titel"));
    setFixedSize(DialogUnitSize(317, 197));

    // The controls are created in the order of the layout, which is also the tab order.
    auto addButton = [this](const char* text, int x, int y, auto handler) {
        auto* button = new QPushButton(QString::fromLatin1(text), this);
        button->setGeometry(DialogUnitRect(x, y, 50, 14));
        connect(button, &QPushButton::clicked, this, handler);
        return button;
    };
    m_nextPiece = addButton(">>", 197, 40, [this] { OnStep(Stepping::Piece, 1); });
    m_previousPiece = addButton("<<", 251, 40, [this] { OnStep(Stepping::Piece, -1); });
    m_nextRotation = addButton(">>", 197, 113, [this] { OnStep(Stepping::Rotation, 1); });
    m_previousRotation = addButton("<<", 251, 113, [this] { OnStep(Stepping::Rotation, -1); });
    m_reset = addButton("Beginwaarde", 197, 6, &CPiecesDlg::OnReset);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(DialogUnitRect(255, 6, 50, 14));
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &CPiecesDlg::accept);

    m_copiesEdit = new QLineEdit(this);
    m_copiesEdit->setGeometry(DialogUnitRect(245, 60, 18, 12));
    m_colourIndexEdit = new QLineEdit(this);
    m_colourIndexEdit->setGeometry(DialogUnitRect(245, 80, 18, 12));

    m_included = new QRadioButton(QStringLiteral("Doet mee"), this);
    m_included->setGeometry(DialogUnitRect(197, 134, 50, 14));
    m_excluded = new QRadioButton(QStringLiteral("Uitgesloten"), this);
    m_excluded->setGeometry(DialogUnitRect(251, 134, 50, 14));
    // The ids 0 and 1 are the values of m_choice, and checkedId gives -1 when neither button is
    // checked. ReadControls relies on both.
    m_choiceGroup = new QButtonGroup(this);
    m_choiceGroup->addButton(m_included, 0);
    m_choiceGroup->addButton(m_excluded, 1);

    m_statusEdit = new QLineEdit(this);
    m_statusEdit->setReadOnly(true);
    m_statusEdit->setGeometry(DialogUnitRect(11, 170, 294, 12));

    // The frames lie behind the controls they enclose, so that clicks reach those controls.
    auto addFrame = [this](const char* title, int x, int y, int w, int h) {
        auto* frame = new QGroupBox(QString::fromLatin1(title), this);
        frame->setGeometry(DialogUnitRect(x, y, w, h));
        frame->setFocusPolicy(Qt::NoFocus);
        frame->lower();
    };
    addFrame("Korvalune", 193, 28, 112, 68);
    addFrame("Rotaties korvalune", 193, 101, 112, 52);
    auto addLabel = [this](const char* text, int x, int y, int w, int h) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setGeometry(DialogUnitRect(x, y, w, h));
    };
    addLabel("Kleurindex:", 199, 83, 36, 10);
    addLabel("Exemplaren:", 199, 63, 44, 10);

    // Without pieces there is nothing to move to or edit.
    const bool hasPieces = PieceCount() > 0;
    const QList<QWidget*> pieceControls { m_nextPiece, m_previousPiece, m_nextRotation,
        m_previousRotation, m_copiesEdit, m_colourIndexEdit, m_included, m_excluded };
    for (QWidget* control : pieceControls)
        control->setEnabled(hasPieces);

    // Comes last because LoadControls uses the edits, the radio buttons and the group, which must
    // all exist by then.
    ShowStatus();
}

// The count comes from the field record and not from the table, so it is clamped before it serves
// as a bound for indexing: -1 counts as 0, and anything above kMaxPieces as kMaxPieces.
int CPiecesDlg::PieceCount() const
{
    return std::clamp(m_fieldRecord.PieceCount, 0, kv::kMaxPieces);
}

// Gives a pointer into the document's own table, so writing through it changes the document at
// once. It is null when there are no pieces or m_piece is out of range, and callers must test for
// that.
kv::PieceRecord* CPiecesDlg::PieceOnShow()
{
    if (m_piece < 0 || m_piece >= PieceCount())
        return nullptr;
    return &m_pieceTable[static_cast<std::size_t>(m_piece)];
}

int CPiecesDlg::RotationCountOnShow()
{
    const kv::PieceRecord* piece = PieceOnShow();
    return piece ? std::clamp(piece->rotationCount, 0, kv::kMaxRotations) : 0;
}

// Works from the measures in the members, which are all 0 until the dialog has been painted once.
QPoint CPiecesDlg::CellCorner(int column, int row) const
{
    kv::FieldMetrics metrics;
    metrics.cellSize = m_cellSize;
    metrics.halfSize = m_halfSize;
    metrics.hexHeight = m_hexHeight;
    metrics.halfMargin = m_offset;
    const auto corners = kv::CellPolygon(metrics, column, row);
    return QPoint(corners[0].x, corners[0].y);
}

void CPiecesDlg::ShowStatus()
{
    const kv::PieceRecord* piece = PieceOnShow();
    if (!piece) {
        m_statusText = QString::fromLatin1(kNoPiecesText);
        m_choice = -1;
        LoadControls();
        return;
    }
    // The length is given because the name is a fixed array that need not end in a null. c_str()
    // below then stops at the first null in it, or at the one std::string adds.
    const std::string name(piece->name, sizeof piece->name);
    const int rotations = RotationCountOnShow();
    int excluded = 0;
    for (int r = 0; r < rotations; ++r) {
        if (piece->included[r] == 0)
            ++excluded;
    }
    // The second of 12 pieces, at the first of its 6 rotations and with one excluded, reads
    // "<name> 2/12 rotatie 1/6, uitgesloten 1". snprintf cuts a longer text off at 159 characters.
    char text[160];
    std::snprintf(text, sizeof text, "%s %d/%d rotatie %d/%d, uitgesloten %d", name.c_str(),
        m_piece + 1, PieceCount(), m_rotation + 1, piece->rotationCount, excluded);
    m_statusText = QString::fromLatin1(text);
    // The record says 1 for taking part and the buttons count from "Doet mee" as 0, hence the
    // reversal: included 1 gives choice 0, included 0 gives choice 1. StoreFields turns it back
    // the same way.
    m_choice = 1 - piece->included[m_rotation];
    m_colourIndex = piece->colourIndex;
    m_copies = piece->copies;
    LoadControls();
}

void CPiecesDlg::LoadControls()
{
    m_statusEdit->setText(m_statusText);
    // An exclusive group cannot be emptied by unchecking its checked button.
    m_choiceGroup->setExclusive(false);
    m_included->setChecked(m_choice == 0);
    m_excluded->setChecked(m_choice == 1);
    // Exclusive again, so that a click on one button releases the other. With m_choice at -1 both
    // have been left unchecked.
    m_choiceGroup->setExclusive(true);
    if (PieceOnShow()) {
        m_colourIndexEdit->setText(QString::number(m_colourIndex));
        m_copiesEdit->setText(QString::number(m_copies));
    } else {
        m_colourIndexEdit->clear();
        m_copiesEdit->clear();
    }
}

// Takes the colour index before the copies and stops at the first failure, so a bad colour index
// leaves m_copies untouched. Without a piece on show there is nothing to read, and that counts as
// success.
bool CPiecesDlg::ReadControls()
{
    if (!PieceOnShow())
        return true;
    // Every text is taken before any message can be shown: a repaint while the message box is
    // open refills the controls from the record.
    const QString statusText = m_statusEdit->text();
    const int choice = m_choiceGroup->checkedId();
    const QString colourText = m_colourIndexEdit->text();
    const QString copiesText = m_copiesEdit->text();

    m_statusText = statusText;
    m_choice = choice;
    struct Exchange
    {
        const QString& text;
        QLineEdit* edit;
        int& member;
    };
    for (const Exchange& exchange : { Exchange { colourText, m_colourIndexEdit, m_colourIndex },
             Exchange { copiesText, m_copiesEdit, m_copies } }) {
        const IntegerField field = ReadIntegerField(exchange.text, kLowestValue, kHighestValue);
        if (field.result == IntegerField::Ok) {
            exchange.member = field.value;
            continue;
        }
        // An out-of-range value still goes into the member, so that the range test in StoreFields
        // meets it and refuses to store. A text that is no whole number leaves the member as it
        // was.
        if (field.result == IntegerField::OutOfRange)
            exchange.member = field.value;
        ReportError(exchange.edit, IntegerFieldMessage(field.result, kLowestValue, kHighestValue));
        return false;
    }
    return true;
}

// The flag is up only during the call. paintEvent looks at it and goes on drawing, but skips
// ShowStatus, which would overwrite the typed text.
void CPiecesDlg::ReportError(QLineEdit* edit, const QString& message)
{
    m_reportingError = true;
    ReportFieldError(this, edit, message);
    m_reportingError = false;
}

bool CPiecesDlg::StoreFields()
{
    kv::PieceRecord* piece = PieceOnShow();
    if (!piece)
        return true;
    // The result is not used here; the range test that follows decides whether anything is stored.
    ReadControls();
    if (m_colourIndex < kLowestValue || m_colourIndex > kHighestValue || m_copies < kLowestValue
        || m_copies > kHighestValue)
        return false;
    piece->included[m_rotation] = 1 - m_choice;
    piece->colourIndex = m_colourIndex;
    piece->copies = m_copies;
    return true;
}

// Uses the measures in the members, so paintEvent must have set them before the first cell is
// drawn. The outline comes from the pen set there, the filling from the palette entry.
void CPiecesDlg::DrawCell(QPainter& painter, int column, int row, int entry)
{
    kv::FieldMetrics metrics;
    metrics.cellSize = m_cellSize;
    metrics.halfSize = m_halfSize;
    metrics.hexHeight = m_hexHeight;
    metrics.halfMargin = m_offset;
    const auto corners = kv::CellPolygon(metrics, column, row);
    QPolygon polygon;
    for (const kv::PixelPoint& corner : corners)
        polygon << QPoint(corner.x, corner.y);
    // Entries outside the palette (a colour index that never came through this dialog) draw as
    // a free cell rather than reading past the table.
    const int safeEntry
        = entry >= 0 && entry < static_cast<int>(m_palette.size()) ? entry : kFreeEntry;
    painter.setBrush(ColourOf(m_palette[static_cast<std::size_t>(safeEntry)]));
    painter.drawPolygon(polygon);
}

void CPiecesDlg::DrawRotation(QPainter& painter)
{
    const kv::PieceRecord* piece = PieceOnShow();
    if (!piece || m_rotation >= RotationCountOnShow())
        return;
    // The clamp keeps k within the points of the rotation, whatever count the record holds.
    const int cells = std::clamp(piece->cellCount, 0, kv::kMaxPoints);
    for (int k = 0; k < cells; ++k) {
        const kv::PiecePoint& point = piece->points[m_rotation][k];
        DrawCell(painter, point.x, point.y, piece->colourIndex);
    }
}

void CPiecesDlg::paintEvent(QPaintEvent* event)
{
    const int clientWidth = width();
    const int clientHeight = height();
    const QString caption = QString::fromStdString(kv::PieceFilePath(m_fieldRecord));
    if (windowTitle() != caption)
        setWindowTitle(caption);

    // For a client area of 700 by 500: byWidth is (700 - 80 - 20) / 15 = 40 and scaled 26,
    // byHeight is (500 - 20) / 19 = 25. The smaller, 25, is made even, giving a cell size of 24, a
    // half size of 12 and a hexHeight of 20.
    m_margin = 20;
    m_offset = 10;
    const int byWidth = (clientWidth - 80 - m_margin) / 15;
    const int byHeight = (clientHeight - m_margin) / 19;
    const int scaled = static_cast<int>(byWidth * 0.667);
    m_cellSize = std::min(scaled, byHeight);
    // Made even so that m_halfSize is exactly half of it and no pixel is lost in the division.
    if (m_cellSize % 2 != 0)
        m_cellSize -= 1;
    m_halfSize = m_cellSize / 2;
    m_hexHeight = static_cast<int>(m_cellSize * 0.866);

    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    for (int i = 0; i < kGridColumns; ++i) {
        // Columns alternate between even and odd rows: column 0 has rows 0, 2 .. 18, which is ten
        // cells, and column 1 has rows 1, 3 .. 17, which is nine.
        for (int j = i % 2; j <= kGridLastRow; j += 2)
            DrawCell(painter, i, j, kFreeEntry);
    }
    // Drawn after the free cells, so that the piece covers them.
    DrawRotation(painter);

    // Every painting of the dialog itself ends by loading the controls from the record. The
    // controls repaint through the dialog as well (clipped to themselves); such a paint is not
    // an exposure of the dialog and leaves what was typed in them alone. Nor does a paint while
    // a message about a typed value is open.
    QRegion ownArea = event->region();
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // A child that is a window itself, such as a message box, has its geometry in screen
        // coordinates, so subtracting it would cut away the wrong area.
        if (widget && widget->isVisible() && !widget->isWindow())
            ownArea -= widget->geometry();
    }
    if (!ownArea.isEmpty() && !m_reportingError)
        ShowStatus();
}

void CPiecesDlg::OnStep(Stepping what, int step)
{
    // Stores before the index moves, because PieceOnShow and m_rotation must still point at the
    // record the typed values belong to. At either end the values are thus stored even though
    // nothing moves.
    if (!StoreFields())
        return;
    int& index = what == Stepping::Piece ? m_piece : m_rotation;
    const int count = what == Stepping::Piece ? PieceCount() : RotationCountOnShow();
    if (step > 0 ? index >= count - 1 : index <= 0)
        return;
    index += step;
    // The new piece may have fewer rotations than the old one, so the old rotation number could
    // lie past its end.
    if (what == Stepping::Piece)
        m_rotation = 0;
    ShowStatus();
    update();
}

void CPiecesDlg::OnReset()
{
    // Resets every piece, not only the one on show, and drops whatever was typed.
    for (int i = 0; i < PieceCount(); ++i) {
        kv::PieceRecord& piece = m_pieceTable[static_cast<std::size_t>(i)];
        piece.copies = 1;
        // Each piece takes its own position as colour, so the first gets 0 and the sixth gets 5.
        piece.colourIndex = i;
        const int rotations = std::clamp(piece.rotationCount, 0, kv::kMaxRotations);
        for (int r = 0; r < rotations; ++r)
            piece.included[r] = 1;
    }
    ShowStatus();
    update(); // the piece on show takes its reset colour at once
}

void CPiecesDlg::accept()
{
    if (!StoreFields())
        return;
    // Catches a text that is no whole number: StoreFields stores the old value in its place and
    // returns true, so it is this second reading that keeps the dialog open.
    if (!ReadControls())
        return;
    QDialog::accept();
}

void CPiecesDlg::closeEvent(QCloseEvent* event)
{
    if (!StoreFields()) {
        // An ignored close event leaves the window open, so the user can correct the value.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
