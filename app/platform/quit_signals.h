#pragma once

class QObject;

// SIGTERM and SIGINT end the program as File, Exit does: every window is
// closed (the main window closes its link), then the event loop ends with
// exit code 0. A second signal of the same kind, while that is under way,
// ends the program at once the system's way.
//
// The handler only writes the signal's number into a pipe; the event loop
// reads it and does the work, so nothing unsafe runs inside the handler.
// Returns false where it cannot be set up (the program then runs without).
// Each platform has its own file, quit_signals_<platform>.cpp: there the
// console's and the session's end do the same.
bool quit_on_signals(QObject *parent);
