/*
 * Writes start-up steps with monotonic nanosecond times to standard error, but only while the
 * trace variable is set. watch() installs a FirstDrawing filter on the whole application; at the
 * window's first real exposure it removes itself, queues the "drawn" line, and deletes itself once
 * that line is written.
 */
#include "app/startup_trace.h"

#include "app/logview.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>

namespace startup_trace
{

bool on()
{
    // Read once and kept for the life of the process.
    static const bool enabled = qEnvironmentVariableIsSet("VANDREL_STARTUP_TRACE");
    return enabled;
}

namespace
{

long long now_ns()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for the window's first exposure; once the exposure has been
// handled (the window drawn and handed to the screen) it writes "drawn".
class FirstDrawing : public QObject
{
public:
    explicit FirstDrawing(QWidget *window) : window(window) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && window && watched == window->windowHandle() &&
            window->windowHandle()->isExposed()) {
            // Removed first, so later exposures queue no further "drawn" lines.
            QCoreApplication::instance()->removeEventFilter(this);
            // Queued: it runs after the exposure has been drawn.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // The QPointer is null if the window was destroyed meanwhile; the line count
                    // is then written as -1.
                    const LogView *view = window ? window->findChild<LogView *>() : nullptr;
                    std::fprintf(stderr, "startup: drawn %lld lines=%lld\n", now_ns(),
                                 static_cast<long long>(view ? view->lineCount() : -1));
                    std::fflush(stderr);
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        // Never consumes the event, so the window still handles its exposure.
        return false;
    }

private:
    QPointer<QWidget> window;
};

} // namespace

void mark(const char *step)
{
    if (!on())
        return;
    std::fprintf(stderr, "startup: %s %lld\n", step, now_ns());
    std::fflush(stderr);
}

void watch(QWidget *window)
{
    if (!on())
        return;
    QCoreApplication::instance()->installEventFilter(new FirstDrawing(window));
}

} // namespace startup_trace
