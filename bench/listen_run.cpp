// A listening run: the main window, headless, listens on the simulator's
// serial line while the simulator sends a telegram every second, and the
// program reports how many telegrams were sent, how many were logged, and
// whether they came in order.
//
//   listen_run SIMULATOR [SECONDS] [serial|tcp]

#include "app/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SIMULATOR [SECONDS] [serial|tcp]\n", argv[0]);
        return 2;
    }
    // Never touch the user's stored settings.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 60;
    const bool serial = argc <= 3 || QByteArray(argv[3]) != "tcp";

    QProcess sim;
    QStringList arguments{QStringLiteral("--telegram"), QStringLiteral("1"),
                          QStringLiteral("--verbose"), QStringLiteral("--port"),
                          QStringLiteral("0")};
    if (serial)
        arguments << QStringLiteral("--serial") << QStringLiteral("--no-tcp");
    sim.start(QString::fromLocal8Bit(argv[1]), arguments);
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    const QString ready = QString::fromUtf8(sim.readLine()).trimmed();
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    if (serial) {
        settings.setValue(QStringLiteral("interface"), QStringLiteral("serial"));
        settings.setValue(QStringLiteral("port"), ready.mid(8));
        settings.setValue(QStringLiteral("param"), QStringLiteral("9600"));
    } else {
        settings.setValue(QStringLiteral("interface"), QStringLiteral("ethernet"));
        settings.setValue(QStringLiteral("port"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("param"), ready.section(QLatin1Char(':'), -1));
    }
    settings.setValue(QStringLiteral("timeout"), QStringLiteral("1.0"));
    settings.sync();

    MainWindow window;
    window.actConnect->trigger();
    if (!window.portIsOpen) {
        std::fprintf(stderr, "could not connect: %s\n", qPrintable(ready));
        return 1;
    }
    window.chkCyclicRequest->click();

    QElapsedTimer timer;
    timer.start();
    // Run, then pause the simulator (its line stays open, so nothing
    // pending is lost) and give the loop one more read step to take what is
    // still waiting.
    QTimer::singleShot(seconds * 1000, &app, [&] {
        ::kill(static_cast<pid_t>(sim.processId()), SIGSTOP);
        QTimer::singleShot(5600, &app, &QApplication::quit);
    });
    app.exec();
    window.close();
    ::kill(static_cast<pid_t>(sim.processId()), SIGCONT);
    sim.terminate();
    sim.waitForFinished(2000);

    const QString stderrText = QString::fromUtf8(sim.readAllStandardError());
    static const QRegularExpression telegram(QStringLiteral("TI [+-]\\d{5}"));
    auto collect = [](const QString &text) {
        QStringList found;
        auto it = telegram.globalMatch(text);
        while (it.hasNext())
            found << it.next().captured(0);
        return found;
    };
    const QStringList sent = collect(stderrText);
    const QStringList logged = collect(window.log().snapshot(false));
    std::printf("link: %s, run: %d s\n", serial ? "serial" : "tcp", seconds);
    std::printf("telegrams sent:   %lld\n", static_cast<long long>(sent.size()));
    std::printf("telegrams logged: %lld\n", static_cast<long long>(logged.size()));
    std::printf("same telegrams in the same order: %s\n", sent == logged ? "yes" : "no");
    std::printf("received lines: %lld\n", static_cast<long long>(window.log().snapshot(false).count(
                                              QStringLiteral("received:"))));
    return sent == logged ? 0 : 1;
}
