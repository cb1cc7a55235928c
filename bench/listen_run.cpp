// A listening run: the main window, headless, listens on the simulator's
// line while the simulator sends numbered telegrams; in the first half of
// the run it only listens, in the second half a command is typed (Return
// in the command box) every second. For the serial pair and for TCP it
// prints how many telegrams were sent and logged and whether in order, how
// many commands were answered under their own command, the program's CPU
// time and voluntary context switches per second while it only listens,
// and the time from Return to the command's arrival at the simulator.
// Beside them it prints the same two figures for `cat` reading the same
// stream from a simulator of its own (the TCP connection as its input, or
// the pseudo-terminal in raw mode) over a span as long, the floor of
// listening; and at the end a table of both for every rate and line.
//
//   listen_run SIMULATOR [SECONDS] [RATES] [serial|tcp|both]
//
// RATES: telegrams per second, one or more separated by commas (1,100,1000).
// Headless unless QT_QPA_PLATFORM says otherwise (xcb with DISPLAY for a
// real X server such as Xvfb).

#include "app/mainwindow.h"
#include "harness.h"
#include "window_parts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <vector>

namespace
{

struct Usage {
    double cpuSeconds = 0;
    long voluntarySwitches = 0;
};

Usage usageNow()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw};
}

qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time (precise, from the scheduler) and voluntary context switches of
// another process so far.
Usage usageOf(pid_t pid)
{
    Usage usage;
    QFile sched(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (sched.open(QIODevice::ReadOnly))
        usage.cpuSeconds = sched.readAll().split(' ').value(0).toDouble() / 1e9;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                usage.voluntarySwitches = line.mid(24).trimmed().toLong();
        }
    }
    return usage;
}

struct Floor {
    double cpuMsPerSecond = -1;
    double switchesPerSecond = -1;
};

// `cat` reading the stream of a simulator of its own, started as the
// window's was, for `spanMs` after two seconds of settling.
Floor catRun(const QString &simulator, const QStringList &arguments, bool serial, int spanMs)
{
    Floor floor;
    QProcess sim;
    sim.start(simulator, arguments);
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000))
        return floor;
    const QString ready = QString::fromUtf8(sim.readLine()).trimmed();
    int input = -1;
    QByteArray device;
    if (serial) {
        device = QFile::encodeName(ready.mid(8));
    } else {
        input = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(ready.section(QLatin1Char(':'), -1).toUInt()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(input, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(input);
            sim.terminate();
            sim.waitForFinished(5000);
            return floor;
        }
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (serial) {
            // Raw, as a terminal program sets the line; then cat in its place.
            const QByteArray script = "stty raw -echo < " + device + " && exec cat " + device;
            ::execl("/bin/sh", "sh", "-c", script.constData(), static_cast<char *>(nullptr));
        } else {
            ::dup2(input, 0);
            ::execlp("cat", "cat", static_cast<char *>(nullptr));
        }
        ::_exit(127);
    }
    if (input >= 0)
        ::close(input);
    QThread::msleep(2000);
    const Usage before = usageOf(pid);
    const qint64 start = monotonicNs();
    QThread::msleep(static_cast<unsigned long>(spanMs));
    const Usage after = usageOf(pid);
    const double span = double(monotonicNs() - start) / 1e9;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    sim.terminate();
    sim.waitForFinished(5000);
    floor.cpuMsPerSecond = (after.cpuSeconds - before.cpuSeconds) * 1000 / span;
    floor.switchesPerSecond = double(after.voluntarySwitches - before.voluntarySwitches) / span;
    return floor;
}

struct Result {
    long sent = 0;
    long dropped = 0;
    long logged = 0;
    bool inOrder = false;
    int commands = 0;
    int paired = 0;
    double cpuMsPerSecond = 0;
    double switchesPerSecond = 0;
    // Return to the command's arrival at the simulator, ms.
    std::vector<double> latencies;
    Floor cat;
};

