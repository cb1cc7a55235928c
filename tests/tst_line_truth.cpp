// The log tells the truth on a live line: against the simulator and small
// peers, over TCP and a serial pair, every answer stays under its own
// command, no telegram is lost, a lost link leaves a true window, and every
// received entry ends its line.

#include "fixtures.h"

#include <QRegularExpression>

#include <algorithm>
#include <csignal>

using namespace fixtures;

namespace
{

// One entry of the log buffer: a sent or received line, or anything else.
struct Entry {
    enum Kind { Sent, Received, Other } kind;
    QString text; // the frame or answer, or the whole line
    double time = 0;
};

QList<Entry> entries(const QString &log)
{
    static const QRegularExpression line(
        QStringLiteral("^(\\d+\\.\\d{3})\\s+(sent|received):\\s(.*)$"));
    QList<Entry> result;
    const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString text : lines) {
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch()) {
            result.append({Entry::Other, text, 0});
            continue;
        }
        const bool sent = m.captured(2) == QLatin1String("sent");
        result.append({sent ? Entry::Sent : Entry::Received,
                       sent ? m.captured(3) : m.captured(3).trimmed(), m.captured(1).toDouble()});
    }
    return result;
}

// Every PB request is followed by its own answer (same address) or by a
// timeout; telegrams that arrived while the answer was awaited may stand
// between them. An empty text when so, else the first place where not.
QString unpaired(const QString &log)
{
    const QList<Entry> all = entries(log);
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].kind != Entry::Sent || !all[i].text.startsWith(QLatin1String("{M")))
            continue;
        const QString address = all[i].text.mid(2, 2);
        qsizetype n = i + 1;
        while (n < all.size() && all[n].kind == Entry::Received &&
               all[n].text.startsWith(QLatin1String("TI ")))
            ++n;
        if (n < all.size()) {
            const Entry &next = all[n];
            if (next.kind == Entry::Other && next.text == QLatin1String("timeout occurred"))
                continue;
            if (next.kind == Entry::Received && next.text.startsWith(QLatin1String("{S") + address))
                continue;
        }
        return QStringLiteral("after '%1': '%2'")
            .arg(all[i].text, n < all.size() ? all[n].text : QStringLiteral("(end)"));
    }
    return {};
}

int count(MainWindow &w, const QString &needle)
{
    return int(w.log().snapshot(false).count(needle));
}

// The simulator on TCP or on its own serial line.
void connectTo(MainWindow &w, const Simulator &sim, bool serial, const QString &timeout)
{
    if (serial)
        storeSettings(QStringLiteral("serial"), timeout, sim.serialPath, QStringLiteral("9600"));
    else
        storeSettings(QStringLiteral("ethernet"), timeout, QStringLiteral("127.0.0.1"),
                      QString::number(sim.tcpPort));
    w.actConnect->trigger();
}

void addLinkRows()
{
    QTest::addColumn<bool>("serial");
    QTest::newRow("tcp") << false;
    if (!qEnvironmentVariable("SOCAT").isEmpty())
        QTest::newRow("serial") << true;
}

QStringList simArguments(bool serial, const QStringList &more)
{
    return (serial ? QStringList{QStringLiteral("--serial"), QStringLiteral("--no-tcp")}
                   : QStringList{}) +
           more;
}

} // namespace

class TestLineTruth : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void lateAnswerStaysWithItsCommand_data() { addLinkRows(); }
    void lateAnswerStaysWithItsCommand();
    void waitingTelegramIsNoAnswer_data() { addLinkRows(); }
    void waitingTelegramIsNoAnswer();
    void splitAnswerStaysWithItsCommand_data() { addLinkRows(); }
    void splitAnswerStaysWithItsCommand();
    void listeningWhileTypingLosesNothing_data() { addLinkRows(); }
    void listeningWhileTypingLosesNothing();
    void lostLinkLeavesTrueWindow_data();
    void lostLinkLeavesTrueWindow();
    void cutOffAnswerEndsItsLine();
    void responseTimesAgreeAcrossCommandSets();
};

void TestLineTruth::init()
{
    clearSettings();
}

void TestLineTruth::lateAnswerStaysWithItsCommand()
{
    QFETCH(bool, serial);
    Simulator sim;
    QVERIFY(sim.start(simArguments(serial, {QStringLiteral("--delay"), QStringLiteral("600")})));
    MainWindow w;
    connectTo(w, sim, serial, QStringLiteral("0.4"));
    QVERIFY(w.portIsOpen);
    for (const char *command : {"{M00****", "{M01****", "{M00****"}) {
        send(w, QString::fromLatin1(command));
        // The late answer arrives while nobody waits for it.
        QTest::qWait(400);
    }
    const QString log = w.log().snapshot(false);
    QVERIFY2(unpaired(log).isEmpty(), qPrintable(unpaired(log) + "\n" + log));
    QCOMPARE(count(w, QStringLiteral("timeout occurred")), 3);
    // The late answers are in the log, each once, as entries of their own.
    QCOMPARE(count(w, QStringLiteral("received: {S00")), 1);
    QCOMPARE(count(w, QStringLiteral("received: {S01")), 1);
}

