#pragma once

// The signals of the headless solver. Ctrl-C interrupts a run as Escape does in the window; a run
// that keeps a checkpoint stops and saves on Ctrl-C, SIGTERM and SIGHUP instead. The handlers
// only set a flag; the run asks StopRequested at the points where it can stop (preparing,
// planning, searching, counting), and at its end which signal it was.

#include "core/search/engine/stop_flag.h"

namespace kv::cli {

// Requested by every handler below: the flag core reads (stop_flag.h).
extern StopFlag gStopRequested;

// Installs the SIGINT handler. It stays for the whole run: a second Ctrl-C only asks again,
// so it can never cut the files short while the interrupted search finishes them.
void InstallInterruptHandler();

// Installs the handler of SIGTERM, SIGINT (Ctrl-C) and SIGHUP (a lost terminal or ssh
// connection) of a run that keeps a checkpoint, in place of the interrupt handler: the run stops
// as soon as it can, saves its checkpoint and ends with its own exit status. Other runs keep the
// system's action for SIGTERM and SIGHUP (the end of the program), and Ctrl-C interrupts them.
void InstallTerminateHandler();

// Gives SIGTERM and SIGHUP back their system action (the end of the program) for a run that
// keeps no checkpoint; one that came while the handler was installed ends the program now, and
// a Ctrl-C that came then interrupts the run as a later one does.
void RestoreTerminateAction();

// Whether the run is to stop: Ctrl-C, or SIGTERM for a run that keeps a checkpoint. Cheap: a
// relaxed read of two flags, safe on any thread.
bool StopRequested();

// Which signal it was: Ctrl-C of a run that keeps no checkpoint (the run ends as interrupted),
// or one of the signals that stop a run that keeps a checkpoint (it ends saved).
bool InterruptRequested();
bool TerminateRequested();

} // namespace kv::cli
