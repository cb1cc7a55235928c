#include "app/chart_view.h"
#include "app/chart_window.h"
#include "dialogs/response_times.h"
#include "fixtures.h"
#include "log/commlog.h"
#include "log/logrender.h"
#include "log_lines.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace
{
using loglines::line;
using loglines::received;
using loglines::sent;

// A chart window shown on a log of the given text.
struct ShownChart {
    CommLog log;
    ChartWindow window;
    explicit ShownChart(const QString &text) : window((log.replace(text), log)) { window.show(); }
};

// Four units, two of them °C series, an LAI exchange without a value.
QString smallLog()
{
    return sent(1, "{M01****") + received(1.02, "{S0107D0") + // vTI 20.00
           sent(2, "{M00****") + received(2.02, "{S0009C4") + // vSP 25.00
           received(2.5, "TI +02010") +                       // telegram 20.10
           sent(3, "{M0F****") + received(3.02, "{S0F01F4") + // vNiv 50.0 %
           sent(4, "{M04****") + received(4.02, "{S0400C8") + // vPow 200 W
           sent(5, "{M01****") + received(5.02, "{S0107DA") + // vTI 20.10
           sent(6, "{M01****") + received(6.02, "{S0107E4") + // vTI 20.20
           sent(7, "[M01V07C6") + received(7.02, "[S01V07CC");
}

// "variable|title|unit|points|on" for each row of the series list.
QStringList listed(const ChartWindow &w)
{
    QStringList rows;
    for (int i = 0; i < w.treeSeries->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = w.treeSeries->topLevelItem(i);
        rows << QStringList{item->text(0), item->text(1), item->text(2), item->text(3),
                            item->checkState(0) == Qt::Checked ? "on" : "off"}
                    .join(QLatin1Char('|'));
    }
    return rows;
}

// A CSV file's text. On Windows it must begin with a UTF-8 byte-order mark
// (spreadsheet programs there read it in the ANSI code page otherwise);
// elsewhere it must not.
QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const QByteArray bom("\xef\xbb\xbf");
#ifdef Q_OS_WIN
    if (!bytes.startsWith(bom))
        return QStringLiteral("(no byte-order mark)");
    bytes.remove(0, bom.size());
#else
    if (bytes.startsWith(bom))
        return QStringLiteral("(a byte-order mark)");
#endif
    return QString::fromUtf8(bytes);
}

// The cursor's value on the left axis, from a readout.
double cursorValue(const QString &readout)
{
    return readout.section(QStringLiteral("    "), 1, 1).section(QLatin1Char(' '), 0, 0).toDouble();
}

void wheel(QWidget *w, const QPoint &at, int delta, Qt::KeyboardModifiers modifiers = {})
{
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &event);
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <
           60;
}
} // namespace

class TestChart : public QObject
{
    Q_OBJECT

private slots:
    void seriesListWithPoints();
    void thirdUnitTakesTheRightAxis();
    void followsTheLog();
    void exportCsv();
    void exportPng();
    void exportFailureSaysWhy();
    void zoomPanAndFollow();
    void cursorReadout();
    void spikeSurvivesDecimation();
    void restartBreaksTheLine();
    void setpointStepsAndReadout();
    void axisAfterDeleteAndNewConnection();
    void responseTimesDialog();
    void mainWindowOpensOneChart();
    void againstTheSimulator();

private:
    QTemporaryDir dir;
};

void TestChart::seriesListWithPoints()
{
    ShownChart shown(smallLog());
    ChartWindow &w = shown.window;
    QCOMPARE(listed(w), (QStringList{"vTI|Internal temperature|°C|3|on",
                                     "vSP|Setpoint,temperature controller|°C|1|on",
                                     "TI|internal temperature|°C|1|on", "vNiv|Fill level|%|1|on",
                                     "vPow|Current power|W|1|off"}));
    QCOMPARE(w.chartView->leftUnit(), QStringLiteral("°C"));
    QCOMPARE(w.chartView->rightUnit(), QStringLiteral("%"));
    QCOMPARE(w.shownVariables(), (QStringList{"vTI", "vSP", "TI", "vNiv"}));
}

