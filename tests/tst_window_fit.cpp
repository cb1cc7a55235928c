// Windows within the screen: the fitting of a frame into the available
// area, and every window of the program opened on the screen the test runs
// with (CTest runs it on a 1024x600 screen and on a 1600x1000 one at twice
// the scale, 800x500 in the windows' units).

#include "app/chart_window.h"
#include "app/mainwindow.h"
#include "app/window_fit.h"
#include "dialogs/build_filter.h"
#include "dialogs/check_sum_calc.h"
#include "dialogs/command_builder.h"
#include "dialogs/interface.h"
#include "dialogs/response_times.h"
#include "log/commlog.h"
#include "modal.h"
#include "window_parts.h"

#include <QDialog>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{

using Make = std::function<std::unique_ptr<QWidget>(CommLog &)>;

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Lines the log view shows whole.
int log_lines(const QWidget &window)
{
    const LogView *view = parts::logBrowser(window);
    return view->viewport()->height() / view->fontMetrics().lineSpacing();
}

} // namespace

Q_DECLARE_METATYPE(Make)

class TestWindowFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fitFrame_data();
    void fitFrame();
    void windowsFit_data();
    void windowsFit();
    void licenceFits();
    void remembersSizeAndPlace();
    void storedPlaceOffScreenComesBack();
    void logKeepsTenLines();
};

void TestWindowFit::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    qInfo() << "screen" << available() << QGuiApplication::primaryScreen()->devicePixelRatio();
}

void TestWindowFit::init()
{
    QSettings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel")).clear();
}

void TestWindowFit::fitFrame_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("fitted");
    const QRect small(0, 0, 1024, 600);
    QTest::newRow("fits, stays") << QRect(10, 20, 400, 300) << small << QRect(10, 20, 400, 300);
    QTest::newRow("too wide") << QRect(0, 0, 1920, 300) << small << QRect(0, 0, 1024, 300);
    QTest::newRow("too tall and wide")
        << QRect(100, 50, 2000, 1400) << small << QRect(0, 0, 1024, 600);
    QTest::newRow("past the right edge")
        << QRect(900, 100, 400, 300) << small << QRect(624, 100, 400, 300);
    QTest::newRow("past the bottom")
        << QRect(10, 500, 400, 300) << small << QRect(10, 300, 400, 300);
    QTest::newRow("left of the area")
        << QRect(-300, -20, 400, 300) << small << QRect(0, 0, 400, 300);
    // An area that does not start at the origin: a panel on top, a second
    // screen to the right.
    const QRect panel(0, 32, 1600, 968);
    QTest::newRow("below a panel") << QRect(0, 0, 900, 700) << panel << QRect(0, 32, 900, 700);
    QTest::newRow("taller than below a panel")
        << QRect(0, 0, 980, 1200) << panel << QRect(0, 32, 980, 968);
    const QRect right(1920, 0, 1280, 1024);
    QTest::newRow("second screen")
        << QRect(100, 100, 800, 600) << right << QRect(1920, 100, 800, 600);
}

void TestWindowFit::fitFrame()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, area);
    QFETCH(QRect, fitted);
    QCOMPARE(windowfit::fit_frame(frame, area), fitted);
}

void TestWindowFit::windowsFit_data()
{
    QTest::addColumn<Make>("make");
    QTest::newRow("main") << Make([](CommLog &) { return std::make_unique<MainWindow>(); });
    QTest::newRow("command builder")
        << Make([](CommLog &) { return std::make_unique<CommandBuilder>(0); });
    QTest::newRow("command builder PP")
        << Make([](CommLog &) { return std::make_unique<CommandBuilder>(2); });
    QTest::newRow("chart") << Make([](CommLog &log) { return std::make_unique<ChartWindow>(log); });
    QTest::newRow("interface") << Make(
        [](CommLog &) { return std::make_unique<InterfaceSetup>(nullptr); });
    QTest::newRow("filter builder")
        << Make([](CommLog &) { return std::make_unique<FilterBuilder>(); });
    QTest::newRow("check sum") << Make([](CommLog &) { return std::make_unique<CheckSumCalc>(); });
    QTest::newRow("response times") << Make([](CommLog &) {
        ResponseSummary row;
        row.kind = QStringLiteral("PB read");
        row.count = row.answered = 4;
        row.min = row.median = row.p95 = row.max = 0.04;
        return std::make_unique<ResponseTimes>(std::vector<ResponseSummary>{row});
    });
}

