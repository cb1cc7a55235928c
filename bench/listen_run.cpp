// A listening run: the main window, headless, listens on the simulator's
// line while the simulator sends numbered telegrams and a command is typed
// every second. It prints, for the serial pair and for TCP, how many
// telegrams were sent and logged and whether in order, and how many
// commands were sent and answered under their own command.
//
//   listen_run SIMULATOR [SECONDS] [RATE_PER_SECOND] [serial|tcp|both]

#include "app/mainwindow.h"
#include "harness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace
{

struct Result {
    long sent = 0;
    long dropped = 0;
    long logged = 0;
    bool inOrder = false;
    int commands = 0;
    int paired = 0;
};

Result run(const QString &simulator, int seconds, int rate, bool serial)
{
    Result result;
    const int count = seconds * rate;
    QProcess sim;
    QStringList arguments{QStringLiteral("--telegram"),
                          QString::number(1.0 / rate),
                          QStringLiteral("--telegram-count"),
                          QString::number(count),
                          QStringLiteral("--telegram-sequence"),
                          QStringLiteral("--port"),
                          QStringLiteral("0")};
    if (serial)
        arguments << QStringLiteral("--serial") << QStringLiteral("--no-tcp");
    sim.start(simulator, arguments);
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "simulator did not start\n");
        return result;
    }
    const QString ready = QString::fromUtf8(sim.readLine()).trimmed();
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    if (serial) {
        settings.setValue(QStringLiteral("interface"), QStringLiteral("serial"));
        settings.setValue(QStringLiteral("port"), ready.mid(8));
        settings.setValue(QStringLiteral("param"), QStringLiteral("115200"));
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
        return result;
    }
    window.chkCyclicRequest->click();

    // A command every second, as an operator would type it.
    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, [&] {
        window.cmbCommand->setEditText(result.commands % 2 ? QStringLiteral("{M01****")
                                                           : QStringLiteral("{M00****"));
        window.communication();
        ++result.commands;
    });
    typing.start(1000);

    QEventLoop loop;
    QTimer::singleShot(seconds * 1000 + 2000, &loop, &QEventLoop::quit);
    loop.exec();
    typing.stop();
    window.close();
    sim.terminate();
    sim.waitForFinished(5000);

    static const QRegularExpression summary(
        QStringLiteral("telegrams sent (\\d+), dropped (\\d+)"));
    const QRegularExpressionMatch m = summary.match(QString::fromUtf8(sim.readAllStandardError()));
    result.sent = m.captured(1).toLong();
    result.dropped = m.captured(2).toLong();

    // Walk the log: numbered telegrams, and each request's next entry.
    static const QRegularExpression entry(QStringLiteral("^\\S+\\s+(sent|received):\\s+(\\S*)"));
    const QStringList lines = window.log().snapshot(false).split(QLatin1Char('\n'));
    long expected = 1;
    result.inOrder = true;
    QString pendingAddress;
    for (const QString &line : lines) {
        const QRegularExpressionMatch e = entry.match(line);
        if (!e.hasMatch()) {
            // A message (a timeout) between a request and what follows.
            if (!line.trimmed().isEmpty())
                pendingAddress.clear();
            continue;
        }
        const QString text = e.captured(2);
        if (e.captured(1) == QLatin1String("sent")) {
            pendingAddress = text.mid(2, 2);
            continue;
        }
        if (text == QLatin1String("TI")) {
            // A telegram that came while an answer was awaited stands
            // between the command and its answer, as it arrived.
            const long number = line.section(QLatin1Char(' '), -1).trimmed().toLong();
            if (number != expected)
                result.inOrder = false;
            expected = number + 1;
            ++result.logged;
            continue;
        }
        if (!pendingAddress.isEmpty() && text.startsWith(QLatin1String("{S") + pendingAddress))
            ++result.paired;
        pendingAddress.clear();
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SIMULATOR [SECONDS] [RATE] [serial|tcp|both]\n", argv[0]);
        return 2;
    }
    // Never touch the user's settings or journals.
    HarnessHome home;

    QApplication app(argc, argv);
    const QString simulator = QString::fromLocal8Bit(argv[1]);
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 60;
    const int rate = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 100;
    const QByteArray which = argc > 4 ? QByteArray(argv[4]) : QByteArray("both");

    bool all = true;
    for (const bool serial : {true, false}) {
        if (which != "both" && which != (serial ? "serial" : "tcp"))
            continue;
        const Result r = run(simulator, seconds, rate, serial);
        const bool good = r.sent > 0 && r.dropped == 0 && r.logged == r.sent && r.inOrder &&
                          r.commands > 0 && r.paired == r.commands;
        all = all && good;
        std::printf("%-6s %d s at %d/s: telegrams sent %ld (dropped %ld), logged %ld, %s; "
                    "commands sent %d, paired with their own %d: %s\n",
                    serial ? "serial" : "tcp", seconds, rate, r.sent, r.dropped, r.logged,
                    r.inOrder ? "in order" : "NOT in order", r.commands, r.paired,
                    good ? "all logged, in order, all paired" : "FAULT");
    }
    return all ? 0 : 1;
}
