// A flood: a TCP peer on loopback writes as fast as it can while the main
// window, headless, listens; after the flood time the window is asked to
// close, as an operator's click would. Prints the time from the close
// request to the window being closed, how much was logged, and the peak
// resident memory of the process.
//
//   flood_close [SECONDS] [lines|endless]
//     lines:   telegram lines back to back
//     endless: bytes that never end a line

#include "app/mainwindow.h"
#include "harness.h"
#include "peers.h"
#include "window_parts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace
{

} // namespace

int main(int argc, char **argv)
{
    HarnessHome home;
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10;
    const bool endless = argc > 2 && QByteArray(argv[2]) == "endless";

    // The flooding peer.
    std::atomic<bool> stop{false};
    std::atomic<long long> written{0};
    fixtures::ScriptedPeer peer({[&](int fd) {
        QByteArray block;
        while (block.size() < 64 * 1024)
            block += endless ? QByteArray("0123456789") : QByteArray("TI +02350\r\n");
        while (!stop) {
            const ssize_t n = ::send(fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            written += n;
        }
    }});

    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    settings.setValue(QStringLiteral("interface"), QStringLiteral("ethernet"));
    settings.setValue(QStringLiteral("port"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("param"), QString::number(peer.port));
    settings.setValue(QStringLiteral("timeout"), QStringLiteral("1.0"));
    settings.sync();

    auto *window = new MainWindow;
    window->show();
    parts::actConnect(*window)->trigger();
    // The link opens on its own thread; the window stays live meanwhile.
    QElapsedTimer opening;
    opening.start();
    while (window->session().state() == Session::State::Opening && opening.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!window->link().portIsOpen) {
        std::fprintf(stderr, "could not connect\n");
        return 1;
    }
    parts::chkCyclicRequest(*window)->click();

    QElapsedTimer closing;
    qint64 closeMs = -1;
    QTimer::singleShot(seconds * 1000, window, [&] {
        closing.start();
        // Queued like the operator's click, behind whatever the window has
        // still to do.
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (closing.isValid() && !window->isVisible()) {
            closeMs = closing.elapsed();
            app.quit();
        }
    });
    poll.start(1);
    app.exec();

    // The peak of the run itself, before anything here reads the log.
    const long peakKiB = peakResidentKiB();
    const qint64 logged = window->log().byte_size();
    stop = true;
    std::printf("flood of %d s (%s): peer wrote %.1f MB, log holds %.1f MB\n", seconds,
                endless ? "no line ends" : "telegram lines", double(written) / 1e6,
                double(logged) / 1e6);
    std::printf("close request to window closed: %lld ms\n", static_cast<long long>(closeMs));
    std::printf("peak resident memory: %.1f MB\n", double(peakKiB) / 1024.0);
    delete window;
    return 0;
}