void TestWindowFit::windowsFit()
{
    QFETCH(Make, make);
    CommLog log;
    const std::unique_ptr<QWidget> window = make(log);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QRect frame = window->frameGeometry();
    QVERIFY2(available().contains(frame), qPrintable(QStringLiteral("%1: %2,%3 %4x%5 on %6x%7")
                                                         .arg(window->objectName())
                                                         .arg(frame.x())
                                                         .arg(frame.y())
                                                         .arg(frame.width())
                                                         .arg(frame.height())
                                                         .arg(available().width())
                                                         .arg(available().height())));
    // What the window holds is not cut: its layout has the room it asks for.
    if (window->layout()) {
        const QSize needed = window->layout()->totalMinimumSize();
        QVERIFY2(window->width() >= needed.width() && window->height() >= needed.height(),
                 qPrintable(QStringLiteral("needs %1x%2, has %3x%4")
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(window->width())
                                .arg(window->height())));
    }
}

void TestWindowFit::licenceFits()
{
    MainWindow window;
    window.show();
    QRect frame;
    bool seen = false;
    whenModal<QDialog>([&](QDialog *dialog) {
        seen = dialog->objectName() == QLatin1String("licenseBox");
        frame = dialog->frameGeometry();
        dialog->reject();
    });
    parts::actLicense(window)->trigger();
    QVERIFY(seen);
    QVERIFY2(available().contains(frame), qPrintable(QStringLiteral("%1x%2 at %3,%4")
                                                         .arg(frame.width())
                                                         .arg(frame.height())
                                                         .arg(frame.x())
                                                         .arg(frame.y())));
}

void TestWindowFit::remembersSizeAndPlace()
{
    CommLog log;
    QRect left;
    {
        ChartWindow chart(log);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        chart.resize(420, 300);
        chart.move(available().topLeft() + QPoint(30, 40));
        left = chart.frameGeometry();
        chart.close();
    }
    QCOMPARE(windowfit::stored_frame(QStringLiteral("chart")), left);
    // The next chart window opens where this one was left.
    ChartWindow again(log);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.frameGeometry(), left);

    // A dialog too: each one opened anew keeps the last one's place.
    QRect dialogLeft;
    {
        CommandBuilder builder(0);
        builder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&builder));
        // Somewhere else within the screen, however wide the builder is.
        const QRect frame = builder.frameGeometry();
        builder.move(available().topLeft() +
                     QPoint(std::min(5, available().width() - frame.width()),
                            std::min(6, available().height() - frame.height())));
        QVERIFY(builder.frameGeometry() != frame);
        dialogLeft = builder.frameGeometry();
        builder.reject();
    }
    CommandBuilder builder(1);
    builder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&builder));
    QCOMPARE(builder.frameGeometry(), dialogLeft);
}

void TestWindowFit::storedPlaceOffScreenComesBack()
{
    // Left on a larger screen, or on one that is gone: back within this one.
    QSettings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"))
        .setValue(QStringLiteral("windows/chart/frame"), QRect(1500, 900, 3000, 2000));
    CommLog log;
    ChartWindow chart(log);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QVERIFY(available().contains(chart.frameGeometry()));
}

void TestWindowFit::logKeepsTenLines()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    parts::btnAdvanced(window)->click();
    parts::btnFunctions(window)->click();
    QVERIFY(parts::gbAdvanced(window)->isVisible());
    QTRY_VERIFY2(log_lines(window) >= 10, qPrintable(QString::number(log_lines(window))));
    QVERIFY(available().contains(window.frameGeometry()));
    // Closed again, the log keeps what it has.
    parts::btnAdvanced(window)->click();
    parts::btnFunctions(window)->click();
    QTRY_VERIFY(log_lines(window) >= 10);
}

QTEST_MAIN(TestWindowFit)
#include "tst_window_fit.moc"