void TestLineTruth::waitingTelegramIsNoAnswer()
{
    QFETCH(bool, serial);
    Simulator sim;
    QVERIFY(
        sim.start(simArguments(serial, {QStringLiteral("--telegram"), QStringLiteral("0.03")})));
    MainWindow w;
    connectTo(w, sim, serial, QStringLiteral("1.0"));
    QVERIFY(w.portIsOpen);
    QTest::qWait(200);
    for (int i = 0; i < 6; ++i) {
        send(w, QString::fromLatin1(i % 2 ? "{M01****" : "{M00****"));
        QTest::qWait(70);
    }
    const QString log = w.log().snapshot(false);
    QVERIFY2(unpaired(log).isEmpty(), qPrintable(unpaired(log) + "\n" + log));
    QCOMPARE(count(w, QStringLiteral("received: {S0")), 6);
    QVERIFY(count(w, QStringLiteral("received: TI ")) > 6);
    QCOMPARE(count(w, QStringLiteral("timeout occurred")), 0);
}

void TestLineTruth::splitAnswerStaysWithItsCommand()
{
    QFETCH(bool, serial);
    // "{S0009C4\r\n" in pieces of four, 250 ms apart: the timeout cuts the
    // answer before its line end, which arrives while nobody waits.
    Simulator sim;
    QVERIFY(
        sim.start(simArguments(serial, {QStringLiteral("--split"), QStringLiteral("250"),
                                        QStringLiteral("--split-bytes"), QStringLiteral("4")})));
    MainWindow w;
    connectTo(w, sim, serial, QStringLiteral("0.4"));
    QVERIFY(w.portIsOpen);
    send(w, QStringLiteral("{M00****"));
    QTest::qWait(300);
    send(w, QStringLiteral("{M01****"));
    const QString log = w.log().snapshot(false);
    QVERIFY2(unpaired(log).isEmpty(), qPrintable(unpaired(log) + "\n" + log));
    // The cut answer ends its line; the rest is an entry before the next
    // command, not part of its answer.
    QVERIFY2(log.contains(QStringLiteral("received: {S0009C4\n")), qPrintable(log));
    const QList<Entry> all = entries(log);
    for (qsizetype i = 1; i < all.size(); ++i) {
        if (all[i].kind == Entry::Sent)
            QVERIFY2(all[i - 1].kind != Entry::Sent, qPrintable(log));
    }
}

void TestLineTruth::listeningWhileTypingLosesNothing()
{
    QFETCH(bool, serial);
    // Numbered telegrams every 20 ms while commands are typed.
    const int telegrams = 80;
    Simulator sim;
    QVERIFY(sim.start(
        simArguments(serial, {QStringLiteral("--telegram"), QStringLiteral("0.02"),
                              QStringLiteral("--telegram-count"), QString::number(telegrams),
                              QStringLiteral("--telegram-sequence")})));
    MainWindow w;
    useFastTicks(w);
    connectTo(w, sim, serial, QStringLiteral("1.0"));
    QVERIFY(w.portIsOpen);
    w.chkCyclicRequest->click();
    QVERIFY(w.chkCyclicRequest->isChecked());
    for (int i = 0; i < 12; ++i) {
        send(w, QString::fromLatin1(i % 2 ? "{M01****" : "{M00****"));
        QTest::qWait(150);
    }
    QTRY_COMPARE_WITH_TIMEOUT(count(w, QStringLiteral("received: TI ")), telegrams, 5000);
    w.chkCyclicRequest->click();

    QStringList expected;
    for (int i = 1; i <= telegrams; ++i)
        expected << QStringLiteral("TI +%1").arg(i, 5, 10, QLatin1Char('0'));
    QStringList logged;
    const QString log = w.log().snapshot(false);
    for (const Entry &entry : entries(log)) {
        if (entry.kind == Entry::Received && entry.text.startsWith(QLatin1String("TI ")))
            logged << entry.text;
    }
    QCOMPARE(logged, expected);
    QVERIFY2(unpaired(log).isEmpty(), qPrintable(unpaired(log)));
    QCOMPARE(count(w, QStringLiteral("received: {S0")), 12);
}

void TestLineTruth::lostLinkLeavesTrueWindow_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("message");
    QTest::newRow("tcp reset while sending")
        << false << false << QStringLiteral("the connection has been reseted\n");
    QTest::newRow("tcp reset while listening") << false << true << QStringLiteral("port closed\n");
    if (qEnvironmentVariable("SOCAT").isEmpty())
        return;
    QTest::newRow("serial unplugged while sending")
        << true << false << QStringLiteral("attempting to use a port that is not open\n");
    QTest::newRow("serial unplugged while listening")
        << true << true << QStringLiteral("port closed\n");
}

