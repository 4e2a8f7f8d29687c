#pragma once

// A host that shows nothing and never waits, for timing whole searches through SearchSession.
// Failures (messages with an exclamation mark) go to stderr, so a benchmark that could not
// write its files says so.

#include "core/search/search_host.h"

#include <cstdio>

namespace kv::test {

class SilentHost final : public SearchHost
{
public:
    void DrawCell(int, int, std::uint8_t) override { }
    void DrawPiece(const PieceRecord&, int, std::uint8_t, int, int) override { }
    void SetPaneText(int, const std::string&) override { }
    void PumpMessages() override { }
    void WaitForKey() override { }
    void Beep() override { }
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override
    {
        if (icon == MessageIcon::Exclamation)
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    std::int64_t Now() override { return 0; }
    void InvalidateView() override { }
};

} // namespace kv::test
