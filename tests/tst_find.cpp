// Finding text in the log: the find bar's next, previous and count with
// plain text, regular expressions and case, a search over a million lines
// that leaves the window live, the matches kept compactly, a count that
// stops at its bound with the matches beyond it still found, and a closed
// bar that gives back what it held.

#include "app/find_bar.h"
#include "app/mainwindow.h"
#include "window_parts.h"

#include <QRandomGenerator>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <vector>

namespace
{

// Six lines with both kinds of line end. Without case "sp" occurs five times: "SP" in the first
// two lines, then "sp", "Sp" and "sP" in the last, in the order the first data row walks them;
// "TI" occurs twice, in the third and fourth lines.
const QString shortLog = QStringLiteral("0.000       sent:     SP?\r\n"
                                        "0.020       received: SP +02500\r\n"
                                        "1.000       sent:     TI?\r\n"
                                        "1.020       received: TI +02350\r\n"
                                        "port closed\n"
                                        "script: sp, Sp and sP\n");

// The first LogFind among the window's children; the tests watch the bar's search through it, with
// running(), searched() and matches().
LogFind *searchOf(MainWindow &w)
{
    return w.findChild<LogFind *>();
}

// The window shown and active, so that its shortcuts work.
void showActive(MainWindow &w)
{
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

} // namespace

// Each slot builds its own MainWindow and fills its log with replace() or append_text() before the
// find bar is opened.
class TestFind : public QObject
{
    Q_OBJECT

private slots:
    void nextPreviousAndCount_data();
    void nextPreviousAndCount();
    void keysOfTheWindow();
    void reopenedAfterTheLogChanged();
    void millionLinesStayLive();
    void matchesKeptCompactly();
    void countStopsAtItsBound();
    void plainTextFoundAsItsExpression_data();
    void plainTextFoundAsItsExpression();
    void closingFreesTheMatches();
};

// One row per search: the text typed, whether it is an expression, whether case counts and the
// count shown once the search ends; then a string of step keys and, for each step, the text
// selected and the count shown after it, so both lists must be as long as steps.
void TestFind::nextPreviousAndCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QString>("count");
    // Each step: N (Return), P (Shift+Return), F (F3), B (Shift+F3); and
    // what is then selected and shown as the count.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("counts");

    // Five N steps walk the matches in log order, 1 of 5 to 5 of 5; F3 then wraps round to the
    // first, and Shift+F3 wraps back to the last, "sP".
    QTest::newRow("plain, any case")
        << "sp" << false << false << "5 matches"
        << "NNNNNFB" << QStringList{"SP", "SP", "sp", "Sp", "sP", "SP", "sP"}
        << QStringList{"1 of 5", "2 of 5", "3 of 5", "4 of 5", "5 of 5", "1 of 5", "5 of 5"};
    // With case only "Sp" in the script line fits; next and previous on a single match both stay
    // on it, at 1 of 1.
    QTest::newRow("plain, case") << "Sp" << false << true << "1 matches"
                                 << "NNP" << QStringList{"Sp", "Sp", "Sp"}
                                 << QStringList{"1 of 1", "1 of 1", "1 of 1"};
    // "?" is taken literally: only the first line has "SP?", since the second has "SP +".
    QTest::newRow("plain takes specials as they stand")
        << "SP?" << false << true << "1 matches"
        << "N" << QStringList{"SP?"} << QStringList{"1 of 1"};
    // Only "TI +02350" fits: "T." needs one character after T, then a space, a plus sign and
    // digits.
    QTest::newRow("regex") << R"(T. \+0\d+)" << true << false << "1 matches"
                           << "N" << QStringList{"TI +02350"} << QStringList{"1 of 1"};
    // The first P, with nothing selected yet, wraps to the last match "TI?" (2 of 2); the second
    // goes back to "SP +", and N returns to "TI?".
    QTest::newRow("regex, alternatives, case")
        << "SP [+]|TI[?]" << true << true << "2 matches"
        << "PPN" << QStringList{"TI?", "SP +", "TI?"} << QStringList{"2 of 2", "1 of 2", "2 of 2"};
    // "^" anchors at line starts, and every other line starts with a digit or "p", so only the
    // script line fits, and ".*" can only end at its one ": s".
    QTest::newRow("regex, any case") << "^s.*: s" << true << false << "1 matches"
                                     << "F" << QStringList{"script: s"} << QStringList{"1 of 1"};
    // With no match, next and previous leave the selection empty and the count keeps saying so.
    QTest::newRow("nothing found")
        << "xyz" << false << false << "no match"
        << "NP" << QStringList{QString(), QString()} << QStringList{"no match", "no match"};
    // An expression that does not compile shows its error in place of a count, and next selects
    // nothing.
    QTest::newRow("invalid regex")
        << "SP(" << true << false << "invalid expression: missing closing parenthesis"
        << "N" << QStringList{QString()}
        << QStringList{"invalid expression: missing closing parenthesis"};
}

