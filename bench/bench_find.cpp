// The find bar on a long log: how long a count of every match takes, and
// the longest the event loop waited meanwhile (one slice of the search).
//
//   bench_find [LINES]      (default 1000000)

#include "app/find_bar.h"
#include "app/mainwindow.h"
#include "harness.h"
#include "window_parts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace
{

struct Run {
    double totalMs = 0;
    double longestGapMs = 0;
    std::size_t matches = 0;
};

// Types `text` into the bar and runs the event loop until the search ends,
// timing each turn of the loop with a zero timer.
Run find(MainWindow &w, bool regex, const QString &text)
{
    parts::findRegex(w)->setChecked(regex);
    LogFind *search = w.findChild<LogFind *>();
    QElapsedTimer total;
    QElapsedTimer gap;
    double longest = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        longest = std::max(longest, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    total.start();
    gap.start();
    turn.start();
    parts::findText(w)->setText(text);
    while (search->running())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return {double(total.nsecsElapsed()) / 1e6, longest, std::size_t(search->matches().size())};
}

} // namespace

int main(int argc, char *argv[])
{
    HarnessHome home;
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;

    MainWindow w;
    w.show();
    QString text;
    text.reserve(qsizetype(lines) * 40);
    for (int i = 0; i < lines; ++i) {
        const QString seconds = QString::number(i * 0.25, 'f', 3).leftJustified(12);
        text += i % 2 == 0 ? seconds + QStringLiteral("sent:     {M01****\r\n")
                           : seconds + QStringLiteral("received: {S01%1\r\n")
                                           .arg(i % 4096, 4, 16, QLatin1Char('0'))
                                           .toUpper();
    }
    w.log().replace(text);
    w.show_data();
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    // The window's own first showing of the log is done before the first
    // find, so that its time is not counted as the find's.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    std::printf("%d lines\n", lines);
    const struct {
        bool regex;
        const char *text;
    } cases[] = {{false, "{S010FF"}, {false, "sent"}, {true, R"(\{S01[0-9A-F]{2}F)"}};
    for (const auto &c : cases) {
        const Run run = find(w, c.regex, QString::fromLatin1(c.text));
        std::printf("%-6s %-20s %9zu matches  %8.0f ms  longest wait of the event loop %5.1f ms\n",
                    c.regex ? "regex" : "plain", c.text, run.matches, run.totalMs,
                    run.longestGapMs);
    }
    return 0;
}