void TestChart::thirdUnitTakesTheRightAxis()
{
    ShownChart shown(smallLog());
    ChartWindow &w = shown.window;
    w.setSeriesShown(QStringLiteral("vPow"), true);
    QCOMPARE(w.shownVariables(), (QStringList{"vTI", "vSP", "TI", "vPow"}));
    QCOMPARE(w.chartView->rightUnit(), QStringLiteral("W"));
    QCOMPARE(w.lblMessage->text(), QStringLiteral("Two units at a time: % hidden"));

    // Without °C, the units ticked last keep the axes.
    for (const char *v : {"vTI", "vSP", "TI"})
        w.setSeriesShown(QString::fromLatin1(v), false);
    w.setSeriesShown(QStringLiteral("vNiv"), true);
    QCOMPARE(w.shownVariables(), (QStringList{"vNiv", "vPow"}));
    QCOMPARE(w.chartView->leftUnit(), QStringLiteral("%"));
    QCOMPARE(w.chartView->rightUnit(), QStringLiteral("W"));
    w.setSeriesShown(QStringLiteral("vSP"), true);
    QCOMPARE(w.shownVariables(), (QStringList{"vSP", "vNiv"}));
    QCOMPARE(w.chartView->leftUnit(), QStringLiteral("°C"));
    QCOMPARE(w.chartView->rightUnit(), QStringLiteral("%"));
}

void TestChart::followsTheLog()
{
    ShownChart shown(smallLog());
    ChartWindow &w = shown.window;
    CommLog &log = shown.log;
    w.setSeriesShown(QStringLiteral("vTI"), false);

    log.append_text(sent(8, "{M01****") + received(8.02, "{S0107EE") + received(8.5, "SP +02600"));
    w.refresh();
    QCOMPARE(listed(w).at(0), QStringLiteral("vTI|Internal temperature|°C|4|off"));
    QCOMPARE(listed(w).last(), QStringLiteral("SP|setpoint|°C|1|on"));
    // An entry not yet ended is not read.
    log.append_text(format_time_field(9) + QStringLiteral("  received: TI +0"));
    w.refresh();
    QCOMPARE(listed(w).at(2), QStringLiteral("TI|internal temperature|°C|1|on"));
    log.append_text(QStringLiteral("2100\r\n"));
    w.refresh();
    QCOMPARE(listed(w).at(2), QStringLiteral("TI|internal temperature|°C|2|on"));

    // Cleared, the list empties; a variable that comes back keeps its tick.
    log.clear();
    w.refresh();
    QCOMPARE(listed(w), QStringList());
    log.append_text(received(1, "TI +02000") + sent(2, "{M01****") + received(2.01, "{S0107D0"));
    w.refresh();
    QCOMPARE(listed(w),
             (QStringList{"TI|internal temperature|°C|1|on", "vTI|Internal temperature|°C|1|off"}));

    // The timer reads on its own while the window is shown.
    log.append_text(received(3, "TI +02000"));
    QTRY_COMPARE(listed(w).at(0), QStringLiteral("TI|internal temperature|°C|2|on"));
}

void TestChart::exportCsv()
{
    ShownChart shown(smallLog() + sent(8, "{M00****") + received(8.02, "{S00FE70"));
    ChartWindow &w = shown.window;
    const QString path = dir.filePath(QStringLiteral("chart.csv"));
    QVERIFY(w.export_csv(path));
    QCOMPARE(w.lblMessage->text(), QStringLiteral("Saved ") + QDir::toNativeSeparators(path));
    QCOMPARE(readFile(path), QStringLiteral("time,variable,value,unit,clock\n"
                                            "1.020,vTI,20,°C,\n"
                                            "2.020,vSP,25,°C,\n"
                                            "2.500,TI,20.1,°C,\n"
                                            "3.020,vNiv,50,%,\n"
                                            "5.020,vTI,20.1,°C,\n"
                                            "6.020,vTI,20.2,°C,\n"
                                            "8.020,vSP,-4,°C,\n"));

    // Only the shown series, only in the shown time range.
    w.setSeriesShown(QStringLiteral("vNiv"), false);
    w.setSeriesShown(QStringLiteral("TI"), false);
    w.chartView->setTimeRange(2, 6.5);
    QVERIFY(w.export_csv(path));
    QCOMPARE(readFile(path), QStringLiteral("time,variable,value,unit,clock\n"
                                            "2.020,vSP,25,°C,\n"
                                            "5.020,vTI,20.1,°C,\n"
                                            "6.020,vTI,20.2,°C,\n"));

    // A line that carries its wall-clock time gives it to its point, in ISO
    // 8601 with the offset; the line before it, saved without, gives none.
    const QString clockLog =
        QString::fromLatin1(clock_field({1711839598000, 3600})) + sent(9, "{M00****") +
        QString::fromLatin1(clock_field({1711839598020, 3600})) + received(9.02, "{S0009C4");
    ShownChart clocked(sent(1, "{M00****") + received(1.02, "{S0007D0") + clockLog);
    QVERIFY(clocked.window.export_csv(path));
    QCOMPARE(readFile(path), QStringLiteral("time,variable,value,unit,clock\n"
                                            "1.020,vSP,20,°C,\n"
                                            "9.020,vSP,25,°C,2024-03-30T23:59:58.020+01:00\n"));
}

