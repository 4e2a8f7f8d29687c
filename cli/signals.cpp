#include "signals.h"

#include <atomic>
#include <csignal>

namespace kv::cli {

namespace {

// The handlers run on whichever thread the signal reaches (usually the main thread, which waits
// for the search's threads), so the flags are lock-free atomics: safe to set in a handler and to
// read from any thread.
using SignalFlag = std::atomic<int>;
static_assert(SignalFlag::is_always_lock_free);

SignalFlag gInterruptRequested { 0 };
SignalFlag gTerminateRequested { 0 };
// The signals the terminate handler took: 1 for SIGINT, 2 for SIGTERM or SIGHUP.
SignalFlag gTerminateSignals { 0 };

extern "C" void OnInterrupt(int)
{
    gInterruptRequested = 1;
    gStopRequested.Request();
}

extern "C" void OnTerminate(int signal)
{
    gTerminateSignals.fetch_or(signal == SIGINT ? 1 : 2);
    gTerminateRequested = 1;
    gStopRequested.Request();
}

} // namespace

StopFlag gStopRequested;

void InstallInterruptHandler()
{
    struct sigaction action
    { };
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

void InstallTerminateHandler()
{
    struct sigaction action
    { };
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Slurm's notice, a user's "stop for now" and a lost terminal all save and stop.
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        sigaction(signal, &action, nullptr);
}

void RestoreTerminateAction()
{
    struct sigaction action
    { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    if ((gTerminateSignals & 2) != 0)
        std::raise(SIGTERM);
    // A Ctrl-C that came while the handler was installed (in the program's first moments) is an
    // interrupt, as every later one.
    if (gTerminateSignals != 0) {
        gTerminateRequested = 0;
        gInterruptRequested = 1;
    }
}

bool StopRequested()
{
    return gStopRequested.Requested();
}

bool InterruptRequested()
{
    return gInterruptRequested.load(std::memory_order_relaxed) != 0;
}

bool TerminateRequested()
{
    return gTerminateRequested.load(std::memory_order_relaxed) != 0;
}

} // namespace kv::cli
