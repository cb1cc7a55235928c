// Finding text in the log: the find bar's next, previous and count with
// plain text, regular expressions and case, and a search over a million
// lines that leaves the window live.

#include "app/find_bar.h"
#include "app/mainwindow.h"
#include "window_parts.h"

#include <QToolButton>
#include <QtTest>

namespace
{

const QString shortLog = QStringLiteral("0.000       sent:     SP?\r\n"
                                        "0.020       received: SP +02500\r\n"
                                        "1.000       sent:     TI?\r\n"
                                        "1.020       received: TI +02350\r\n"
                                        "port closed\n"
                                        "script: sp, Sp and sP\n");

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

class TestFind : public QObject
{
    Q_OBJECT

private slots:
    void nextPreviousAndCount_data();
    void nextPreviousAndCount();
    void keysOfTheWindow();
    void reopenedAfterTheLogChanged();
    void millionLinesStayLive();
};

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

    QTest::newRow("plain, any case")
        << "sp" << false << false << "5 matches"
        << "NNNNNFB" << QStringList{"SP", "SP", "sp", "Sp", "sP", "SP", "sP"}
        << QStringList{"1 of 5", "2 of 5", "3 of 5", "4 of 5", "5 of 5", "1 of 5", "5 of 5"};
    QTest::newRow("plain, case") << "Sp" << false << true << "1 matches"
                                 << "NNP" << QStringList{"Sp", "Sp", "Sp"}
                                 << QStringList{"1 of 1", "1 of 1", "1 of 1"};
    QTest::newRow("plain takes specials as they stand")
        << "SP?" << false << true << "1 matches"
        << "N" << QStringList{"SP?"} << QStringList{"1 of 1"};
    QTest::newRow("regex") << R"(T. \+0\d+)" << true << false << "1 matches"
                           << "N" << QStringList{"TI +02350"} << QStringList{"1 of 1"};
    QTest::newRow("regex, alternatives, case")
        << "SP [+]|TI[?]" << true << true << "2 matches"
        << "PPN" << QStringList{"TI?", "SP +", "TI?"} << QStringList{"2 of 2", "1 of 2", "2 of 2"};
    QTest::newRow("regex, any case") << "^s.*: s" << true << false << "1 matches"
                                     << "F" << QStringList{"script: s"} << QStringList{"1 of 1"};
    QTest::newRow("nothing found")
        << "xyz" << false << false << "no match"
        << "NP" << QStringList{QString(), QString()} << QStringList{"no match", "no match"};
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
    QTest::keyClicks(parts::findText(w), text);
    QTRY_VERIFY(!searchOf(w)->running());
    QCOMPARE(parts::findCount(w)->text(), count);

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
        QCOMPARE(parts::logBrowser(w)->selectedText(), selected.at(i));
        QCOMPARE(parts::findCount(w)->text(), counts.at(i));
    }
}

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
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("2 matches"));
    w.findChild<QToolButton *>(QStringLiteral("findClose"))->click();
    QVERIFY(!parts::findBar(w)->isVisible());

    // Lines come and the log is loaded anew while the bar is hidden.
    w.append_text(QStringLiteral("TI\n"));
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
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("1 of 3"));
}

void TestFind::millionLinesStayLive()
{
    constexpr int lineCount = 1000000;
    QString text;
    text.reserve(qsizetype(lineCount) * 36);
    for (int i = 0; i < lineCount; ++i) {
        text += QString::number(i) + QStringLiteral(".000       sent:     ");
        text +=
            i % 1000 == 999 ? QStringLiteral("needle %1\r\n").arg(i) : QStringLiteral("SP?\r\n");
    }
    MainWindow w;
    showActive(w);
    w.log().replace(text);
    w.show_data();
    QCOMPARE(parts::logBrowser(w)->lineCount(), lineCount + 1);

    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    LogFind *search = searchOf(w);
    parts::findText(w)->setText(QStringLiteral("needle"));
    QVERIFY(search->running());

    // The event loop runs between slices: a timer posted now fires while
    // the search still runs, and the count says how far it got.
    bool ran = false;
    QTimer::singleShot(0, this, [&ran] { ran = true; });
    QCoreApplication::processEvents();
    QVERIFY(ran);
    QVERIFY(search->running());
    QVERIFY(search->searched() < lineCount);
    QVERIFY2(parts::findCount(w)->text().contains(QStringLiteral("searching")),
             qPrintable(parts::findCount(w)->text()));

    // A new text ends that search and starts another.
    parts::findText(w)->setText(QStringLiteral("needle 99"));
    QVERIFY(search->running());
    QVERIFY(search->searched() < lineCount);
    // Shift+F3 before the search is through: from the top of the log it
    // goes round to the last match, once the search has found it.
    QTest::keyClick(parts::logBrowser(w), Qt::Key_Home);
    QCOMPARE(parts::logBrowser(w)->firstVisibleLine(), 0);
    QTest::keyClick(parts::logBrowser(w), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(parts::logBrowser(w)->selectedText(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!search->running(), 300000);
    int expected = 0;
    for (int i = 999; i < lineCount; i += 1000)
        expected +=
            QStringLiteral("needle %1").arg(i).contains(QStringLiteral("needle 99")) ? 1 : 0;
    QCOMPARE(qsizetype(search->matches().size()), qsizetype(expected));
    QCOMPARE(parts::logBrowser(w)->selectedText(), QStringLiteral("needle 99"));
    QCOMPARE(parts::findCount(w)->text(), QStringLiteral("%1 of %1").arg(expected));
    QVERIFY(parts::logBrowser(w)->firstVisibleLine() > 990000);
}

QTEST_MAIN(TestFind)
#include "tst_find.moc"
