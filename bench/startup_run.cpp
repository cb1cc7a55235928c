// The program's start, as the operator sees it: the program (a Release
// build of Vandrel) is started with a home of the harness's own, again and
// again, and tells the times of its steps (VANDREL_STARTUP_TRACE): from the
// start of the process to its main(), to the main window made, shown, and
// drawn on the screen; and with a log file on its command line, to the
// file's first screen drawn. The first start of each kind only warms the
// system's caches and is not counted; the figures are the median and the
// worst of the starts that follow, each kind in turn.
//
//   startup_run PROGRAM [LINES|--file PATH] [STARTS]
//
// LINES: the log file is written by the harness (default 1000000 lines, of
// about 34 bytes each); --file uses a log file that is there. STARTS
// defaults to 7. Headless unless QT_QPA_PLATFORM says otherwise (xcb with
// DISPLAY for a real X server such as Xvfb).

#include "harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{

long long now_ns()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

bool write_log(const QString &path, qint64 lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    block.reserve(8 << 20);
    char line[64];
    for (qint64 i = 0; i < lines; ++i) {
        const int n = std::snprintf(line, sizeof line, "%-10.3f  received: TI +0%lld\r\n",
                                    double(i) * 0.01, static_cast<long long>(2000 + i % 1000));
        block.append(line, n);
        if (block.size() > (7 << 20)) {
            if (file.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    return file.write(block) == block.size();
}

// One start: the milliseconds from starting the process to each step it
// told of, and the lines its view held when first drawn; empty when it
// never was drawn.
struct Start {
    QMap<QString, double> steps;
    long long lines = -1;
    // The program's main thread until it was drawn: on a processor, and
    // ready but waiting for one (what others on the machine cost it).
    double cpuMs = -1;
    double waitMs = -1;
};

// The main thread's time on a processor and waiting for one, in ms (Linux).
void thread_times(qint64 pid, Start *out)
{
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> fields = stat.readAll().trimmed().split(' ');
    if (fields.size() < 2)
        return;
    out->cpuMs = fields.at(0).toDouble() / 1e6;
    out->waitMs = fields.at(1).toDouble() / 1e6;
}

Start start_once(const QString &program, const QStringList &arguments)
{
    Start out;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANDREL_STARTUP_TRACE"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    const long long started = now_ns();
    process.setReadChannel(QProcess::StandardError);
    process.start(program, arguments);
    QByteArray pending;
    QElapsedTimer patience;
    patience.start();
    while (!out.steps.contains(QStringLiteral("drawn")) && patience.elapsed() < 30000) {
        if (!process.waitForReadyRead(1000) && process.state() == QProcess::NotRunning)
            break;
        pending += process.readAllStandardError();
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (!line.startsWith("startup: "))
                continue;
            // "startup: <step> <ns>[ lines=<n>]", the step's name of words.
            QList<QByteArray> words = line.mid(9).split(' ');
            if (!words.isEmpty() && words.last().startsWith("lines=")) {
                out.lines = words.takeLast().mid(6).toLongLong();
            }
            if (words.size() < 2)
                continue;
            const long long at = words.takeLast().toLongLong();
            const QString step = QString::fromLatin1(words.join(' '));
            out.steps.insert(step, double(at - started) / 1e6);
            if (step == QStringLiteral("drawn"))
                thread_times(process.processId(), &out);
        }
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return out;
}

void print_figures(const char *kind, const std::vector<Start> &starts)
{
    std::printf("%s (%zu starts after one to warm up; ms from the start of the process):\n", kind,
                starts.size());
    // Each step the program told of, in the order of its median.
    QStringList steps;
    for (const Start &s : starts) {
        for (const QString &step : s.steps.keys()) {
            if (!steps.contains(step))
                steps.append(step);
        }
    }
    std::vector<std::pair<double, QString>> rows;
    for (const QString &step : steps) {
        std::vector<double> times;
        for (const Start &s : starts) {
            if (s.steps.contains(step))
                times.push_back(s.steps.value(step));
        }
        std::sort(times.begin(), times.end());
        rows.emplace_back(times[times.size() / 2], step);
    }
    std::sort(rows.begin(), rows.end());
    for (const auto &[median, step] : rows) {
        std::vector<double> times;
        for (const Start &s : starts) {
            if (s.steps.contains(step))
                times.push_back(s.steps.value(step));
        }
        std::printf("  %-14s median %7.1f ms, worst %7.1f ms (of %zu)\n", qPrintable(step + ':'),
                    median, *std::max_element(times.begin(), times.end()), times.size());
    }
    std::vector<double> cpu;
    std::vector<double> wait;
    for (const Start &s : starts) {
        if (s.cpuMs >= 0) {
            cpu.push_back(s.cpuMs);
            wait.push_back(s.waitMs);
        }
    }
    if (!cpu.empty()) {
        std::sort(cpu.begin(), cpu.end());
        std::sort(wait.begin(), wait.end());
        std::printf("  its main thread until drawn: median %.1f ms on a processor, %.1f ms "
                    "waiting for one\n",
                    cpu[cpu.size() / 2], wait[wait.size() / 2]);
    }
    if (!starts.empty())
        std::printf("  lines in the view when first drawn: %lld\n", starts.back().lines);
}

} // namespace

int main(int argc, char **argv)
{
    HarnessHome home;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: startup_run PROGRAM [LINES|--file PATH] [STARTS]\n");
        return 2;
    }
    const QString program = args.at(1);
    QString file;
    int next = 2;
    if (args.size() > 3 && args.at(2) == QStringLiteral("--file")) {
        file = QFileInfo(args.at(3)).absoluteFilePath();
        next = 4;
    } else {
        const qint64 lines = args.size() > 2 ? args.at(2).toLongLong() : 1000000;
        next = 3;
        file = home.filePath(QStringLiteral("log.txt"));
        QElapsedTimer timer;
        timer.start();
        if (!write_log(file, lines)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            return 1;
        }
        std::printf("file: %lld lines written in %.0f ms\n", static_cast<long long>(lines),
                    double(timer.elapsed()));
    }
    const int starts = args.size() > next ? args.at(next).toInt() : 7;
    std::printf("program: %s; file: %s, %.2f GB; platform: %s\n", qPrintable(program),
                qPrintable(file), double(QFileInfo(file).size()) / 1e9,
                qgetenv("QT_QPA_PLATFORM").constData());

    // Each kind in turn, so that both meet the same load of the machine.
    std::vector<Start> bare;
    std::vector<Start> withFile;
    for (int i = 0; i <= starts; ++i) {
        const Start a = start_once(program, {});
        const Start b = start_once(program, {file});
        if (!a.steps.contains(QStringLiteral("drawn")) ||
            !b.steps.contains(QStringLiteral("drawn"))) {
            std::fprintf(stderr, "a start was never drawn\n");
            return 1;
        }
        if (i == 0)
            continue;
        bare.push_back(a);
        withFile.push_back(b);
    }
    print_figures("without a file", bare);
    print_figures("with the file", withFile);
    return 0;
}
