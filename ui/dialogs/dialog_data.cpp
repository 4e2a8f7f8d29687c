#include "dialog_data.h"

#include <QLineEdit>
#include <QMessageBox>

#include <limits>

namespace {

bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

bool ParseDialogInteger(const QString& text, int& value)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    bool negative = false;
    if (begin < end && (text[begin] == QLatin1Char('+') || text[begin] == QLatin1Char('-'))) {
        negative = text[begin] == QLatin1Char('-');
        ++begin;
    }
    if (begin == end)
        return false;
    long long magnitude = 0;
    for (qsizetype k = begin; k < end; ++k) {
        const QChar c = text[k];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        magnitude = magnitude * 10 + (c.unicode() - '0');
        if (magnitude > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

IntegerField ReadIntegerField(const QString& text, int low, int high)
{
    IntegerField field;
    if (!ParseDialogInteger(text, field.value)) {
        field.result = IntegerField::NotAnInteger;
        return field;
    }
    field.result
        = field.value < low || field.value > high ? IntegerField::OutOfRange : IntegerField::Ok;
    return field;
}

QString IntegerFieldMessage(IntegerField::Result result, int low, int high)
{
    if (result == IntegerField::NotAnInteger)
        return QStringLiteral("Please enter an integer.");
    return QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high);
}

void ReportFieldError(QWidget* parent, QLineEdit* edit, const QString& message)
{
    QMessageBox::warning(parent, QString::fromLatin1(kApplicationTitle), message);
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}