void TestChart::exportPng()
{
    ShownChart shown(smallLog());
    ChartWindow &w = shown.window;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString path = dir.filePath(QStringLiteral("chart.png"));
    QVERIFY(w.export_png(path));
    QImage image(path);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), w.chartView->grab().size());
    // The first series' colour is in the picture.
    const QColor first = w.chartView->shown().front().colour;
    bool found = false;
    for (int y = 0; y < image.height() && !found; ++y) {
        for (int x = 0; x < image.width() && !found; ++x)
            found = image.pixelColor(x, y) == first;
    }
    QVERIFY(found);
}

void TestChart::exportFailureSaysWhy()
{
    ShownChart shown(smallLog());
    ChartWindow &w = shown.window;
    const QString path = dir.filePath(QStringLiteral("no/such/folder/chart.csv"));
    QVERIFY(!w.export_csv(path));
    QVERIFY2(w.lblMessage->text().startsWith(QStringLiteral("Could not write ") +
                                             QDir::toNativeSeparators(path) + ": "),
             qPrintable(w.lblMessage->text()));
    QVERIFY(!w.export_png(dir.filePath(QStringLiteral("no/such/folder/chart.png"))));
    QVERIFY(w.lblMessage->text().startsWith(QStringLiteral("Could not write ")));
    QVERIFY(!QFile::exists(path));
}