void TestFind::nextPreviousAndCount()
{
    QFETCH(QString, text);
    QFETCH(bool, regex);
    QFETCH(bool, matchCase);
    QFETCH(QString, count);
    QFETCH(QString, steps);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, counts);

    MainWindow w;
    showActive(w);
    w.log().replace(shortLog);
    w.show_data();
    QVERIFY(!parts::findBar(w)->isVisible());
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(parts::findBar(w)->isVisible());
    QVERIFY(parts::findText(w)->hasFocus());
    // Over the log.
    QVERIFY(parts::findBar(w)->mapTo(&w, QPoint(0, 0)).y() <
            parts::logBrowser(w)->mapTo(&w, QPoint(0, 0)).y());

    parts::findRegex(w)->setChecked(regex);
    parts::findCase(w)->setChecked(matchCase);
    // keyClicks types one character at a time, so for "sp" a search for "s" starts first and is
    // replaced by the one for "sp".
    QTest::keyClicks(parts::findText(w), text);
    // The search runs in slices on the event loop; QTRY_VERIFY keeps processing events until it is
    // through, and only then is the count final.
    QTRY_VERIFY(!searchOf(w)->running());
    QCOMPARE(parts::findCount(w)->text(), count);

    // N and P go to the text field, F and B to the log view, so the F3 keys are shown to work with
    // focus away from the bar.
    for (int i = 0; i < steps.size(); ++i) {
        QLineEdit *field = parts::findText(w);
        switch (steps.at(i).toLatin1()) {
        case 'N':
            QTest::keyClick(field, Qt::Key_Return);
            break;
        case 'P':
            QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
            break;
        case 'F':
            QTest::keyClick(parts::logBrowser(w), Qt::Key_F3);
            break;
        case 'B':
            QTest::keyClick(parts::logBrowser(w), Qt::Key_F3, Qt::ShiftModifier);
            break;
        }
        // An empty expected string means nothing is selected in the log view.
        QCOMPARE(parts::logBrowser(w)->selectedText(), selected.at(i));
        QCOMPARE(parts::findCount(w)->text(), counts.at(i));
    }
}

// Save and Open must use the platform's standard keys, and those must resolve to Ctrl+S and Ctrl+O
// where these checks run.
void TestFind::keysOfTheWindow()
{
    MainWindow w;
    QCOMPARE(parts::actSave(w)->shortcut(), QKeySequence(QKeySequence::Save));
    QCOMPARE(parts::actLoad(w)->shortcut(), QKeySequence(QKeySequence::Open));
    QCOMPARE(QKeySequence(QKeySequence::Save).toString(), QStringLiteral("Ctrl+S"));
    QCOMPARE(QKeySequence(QKeySequence::Open).toString(), QStringLiteral("Ctrl+O"));
}

void TestFind::reopenedAfterTheLogChanged()
{
    MainWindow w;
    showActive(w);
    w.log().replace(shortLog);
    w.show_data();
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(parts::findText(w), QStringLiteral("TI"));
    QTRY_VERIFY(!searchOf(w)->running());
    // "TI" is in "TI?" and in "TI +02350": two matches.
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("2 matches"));
    w.findChild<QToolButton *>(QStringLiteral("findClose"))->click();
    QVERIFY(!parts::findBar(w)->isVisible());

    // Lines come and the log is loaded anew while the bar is hidden.
    w.append_text(QStringLiteral("TI\n"));
    // A line is appended and then the whole log is swapped for one line, all while the bar is
    // hidden; on reopening the count must reflect only that one line.
    w.show_data();
    w.log().replace(QStringLiteral("1.000       sent:     TI?\r\n"));
    w.show_data();
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(!searchOf(w)->running());
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("1 matches"));
    QTest::keyClick(parts::findText(w), Qt::Key_Return);
    QCOMPARE(parts::logBrowser(w)->selectedText(), QStringLiteral("TI"));

    // While it shows, new lines are searched as they come.
    w.append_text(QStringLiteral("TI +02350 TI\n"));
    w.show_data();
    QTRY_VERIFY(!searchOf(w)->running());
    // The appended line holds "TI" twice, making three; the selection stays on the first, so the
    // count reads 1 of 3.
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("1 of 3"));
}

