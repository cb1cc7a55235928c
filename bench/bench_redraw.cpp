// One redraw of the log view of a headless main window holding a long log,
// after one more exchange was logged: the end-only redraw that the window
// does, against rendering the whole view again.
//
//   bench_redraw [LINES]

#include "app/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace
{
double milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;

    for (const bool plain : {false, true}) {
        MainWindow window;
        window.show();
        window.chkPlain->setChecked(plain);
        for (int i = 0; i < lines / 2; ++i) {
            window.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
            window.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
        }
        QElapsedTimer timer;
        timer.start();
        window.show_data();
        const double first = milliseconds(timer);

        window.write_log(QStringLiteral("{M01****\r\n"), std::nullopt);
        timer.restart();
        window.show_data();
        const double sent = milliseconds(timer);
        window.write_log(std::nullopt, QStringLiteral("{S0108FC\r\n"), 0.042);
        timer.restart();
        window.show_data();
        const double received = milliseconds(timer);

        std::printf("%d lines, standard highlighter%s:\n", lines, plain ? ", plain value" : "");
        std::printf("  whole view rendered:            %9.1f ms\n", first);
        std::printf("  redraw after the sent line:     %9.1f ms\n", sent);
        std::printf("  redraw after the received line: %9.1f ms\n", received);
    }
    return 0;
}
