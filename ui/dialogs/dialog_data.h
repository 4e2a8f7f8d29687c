#pragma once

// What the program's dialogs share: the placement of controls from dialog units, and reading an
// integer edit against its range, with the two messages that refuse a value.

#include <QRect>
#include <QSize>
#include <QString>

class QLineEdit;
class QWidget;

// One dialog unit is 2 pixels in both directions: the dialog layouts were made for an 8-point
// font, and at 2 pixels per unit the default 9-point interface font fits every text.
inline constexpr int kPixelsPerDialogUnit = 2;

inline QRect DialogUnitRect(int x, int y, int width, int height)
{
    return QRect(x * kPixelsPerDialogUnit, y * kPixelsPerDialogUnit, width * kPixelsPerDialogUnit,
        height * kPixelsPerDialogUnit);
}

inline QSize DialogUnitSize(int width, int height)
{
    return QSize(width * kPixelsPerDialogUnit, height * kPixelsPerDialogUnit);
}

// The application title: the caption of the data exchange messages.
inline constexpr const char* kApplicationTitle = "Korvalune";

// The result of reading one integer edit with its range.
struct IntegerField
{
    enum Result { Ok, NotAnInteger, OutOfRange };
    Result result = NotAnInteger;
    int value = 0; // the number read (also when it is out of range)
};

// A whole number: blanks and tabs around it, an optional sign, one or more decimal digits, and a
// value that fits in 32 bits. Anything else is not an integer.
bool ParseDialogInteger(const QString& text, int& value);

IntegerField ReadIntegerField(const QString& text, int low, int high);

// "Please enter an integer." or "Please enter an integer between %1 and %2." with the bounds.
QString IntegerFieldMessage(IntegerField::Result result, int low, int high);

// Shows `message` in a message box with the exclamation icon and the application title, then
// puts the focus on `edit` with its whole text selected.
void ReportFieldError(QWidget* parent, QLineEdit* edit, const QString& message);