void TestFind::millionLinesStayLive()
{
    constexpr int lineCount = 1000000;
    QString text;
    // About 36 characters a line, reserved at once so the million appends do not regrow the
    // string.
    text.reserve(qsizetype(lineCount) * 36);
    for (int i = 0; i < lineCount; ++i) {
        // Every thousandth line, i = 999, 1999 and so on, carries "needle" with its number in
        // place of the command: 1000 needles.
        text += QString::number(i) + QStringLiteral(".000       sent:     ");
        text +=
            i % 1000 == 999 ? QStringLiteral("needle %1\r\n").arg(i) : QStringLiteral("SP?\r\n");
    }
    MainWindow w;
    showActive(w);
    w.log().replace(text);
    w.show_data();
    // The text ends with a line break, so the view counts one empty line after the last, lineCount
    // + 1.
    QCOMPARE(parts::logBrowser(w)->lineCount(), lineCount + 1);

    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    LogFind *search = searchOf(w);
    parts::findText(w)->setText(QStringLiteral("needle"));
    // setText starts the search, and it is still running when setText returns: a search of this
    // size does not finish in one go.
    QVERIFY(search->running());

    // The event loop runs between slices: a timer posted now fires while
    // the search still runs, and the count says how far it got.
    bool ran = false;
    // A zero-time timer can only fire from the event loop; its firing within one processEvents
    // call while running() stays true shows the search hands control back between slices.
    QTimer::singleShot(0, this, [&ran] { ran = true; });
    QCoreApplication::processEvents();
    QVERIFY(ran);
    QVERIFY(search->running());
    QVERIFY(search->searched() < lineCount);
    QVERIFY2(parts::findCount(w)->text().contains(QStringLiteral("searching")),
             qPrintable(parts::findCount(w)->text()));

    // A new text ends that search and starts another.
    parts::findText(w)->setText(QStringLiteral("needle 99"));
    // The new search starts over, so it too has covered fewer than all lines.
    QVERIFY(search->running());
    QVERIFY(search->searched() < lineCount);
    // Shift+F3 before the search is through: from the top of the log it
    // goes round to the last match, once the search has found it.
    QTest::keyClick(parts::logBrowser(w), Qt::Key_Home);
    QCOMPARE(parts::logBrowser(w)->firstVisibleLine(), 0);
    QTest::keyClick(parts::logBrowser(w), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(parts::logBrowser(w)->selectedText(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!search->running(), 300000);
    // Counts needle lines whose text contains "needle 99": 999, 9999, 99999 and the ten from
    // 990999 to 999999, 13 in all.
    int expected = 0;
    for (int i = 999; i < lineCount; i += 1000)
        expected +=
            QStringLiteral("needle %1").arg(i).contains(QStringLiteral("needle 99")) ? 1 : 0;
    QCOMPARE(qsizetype(search->matches().size()), qsizetype(expected));
    QCOMPARE(parts::logBrowser(w)->selectedText(), QStringLiteral("needle 99"));
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("%1 of %1").arg(expected));
    QVERIFY(parts::logBrowser(w)->firstVisibleLine() > 990000);
}

void TestFind::matchesKeptCompactly()
{
    // Against a plain vector of the same matches.
    QRandomGenerator random(17);
    // Holds the same matches as the MatchList, in the same order, as the answer every query is
    // checked against.
    std::vector<MatchList::Match> reference;
    MatchList list;
    qsizetype line = 0;
    for (int i = 0; i < 100000; ++i) {
        const int step = int(random.bounded(5));
        // Lines never go down: a step of 0 to 3 keeps or nudges the line, and a step of 4 jumps by
        // up to 99999, giving both dense and far-apart matches.
        line += step == 4 ? qsizetype(random.bounded(100000)) : step;
        // On a new line the column is below 200; on the same line it lies 1 to 300 past the
        // previous one, so (line, column) strictly increases from each match to the next.
        const qsizetype column = reference.empty() || reference.back().line != line
                                     ? qsizetype(random.bounded(200))
                                     : reference.back().column + 1 + qsizetype(random.bounded(300));
        const MatchList::Match m{line, column, 1 + qsizetype(random.bounded(40))};
        reference.push_back(m);
        list.append(m);
    }
    QCOMPARE(list.size(), qsizetype(reference.size()));
    // A few bytes a match, where a plain record takes 24.
    QVERIFY2(list.memory() <= reference.size() * 8, qPrintable(QString::number(list.memory())));
    // Strict order on (line, column): true when a lies before the position l, c.
    const auto before = [](const MatchList::Match &a, qsizetype l, qsizetype c) {
        return a.line < l || (a.line == l && a.column < c);
    };
    for (int i = 0; i < 3000; ++i) {
        const auto k = qsizetype(random.bounded(quint64(reference.size())));
        const MatchList::Match got = list.at(k);
        QCOMPARE(got.line, reference[std::size_t(k)].line);
        QCOMPARE(got.column, reference[std::size_t(k)].column);
        QCOMPARE(got.length, reference[std::size_t(k)].length);
        // Around a match, and between matches.
        const MatchList::Match &m = reference[std::size_t(k)];
        // One before, at and one after a match's column: first_after must skip a match exactly at
        // the position, and last_before must not count it.
        for (const qsizetype dc : {qsizetype(-1), qsizetype(0), qsizetype(1)}) {
            const qsizetype l = m.line;
            const qsizetype c = m.column + dc;
            // The reference answer for first_after: the first match neither before nor at (l, c),
            // or the end index when there is none.
            const auto after = std::find_if(reference.begin(), reference.end(), [&](const auto &r) {
                return before(r, l, c) == false && !(r.line == l && r.column == c);
            });
            QCOMPARE(list.first_after(l, c), qsizetype(after - reference.begin()));
            const auto first = std::find_if(reference.begin(), reference.end(),
                                            [&](const auto &r) { return !before(r, l, c); });
            // last_before is the index just ahead of the first match at or after (l, c), so -1
            // when every match is at or after it.
            QCOMPARE(list.last_before(l, c), qsizetype(first - reference.begin()) - 1);
        }
    }
    // Edges: a line before every match gives 0; nothing lies strictly before (0, 0); a line past
    // the last match gives size().
    QCOMPARE(list.first_after(-1, 0), qsizetype(0));
    QCOMPARE(list.last_before(0, 0), qsizetype(-1));
    QCOMPARE(list.first_after(reference.back().line + 1, 0), list.size());
    // The matches from a line on dropped, then found again.
    for (int round = 0; round < 20; ++round) {
        // A line taken from the matches themselves, so there is always at least one match on it to
        // drop.
        const qsizetype from =
            reference[std::size_t(random.bounded(quint64(reference.size())))].line;
        std::vector<MatchList::Match> kept;
        for (const auto &r : reference) {
            if (r.line < from)
                kept.push_back(r);
        }
        // The matches are sorted, so the kept ones are a prefix of reference, and appending
        // reference from kept.size() on restores the full list, which checks that appends after a
        // drop read back correctly.
        list.drop_from_line(from);
        QCOMPARE(list.size(), qsizetype(kept.size()));
        if (!kept.empty())
            QCOMPARE(list.back().line, kept.back().line);
        for (std::size_t i = kept.size(); i < reference.size(); ++i)
            list.append(reference[i]);
        QCOMPARE(list.size(), qsizetype(reference.size()));
        const auto k = qsizetype(random.bounded(quint64(reference.size())));
        QCOMPARE(list.at(k).column, reference[std::size_t(k)].column);
        QCOMPARE(list.at(k).line, reference[std::size_t(k)].line);
    }
    // clear() must give back all memory, not only reset the count.
    list.clear();
    QCOMPARE(list.size(), qsizetype(0));
    QCOMPARE(list.memory(), std::size_t(0));
}

void TestFind::countStopsAtItsBound()
{
    // Twenty matches, numbered, some two on a line; the count stops at five.
    QString text;
    int n = 0;
    for (int line = 0; line < 40; ++line) {
        if (line % 4 == 1)
            text += QStringLiteral("needle %1\n").arg(++n, 2, 10, QLatin1Char('0'));
        else if (line % 8 == 3)
            text += QStringLiteral("needle %1 and needle %2\n")
                        .arg(n + 1, 2, 10, QLatin1Char('0'))
                        .arg(n + 2, 2, 10, QLatin1Char('0'));
        else
            text += QStringLiteral("hay\n");
        if (line % 8 == 3)
            n += 2;
    }
    QCOMPARE(n, 20);
    const auto name = [](int k) {
        return QStringLiteral("needle %1").arg(k, 2, 10, QLatin1Char('0'));
    };

    MainWindow w;
    showActive(w);
    w.log().replace(text);
    w.show_data();
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    LogFind *search = searchOf(w);
    // Set before the text is typed, so the search it starts keeps at most 5 matches.
    search->setBound(5);
    parts::findRegex(w)->setChecked(true);
    QTest::keyClicks(parts::findText(w), QStringLiteral("needle \\d+"));
    QTRY_VERIFY(!search->running());
    // Past the bound the total is unknown, so the count reads "more than 5", and bounded() reports
    // the stop.
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("more than 5 matches"));
    QCOMPARE(search->matches().size(), qsizetype(5));
    QVERIFY(search->bounded());

    // Next goes through all of them, past the count, and round.
    LogView *view = parts::logBrowser(w);
    QTest::keyClick(view, Qt::Key_Home);
    // Twenty-one steps: at k = 21 next wraps back to needle 01; QTRY_COMPARE waits for matches
    // past the kept five to be selected.
    for (int k = 1; k <= n + 1; ++k) {
        const int expected = k > n ? 1 : k;
        QTest::keyClick(parts::findText(w), Qt::Key_Return);
        QTRY_COMPARE(view->selectedText(), name(expected));
        // Within the kept five the position is shown against "more than 5"; beyond them there is
        // no index to show.
        QCOMPARE(parts::findCount(w)->text(),
                 expected <= 5 ? QStringLiteral("%1 of more than 5").arg(expected)
                               : QStringLiteral("more than 5 matches"));
    }
    // Previous from the first goes round to the last, past the count, and
    // back down through them.
    for (int k = n; k >= 4; --k) {
        // From needle 01 the first step wraps to 20; the loop ends at 4, so going back crosses the
        // bound as well.
        QTest::keyClick(parts::findText(w), Qt::Key_Return, Qt::ShiftModifier);
        QTRY_COMPARE(view->selectedText(), name(k));
        QCOMPARE(parts::findCount(w)->text(), k <= 5 ? QStringLiteral("%1 of more than 5").arg(k)
                                                     : QStringLiteral("more than 5 matches"));
    }

    // Lines added past the bound leave the count as it stands; with the
    // bound raised, a new search counts them all.
    w.append_text(QStringLiteral("needle 21\n"));
    // "needle 21" lies beyond the bound, so the kept matches stay at 5.
    w.show_data();
    QTRY_VERIFY(!search->running());
    QCOMPARE(search->matches().size(), qsizetype(5));
    search->setBound(100);
    // Changing case starts a new search under the raised bound; every needle in the log is lower
    // case, so all 21 count.
    parts::findCase(w)->setChecked(true);
    QTRY_VERIFY(!search->running());
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("21 matches"));
}

