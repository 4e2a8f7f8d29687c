#pragma once

// The program's one mode and its status line, as core state: any code can read and set the mode
// and write status pane 0 without holding a window. The window side plugs in the real status
// bar; tests and the headless solver plug in a recorder or nothing.

#include <cstdint>
#include <string>

namespace kv {

enum : std::int32_t {
    ModeEditing = 1,
    ModeSearching = 2,
    ModeInterrupting = 3,
    ModeShowingSolutions = 4,
};

// Set to ModeEditing when the field view is created.
extern std::int32_t AppMode;

class StatusLine
{
public:
    virtual ~StatusLine() = default;
    // Sets the text of one pane (0, 2 or 3) and shows it at once.
    virtual void SetPaneText(int pane, const std::string& text) = 0;
};

// The sink that SetStatusText writes to; nullptr (the default) discards the texts.
void SetStatusLine(StatusLine* line);
StatusLine* CurrentStatusLine();

// Writes `text` into pane 0.
void SetStatusText(std::string text);
void SetStatusPaneText(int pane, std::string text);

enum class MessageIcon { None, Exclamation };

// Modal message boxes with an OK button; the window shows them, the headless solver prints them.
class MessageSink
{
public:
    virtual ~MessageSink() = default;
    virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon)
        = 0;
};

} // namespace kv
