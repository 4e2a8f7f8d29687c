#include "message_boxes.h"

#include <QMessageBox>
#include <QString>

void ShowProgramMessage(
    QWidget* parent, const std::string& text, const std::string& caption, kv::MessageIcon icon)
{
    QMessageBox box(
        icon == kv::MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
        QString::fromLocal8Bit(caption.data(), static_cast<qsizetype>(caption.size())),
        QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok,
        parent);
    box.exec();
}

void MessageBoxSink::ShowMessage(
    const std::string& text, const std::string& caption, kv::MessageIcon icon)
{
    ShowProgramMessage(parent_ ? parent_->window() : nullptr, text, caption, icon);
}