// Each row fixes the text, the case, the bound and the characters the random lines are drawn from.
void TestFind::plainTextFoundAsItsExpression_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<qsizetype>("bound");
    // The characters the lines are made of.
    QTest::addColumn<QString>("letters");
    const QString beyondAscii = QStringLiteral("aAbB \u00e9\u00c9");
    const QString ascii = QStringLiteral("aAbB {");
    QTest::newRow("one letter") << "a" << true << LogFind::defaultBound << beyondAscii;
    QTest::newRow("two, any case") << "ab" << false << LogFind::defaultBound << beyondAscii;
    // Lines are drawn independently, so "ba" across a break would be present; both searches must
    // keep within a line.
    QTest::newRow("across a line end there is none")
        << "ba" << true << LogFind::defaultBound << beyondAscii;
    QTest::newRow("beyond ASCII, any case")
        << QStringLiteral("\u00e9b") << false << LogFind::defaultBound << beyondAscii;
    QTest::newRow("bound within a batch") << "ab" << true << qsizetype(37) << beyondAscii;
    // Bound 1: both searches keep only the first match and must report the same one beyond it.
    QTest::newRow("bound at the first") << "b" << true << qsizetype(1) << beyondAscii;
    QTest::newRow("ASCII lines, any case") << "aB" << false << LogFind::defaultBound << ascii;
    // "aa" overlaps itself in "aaa", so plain and expression must agree on where each next match
    // starts.
    QTest::newRow("ASCII lines, repeats itself") << "aa" << true << LogFind::defaultBound << ascii;
    QTest::newRow("ASCII lines, bound") << "{a" << false << qsizetype(50) << ascii;
    // U+212A, the Kelvin sign, is a capital k to the expression without
    // case, and U+017F, the long s, a small s.
    QTest::newRow("letters other than ASCII that are ASCII letters without case")
        << "ks" << false << LogFind::defaultBound << QStringLiteral("kKsS \u212a\u017f");
}