void TestChart::zoomPanAndFollow()
{
    ShownChart shown(smallLog());
    ChartWindow &w = shown.window;
    CommLog &log = shown.log;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ChartView *chart = w.chartView;
    // The whole log first, following its end.
    QCOMPARE(chart->mode(), ChartView::Mode::Whole);
    QVERIFY(w.chkFollow->isChecked());
    QCOMPARE(chart->timeFrom(), 1.02);
    QCOMPARE(chart->timeTo(), 6.02);

    // Zooming while following keeps the end at the right edge.
    QTest::keyClick(chart, Qt::Key_Plus);
    QCOMPARE(chart->mode(), ChartView::Mode::Follow);
    QCOMPARE(chart->timeTo(), 6.02);
    QCOMPARE(chart->timeFrom(), 3.52);
    QVERIFY(w.chkFollow->isChecked());

    // Panning back leaves the end.
    QTest::keyClick(chart, Qt::Key_Left);
    QCOMPARE(chart->mode(), ChartView::Mode::Fixed);
    QVERIFY(!w.chkFollow->isChecked());
    QCOMPARE(chart->timeFrom(), 3.27);
    QCOMPARE(chart->timeTo(), 5.77);

    // New points do not move a fixed range; End follows again.
    log.append_text(received(9, "TI +02000"));
    w.refresh();
    QCOMPARE(chart->timeTo(), 5.77);
    QTest::keyClick(chart, Qt::Key_End);
    QVERIFY(w.chkFollow->isChecked());
    QCOMPARE(chart->timeTo(), 9.0);
    QCOMPARE(chart->timeFrom(), 6.5);

    // The wheel zooms around the cursor's time.
    const QRect plot = chart->plotRect();
    const QPoint at(plot.left() + plot.width() / 4, plot.center().y());
    const double before = chart->timeFrom() + (at.x() - plot.left()) / double(plot.width()) *
                                                  (chart->timeTo() - chart->timeFrom());
    wheel(chart, at, 120);
    QVERIFY(qFuzzyCompare(chart->timeTo() - chart->timeFrom(), 2.5 * 0.8));
    const double after = chart->timeFrom() + (at.x() - plot.left()) / double(plot.width()) *
                                                 (chart->timeTo() - chart->timeFrom());
    QVERIFY2(std::fabs(after - before) < 1e-9, qPrintable(QString::number(after - before)));
    QVERIFY(!w.chkFollow->isChecked());

    // Dragging to the right shows earlier times.
    const double from = chart->timeFrom();
    const double width = chart->timeTo() - from;
    QTest::mousePress(chart, Qt::LeftButton, {}, at);
    QTest::mouseMove(chart, at + QPoint(plot.width() / 2, 0));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, at + QPoint(plot.width() / 2, 0));
    QVERIFY(std::fabs(chart->timeFrom() - (from - width * (plot.width() / 2) / plot.width())) <
            1e-9);

    // Ctrl and the wheel zoom the values around the cursor.
    const QPoint top(plot.center().x(), plot.top() + 1);
    const double topBefore = cursorValue(chart->readoutAt(top));
    wheel(chart, QPoint(plot.center().x(), plot.bottom()), 120, Qt::ControlModifier);
    const double topAfter = cursorValue(chart->readoutAt(top));
    QVERIFY2(topAfter < topBefore,
             qPrintable(QStringLiteral("%1 %2").arg(topBefore).arg(topAfter)));

    // Home shows the whole log again; the follow box leaves and takes up the end.
    QTest::keyClick(chart, Qt::Key_Home);
    QCOMPARE(chart->mode(), ChartView::Mode::Whole);
    QCOMPARE(chart->timeTo(), 9.0);
    w.chkFollow->click();
    QCOMPARE(chart->mode(), ChartView::Mode::Fixed);
    w.chkFollow->click();
    QCOMPARE(chart->mode(), ChartView::Mode::Follow);
    QCOMPARE(chart->timeFrom(), 1.02);
}

void TestChart::cursorReadout()
{
    ShownChart shown(smallLog());
    ChartWindow &w = shown.window;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ChartView *chart = w.chartView;
    const QRect plot = chart->plotRect();
    const int x = plot.left() + int((5.5 - 1.02) / 5.0 * plot.width());
    const QString readout = chart->readoutAt(QPoint(x, plot.center().y()));
    QVERIFY2(readout.startsWith(QStringLiteral("5.")), qPrintable(readout));
    const QStringList parts = readout.split(QStringLiteral("    "));
    // vTI is measured: read on its line between 20.1 °C at 5.02 s and
    // 20.2 °C at 6.02 s. The setpoint holds; the others read their last
    // value.
    QCOMPARE(parts.mid(3), (QStringList{"vSP 25 °C", "TI 20.1 °C", "vNiv 50 %"}));
    QVERIFY2(parts.at(2).startsWith(QStringLiteral("vTI 20.1")) &&
                 parts.at(2).endsWith(QStringLiteral(" °C")),
             qPrintable(parts.at(2)));
    const double t = parts.at(0).section(QLatin1Char(' '), 0, 0).toDouble();
    QCOMPARE(parts.at(2).section(QLatin1Char(' '), 1, 1).toDouble(),
             std::round((20.1 + 0.1 * (t - 5.02)) * 1000) / 1000);
    QVERIFY2(parts.at(1).contains(QStringLiteral(" °C, ")) && parts.at(1).endsWith(" %"),
             qPrintable(parts.at(1)));
    // Outside the plot there is none; the window shows its hint there.
    QCOMPARE(chart->readoutAt(QPoint(0, 0)), QString());

    QTest::mouseMove(chart, QPoint(x, plot.center().y()));
    QCOMPARE(w.lblReadout->text(), readout);
}

