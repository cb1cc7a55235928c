// The chart's two costs on long logs: reading the series and response
// times out of a log of LINES lines (as logged live, with response times,
// and as loaded from a file), one more line after that, and redrawing a
// chart window that shows POINTS points, with new points and with the
// cursor moving.
//
//   bench_chart [LINES [POINTS]]      (defaults 1000000 1000000)

#include "app/chart_view.h"
#include "app/chart_window.h"
#include "harness.h"
#include "log/commlog.h"
#include "log/log_values.h"
#include "log/logrender.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
double milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// A service session: every second the setpoint and the internal temperature
// are asked for by PB, now and then in the extended form, and the
// thermostat sends a telegram; the temperature follows a setpoint step.
void write_session(CommLog &log, double &clock, int lines)
{
    int written = 0;
    for (int i = 0; written < lines; ++i) {
        const double temperature = 20.0 + 10.0 * (1.0 - 1.0 / (1.0 + i / 500.0));
        const auto hundredths = int(temperature * 100);
        clock += 0.25;
        log.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
        log.write_log(std::nullopt, QStringLiteral("{S000BB8\r\n"), 0.012 + (i % 7) * 0.001);
        clock += 0.25;
        const bool extended = i % 10 == 0;
        log.write_log(extended ? QStringLiteral("{M01********\r\n")
                               : QStringLiteral("{M01****\r\n"),
                      std::nullopt);
        log.write_log(
            std::nullopt,
            extended
                ? QStringLiteral("{S01%1\r\n")
                      .arg(hundredths * 10, 8, 16, QLatin1Char('0'))
                      .toUpper()
                : QStringLiteral("{S01%1\r\n").arg(hundredths, 4, 16, QLatin1Char('0')).toUpper(),
            0.015 + (i % 5) * 0.001);
        clock += 0.25;
        log.write_log(std::nullopt,
                      QStringLiteral("TI +%1\r\n").arg(hundredths, 5, 10, QLatin1Char('0')));
        clock += 0.25;
        log.write_log(QStringLiteral("[M01V07C6\r"), std::nullopt);
        log.write_log(std::nullopt, QStringLiteral("[S01V07CC\r"), 0.02);
        written += 7;
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    HarnessHome home;
    QApplication app(argc, argv);
    const int lines = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    const int points = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000000;

    // --- extraction ---------------------------------------------------------
    double clock = 0;
    CommLog live([&clock] { return clock; });
    write_session(live, clock, lines);
    const qsizetype logLines = live.line_count(false) - 1;

    QElapsedTimer timer;
    LogValues values;
    timer.start();
    values.update(live);
    const double liveMs = milliseconds(timer);
    std::size_t found = 0;
    for (const Series &s : values.series())
        found += s.points.size();

    CommLog loaded;
    loaded.replace(live.snapshot(false));
    LogValues fromFile;
    timer.restart();
    fromFile.update(loaded);
    const double loadedMs = milliseconds(timer);

    // One more exchange, then a look at the log, as the window does it.
    std::vector<double> more;
    for (int k = 0; k < 50; ++k) {
        clock += 0.25;
        live.write_log(QStringLiteral("{M01****\r\n"), std::nullopt);
        live.write_log(std::nullopt, QStringLiteral("{S010BB8\r\n"), 0.015);
        timer.restart();
        values.update(live);
        more.push_back(milliseconds(timer) * 1000);
    }

    std::printf("Extraction, %lld lines, %zu points in %zu series:\n", qlonglong(logLines), found,
                values.series().size());
    std::printf("  live log (response times beside it): %8.1f ms\n", liveMs);
    std::printf("  loaded log:                          %8.1f ms\n", loadedMs);
    std::printf("  one more exchange (median of 50):    %8.1f us\n", median(more));
    std::size_t columnBytes = 0;
    for (const Series &s : values.series())
        columnBytes += s.points.memory();
    std::printf("  the series' columns:                 %8.1f bytes a point\n",
                double(columnBytes) / double(std::max<std::size_t>(1, found)));

    // --- redraw ---------------------------------------------------------------
    // One series of POINTS telegrams, the temperature swinging every few
    // hundred points, in a window of the usual size.
    QString text;
    text.reserve(qsizetype(points) * 34);
    for (int i = 0; i < points; ++i) {
        const int hundredths = 2000 + (i / 300 % 2 ? 1000 : 0) + (i * 7919 % 97);
        text += received_line(
            i * 0.1, QStringLiteral("TI +%1\r\n").arg(hundredths, 5, 10, QLatin1Char('0')));
    }
    CommLog big;
    big.replace(text);
    text.clear();
    ChartWindow window(big);
    window.resize(1280, 800);
    window.show();
    timer.restart();
    window.refresh();
    const double telegramsMs = milliseconds(timer);
    ChartView *view = window.chartView;
    std::printf("  %d telegram lines, a point each:  %8.1f ms (with the window's list)\n", points,
                telegramsMs);
    std::printf("Redraw, %zu points in view, chart %dx%d:\n",
                window.values().series().front().points.size(), view->width(), view->height());

    // Drawn into an image of the screen's kind, as the window's backing
    // store is.
    QImage image(view->size() * view->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(view->devicePixelRatio());
    std::vector<double> fresh;
    std::vector<double> cursor;
    const QRect plot = view->plotRect();
    for (int k = 0; k < 30; ++k) {
        // New points: the columns are made anew.
        timer.restart();
        view->valuesChanged();
        view->render(&image);
        fresh.push_back(milliseconds(timer));
        // The cursor moves: the columns are kept.
        QMouseEvent move(QEvent::MouseMove, QPointF(plot.left() + 10 + k * 7, plot.center().y()),
                         view->mapToGlobal(QPointF(plot.left() + 10 + k * 7, plot.center().y())),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        timer.restart();
        view->render(&image);
        cursor.push_back(milliseconds(timer));
    }
    std::printf("  with new points (median of 30):      %8.2f ms (max %.2f)\n", median(fresh),
                *std::max_element(fresh.begin(), fresh.end()));
    std::printf("  cursor moved (median of 30):         %8.2f ms (max %.2f)\n", median(cursor),
                *std::max_element(cursor.begin(), cursor.end()));
    return 0;
}