void TestFind::plainTextFoundAsItsExpression()
{
    // A plain text is found as the expression that stands for it, which is
    // sought line by line: every match, in its line and column, and the
    // count stops at the same one.
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(qsizetype, bound);
    QFETCH(QString, letters);
    // A fixed seed, so every run builds the same log.
    QRandomGenerator random(20261217);
    QString log;
    // 3000 lines of 0 to 11 characters, each ending in a line break, so the view counts 3001 lines
    // with an empty last one.
    for (int line = 0; line < 3000; ++line) {
        const int length = int(random.bounded(12));
        for (int i = 0; i < length; ++i)
            log += letters.at(int(random.bounded(letters.size())));
        log += QLatin1Char('\n');
    }
    MainWindow w;
    showActive(w);
    w.log().replace(log);
    w.show_data();
    LogView *view = parts::logBrowser(w);
    QCOMPARE(view->lineCount(), qsizetype(3001));
    // Runs a search of its own on the view, apart from the find bar, and lists each kept match as
    // line:column:length, then the first match past the bound if any, then how many lines were
    // searched.
    const auto found = [&](const QString &pattern, bool regex) {
        LogFind search(view);
        search.setBound(bound);
        search.start(pattern, regex, matchCase);
        QElapsedTimer waited;
        waited.start();
        while (search.running() && waited.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QStringList out;
        if (search.running())
            return out; // unfinished: the comparison fails
        for (qsizetype i = 0; i < search.matches().size(); ++i) {
            const LogFind::Match m = search.matches().at(i);
            out << QStringLiteral("%1:%2:%3").arg(m.line).arg(m.column).arg(m.length);
        }
        if (const auto &beyond = search.first_unkept())
            out << QStringLiteral("beyond %1:%2").arg(beyond->line).arg(beyond->column);
        out << QStringLiteral("searched %1").arg(search.searched());
        return out;
    };
    const QStringList plain = found(text, false);
    QVERIFY(plain.size() > 1);
    // QRegularExpression::escape turns the text into an expression for exactly that text, so both
    // runs must give the same list.
    QCOMPARE(plain, found(QRegularExpression::escape(text), true));
}

void TestFind::closingFreesTheMatches()
{
    QString text;
    for (int i = 0; i < 100000; ++i)
        text += QStringLiteral("%1.000       received: SP +02500 SP\r\n").arg(i);
    MainWindow w;
    showActive(w);
    w.log().replace(text);
    w.show_data();
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    LogFind *search = searchOf(w);
    QTest::keyClicks(parts::findText(w), QStringLiteral("SP"));
    QTRY_VERIFY_WITH_TIMEOUT(!search->running(), 60000);
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("200000 matches"));
    QVERIFY(search->memory() > 0);
    // Positions, a few bytes each.
    QVERIFY2(search->memory() <= 200000 * 8, qPrintable(QString::number(search->memory())));

    // Closing the bar clears the search: matches and their memory drop to zero though the log is
    // unchanged.
    w.findChild<QToolButton *>(QStringLiteral("findClose"))->click();
    QVERIFY(!parts::findBar(w)->isVisible());
    QCOMPARE(search->memory(), std::size_t(0));
    QCOMPARE(search->matches().size(), qsizetype(0));
    // Opened again, it searches again.
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    // The matches were dropped, so reopening with the same text and log searches from scratch.
    QTRY_VERIFY_WITH_TIMEOUT(!search->running(), 60000);
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("200000 matches"));
    // From the top, Shift+Return wraps to the last match, number 200000.
    QTest::keyClick(parts::logBrowser(w), Qt::Key_Home);
    QTest::keyClick(parts::findText(w), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("200000 of 200000"));
}

// QTEST_MAIN builds the application object and runs each private slot in turn; the .moc include
// supplies the meta-object code for TestFind, which is declared in this .cpp.
QTEST_MAIN(TestFind)
#include "tst_find.moc"
