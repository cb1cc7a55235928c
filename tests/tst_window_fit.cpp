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

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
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

// The windows in the test's font, and in fonts of taller lines, so that
// they fit whatever fonts a machine has. DejaVu Sans, the test's font, is
// as wide as common sans fonts come; others have lines up to a fifth
// taller at the same size (Noto Sans, Nimbus Sans). The taller fonts here
// are DejaVu, larger and narrowed back to about its own width.
void add_font_rows(const std::function<QTestData &(const char *)> &row)
{
    row("font of the test") << 1.0 << 100;
    row("taller lines") << 1.25 << 80;
    row("much taller lines") << 1.33 << 75;
}

// The application's font, scaled for one test row and put back after it.
class ScaledFont
{
public:
    ScaledFont(double scale, int stretch) : saved(QApplication::font())
    {
        QFont font = saved;
        font.setPointSizeF(saved.pointSizeF() * scale);
        font.setStretch(stretch);
        QApplication::setFont(font);
    }
    ~ScaledFont() { QApplication::setFont(saved); }
    ScaledFont(const ScaledFont &) = delete;
    ScaledFont &operator=(const ScaledFont &) = delete;

private:
    const QFont saved;
};

QString rect_text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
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
    void storedSmallFrameGrowsToTheWindow();
    void logKeepsTenLines_data();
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
    QTest::addColumn<double>("fontScale");
    QTest::addColumn<int>("fontStretch");
    std::vector<std::pair<QByteArray, Make>> windows;
    const auto newRow = [&windows](const char *name) -> Make & {
        windows.emplace_back(name, Make());
        return windows.back().second;
    };
    newRow("main") = Make([](CommLog &) { return std::make_unique<MainWindow>(); });
    newRow("command builder") = Make([](CommLog &) { return std::make_unique<CommandBuilder>(0); });
    newRow("command builder PP") =
        Make([](CommLog &) { return std::make_unique<CommandBuilder>(2); });
    newRow("chart") = Make([](CommLog &log) { return std::make_unique<ChartWindow>(log); });
    newRow("interface") = Make([](CommLog &) { return std::make_unique<InterfaceSetup>(nullptr); });
    newRow("filter builder") = Make([](CommLog &) { return std::make_unique<FilterBuilder>(); });
    newRow("check sum") = Make([](CommLog &) { return std::make_unique<CheckSumCalc>(); });
    newRow("response times") = Make([](CommLog &) {
        ResponseSummary row;
        row.kind = QStringLiteral("PB read");
        row.count = row.answered = 4;
        row.min = row.median = row.p95 = row.max = 0.04;
        return std::make_unique<ResponseTimes>(std::vector<ResponseSummary>{row});
    });
    for (const auto &[name, make] : windows) {
        add_font_rows([&name = name, &make = make](const char *font) -> QTestData & {
            return QTest::addRow("%s, %s", name.constData(), font) << make;
        });
    }
}

void TestWindowFit::windowsFit()
{
    QFETCH(Make, make);
    QFETCH(double, fontScale);
    QFETCH(int, fontStretch);
    const ScaledFont font(fontScale, fontStretch);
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

void TestWindowFit::storedSmallFrameGrowsToTheWindow()
{
    // Left smaller than it can be shown whole (on a smaller screen): opened
    // as large as its contents need, as far as this screen has room.
    QSettings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"))
        .setValue(QStringLiteral("windows/main/frame"),
                  QRect(available().topLeft(), QSize(200, 150)));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QSize needed = w.layout()->minimumSize();
    const QMargins margins = windowfit::frame_margins(&w);
    const QSize room = available().size().shrunkBy(margins);
    QVERIFY2(w.width() >= std::min(needed.width(), room.width()) &&
                 w.height() >= std::min(needed.height(), room.height()),
             qPrintable(QStringLiteral("%1x%2 for %3x%4 needed")
                            .arg(w.width())
                            .arg(w.height())
                            .arg(needed.width())
                            .arg(needed.height())));
    QVERIFY(available().contains(w.frameGeometry()));
}

void TestWindowFit::logKeepsTenLines_data()
{
    QTest::addColumn<double>("fontScale");
    QTest::addColumn<int>("fontStretch");
    add_font_rows([](const char *font) -> QTestData & { return QTest::newRow(font); });
}

void TestWindowFit::logKeepsTenLines()
{
    QFETCH(double, fontScale);
    QFETCH(int, fontStretch);
    const ScaledFont font(fontScale, fontStretch);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Every box open: Advanced, and Functions with the favourites under it.
    parts::btnAdvanced(window)->click();
    parts::btnFunctions(window)->click();
    QVERIFY(parts::gbAdvanced(window)->isVisible());
    QVERIFY(parts::gbFunctions(window)->isVisible());
    const auto *area = window.findChild<QScrollArea *>(QStringLiteral("toolBoxArea"));
    QVERIFY(area);
    QTRY_VERIFY(area->isVisible() && area->height() > 0);
    QTest::qWait(50);
    QApplication::processEvents();

    // The window and its least size stay on the screen, and so does the
    // status bar, where waits and errors are told.
    const QRect frame = window.frameGeometry();
    QVERIFY2(available().contains(frame), qPrintable(rect_text(frame)));
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    qInfo() << "least size with every box open:" << least << "in"
            << QFontInfo(window.font()).family() << "lines" << log_lines(window);
    QVERIFY2(least.height() <= available().height() && least.width() <= available().width(),
             qPrintable(QStringLiteral("least %1x%2").arg(least.width()).arg(least.height())));
    const QRect bar(window.statusBar()->mapToGlobal(QPoint(0, 0)), window.statusBar()->size());
    QVERIFY2(window.statusBar()->isVisible() && available().contains(bar),
             qPrintable(rect_text(bar)));

    // Ten lines of log where the screen has room for them: with fewer, the
    // window takes the screen's whole height and the boxes scroll in the
    // least room they take. Never fewer than five.
    const int lines = log_lines(window);
    QVERIFY2(lines >= 5, qPrintable(QString::number(lines)));
    if (lines < 10) {
        QVERIFY2(frame.height() == available().height(),
                 qPrintable(QStringLiteral("%1 lines in %2").arg(lines).arg(rect_text(frame))));
        // No room left for another line of log.
        QVERIFY2(area->height() - area->minimumHeight() <
                     parts::logBrowser(window)->fontMetrics().lineSpacing(),
                 qPrintable(QStringLiteral("boxes %1, least %2")
                                .arg(area->height())
                                .arg(area->minimumHeight())));
    }
    // The boxes scroll rather than push the window past the screen or
    // squeeze below their least.
    QVERIFY2(area->widget()->minimumSizeHint().height() <= area->viewport()->height() ||
                 area->verticalScrollBar()->isVisible(),
             qPrintable(QStringLiteral("boxes %1 in %2")
                            .arg(area->widget()->minimumSizeHint().height())
                            .arg(area->viewport()->height())));

    // Closed again, the log keeps what it had.
    parts::btnAdvanced(window)->click();
    parts::btnFunctions(window)->click();
    QTRY_VERIFY(log_lines(window) >= std::min(lines, 10));
    QVERIFY(available().contains(window.frameGeometry()));
}

QTEST_MAIN(TestWindowFit)
#include "tst_window_fit.moc"
