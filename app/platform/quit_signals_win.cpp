#include "app/platform/quit_signals.h"

#include <QApplication>
#include <QObject>

#include <atomic>

#include <windows.h>

// Windows has no SIGTERM. What ends a program from outside is the console
// (Ctrl+C, Ctrl+Break, its window closed, the user logging off or the
// system shutting down, told through a console control handler on a thread
// of the system's) and, for a program with windows, the session's end
// (WM_QUERYENDSESSION and WM_ENDSESSION, which Qt answers by emitting
// aboutToQuit before the system ends the process). Either closes every window
// as File, Exit does, so the link is closed and the journal synced.

namespace
{

std::atomic<int> requests{0};
HANDLE closedEvent = nullptr;

void close_windows()
{
    // Dialogs first, so their event loops end too; the main window's
    // closing ends the link and the loops.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
    if (closedEvent)
        SetEvent(closedEvent);
}

BOOL WINAPI on_console_event(DWORD event)
{
    // A second request while the first is under way gets the system's
    // default, which ends the program at once.
    if (requests.fetch_add(1) > 0)
        return FALSE;
    QMetaObject::invokeMethod(qApp, &close_windows, Qt::QueuedConnection);
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process when this returns: wait for the
        // windows to close, within the five seconds it grants.
        WaitForSingleObject(closedEvent, 4500);
        return TRUE;
    default:
        return TRUE;
    }
}

} // namespace

bool quit_on_signals(QObject *parent)
{
    if (!closedEvent)
        closedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The session's end: Qt emits aboutToQuit from WM_ENDSESSION and the
    // process ends right after, so the windows close here, at once. At an
    // ordinary end they are closed already and nothing happens.
    QObject::connect(
        qApp, &QCoreApplication::aboutToQuit, parent, [] { QApplication::closeAllWindows(); },
        Qt::DirectConnection);
    return closedEvent && SetConsoleCtrlHandler(on_console_event, TRUE);
}
