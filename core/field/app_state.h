#pragma once

// The values of the program mode, and the status line as core state: any code can write status
// pane 0 without holding a window. The window side plugs in the real status bar; tests and the
// headless solver plug in a recorder or nothing. The mode itself belongs to the search session
// (SearchSession::Mode), the one object that changes it.

#include <cstdint>
#include <string>

namespace kv {

// The program mode: whether the field is edited, a search runs, a search is being interrupted
// or solutions are browsed. No other value is ever stored.
enum AppMode : std::int32_t {
    ModeEditing = 1,
    ModeSearching = 2,
    ModeInterrupting = 3,
    ModeShowingSolutions = 4,
};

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