void TestChart::spikeSurvivesDecimation()
{
    // 200,000 telegrams at 20 °C and one at 30 °C: far more points than
    // pixels, and the one peak is still drawn.
    QString text;
    text.reserve(200000 * 36);
    for (int i = 0; i < 200000; ++i)
        text += received(i * 0.01, i == 170000 ? "TI +03000" : "TI +02000");
    ShownChart shown(text);
    ChartWindow &w = shown.window;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.refresh();
    QCOMPARE(listed(w), QStringList{"TI|internal temperature|°C|200000|on"});

    const QImage image = w.chartView->grab().toImage();
    const QRect plot = w.chartView->plotRect();
    const QColor colour = w.chartView->shown().front().colour;
    const auto peakAt = [&](double t) {
        const int x =
            plot.left() + int((t - w.chartView->timeFrom()) /
                              (w.chartView->timeTo() - w.chartView->timeFrom()) * plot.width());
        const qreal ratio = image.devicePixelRatio();
        for (int dx = -2; dx <= 2; ++dx) {
            for (int y = plot.top() + 2; y < plot.top() + plot.height() / 5; ++y) {
                if (near(image.pixelColor(int((x + dx) * ratio), int(y * ratio)), colour))
                    return true;
            }
        }
        return false;
    };
    QVERIFY(peakAt(1700.0));
    QVERIFY(!peakAt(1000.0));
}

void TestChart::restartBreaksTheLine()
{
    // Two sessions, the log's clock restarting between them: 20 °C up to
    // 10 s, then 30 °C from 0.5 s on, which the chart puts at 10.5 s.
    QString text;
    for (int i = 1; i <= 10; ++i)
        text += received(i, "TI +02000");
    text += QStringLiteral("\ninterface opened:\n\n");
    for (int i = 0; i < 10; ++i)
        text += received(i + 0.5, "TI +03000");
    ShownChart shown(text);
    ChartWindow &w = shown.window;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.values().restarts(), std::vector<double>{10.5});

    const QImage image = w.chartView->grab().toImage();
    const QRect plot = w.chartView->plotRect();
    const QColor colour = w.chartView->shown().front().colour;
    const qreal ratio = image.devicePixelRatio();
    const auto x_of = [&](double t) {
        return plot.left() + (t - w.chartView->timeFrom()) /
                                 (w.chartView->timeTo() - w.chartView->timeFrom()) * plot.width();
    };
    const auto coloured = [&](int x, int yFrom, int yTo) {
        for (int y = yFrom; y < yTo; ++y) {
            if (near(image.pixelColor(int(x * ratio), int(y * ratio)), colour))
                return true;
        }
        return false;
    };
    // Nothing between the sessions, the lines on both sides.
    const int middle = plot.top() + plot.height() / 3;
    for (int x = int(x_of(10)) + 3; x < int(x_of(10.5)) - 3; ++x)
        QVERIFY2(!coloured(x, middle, plot.bottom() - plot.height() / 3),
                 qPrintable(QString::number(x)));
    QVERIFY(coloured(int(x_of(5)), plot.top(), plot.bottom()));
    QVERIFY(coloured(int(x_of(15)), plot.top(), plot.bottom()));
}