void TestLineTruth::lostLinkLeavesTrueWindow()
{
    QFETCH(bool, serial);
    QFETCH(bool, listening);
    QFETCH(QString, message);

    PtyPair pty;
    std::unique_ptr<ScriptedPeer> peer;
    MainWindow w;
    useFastTicks(w);
    if (serial) {
        QVERIFY(pty.start());
        connectSerial(w, pty.device);
    } else {
        // Answers one request, then resets the connection.
        peer = std::make_unique<ScriptedPeer>(QList<ScriptedPeer::Script>{[](int fd) {
            readRequest(fd);
            ::send(fd, "{S0009C4\r\n", 10, MSG_NOSIGNAL);
            QThread::msleep(300);
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }});
        connectTcp(w, peer->port);
    }
    QVERIFY(w.portIsOpen);
    w.cmbCommand->setEditText(QStringLiteral("{M00****"));
    if (serial) {
        // The device answers nothing: only the line's loss counts here.
        (listening ? w.chkCyclicRequest : w.chkCyclicSend)->click();
        QTest::qWait(200);
        pty.process.kill();
        pty.process.waitForFinished(2000);
    } else if (listening) {
        send(w, QStringLiteral("{M00****"));
        w.chkCyclicRequest->click();
    } else {
        w.chkCyclicSend->click();
    }
    QVERIFY((listening ? w.chkCyclicRequest : w.chkCyclicSend)->isChecked());

    QTRY_VERIFY_WITH_TIMEOUT(!w.portIsOpen, 5000);
    QTRY_COMPARE(w.actConnect->toolTip(), QStringLiteral("connect"));
    QTRY_VERIFY(!w.chkCyclicSend->isChecked() && !w.chkCyclicRequest->isChecked());
    QVERIFY(w.chkCyclicSend->isEnabled());
    QVERIFY(w.chkCyclicRequest->isEnabled());
    // One message, and nothing repeated afterwards.
    QTest::qWait(int(30 * fastTick.count()));
    const QString log = w.log().snapshot(false);
    QVERIFY2(log.endsWith(message), qPrintable(log));
    QCOMPARE(int(log.count(message)), 1);
    QTest::qWait(int(30 * fastTick.count()));
    QCOMPARE(w.log().snapshot(false), log);
}

void TestLineTruth::cutOffAnswerEndsItsLine()
{
    ScriptedPeer peer({[](int fd) {
                           // Half an answer, then the peer goes.
                           readRequest(fd);
                           ::send(fd, "{S00", 4, MSG_NOSIGNAL);
                       },
                       [](int fd) {
                           readRequest(fd);
                           ::send(fd, "{S0109C4\r\n", 10, MSG_NOSIGNAL);
                           holdOpen(fd);
                       }});
    MainWindow w;
    connectTcp(w, peer.port);
    QVERIFY(w.portIsOpen);
    w.log().clear();
    send(w, QStringLiteral("{M00****"));
    send(w, QStringLiteral("{M01****"));
    const QString log = w.log().snapshot(false);
    QVERIFY2(log.contains(QStringLiteral("received: {S00\n")), qPrintable(log));
    QCOMPARE(entries(log).size(), 4);
    // Without timestamps the cut answer keeps its own line in the view.
    w.chkTime->click();
    const QStringList shown = w.logBrowser->toPlainText().split(QLatin1Char('\n'));
    QVERIFY2(shown.contains(QStringLiteral("received: {S00")), qPrintable(shown.join('|')));
    QVERIFY(shown.contains(QStringLiteral("sent:     {M01****")));
    w.fast_connect();
}

void TestLineTruth::responseTimesAgreeAcrossCommandSets()
{
    // The LAI answer ends in a lone CR, after which the link waits for a
    // quiet gap; its response time still ends at the CR.
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--delay"), QStringLiteral("100")}));
    MainWindow w;
    connectTo(w, sim, false, QStringLiteral("1.0"));
    QVERIFY(w.portIsOpen);
    QList<double> pb;
    QList<double> lai;
    for (int i = 0; i < 7; ++i) {
        w.rbtnPB->setChecked(true);
        send(w, QStringLiteral("{M00****"));
        w.rbtnLAI->setChecked(true);
        send(w, QStringLiteral("[M01V07C6"));
    }
    for (const Entry &entry : entries(w.log().snapshot(true))) {
        if (entry.kind != Entry::Received)
            continue;
        (entry.text.startsWith(QLatin1Char('[')) ? lai : pb).append(entry.time);
    }
    QCOMPARE(pb.size(), 7);
    QCOMPARE(lai.size(), 7);
    std::sort(pb.begin(), pb.end());
    std::sort(lai.begin(), lai.end());
    // Medians within a few milliseconds; the quiet gap is 30 ms.
    QVERIFY2(std::abs(pb[3] - lai[3]) < 0.015,
             qPrintable(QStringLiteral("PB %1 s, LAI %2 s").arg(pb[3]).arg(lai[3])));
}

QTEST_MAIN(TestLineTruth)
#include "tst_line_truth.moc"
