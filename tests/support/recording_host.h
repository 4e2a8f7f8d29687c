#pragma once

// A search host that plays the window and the user in tests: it records every call the search
// makes, in order, and at the points where events are processed hands the session what the
// user does (key presses, "Volgende eerste", "Onderbreek", Escape, repaints, the answer to a
// wait at a solution) through the same SearchSession methods the window calls, following a
// script that the test gives.

#include "core/search/search_host.h"
#include "core/search/search_session.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::test {

class RecordingHost : public SearchHost
{
public:
    // Every call, one line each: "cell c r code", "piece NAME r code c r", "pane i text",
    // "pump", "wait", "beep", "message caption|text|icon", "invalidate".
    std::vector<std::string> log;
    bool logDrawing = true;

    SearchSession* session = nullptr; // the session the "user" acts on
    std::int64_t clock = 1700000000; // Now() returns this
    int pumps = 0;
    int waits = 0;
    std::string panes[4];
    std::vector<std::string> messages; // "caption|text"

    // Called at the end of every PumpMessages with its number (1 for the first).
    std::function<void(RecordingHost&, int)> onPump;
    // Called by WaitForKey with its number; returns the key that answers the wait (27 for
    // Escape, 0 or more for another key), which the session is then given, or a negative value
    // for no key: the wait ends as the script left it. Default 0.
    std::function<int(RecordingHost&, int)> onWait;

    void DrawCell(int column, int row, std::uint8_t code) override;
    void DrawPiece(
        const PieceRecord& piece, int rotation, std::uint8_t code, int column, int row) override;
    void SetPaneText(int pane, const std::string& text) override;
    void PumpMessages() override;
    void WaitForKey() override;
    void Beep() override;
    void ShowMessage(
        const std::string& text, const std::string& caption, MessageIcon icon) override;
    std::int64_t Now() override { return clock; }
    void InvalidateView() override;
    // The stop flag of the search (SearchOptions::stop), requested by the "user" at the point
    // `stopAt` names: never, before the search starts, or when the host is told that the
    // placements are being prepared (kPreparingText in pane 0).
    enum class StopAt { Never, BeforeStart, WhenPreparing };
    StopFlag stop;
    StopAt stopAt = StopAt::Never;

    // What the window's handlers hand the session: a key press (SearchSession::PressKey), the
    // Escape key, which is a key press and then the Escape character (TypeEscape), "Volgende
    // eerste", "Onderbreek" and a paint while searching. Nothing without a session.
    void PressKey();
    void PressEscape();
    void RequestNextFirst(); // "Volgende eerste"
    void Interrupt(); // "Onderbreek"
    void Repaint(); // a paint while searching

    int Count(const std::string& prefix) const;
};

} // namespace kv::test