void TestChart::setpointStepsAndReadout()
{
    // The setpoint set to 30 °C at 20.7 s and to 40 °C at 161 s, the
    // temperature read every 20 s from 5 s on, rising from 10 °C to 18 °C.
    QString text;
    for (int i = 0; i <= 8; ++i) {
        const double at = i * 20 + 5;
        if (at > 20.7 && at - 20 < 20.7)
            text += sent(20, "SP@ +03000") + received(20.7, "SP +03000");
        if (at > 161 && at - 20 < 161)
            text += sent(160.5, "SP@ +04000") + received(161, "SP +04000");
        text += received(at, QStringLiteral("TI +0%1000").arg(10 + i).toLatin1().constData());
    }
    ShownChart shown(text);
    ChartWindow &w = shown.window;
    w.resize(900, 600);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.refresh();
    ChartView *chart = w.chartView;
    QCOMPARE(chart->shown().size(), std::size_t(2));
    const QImage image = chart->grab().toImage();
    const QRect plot = chart->plotRect();
    const qreal ratio = image.devicePixelRatio();
    const auto x_of = [&](double t) {
        return plot.left() +
               int((t - chart->timeFrom()) / (chart->timeTo() - chart->timeFrom()) * plot.width());
    };
    // The value on the left axis where a series' colour is drawn in the
    // column of time t, read as the readout reads the cursor's height.
    const auto drawnAt = [&](double t, const QColor &colour) {
        const int x = x_of(t);
        std::vector<int> rows;
        for (int y = plot.top() + 2; y < plot.bottom() - 1; ++y) {
            if (near(image.pixelColor(int(x * ratio), int(y * ratio)), colour))
                rows.push_back(y);
        }
        if (rows.empty())
            return std::nan("");
        return cursorValue(chart->readoutAt(QPoint(x, rows[rows.size() / 2])));
    };
    const auto colourOf = [&](const QString &variable) {
        for (const ChartView::Shown &s : chart->shown()) {
            if (w.values().series()[s.series].variable == variable)
                return s.colour;
        }
        return QColor();
    };
    const QColor setpoint = colourOf(QStringLiteral("SP"));
    const QColor temperature = colourOf(QStringLiteral("TI"));
    QVERIFY(setpoint.isValid() && temperature.isValid() && !near(setpoint, temperature));

    // The setpoint stays at 30 °C until it steps to 40 °C, and holds there;
    // a ramp would be at 35 °C halfway.
    for (const double t : {50.0, 90.0, 144.7, 158.0}) {
        const double v = drawnAt(t, setpoint);
        QVERIFY2(std::fabs(v - 30) < 0.3, qPrintable(QStringLiteral("%1 s: %2").arg(t).arg(v)));
    }
    QVERIFY(std::fabs(drawnAt(164, setpoint) - 40) < 0.3);
    // The temperature runs straight between its readings: 13.5 °C at 75 s.
    const double between = drawnAt(75, temperature);
    QVERIFY2(std::fabs(between - 13.5) < 0.3, qPrintable(QString::number(between)));

    // The readout says what is drawn.
    const QString readout = chart->readoutAt(QPoint(x_of(144.7), plot.center().y()));
    const QStringList parts = readout.split(QStringLiteral("    "));
    QCOMPARE(parts.at(3), QStringLiteral("SP 30 °C"));
    const double t = parts.at(0).section(QLatin1Char(' '), 0, 0).toDouble();
    QVERIFY2(std::fabs(t - 144.7) < 0.5, qPrintable(readout));
    QVERIFY2(parts.at(2).startsWith(QStringLiteral("TI ")) &&
                 parts.at(2).endsWith(QStringLiteral(" °C")),
             qPrintable(readout));
    QCOMPARE(parts.at(2).section(QLatin1Char(' '), 1, 1).toDouble(),
             std::round((10 + (t - 5) / 20) * 1000) / 1000);
}

void TestChart::axisAfterDeleteAndNewConnection()
{
    ShownChart shown(smallLog());
    ChartWindow &w = shown.window;
    CommLog &log = shown.log;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ChartView *chart = w.chartView;
    // Following the end with a range 80 s wide.
    chart->setTimeRange(-74, 6.02);
    QCOMPARE(chart->mode(), ChartView::Mode::Follow);
    QCOMPARE(chart->timeFrom(), 0.0);

    // Delete Log: the next lines carry the link's time, 5 s on.
    log.clear();
    log.append_text(received(5, "TI +02000") + received(6, "TI +02100"));
    w.refresh();
    QCOMPARE(chart->mode(), ChartView::Mode::Follow);
    QCOMPARE(chart->timeFrom(), 0.0);
    QCOMPARE(chart->timeTo(), 80.02);

    // A new connection: the log's clock starts again, the chart goes on.
    log.append_text(QStringLiteral("\ninterface opened:\n\n") + received(0.5, "TI +02200"));
    w.refresh();
    QCOMPARE(w.values().restarts(), std::vector<double>{6.5});
    QVERIFY(chart->timeFrom() >= 0);

    // The whole of a log of one point, at 0.2 s, starts at zero too.
    log.clear();
    log.append_text(received(0.2, "TI +02000"));
    w.refresh();
    chart->showWhole();
    QCOMPARE(chart->timeFrom(), 0.0);
    QVERIFY(chart->timeTo() > 0.2);
    // Panning back stops at zero.
    chart->panTime(-1);
    QCOMPARE(chart->timeFrom(), 0.0);
}

