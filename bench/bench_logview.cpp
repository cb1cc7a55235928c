// The log view at a given size, in a headless main window.
//
// Live: a log of N lines written as a long listening run leaves them
// (exchanges of PB, PP and LAI commands and telegrams), each entry going to
// the journal and read back from it; the time of the first showing and of
// saving it.
//
// Loaded: the same lines as a file (written by the bench itself for the
// largest sizes), then Load Log: the time to the first screen and to the
// whole index, each option toggle, applying and clearing a filter, finding
// a line near the end (also with the find bar, which counts every match in
// slices of the event loop: the longest slice is what the window holds
// still), saving, and one more line, each until the view has drawn itself.
// Each figure is also given against its floor, measured on the same file in
// the same run: `wc -l` for reading, `grep -F` for find, `cp` and `sync` of
// the copy for saving.
//
// Each part prints the peak resident memory of the process during it and
// what that makes per line beyond the window's own, with a projection of a
// month at 100 telegrams a second. Build with -DCMAKE_BUILD_TYPE=Release.
//
//   bench_logview [LINES] [--no-live]   LINES defaults to 1000000; without
//                                        the live part only the file is made
//   bench_logview --long                one received line of 1 MB and of
//                                        8 MB against 300 short lines
//   bench_logview --paged               a file of 200 lines of 2 MB loaded
//                                        and paged through to its end and
//                                        back: the time and the peak memory

