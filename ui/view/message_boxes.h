#pragma once

// The program's own messages: a modal box with an OK button, the caption the message names and
// an exclamation icon or none.

#include "core/field/app_state.h"

#include <QPointer>
#include <QWidget>

#include <string>

void ShowProgramMessage(
    QWidget* parent, const std::string& text, const std::string& caption, kv::MessageIcon icon);

class MessageBoxSink : public kv::MessageSink
{
public:
    explicit MessageBoxSink(QWidget* parent)
        : parent_(parent)
    { }
    void ShowMessage(
        const std::string& text, const std::string& caption, kv::MessageIcon icon) override;

private:
    QPointer<QWidget> parent_;
};
