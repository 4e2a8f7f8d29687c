/*
 * Holds one process-wide pointer to a status line and forwards pane texts to it; while none is
 * set, texts are dropped.
 */
#include "app_state.h"

#include <utility>

namespace kv {

namespace {
StatusLine* gStatusLine = nullptr;
}

void SetStatusLine(StatusLine* line)
{
    gStatusLine = line;
}

StatusLine* CurrentStatusLine()
{
    return gStatusLine;
}

void SetStatusText(std::string text)
{
    SetStatusPaneText(0, std::move(text));
}

void SetStatusPaneText(int pane, std::string text)
{
    if (gStatusLine)
        gStatusLine->SetPaneText(pane, text);
}

} // namespace kv