#include "app/find_bar.h"
#include "app/mainwindow.h"
#include "harness.h"
#include "window_parts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace
{

// Rounds of a save against cp + sync of the same file.
constexpr int saveRounds = 3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Shown and laid out, as on a screen.
void showWindow(MainWindow &w)
{
    w.resize(900, 700);
    w.show();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

double ms(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// This thread's time so far on a processor, and waiting for one while it
// was ready to run, in ms (Linux; 0 elsewhere): a step's time is these and
// what it waited for otherwise (the disk).
struct ThreadTimes {
    double running = 0;
    double waiting = 0;
};
ThreadTimes threadTimes()
{
    ThreadTimes out;
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    out.running = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = stat.readAll().split(' ');
        if (fields.size() > 1)
            out.waiting = fields.at(1).toDouble() / 1e6;
    }
    return out;
}

// One step, then the view draws itself as the screen would show it.
double timed(MainWindow &w, const std::function<void()> &step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    parts::logBrowser(w)->viewport()->repaint();
    return ms(timer);
}

// The line that a find looks for, written this many lines before the end.
constexpr qsizetype markerFromEnd = 100;
const char *const marker = "{M7E****";

void fill(CommLog &log, double &now, qsizetype lines)
{
    static const QString telegram = QStringLiteral("TI +0%1\r\n");
    qsizetype written = 0;
    bool marked = false;
    for (qsizetype i = 0; written < lines; ++i) {
        now += 1.0;
        if (!marked && written >= lines - markerFromEnd) {
            marked = true;
            log.write_log(QString::fromLatin1(marker) + QStringLiteral("\r\n"), std::nullopt);
            ++written;
            continue;
        }
        // A pair would make one line more than asked for: the last line is
        // then a telegram.
        const bool pairFits = written + 2 <= lines;
        switch (pairFits ? i % 10 : 1) {
        case 0:
            log.write_log(QStringLiteral("{M00****\r\n"), QStringLiteral("{S0009C4\r\n"), 0.042);
            written += 2;
            break;
        case 3:
            log.write_log(QStringLiteral("SP?\r\n"), QStringLiteral("SP +02500\r\n"), 0.021);
            written += 2;
            break;
        case 6:
            log.write_log(QStringLiteral("[M01V07C6\r"), QStringLiteral("[S01V07CC\r"), 0.018);
            written += 2;
            break;
        default:
            log.write_log(std::nullopt, telegram.arg(2000 + i % 1000));
            ++written;
        }
    }
}

// The same lines as fill() writes, straight into a file, in big blocks.
bool write_file(const QString &path, qsizetype lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    block.reserve(8 << 20);
    char field[64];
    const auto line = [&](double t, const char *what, const char *text) {
        const int n = std::snprintf(field, sizeof field, "%-10.3f  ", t);
        block.append(field, n);
        block.append(what);
        block.append(text);
    };
    qsizetype written = 0;
    double now = 0;
    bool marked = false;
    for (qsizetype i = 0; written < lines; ++i) {
        now += 1.0;
        if (!marked && written >= lines - markerFromEnd) {
            marked = true;
            line(now, "sent:     ", marker);
            block.append("\r\n");
            ++written;
        } else if (written + 2 > lines) {
            // A pair would make one line more than asked for.
            line(now, "received: ", "TI +02000\r\n");
            ++written;
        } else if (i % 10 == 0) {
            line(now, "sent:     ", "{M00****\r\n");
            line(now + 0.042, "received: ", "{S0009C4\r\n");
            written += 2;
        } else if (i % 10 == 3) {
            line(now, "sent:     ", "SP?\r\n");
            line(now + 0.021, "received: ", "SP +02500\r\n");
            written += 2;
        } else if (i % 10 == 6) {
            line(now, "sent:     ", "[M01V07C6\r\n");
            line(now + 0.018, "received: ", "[S01V07CC\r\n");
            written += 2;
        } else {
            char telegram[32];
            std::snprintf(telegram, sizeof telegram, "TI +0%lld\r\n",
                          static_cast<long long>(2000 + i % 1000));
            line(now, "received: ", telegram);
            ++written;
        }
        if (block.size() > (7 << 20)) {
            if (file.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    return file.write(block) == block.size();
}

// The peak resident memory is counted again from here (Linux).
void resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

void printMemory(const char *part, long baseKiB, qsizetype lines, std::size_t indexBytes)
{
    const double peak = double(peakResidentKiB()) * 1024.0;
    const double perLine = double(indexBytes) / double(lines);
    std::printf("%s peak resident memory: %8.1f MB (window alone %.1f MB; index and response "
                "times %.1f MB, %.2f bytes a line)\n",
                part, peak / 1e6, double(baseKiB) * 1024.0 / 1e6, double(indexBytes) / 1e6,
                perLine);
    // A month at 100 telegrams a second: only the index and the response
    // times grow with the log.
    const double month = 100.0 * 86400 * 30;
    std::printf("%s a month at 100 telegrams/s (%.0f M lines): about %.0f MB\n", part, month / 1e6,
                (peak + perLine * (month - double(lines))) / 1e6);
}

double wcSeconds(const QString &path, QByteArray *count)
{
    QElapsedTimer timer;
    timer.start();
    QProcess wc;
    wc.start(QStringLiteral("wc"), {QStringLiteral("-l"), path});
    wc.waitForFinished(-1);
    *count = wc.readAllStandardOutput().trimmed().split(' ').first();
    return ms(timer) / 1000.0;
}

// `grep -F` finding the marker in the file, as the floor of find.
double grepSeconds(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    QProcess grep;
    grep.start(QStringLiteral("grep"),
               {QStringLiteral("-F"), QStringLiteral("-n"), QString::fromLatin1(marker), path});
    grep.waitForFinished(-1);
    return ms(timer) / 1000.0;
}

// `cp` of the file and `sync` of the copy, as the floor of saving.
double cpSyncSeconds(const QString &path, const QString &copy)
{
    QElapsedTimer timer;
    timer.start();
    QProcess cp;
    cp.start(QStringLiteral("cp"), {path, copy});
    cp.waitForFinished(-1);
    QProcess sync;
    sync.start(QStringLiteral("sync"), {copy});
    sync.waitForFinished(-1);
    const double seconds = ms(timer) / 1000.0;
    QFile::remove(copy);
    return seconds;
}

// The find bar counting every match of `text`, a slice of the event loop at
// a time: how long the count takes, and the longest the event loop waited
// meanwhile, timed by a zero timer: what the window holds still.
struct BarRun {
    double totalMs = 0;
    double longestHoldMs = 0;
    // The most CPU time the GUI thread spent in one hold: on a busy
    // machine a hold also waits for the CPU.
    double longestCpuMs = 0;
    qsizetype matches = 0;
};

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

BarRun findWithBar(MainWindow &w, const QString &text)
{
    w.findChild<FindBar *>()->open();
    parts::findRegex(w)->setChecked(false);
    LogFind *search = w.findChild<LogFind *>();
    QElapsedTimer total;
    QElapsedTimer gap;
    double longest = 0;
    double longestCpu = 0;
    double cpuAt = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        longest = std::max(longest, ms(gap));
        const double cpu = threadCpuMs();
        longestCpu = std::max(longestCpu, cpu - cpuAt);
        cpuAt = cpu;
        gap.restart();
    });
    total.start();
    gap.start();
    cpuAt = threadCpuMs();
    turn.start();
    parts::findText(w)->setText(text);
    while (search->running())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    longest = std::max(longest, ms(gap));
    longestCpu = std::max(longestCpu, threadCpuMs() - cpuAt);
    const BarRun run{ms(total), longest, longestCpu, search->matches().size()};
    w.findChild<FindBar *>()->close_bar();
    return run;
}

// The window's thread looks every millisecond and sleeps between, as an
// idle window would: spinning, it would take a core from the loader.
void waitForLoad(MainWindow &w)
{
    while (w.log_busy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
}

int runLong()
{
    // What one very long line costs against a screenful of short ones.
    for (const qsizetype size : {qsizetype(0), qsizetype(1) << 20, qsizetype(8) << 20}) {
        MainWindow w;
        showWindow(w);
        double now = 0;
        if (size == 0)
            fill(w.log(), now, 300);
        else
            w.write_log(std::nullopt, QString(size, u'7') + QStringLiteral("\r\n"));
        const double shown = timed(w, [&] { w.show_data(); });
        const double again = timed(w, [&] {
            w.write_log(QStringLiteral("SP?\r\n"), std::nullopt);
            w.show_data();
        });
        std::printf("%-26s shown in %7.1f ms, next line %6.2f ms\n",
                    size == 0 ? "300 short lines:"
                              : qPrintable(QStringLiteral("one line of %1 MB:").arg(size >> 20)),
                    shown, again);
    }
    return 0;
}

int runPaged(const QString &path)
{
    // Lines far longer than a screen is wide, each drawn cut: what the view
    // keeps of them must not grow with their length.
    constexpr int count = 200;
    constexpr qsizetype lineBytes = 2000000;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray line = "1.000       received: ";
        while (line.size() < lineBytes - 2)
            line += "0123456789";
        line.truncate(lineBytes - 2);
        line += "\r\n";
        for (int i = 0; i < count; ++i) {
            if (file.write(line) != line.size())
                return 1;
        }
    }
    MainWindow w;
    showWindow(w);
    const long base = residentKiB();
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    w.load_log_from(path);
    waitForLoad(w);
    LogView *view = parts::logBrowser(w);
    view->viewport()->repaint();
    const auto key = [view](int which) {
        QKeyEvent press(QEvent::KeyPress, which, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &press);
        view->viewport()->repaint();
    };
    key(Qt::Key_Home);
    int pages = 0;
    for (qsizetype top = -1; top != view->firstVisibleLine(); ++pages) {
        top = view->firstVisibleLine();
        key(Qt::Key_PageDown);
    }
    for (qsizetype top = -1; top != view->firstVisibleLine(); ++pages) {
        top = view->firstVisibleLine();
        key(Qt::Key_PageUp);
    }
    std::printf("paged: %d lines of %.1f MB (%.0f MB), loaded and %d pages down and back up in "
                "%.0f ms\n",
                count, double(lineBytes) / 1e6, double(count) * double(lineBytes) / 1e6, pages,
                ms(timer));
    std::printf("paged: peak resident memory %.1f MB (window alone %.1f MB)\n",
                double(peakResidentKiB()) * 1024.0 / 1e6, double(base) * 1024.0 / 1e6);
    QFile::remove(path);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    HarnessHome home;
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--long")
        return runLong();
    if (argc > 1 && QByteArray(argv[1]) == "--paged")
        return runPaged(home.filePath(QStringLiteral("paged.txt")));
    const qsizetype lines = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1000000;
    const bool live = !(argc > 2 && QByteArray(argv[2]) == "--no-live");
    const QString path = home.filePath(QStringLiteral("log.txt"));

    std::printf("lines: %lld; free disk where the bench writes: %.1f GB\n",
                static_cast<long long>(lines),
                double(QStorageInfo(home.filePath(QString())).bytesAvailable()) / 1e9);

    double liveSaveMs = -1;
    double liveCpMs = -1;
    if (live) {
        MainWindow w;
        showWindow(w);
        std::printf("view: %d x %d pixels, %d lines of text on screen\n",
                    parts::logBrowser(w)->viewport()->width(),
                    parts::logBrowser(w)->viewport()->height(),
                    parts::logBrowser(w)->viewport()->height() /
                        parts::logBrowser(w)->fontMetrics().lineSpacing());
        const long base = residentKiB();
        resetPeak();
        double now = 0;
        QElapsedTimer timer;
        timer.start();
        fill(w.log(), now, lines);
        std::printf("live: written in %.0f ms (%.2f us a line, each to the journal)\n", ms(timer),
                    ms(timer) * 1000.0 / double(lines));
        std::printf("live: first showing:        %8.1f ms\n", timed(w, [&] { w.show_data(); }));
        // The disk's speed here varies by more than the save's own cost:
        // each save is followed by cp + sync of what it wrote, three rounds,
        // and the medians are compared.
        std::vector<double> saves;
        std::vector<double> copies;
        for (int round = 0; round < saveRounds; ++round) {
            saves.push_back(timed(w, [&] { w.save_log_to(path); }));
            copies.push_back(1000 *
                             cpSyncSeconds(path, home.filePath(QStringLiteral("saved.txt"))));
        }
        liveSaveMs = median(saves);
        liveCpMs = median(copies);
        std::printf(
            "live: saving the log:       %8.1f ms (median of %d; cp + sync of it %.1f ms)\n",
            liveSaveMs, saveRounds, liveCpMs);
        printMemory("live:", base, lines, w.log().index_memory());
    } else {
        QElapsedTimer timer;
        timer.start();
        if (!write_file(path, lines)) {
            std::printf("could not write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("file: written by the bench in %.0f ms\n", ms(timer));
    }

    const qint64 fileBytes = QFileInfo(path).size();
    QByteArray count;
    const double wcBefore = wcSeconds(path, &count);
    std::printf("file: %.2f GB, %.1f bytes a line; wc -l: %s lines in %.3f s\n",
                double(fileBytes) / 1e9, double(fileBytes) / double(lines), count.constData(),
                wcBefore);
    const QString copy = home.filePath(QStringLiteral("saved.txt"));
    const double cpSync = cpSyncSeconds(path, copy);
    const double grepFloor = grepSeconds(path);
    std::printf("file: cp + sync %.3f s; grep -F of the line near the end %.3f s\n", cpSync,
                grepFloor);
    if (liveSaveMs >= 0)
        std::printf("live: saving the log was %.2f times cp + sync of what it saved\n",
                    liveSaveMs / liveCpMs);

    MainWindow w;
    showWindow(w);
    const long base = residentKiB();
    resetPeak();
    double firstScreen = 0;
    QElapsedTimer whole;
    whole.start();
    firstScreen = timed(w, [&] { w.load_log_from(path); });
    waitForLoad(w);
    const double wholeIndex = ms(whole);
    const double wcAfter = wcSeconds(path, &count);
    std::printf("load: first screen          %8.1f ms (%.2f times wc -l)\n", firstScreen,
                firstScreen / (1000 * std::min(wcBefore, wcAfter)));
    std::printf("load: whole index           %8.1f ms (wc -l %.0f ms and %.0f ms: %.2f times "
                "wc -l)\n",
                wholeIndex, wcBefore * 1000, wcAfter * 1000,
                wholeIndex / (1000 * std::min(wcBefore, wcAfter)));
    std::printf("load: first showing after   %8.1f ms\n", timed(w, [&] { w.show_data(); }));

    std::printf("\"Timestamps\" off:         %8.1f ms\n",
                timed(w, [&] { parts::chkTime(w)->click(); }));
    std::printf("\"Timestamps\" on:          %8.1f ms\n",
                timed(w, [&] { parts::chkTime(w)->click(); }));
    std::printf("\"relative Timestamps\":    %8.1f ms\n",
                timed(w, [&] { parts::chkRelTime(w)->click(); }));
    std::printf("\"Raw Data\" on:            %8.1f ms\n",
                timed(w, [&] { parts::chkRawData(w)->click(); }));
    std::printf("\"Raw Data\" off:           %8.1f ms\n",
                timed(w, [&] { parts::chkRawData(w)->click(); }));
    std::printf("\"plain value\" on:         %8.1f ms\n",
                timed(w, [&] { parts::chkPlain(w)->click(); }));
    std::printf("\"plain value\" off:        %8.1f ms\n",
                timed(w, [&] { parts::chkPlain(w)->click(); }));

    parts::regexLine(w)->setText(QStringLiteral("09C4"));
    std::printf("filter apply:             %8.1f ms\n",
                timed(w, [&] { parts::btnFilter(w)->click(); }));
    std::printf("filter clear:             %8.1f ms\n",
                timed(w, [&] { parts::btnDeleteFilter(w)->click(); }));

    qsizetype found = -1;
    const double findMs = timed(w, [&] { found = w.log().find(QString::fromLatin1(marker), 0); });
    // The view's lines are the file's, then the two line feeds that Load
    // Log puts after a loaded file, then the empty line where the next
    // entry starts: three more than the file holds.
    const qsizetype viewLines = w.log().line_count(false);
    std::printf("find near the end:        %8.1f ms (%.2f times grep -F; view line %lld of %lld: "
                "the file's %lld lines, as wc -l counts %s, and the three that Load Log adds)\n",
                findMs, findMs / (1000 * grepFloor), static_cast<long long>(found),
                static_cast<long long>(viewLines), static_cast<long long>(viewLines - 3),
                viewLines - 3 == count.toLongLong() ? "too" : "NOT");

    const BarRun bar = findWithBar(w, QString::fromLatin1(marker));
    std::printf("find bar, every match:    %8.1f ms (%.2f times grep -F; %lld found), the GUI "
                "thread held at most %.1f ms at once (at most %.1f ms of CPU)\n",
                bar.totalMs, bar.totalMs / (1000 * grepFloor), static_cast<long long>(bar.matches),
                bar.longestHoldMs, bar.longestCpuMs);

    std::vector<double> saves;
    std::vector<double> copies;
    for (int round = 0; round < saveRounds; ++round) {
        saves.push_back(timed(w, [&] { w.save_log_to(copy); }));
        QFile::remove(copy);
        copies.push_back(1000 * cpSyncSeconds(path, copy));
    }
    std::printf("saving the log:           %8.1f ms (median of %d; %.2f times cp + sync, "
                "%.1f ms, in the same rounds)\n",
                median(saves), saveRounds, median(saves) / median(copies), median(copies));

    std::vector<double> more;
    std::vector<double> running;
    std::vector<double> waiting;
    for (int i = 0; i < 200; ++i) {
        const ThreadTimes before = threadTimes();
        more.push_back(timed(w, [&] {
            w.write_log(std::nullopt, QStringLiteral("TI +02350\r\n"));
            w.show_data();
        }));
        const ThreadTimes after = threadTimes();
        running.push_back(after.running - before.running);
        waiting.push_back(after.waiting - before.waiting);
    }
    std::sort(more.begin(), more.end());
    std::sort(running.begin(), running.end());
    std::sort(waiting.begin(), waiting.end());
    std::printf("one more line (median):   %8.3f ms (max %.3f ms; on a processor median %.3f ms, "
                "max %.3f ms; waiting for one, the machine busy with others, max %.3f ms)\n",
                more[more.size() / 2], more.back(), running[running.size() / 2], running.back(),
                waiting.back());
    printMemory("loaded:", base, lines, w.log().index_memory());
    QFile::remove(path);
    return 0;
}
