#pragma once

// What the search needs of the window side. Core defines it, the window implements it on the
// view, the headless solver implements it with no window at all. The engine stores every code it
// draws in FieldGrid before it calls DrawCell or DrawPiece, so a headless run leaves the same
// codes (and writes the same report pictures) as a window run.

#include "core/field/app_state.h"
#include "core/pieces/piece_record.h"

#include <cstdint>
#include <string>

namespace kv {

class SearchHost
{
public:
    virtual ~SearchHost() = default;

    // Paints one cell in the colour of `code` (the code is already stored in FieldGrid).
    virtual void DrawCell(int column, int row, std::uint8_t code) = 0;
    // Paints a placed piece, its cells in `code` and its outline (codes already stored).
    virtual void DrawPiece(
        const PieceRecord& piece, int rotation, std::uint8_t code, int column, int row)
        = 0;
    // Status pane text, shown at once: pane 0 messages, pane 2 piece name, pane 3 percentage.
    virtual void SetPaneText(int pane, const std::string& text) = 0;
    // Processes every pending window event and returns.
    virtual void PumpMessages() = 0;
    // The search waits at a solution: processes events until a key or a left or right mouse
    // press has been handed to the session (SearchSession::PressKey, ClickWhileWaiting), which
    // keeps the answer, or until the program is asked to quit. Returning at once resumes.
    virtual void WaitForKey() = 0;
    // The system's default sound.
    virtual void Beep() = 0;
    virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon)
        = 0;
    // Calendar time in whole seconds.
    virtual std::int64_t Now() = 0;
    // Asks for a repaint of the whole view with the background erased.
    virtual void InvalidateView() = 0;
};

} // namespace kv
