// The log view at a given size: a headless main window with a log of N
// lines (exchanges of PB, PP and LAI commands and telegrams, as a long
// listening run leaves them). Prints the time of the first showing, of
// loading the saved log, of each option toggle, of applying and clearing a
// filter and of one more line, each until the view has drawn itself, and
// the peak resident memory of the process. Run it once per size; build
// with -DCMAKE_BUILD_TYPE=Release.
//
//   bench_logview [LINES]
//   bench_logview --long     one received line of 1 MB and of 8 MB against
//                            300 short lines

#include "app/mainwindow.h"
#include "harness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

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

// One step, then the view draws itself as the screen would show it.
double timed(MainWindow &w, const std::function<void()> &step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    w.logBrowser->viewport()->repaint();
    return ms(timer);
}

void fill(CommLog &log, double &now, qsizetype lines)
{
    static const QString telegram = QStringLiteral("TI +0%1\r\n");
    qsizetype written = 0;
    for (qsizetype i = 0; written < lines; ++i) {
        now += 1.0;
        switch (i % 10) {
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

} // namespace

int main(int argc, char **argv)
{
    HarnessHome home;
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--long") {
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
                        size == 0
                            ? "300 short lines:"
                            : qPrintable(QStringLiteral("one line of %1 MB:").arg(size >> 20)),
                        shown, again);
        }
        return 0;
    }
    const qsizetype lines = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1000000;

    MainWindow w;
    showWindow(w);
    std::printf("view: %d x %d pixels, %d lines of text on screen\n",
                w.logBrowser->viewport()->width(), w.logBrowser->viewport()->height(),
                w.logBrowser->viewport()->height() / w.logBrowser->fontMetrics().lineSpacing());
    double now = 0;
    {
        QElapsedTimer timer;
        timer.start();
        fill(w.log(), now, lines);
        std::printf("lines: %lld (written in %.0f ms)\n", static_cast<long long>(lines), ms(timer));
    }

    std::printf("first showing:            %8.1f ms\n", timed(w, [&] { w.show_data(); }));

    const QString path = home.filePath(QStringLiteral("saved.txt"));
    std::printf("saving the log:           %8.1f ms\n", timed(w, [&] { w.save_log_to(path); }));
    std::printf("loading the saved log:    %8.1f ms\n", timed(w, [&] { w.load_log_from(path); }));

    std::printf("\"Timestamps\" off:         %8.1f ms\n", timed(w, [&] { w.chkTime->click(); }));
    std::printf("\"Timestamps\" on:          %8.1f ms\n", timed(w, [&] { w.chkTime->click(); }));
    std::printf("\"relative Timestamps\":    %8.1f ms\n", timed(w, [&] { w.chkRelTime->click(); }));
    std::printf("\"Raw Data\" on:            %8.1f ms\n", timed(w, [&] { w.chkRawData->click(); }));
    std::printf("\"Raw Data\" off:           %8.1f ms\n", timed(w, [&] { w.chkRawData->click(); }));
    std::printf("\"plain value\" on:         %8.1f ms\n", timed(w, [&] { w.chkPlain->click(); }));
    std::printf("\"plain value\" off:        %8.1f ms\n", timed(w, [&] { w.chkPlain->click(); }));

    w.regexLine->setText(QStringLiteral("09C4"));
    std::printf("filter apply:             %8.1f ms\n", timed(w, [&] { w.btnFilter->click(); }));
    std::printf("filter clear:             %8.1f ms\n",
                timed(w, [&] { w.btnDeleteFilter->click(); }));

    std::vector<double> more;
    for (int i = 0; i < 200; ++i) {
        more.push_back(timed(w, [&] {
            w.write_log(std::nullopt, QStringLiteral("TI +02350\r\n"));
            w.show_data();
        }));
    }
    std::sort(more.begin(), more.end());
    std::printf("one more line (median):   %8.3f ms (max %.3f ms)\n", more[more.size() / 2],
                more.back());
    std::printf("peak resident memory:     %8.1f MB\n", double(peakResidentKiB()) / 1024.0);
    return 0;
}