Result run(const QString &simulator, int seconds, int rate, bool serial)
{
    Result result;
    const int count = seconds * rate;
    const int spanMs = std::max(1000, seconds * 500 - 2000);
    QProcess sim;
    QStringList arguments{QStringLiteral("--telegram"),
                          QString::number(1.0 / rate),
                          QStringLiteral("--telegram-count"),
                          QString::number(count),
                          QStringLiteral("--telegram-sequence"),
                          QStringLiteral("--stamp-requests"),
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
    // The bench's own store, started anew: the first connection keeps its
    // link as a profile, which the next run's settings must not meet.
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    settings.clear();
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
    window.show();
    parts::actConnect(window)->trigger();
    QElapsedTimer opening;
    opening.start();
    while (!window.link().portIsOpen && opening.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!window.link().portIsOpen) {
        std::fprintf(stderr, "could not connect: %s\n", qPrintable(ready));
        return result;
    }
    parts::chkCyclicRequest(window)->click();

    // In the second half a command every second, typed and sent with
    // Return as an operator does; the moment of the key press is kept.
    std::vector<qint64> returnAt;
    QLineEdit *line = parts::cmbCommand(window)->lineEdit();
    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, [&] {
        parts::cmbCommand(window)->setEditText(result.commands % 2 ? QStringLiteral("{M01****")
                                                                   : QStringLiteral("{M00****"));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        returnAt.push_back(monotonicNs());
        QCoreApplication::sendEvent(line, &press);
        QCoreApplication::sendEvent(line, &release);
        ++result.commands;
    });

    // The first half: listening alone, measured after two seconds in which
    // the window settles.
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    const Usage before = usageNow();
    QElapsedTimer listening;
    listening.start();
    QTimer::singleShot(spanMs, &loop, &QEventLoop::quit);
    loop.exec();
    const Usage after = usageNow();
    const double span = listening.nsecsElapsed() / 1e9;
    result.cpuMsPerSecond = (after.cpuSeconds - before.cpuSeconds) * 1000 / span;
    result.switchesPerSecond = double(after.voluntarySwitches - before.voluntarySwitches) / span;

    typing.start(1000);
    QTimer::singleShot(seconds * 500 + 2000, &loop, &QEventLoop::quit);
    loop.exec();
    typing.stop();
    // Whatever is still being exchanged ends before the log is read.
    QElapsedTimer settling;
    settling.start();
    while (!window.findChild<QWidget *>(QStringLiteral("btnSend"))->isEnabled() &&
           settling.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    window.close();
    sim.terminate();
    sim.waitForFinished(5000);
    result.cat = catRun(simulator, arguments, serial, spanMs);

    const QString simErr = QString::fromUtf8(sim.readAllStandardError());
    static const QRegularExpression summary(
        QStringLiteral("telegrams sent (\\d+), dropped (\\d+)"));
    const QRegularExpressionMatch m = summary.match(simErr);
    result.sent = m.captured(1).toLong();
    result.dropped = m.captured(2).toLong();
    static const QRegularExpression stamp(QStringLiteral("^request (\\d+) "),
                                          QRegularExpression::MultilineOption);
    std::size_t n = 0;
    for (auto it = stamp.globalMatch(simErr); it.hasNext() && n < returnAt.size(); ++n)
        result.latencies.push_back(double(it.next().captured(1).toLongLong() - returnAt[n]) / 1e6);

    // Walk the log: numbered telegrams, and each request's next entry.
    static const QRegularExpression entry(QStringLiteral("^\\S+\\s+(sent|received):\\s+(\\S*)"));
    const QStringList lines = window.log().snapshot(false).split(QLatin1Char('\n'));
    long expected = 1;
    result.inOrder = true;
    QString pendingAddress;
    for (const QString &text : lines) {
        const QRegularExpressionMatch e = entry.match(text);
        if (!e.hasMatch()) {
            // A message (a timeout) between a request and what follows.
            if (!text.trimmed().isEmpty())
                pendingAddress.clear();
            continue;
        }
        const QString first = e.captured(2);
        if (e.captured(1) == QLatin1String("sent")) {
            pendingAddress = first.mid(2, 2);
            continue;
        }
        if (first == QLatin1String("TI")) {
            // A telegram that came while an answer was awaited stands
            // between the command and its answer, as it arrived.
            const long number = text.section(QLatin1Char(' '), -1).trimmed().toLong();
            if (number != expected)
                result.inOrder = false;
            expected = number + 1;
            ++result.logged;
            continue;
        }
        if (!pendingAddress.isEmpty() && first.startsWith(QLatin1String("{S") + pendingAddress))
            ++result.paired;
        pendingAddress.clear();
    }
    return result;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Counts paint events per widget (LISTEN_RUN_PAINTS=1): which parts of
// the window are drawn while it listens.
class PaintCounter : public QObject
{
public:
    std::map<QString, long> counts;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest) {
            QString name = QString::fromLatin1(watched->metaObject()->className()) +
                           QLatin1Char(' ') + watched->objectName();
            if (watched->parent())
                name += QStringLiteral(" in ") + watched->parent()->objectName() +
                        QLatin1Char('/') +
                        QString::fromLatin1(watched->parent()->metaObject()->className());
            name += event->type() == QEvent::Paint ? QStringLiteral(" paint")
                                                   : QStringLiteral(" update-request");
            ++counts[name];
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SIMULATOR [SECONDS] [RATES] [serial|tcp|both]\n", argv[0]);
        return 2;
    }
    // Never touch the user's settings or journals.
    HarnessHome home;

    QApplication app(argc, argv);
    const QString simulator = QString::fromLocal8Bit(argv[1]);
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 60;
    const QStringList rates = QString::fromLocal8Bit(argc > 3 ? argv[3] : "100")
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QByteArray which = argc > 4 ? QByteArray(argv[4]) : QByteArray("both");

    PaintCounter paints;
    if (qEnvironmentVariableIsSet("LISTEN_RUN_PAINTS"))
        app.installEventFilter(&paints);

    bool all = true;
    QStringList table;
    for (const QString &rateText : rates) {
        const int rate = rateText.toInt();
        for (const bool serial : {true, false}) {
            if (which != "both" && which != (serial ? "serial" : "tcp"))
                continue;
            const Result r = run(simulator, seconds, rate, serial);
            const bool good = r.sent > 0 && r.dropped == 0 && r.logged == r.sent && r.inOrder &&
                              r.commands > 0 && r.paired == r.commands;
            all = all && good;
            const double worst =
                r.latencies.empty() ? 0 : *std::max_element(r.latencies.begin(), r.latencies.end());
            std::printf("%-6s %d s at %d/s: telegrams sent %ld (dropped %ld), logged %ld, %s; "
                        "commands sent %d, paired with their own %d: %s\n"
                        "       listening alone: CPU %.1f ms/s, voluntary context switches %.0f/s; "
                        "Return to the line: median %.2f ms, max %.2f ms (%zu commands)\n",
                        serial ? "serial" : "tcp", seconds, rate, r.sent, r.dropped, r.logged,
                        r.inOrder ? "in order" : "NOT in order", r.commands, r.paired,
                        good ? "all logged, in order, all paired" : "FAULT", r.cpuMsPerSecond,
                        r.switchesPerSecond, median(r.latencies), worst, r.latencies.size());
            std::printf("       cat reading the same stream: CPU %.1f ms/s, voluntary context "
                        "switches %.0f/s\n",
                        r.cat.cpuMsPerSecond, r.cat.switchesPerSecond);
            std::fflush(stdout);
            table << QString::asprintf("| %6d/s | %-6s | %8.1f | %8.0f | %8.1f | %8.0f |", rate,
                                       serial ? "serial" : "tcp", r.cpuMsPerSecond,
                                       r.switchesPerSecond, r.cat.cpuMsPerSecond,
                                       r.cat.switchesPerSecond);
        }
    }
    std::printf("\nListening alone: CPU ms/s and voluntary context switches/s\n"
                "|     rate | line   | Vandrel  |          | cat      |          |\n"
                "|----------|--------|----------|----------|----------|----------|\n");
    for (const QString &row : table)
        std::printf("%s\n", qPrintable(row));
    for (const auto &[name, count] : paints.counts)
        std::printf("paints: %6ld %s\n", count, qPrintable(name));
    return all ? 0 : 1;
}
