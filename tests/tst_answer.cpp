// Which command a received line answers, by its form: a line that names
// another command than the one awaited is not its answer.

#include "protocol/answer.h"

#include <QtTest>

class TestAnswer : public QObject
{
    Q_OBJECT

private slots:
    void answersAnother_data();
    void answersAnother();
};

void TestAnswer::answersAnother_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("another");
    const auto row = [](const char *name, const char *line, const char *frame, bool another) {
        QTest::newRow(name) << QByteArray(line) << QString::fromLatin1(frame) << another;
    };
    // PB: the address names the variable.
    row("pb own", "{S0009C4\r\n", "{M00****\r\n", false);
    row("pb own, extended", "{S00000009C4\r\n", "{M00********\r\n", false);
    row("pb own, lower-case digits", "{S0a09c4\r\n", "{M0A****\r\n", false);
    row("pb 7FFF is the answer", "{S0D7FFF\r\n", "{M0D****\r\n", false);
    row("pb write echoed", "{S000A28\r\n", "{M000A28\r\n", false);
    row("pb another address", "{S0109C4\r\n", "{M00****\r\n", true);
    row("pb answer to a pp request", "{S0009C4\r\n", "SP?\r\n", true);
    row("pb cut off: no known form", "{S00", "{M01****\r\n", false);
    // PP: the command string.
    row("pp own", "SP +02500\r\n", "SP?\r\n", false);
    row("pp own, lower-case request", "SP +02500\r\n", "sp?\r\n", false);
    row("pp echo", "SP +04000\r\n", "SP@ +04000\r\n", false);
    row("pp another string", "SP2 +02500\r\n", "SP?\r\n", true);
    row("pp telegram while another waits", "TI +02350\r\n", "SP?\r\n", true);
    row("pp telegram answers TI", "TI +02350\r\n", "TI?\r\n", false);
    row("pp telegram while pb waits", "TI +02350\r\n", "{M01****\r\n", true);
    row("pp answer to a pb request", "SP +02500\r\n", "{M00****\r\n", true);
    // LAI: slave address and identifier.
    row("lai own", "[S01V07CC\r", "[M01V07C6\r", false);
    row("lai another identifier", "[S01G0D125DC0A3\r", "[M01V07C6\r", true);
    row("lai another slave", "[S02V07CD\r", "[M01V07C6\r", true);
    row("lai device information", "[S01T1A\"LAB 7\"\"A-99\"\"3.1\"2B\r", "[M01T1301F601F401FC63\r",
        false);
    row("pb answer to an lai request", "{S0009C4\r\n", "[M01V07C6\r", true);
    // Lines of no known form may be the answer.
    row("error text", "ERR 12\r\n", "{M00****\r\n", false);
    row("empty line", "\r\n", "SP?\r\n", false);
    // A request of no known form takes any answer but a telegram.
    row("free text takes a pb answer", "{S0009C4\r\n", "hello\r\n", false);
    row("free text never takes a telegram", "TI +02350\r\n", "hello\r\n", true);
}

void TestAnswer::answersAnother()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, frame);
    QFETCH(bool, another);
    QCOMPARE(answers_another(line, frame), another);
}

QTEST_GUILESS_MAIN(TestAnswer)
#include "tst_answer.moc"
