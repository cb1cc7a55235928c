#include "app/platform/quit_signals.h"

#include <QApplication>
#include <QObject>

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
int signalPipe[2] = {-1, -1};

extern "C" void on_signal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    // A full pipe already holds a request to quit; nothing is lost.
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}
} // namespace

bool quit_on_signals(QObject *parent)
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        // Dialogs first, so their event loops end too; the main window's
        // closing ends the link and the loops.
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: a second signal finds the default action, so a program
    // that hangs while closing can still be stopped with it.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGINT, &action, nullptr) == 0;
}
