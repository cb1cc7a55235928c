// Which command a received line answers, by its form: a line that names
// another command than the one awaited is not its answer.

#include "protocol/answer.h"

#include <QtTest>

class TestAnswer : public QObject
{
    Q_OBJECT

private slots:
    void answerRole_data();
    void answerRole();
};

void TestAnswer::answerRole_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("role");
    constexpr int own = int(AnswerRole::Own);
    constexpr int another = int(AnswerRole::Another);
    constexpr int unknown = int(AnswerRole::Unknown);
    const auto row = [](const char *name, const char *line, const char *frame, int role) {
        QTest::newRow(name) << QByteArray(line) << QString::fromLatin1(frame) << role;
    };
    // PB: the address names the variable.
    row("pb own", "{S0009C4\r\n", "{M00****\r\n", own);
    row("pb own, extended", "{S00000009C4\r\n", "{M00********\r\n", own);
    row("pb own, lower-case digits", "{S0a09c4\r\n", "{M0A****\r\n", own);
    row("pb 7FFF is the answer", "{S0D7FFF\r\n", "{M0D****\r\n", own);
    row("pb write echoed", "{S000A28\r\n", "{M000A28\r\n", own);
    row("pb another address", "{S0109C4\r\n", "{M00****\r\n", another);
    row("pb answer to a pp request", "{S0009C4\r\n", "SP?\r\n", another);
    row("pb cut off: no known form", "{S00", "{M01****\r\n", unknown);
    // PP: the command string.
    row("pp own", "SP +02500\r\n", "SP?\r\n", own);
    row("pp own, lower-case request", "SP +02500\r\n", "sp?\r\n", own);
    row("pp echo", "SP +04000\r\n", "SP@ +04000\r\n", own);
    row("pp another string", "SP2 +02500\r\n", "SP?\r\n", another);
    row("pp telegram while another waits", "TI +02350\r\n", "SP?\r\n", another);
    row("pp telegram answers TI", "TI +02350\r\n", "TI?\r\n", own);
    row("pp telegram while pb waits", "TI +02350\r\n", "{M01****\r\n", another);
    row("pp answer to a pb request", "SP +02500\r\n", "{M00****\r\n", another);
    // LAI: slave address and identifier.
    row("lai own", "[S01V07CC\r", "[M01V07C6\r", own);
    row("lai another identifier", "[S01G0D125DC0A3\r", "[M01V07C6\r", another);
    row("lai another slave", "[S02V07CD\r", "[M01V07C6\r", another);
    row("lai device information", "[S01T1A\"LAB 7\"\"A-99\"\"3.1\"2B\r", "[M01T1301F601F401FC63\r",
        own);
    row("pb answer to an lai request", "{S0009C4\r\n", "[M01V07C6\r", another);
    // Lines of no known form may be the answer, when nothing else comes.
    row("error text", "ERR 12\r\n", "{M00****\r\n", unknown);
    row("empty line", "\r\n", "SP?\r\n", unknown);
    // A request of no known form takes any answer but a telegram.
    row("free text takes a pb answer", "{S0009C4\r\n", "hello\r\n", own);
    row("free text takes free text", "OK\r\n", "hello\r\n", own);
    row("free text never takes a telegram", "TI +02350\r\n", "hello\r\n", another);
}

void TestAnswer::answerRole()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, frame);
    QFETCH(int, role);
    QCOMPARE(int(answer_role(line, frame)), role);
}

QTEST_GUILESS_MAIN(TestAnswer)
#include "tst_answer.moc"
