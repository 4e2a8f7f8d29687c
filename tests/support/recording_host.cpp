#include "recording_host.h"

#include "core/search/files/search_report.h"

namespace kv::test {

void RecordingHost::DrawCell(int column, int row, std::uint8_t code)
{
    if (logDrawing)
        log.push_back("cell " + std::to_string(column) + " " + std::to_string(row) + " "
            + std::to_string(code));
}

void RecordingHost::DrawPiece(
    const PieceRecord& piece, int rotation, std::uint8_t code, int column, int row)
{
    if (logDrawing)
        log.push_back("piece " + PieceName(piece) + " " + std::to_string(rotation) + " "
            + std::to_string(code) + " " + std::to_string(column) + " " + std::to_string(row));
}

void RecordingHost::SetPaneText(int pane, const std::string& text)
{
    log.push_back("pane " + std::to_string(pane) + " " + text);
    if (pane >= 0 && pane < 4)
        panes[pane] = text;
    if (stopAt == StopAt::WhenPreparing && pane == 0 && text == kPreparingText)
        stop.Request();
}

void RecordingHost::PumpMessages()
{
    log.push_back("pump");
    ++pumps;
    if (onPump)
        onPump(*this, pumps);
}

void RecordingHost::WaitForKey()
{
    log.push_back("wait");
    ++waits;
    const int key = onWait ? onWait(*this, waits) : 0;
    if (session && key >= 0)
        session->PressKey(key == 27);
}

void RecordingHost::Beep()
{
    log.push_back("beep");
}

void RecordingHost::ShowMessage(
    const std::string& text, const std::string& caption, MessageIcon icon)
{
    log.push_back(
        "message " + caption + "|" + text + "|" + (icon == MessageIcon::Exclamation ? "!" : "-"));
    messages.push_back(caption + "|" + text);
}

void RecordingHost::InvalidateView()
{
    log.push_back("invalidate");
}

void RecordingHost::PressKey()
{
    if (session)
        session->PressKey(false);
}

void RecordingHost::PressEscape()
{
    if (session && !session->PressKey(true))
        session->TypeEscape();
}

void RecordingHost::RequestNextFirst()
{
    if (session)
        session->RequestNextFirst();
}

void RecordingHost::Interrupt()
{
    if (session)
        session->Interrupt();
}

void RecordingHost::Repaint()
{
    if (session)
        session->RepaintPartialCover();
}

int RecordingHost::Count(const std::string& prefix) const
{
    int count = 0;
    for (const std::string& line : log) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            ++count;
    }
    return count;
}

} // namespace kv::test
