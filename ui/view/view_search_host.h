#pragma once

// The window side of a running search. The search runs inside its command on the one thread;
// this host draws for it on the view, writes the status panes, and hands it the window's events
// at the points where the search asks for them. While it runs:
//  - every key pressed in the main window sets DeepestShown to 0 and switches StepDisplay
//    before the key takes its normal course (Escape then interrupts through the view);
//  - a quit request is kept and given back once the search is over;
//  - while waiting at a solution, a key or a left or right click in the main window ends the
//    wait and is eaten (its release too, so the click never reaches the field); Escape gives 27.
//
// Processing events costs a system call even when none are waiting, and a search reaches its
// points of event processing a hundred thousand times a second and more. So while the search
// runs, a point that comes less than kQuietPumpNs after a round of processing that delivered
// nothing passes without processing: an event that arrives then waits at most that long for one
// of the next points. A round that delivered an event is followed by a full round at the next
// point, so whatever the window does in reply (a timer, a repaint, a command) runs at once.

#include "core/search/search_host.h"
#include "field_surface.h"

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

class QEventLoop;
class QWidget;

namespace kv {
class SearchSession;
}

class ViewSearchHost : public QObject, public kv::SearchHost
{
    Q_OBJECT

public:
    ViewSearchHost(QWidget& view, FieldSurface& windowSurface, kv::SearchSession& session);
    ~ViewSearchHost() override;
    ViewSearchHost(const ViewSearchHost&) = delete;
    ViewSearchHost& operator=(const ViewSearchHost&) = delete;

    // Where DrawCell and DrawPiece go: the view's window, or for the length of one drawing of
    // the whole field (a repaint, a printed page) the surface of that drawing.
    void SetTarget(FieldSurface* surface) { target_ = surface; }

    void DrawCell(int column, int row, std::uint8_t code) override;
    void DrawPiece(const kv::PieceRecord& piece, int rotation, std::uint8_t code, int column,
        int row) override;
    void SetPaneText(int pane, const std::string& text) override;
    void PumpMessages() override;
    int WaitForKey() override;
    void Beep() override;
    void ShowMessage(
        const std::string& text, const std::string& caption, kv::MessageIcon icon) override;
    std::int64_t Now() override;
    void InvalidateView() override;

    static constexpr qint64 kQuietPumpNs = 500'000;

    bool IsWaitingForKey() const { return waitLoop_ != nullptr; }
    // True once, after a quit request arrived during the search.
    bool TakeQuitRequest();

    std::function<void()> Invalidate; // set by the view
    // Called before events are processed whenever the program mode or whether a search is under
    // way changed since the last time, so the commands' enabling follows the search.
    std::function<void()> RunStateChanged;
    // Called before a wait at a solution, so everything drawn and written is on the screen.
    std::function<void()> BeforeWait;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool SearchInProgress() const;
    bool IsMainWindowTarget(QObject* watched) const;
    // True when this delivery of a key event starts a new key press rather than passing the same
    // event on from a child to its parent.
    bool StartsNewPress(QObject* watched, QEvent* event);
    void EndWait(int result);
    void NoteRunState();

    QWidget& view_;
    FieldSurface& windowSurface_;
    kv::SearchSession& session_;
    FieldSurface* target_ = nullptr;
    QEventLoop* waitLoop_ = nullptr;
    QElapsedTimer lastPump_;
    quint64 delivered_ = 0; // events seen by the filter
    bool quietPump_ = false; // the last round of processing delivered nothing
    std::int32_t lastMode_ = 0;
    bool lastRunning_ = false;
    bool quitRequested_ = false;
    bool swallowKeyPress_ = false;
    int swallowRelease_ = 0; // Qt::MouseButtons whose release is eaten
    const QEvent* lastKeyEvent_ = nullptr;
    const QObject* lastKeyReceiver_ = nullptr;
    bool lastKeyReceiverWasWindow_ = false;
};
