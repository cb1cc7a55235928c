// The command box's history against the simulator: Up and Down as in a
// shell, the sent text selected, and the history kept across a restart.

#include "app/command_history.h"
#include "fixtures.h"

#include <QLineEdit>
#include <QRadioButton>

using namespace fixtures;

namespace
{

// Sends what is typed, with Return, and waits for its answer.
void typeAndSend(MainWindow &w, const QString &command)
{
    QLineEdit *line = parts::cmbCommand(w)->lineEdit();
    // Typing replaces the selected text of the command before.
    QTest::keyClicks(line, command);
    QTest::keyClick(line, Qt::Key_Return);
    QVERIFY(waitExchange(w));
}

QString lineText(MainWindow &w)
{
    return parts::cmbCommand(w)->lineEdit()->text();
}

void press(MainWindow &w, Qt::Key key)
{
    QTest::keyClick(parts::cmbCommand(w)->lineEdit(), key);
}

} // namespace

class TestCommandHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void upAndDownLikeAShell();
    void keptAcrossARestartPerCommandSet();
    void boundedWithoutRepeats();
};

void TestCommandHistory::init()
{
    clearSettings();
}

void TestCommandHistory::upAndDownLikeAShell()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    w.show();
    connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);

    typeAndSend(w, QStringLiteral("SP?"));
    // The sent text is selected: the next command replaces it.
    QCOMPARE(parts::cmbCommand(w)->lineEdit()->selectedText(), QStringLiteral("SP?"));
    typeAndSend(w, QStringLiteral("TI?"));
    QCOMPARE(parts::cmbCommand(w)->lineEdit()->selectedText(), QStringLiteral("TI?"));
    typeAndSend(w, QStringLiteral("{M00****"));
    // Not "{M00****TI?": each went out as typed.
    const QString log = w.log().snapshot(false);
    QVERIFY(log.contains(QStringLiteral("sent:     TI?\r\n")));
    QVERIFY(log.contains(QStringLiteral("sent:     {M00****\r\n")));

    // Something typed and not sent is kept while browsing.
    QTest::keyClicks(parts::cmbCommand(w)->lineEdit(), QStringLiteral("IN_"));
    QCOMPARE(lineText(w), QStringLiteral("IN_"));
    press(w, Qt::Key_Up);
    QCOMPARE(lineText(w), QStringLiteral("{M00****"));
    press(w, Qt::Key_Up);
    QCOMPARE(lineText(w), QStringLiteral("TI?"));
    press(w, Qt::Key_Up);
    QCOMPARE(lineText(w), QStringLiteral("SP?"));
    // The oldest stays.
    press(w, Qt::Key_Up);
    QCOMPARE(lineText(w), QStringLiteral("SP?"));
    press(w, Qt::Key_Down);
    QCOMPARE(lineText(w), QStringLiteral("TI?"));
    press(w, Qt::Key_Down);
    QCOMPARE(lineText(w), QStringLiteral("{M00****"));
    press(w, Qt::Key_Down);
    QCOMPARE(lineText(w), QStringLiteral("IN_"));
    press(w, Qt::Key_Down);
    QCOMPARE(lineText(w), QStringLiteral("IN_"));

    // A recalled command sent again is the newest; Up starts from it.
    press(w, Qt::Key_Up);
    press(w, Qt::Key_Up);
    QCOMPARE(lineText(w), QStringLiteral("TI?"));
    QTest::keyClick(parts::cmbCommand(w)->lineEdit(), Qt::Key_Return);
    QVERIFY(waitExchange(w));
    press(w, Qt::Key_Up);
    QCOMPARE(lineText(w), QStringLiteral("TI?"));
    press(w, Qt::Key_Up);
    QCOMPARE(lineText(w), QStringLiteral("{M00****"));
}

void TestCommandHistory::keptAcrossARestartPerCommandSet()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    {
        MainWindow w;
        w.show();
        connectTcp(w, sim.tcpPort);
        typeAndSend(w, QStringLiteral("SP?"));
        typeAndSend(w, QStringLiteral("TI?"));
        parts::rbtnLAI(w)->click();
        typeAndSend(w, QStringLiteral("[M01V07C6"));
        w.close();
    }
    // A new window with the same settings store.
    MainWindow w;
    w.show();
    press(w, Qt::Key_Up);
    QCOMPARE(lineText(w), QStringLiteral("TI?"));
    press(w, Qt::Key_Up);
    QCOMPARE(lineText(w), QStringLiteral("SP?"));
    // LAI has its own.
    parts::rbtnLAI(w)->click();
    parts::cmbCommand(w)->setEditText(QString());
    press(w, Qt::Key_Up);
    QCOMPARE(lineText(w), QStringLiteral("[M01V07C6"));
    press(w, Qt::Key_Up);
    QCOMPARE(lineText(w), QStringLiteral("[M01V07C6"));
}

void TestCommandHistory::boundedWithoutRepeats()
{
    QComboBox box;
    box.setEditable(true);
    CommandHistory history(&box, QStringLiteral("test"), nullptr);
    for (int i = 0; i < CommandHistory::maxCommands + 20; ++i) {
        history.record(QStringLiteral("SP?"));
        history.record(QStringLiteral("C%1").arg(i));
        history.record(QStringLiteral("C%1").arg(i));
    }
    QCOMPARE(history.commands().size(), CommandHistory::maxCommands);
    QCOMPARE(history.commands().constLast(), QStringLiteral("C519"));
    QCOMPARE(history.commands().constFirst(), QStringLiteral("SP?"));
    QCOMPARE(history.commands().at(1), QStringLiteral("C270"));
    // As stored.
    CommandHistory again(&box, QStringLiteral("test"), nullptr);
    QCOMPARE(again.commands(), history.commands());
}

QTEST_MAIN(TestCommandHistory)
#include "tst_command_history.moc"