void TestChart::responseTimesDialog()
{
    CommLog log;
    log.replace(smallLog() + sent(8, "SP& +02500") + QStringLiteral("timeout occurred\n"));
    ChartWindow w(log);
    QStringList cells;
    QString copied;
    QString text;
    whenModal<ResponseTimes>([&](ResponseTimes *dialog) {
        for (int r = 0; r < dialog->tableTimes->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < dialog->tableTimes->columnCount(); ++c)
                row << dialog->tableTimes->item(r, c)->text();
            cells << row.join(QLatin1Char(' '));
        }
        dialog->btnCopy->click();
        copied = QGuiApplication::clipboard()->text();
        text = dialog->text();
        dialog->btnClose->click();
    });
    parts::btnResponseTimes(w)->click();
    QCOMPARE(cells, (QStringList{"PB read 6 6 0 20 20 20 20", "LAI V 1 1 0 20 20 20 20",
                                 "PP SP& 1 0 1 - - - -"}));
    QCOMPARE(text, response_table_text(w.values().response_times()));
    QCOMPARE(copied, text);
}

void TestChart::mainWindowOpensOneChart()
{
    MainWindow w;
    w.show();
    w.write_log(QStringLiteral("{M01****\r\n"), QStringLiteral("{S0107D0\r\n"), 0.02);
    parts::btnChart(w)->click();
    const QList<ChartWindow *> charts = w.findChildren<ChartWindow *>();
    QCOMPARE(charts.size(), 1);
    ChartWindow *chart = charts.front();
    QVERIFY(chart->isVisible());
    QVERIFY(chart->isWindow());
    // It never keeps the program running once the main window closes.
    QVERIFY(!chart->testAttribute(Qt::WA_QuitOnClose));
    QCOMPARE(listed(*chart), QStringList{"vTI|Internal temperature|°C|1|on"});

    chart->close();
    parts::actChart(w)->trigger();
    QCOMPARE(w.findChildren<ChartWindow *>().size(), 1);
    QVERIFY(chart->isVisible());
    QVERIFY(!parts::actChart(w)->icon().isNull());

    bool shown = false;
    whenModal<ResponseTimes>([&](ResponseTimes *dialog) {
        shown = dialog->tableTimes->rowCount() == 1 &&
                dialog->tableTimes->item(0, 0)->text() == QStringLiteral("PB read");
        dialog->reject();
    });
    parts::btnResponseTimes(w)->click();
    QVERIFY(shown);
}

void TestChart::againstTheSimulator()
{
    // A setpoint change on the simulator, read back by PB and PP.
    fixtures::Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    w.show();
    fixtures::connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);
    for (const char *command : {"{M00****", "{M01****", "SP?", "TI?", "{M000A28", "{M00****",
                                "SP@ +03000", "{M00********"})
        fixtures::send(w, QString::fromLatin1(command));
    w.show_chart();
    ChartWindow *chart = w.chart();
    QCOMPARE(listed(*chart), (QStringList{"vSP|Setpoint,temperature controller|°C|4|on",
                                          "vTI|Internal temperature|°C|1|on", "SP|setpoint|°C|2|on",
                                          "TI|internal temperature|°C|1|on"}));
    QCOMPARE(chart->values().series()[0].points.values(),
             (std::vector<double>{25.0, 26.0, 26.0, 30.0}));
    QCOMPARE(chart->values().series()[2].points.values(), (std::vector<double>{25.0, 30.0}));
    QStringList kinds;
    for (const ResponseSummary &row : chart->values().response_times())
        kinds << QStringLiteral("%1 %2 %3 %4")
                     .arg(row.kind)
                     .arg(row.count)
                     .arg(row.answered)
                     .arg(row.timeouts);
    QCOMPARE(kinds, (QStringList{"PB read 4 4 0", "PB write 1 1 0", "PP SP? 1 1 0", "PP SP@ 1 1 0",
                                 "PP TI? 1 1 0"}));
}

QTEST_MAIN(TestChart)
#include "tst_chart.moc"
