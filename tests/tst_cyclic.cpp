// The background loops against real peers: cyclic send through the normal
// exchange, and the listening loop over TCP and over a pseudo-terminal.

#include "fixtures.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

#include <mutex>

using namespace fixtures;

namespace
{

int countOf(MainWindow &w, const QString &text)
{
    return int(w.log().snapshot(false).count(text));
}

// Connects over the pseudo-terminal and starts the listening loop.
void listenOnSerial(MainWindow &w, const QString &device)
{
    useFastTicks(w);
    connectSerial(w, device);
    if (w.link().portIsOpen)
        parts::chkCyclicRequest(w)->click();
}

} // namespace

class TestCyclic : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sendRepeatsUntilUnticked();
    void sendRepeatsOnlyConfirmedCommands();
    void beatSkippedWhileWaiting();
    void peerThatKeepsClosingIsNotHammered();
    void refusedCommandEndsSend();
    void withoutLinkTheDialogDecides();
    void tcpTelegramsInChunks();
    void tcpPeerClosesReconnectsQuietly();
    void tcpResetEndsLoop();
    void serialTelegramsAllLoggedOnce();
    void serialLineGoneEndsLoop();
    void closingWhileListening();
};

void TestCyclic::init()
{
    clearSettings();
}

void TestCyclic::sendRepeatsUntilUnticked()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    useFastTicks(w);
    connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);
    parts::cmbCommand(w)->setEditText(QStringLiteral("SP?"));
    parts::chkCyclicSend(w)->click();
    QVERIFY(parts::chkCyclicSend(w)->isChecked());
    QVERIFY(!parts::chkCyclicRequest(w)->isEnabled());
    // The first command goes out at once, the next ten ticks later.
    QTRY_COMPARE_WITH_TIMEOUT(countOf(w, QStringLiteral("sent:     SP?")), 1, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(countOf(w, QStringLiteral("received: SP +02500")), 1, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(countOf(w, QStringLiteral("sent:     SP?")), 2, 8000);
    parts::chkCyclicSend(w)->click();
    QVERIFY(parts::chkCyclicRequest(w)->isEnabled());
    QTest::qWait(int(12 * 10 * fastTick.count()));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?")), 2);
}

void TestCyclic::sendRepeatsOnlyConfirmedCommands()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    useFastTicks(w);
    w.show();
    connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);
    auto *repeats = w.findChild<QLabel *>(QStringLiteral("cyclicCommandLabel"));
    QVERIFY(repeats);
    QVERIFY(!repeats->isVisible());
    parts::cmbCommand(w)->setEditText(QStringLiteral("{M01****"));
    parts::chkCyclicSend(w)->click();
    QVERIFY(repeats->isVisible());
    QCOMPARE(repeats->text(), QStringLiteral("repeats: {M01****"));
    QVERIFY(parts::cmbCommand(w)->toolTip().contains(QStringLiteral("{M01****")));
    QTRY_VERIFY_WITH_TIMEOUT(countOf(w, QStringLiteral("sent:     {M01****")) >= 1, 2000);

    // The operator starts typing a setpoint: half of it never goes out.
    QLineEdit *line = parts::cmbCommand(w)->lineEdit();
    line->setFocus();
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(line, QStringLiteral("SP@ +0"));
    const int before = countOf(w, QStringLiteral("sent:     {M01****"));
    QTRY_VERIFY_WITH_TIMEOUT(countOf(w, QStringLiteral("sent:     {M01****")) >= before + 3, 5000);
    QCOMPARE(countOf(w, QStringLiteral("SP@")), 0);
    QCOMPARE(repeats->text(), QStringLiteral("repeats: {M01****"));

    // Sent with Return, a command is confirmed and repeats from then on.
    QTest::keyClicks(line, QStringLiteral("4000"));
    QVERIFY(waitExchange(w));
    QTest::keyClick(line, Qt::Key_Return);
    QVERIFY(waitExchange(w));
    QCOMPARE(repeats->text(), QStringLiteral("repeats: SP@ +04000"));
    QTRY_VERIFY_WITH_TIMEOUT(countOf(w, QStringLiteral("sent:     SP@ +04000")) >= 3, 5000);
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP@ +0\r")), 0);

    parts::chkCyclicSend(w)->click();
    QVERIFY(!repeats->isVisible());
    QVERIFY(parts::cmbCommand(w)->toolTip().isEmpty());
}

void TestCyclic::beatSkippedWhileWaiting()
{
    // Each answer takes longer than a beat: a beat that finds the answer
    // still awaited sends nothing, and nothing queues up.
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--delay"), QStringLiteral("250")}));
    MainWindow w;
    useFastTicks(w);
    connectTcp(w, sim.tcpPort);
    parts::cmbCommand(w)->setEditText(QStringLiteral("SP?"));
    parts::chkCyclicSend(w)->click();
    QTest::qWait(1500);
    parts::chkCyclicSend(w)->click();
    QVERIFY(waitExchange(w));
    const QString log = w.log().snapshot(false);
    const int sent = int(log.count(QStringLiteral("sent:")));
    QVERIFY(sent >= 2);
    QCOMPARE(int(log.count(QStringLiteral("received: SP +02500"))), sent);
    // Never a command sent before the one before it was answered.
    QVERIFY2(!log.contains(QRegularExpression(QStringLiteral("sent:[^\n]*\n[^\n]*sent:"))),
             qPrintable(log));
    QCOMPARE(countOf(w, QStringLiteral("timeout occurred")), 0);
}

void TestCyclic::peerThatKeepsClosingIsNotHammered()
{
    // Three connections closed at once, then one that holds. The first
    // closes once the window listens: a close while nobody listens is a
    // loss of its own.
    std::mutex lock;
    QList<qint64> connected;
    const auto note = [&] {
        std::lock_guard<std::mutex> guard(lock);
        connected << QDateTime::currentMSecsSinceEpoch();
    };
    const ScriptedPeer::Script closes = [&](int) { note(); };
    const ScriptedPeer::Script closesLater = [&](int) {
        note();
        QThread::msleep(1000);
    };
    ScriptedPeer peer({closesLater, closes, closes, closes, [&](int fd) {
                           note();
                           holdOpen(fd);
                       }});
    MainWindow w;
    useFastTicks(w);
    connectTcp(w, peer.port);
    QVERIFY(w.link().portIsOpen);
    parts::chkCyclicRequest(w)->click();
    const QString keepsClosing =
        QStringLiteral("the thermostat keeps closing the connection; trying again, up to every "
                       "5 s\n");
    const QString holds = QStringLiteral("the connection holds again\n");
    QTRY_VERIFY_WITH_TIMEOUT(w.log().snapshot(false).contains(holds), 8000);
    QVERIFY(w.link().portIsOpen);
    const QString log = w.log().snapshot(false);
    QCOMPARE(int(log.count(keepsClosing)), 1);
    QCOMPARE(int(log.count(holds)), 1);
    QVERIFY(log.indexOf(keepsClosing) < log.indexOf(holds));
    QVERIFY(!log.contains(QStringLiteral("port closed")));
    std::lock_guard<std::mutex> guard(lock);
    QCOMPARE(connected.size(), 5);
    // The first reopening at once; then each waits longer than the one
    // before: 0.1 s, 0.2 s, 0.4 s.
    for (int i = 2; i < connected.size(); ++i)
        QVERIFY2(connected[i] - connected[i - 1] >= (50 << (i - 2)),
                 qPrintable(QStringLiteral("connection %1 came %2 ms after the one before")
                                .arg(i + 1)
                                .arg(connected[i] - connected[i - 1])));
    connectAction(w);
}

void TestCyclic::refusedCommandEndsSend()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    useFastTicks(w);
    connectTcp(w, sim.tcpPort);
    parts::cmbCommand(w)->setEditText(QStringLiteral("[M01V07C6"));
    parts::chkCyclicSend(w)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!parts::chkCyclicSend(w)->isChecked(), 2000);
    QVERIFY(parts::chkCyclicRequest(w)->isEnabled());
    QCOMPARE(statusText(w), QStringLiteral("No command given or wrong command set selected!"));
    QCOMPARE(countOf(w, QStringLiteral("sent:")), 0);
}

void TestCyclic::withoutLinkTheDialogDecides()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    useFastTicks(w);
    answerDialog([](InterfaceSetup *dialog) { dialog->ui->btnCancel->click(); });
    parts::chkCyclicSend(w)->click();
    QVERIFY(!parts::chkCyclicSend(w)->isChecked());
    QVERIFY(!parts::chkCyclicRequest(w)->isChecked());
    QVERIFY(parts::chkCyclicSend(w)->isEnabled());
    QVERIFY(parts::chkCyclicRequest(w)->isEnabled());

    // Confirmed: the box is ticked again and the loop starts.
    answerDialog([&sim](InterfaceSetup *dialog) {
        dialog->ui->tabInterface->setCurrentWidget(dialog->ui->ethernetTab);
        dialog->ui->editEthernetHost->setText(QStringLiteral("127.0.0.1"));
        dialog->ui->editEthernetPort->setText(QString::number(sim.tcpPort));
        dialog->ui->btnOk->click();
    });
    parts::cmbCommand(w)->setEditText(QStringLiteral("{M00****"));
    parts::chkCyclicSend(w)->click();
    // Ticked at once; the loop starts once the link has opened.
    QVERIFY(parts::chkCyclicSend(w)->isChecked());
    QVERIFY(!parts::chkCyclicRequest(w)->isEnabled());
    QVERIFY(waitOpening(w));
    QVERIFY(w.link().portIsOpen);
    QVERIFY(parts::chkCyclicSend(w)->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(countOf(w, QStringLiteral("received: {S0009C4")), 1, 2000);
}

void TestCyclic::tcpTelegramsInChunks()
{
    ScriptedPeer peer({[](int fd) {
        // Listening has begun; the telegram's halves come in separate reads.
        QThread::msleep(300);
        ::send(fd, "TI +023", 7, MSG_NOSIGNAL);
        QThread::msleep(150);
        ::send(fd, "50\r\nTI +02351\r\n", 15, MSG_NOSIGNAL);
        holdOpen(fd);
    }});
    MainWindow w;
    useFastTicks(w);
    connectTcp(w, peer.port);
    QVERIFY(w.link().portIsOpen);
    parts::chkCyclicRequest(w)->click();
    QVERIFY(!parts::chkCyclicSend(w)->isEnabled());
    // A telegram split over two chunks is one entry; each telegram is an
    // entry of its own, in order.
    QTRY_COMPARE_WITH_TIMEOUT(countOf(w, QStringLiteral("received:")), 2, 3000);
    const QString log = w.log().snapshot(false);
    QVERIFY(log.contains(QStringLiteral("received: TI +02350\r\n")));
    QVERIFY(log.endsWith(QStringLiteral("received: TI +02351\r\n")));
    // Answers of the listener have no response time: both logs agree.
    QCOMPARE(w.log().snapshot(true), w.log().snapshot(false));
    QTRY_VERIFY(parts::logBrowser(w)->toPlainText().contains(QStringLiteral("TI +02351")));
    connectAction(w); // closes, so the peer's last script ends
}

void TestCyclic::tcpPeerClosesReconnectsQuietly()
{
    // It closes once the window listens.
    ScriptedPeer peer({[](int) { QThread::msleep(1000); },
                       [](int fd) {
                           ::send(fd, "TI +01000\r\n", 11, MSG_NOSIGNAL);
                           holdOpen(fd);
                       }});
    MainWindow w;
    useFastTicks(w);
    connectTcp(w, peer.port);
    QVERIFY(w.link().portIsOpen);
    parts::chkCyclicRequest(w)->click();
    // First read step finds the peer gone and connects again; the next one
    // reads the telegram.
    QTRY_VERIFY_WITH_TIMEOUT(
        w.log().snapshot(false).contains(QStringLiteral("received: TI +01000")), 8000);
    QVERIFY(!w.log().snapshot(false).contains(QStringLiteral("port closed")));
    QVERIFY(w.link().portIsOpen);
    connectAction(w);
}

void TestCyclic::tcpResetEndsLoop()
{
    // It resets once the window listens: a reset while nobody listens is a
    // loss of its own.
    ScriptedPeer peer({[](int fd) {
        QThread::msleep(1000);
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }});
    MainWindow w;
    useFastTicks(w);
    connectTcp(w, peer.port);
    QVERIFY(w.link().portIsOpen);
    parts::chkCyclicRequest(w)->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.log().snapshot(false).endsWith(QStringLiteral("port closed\n")),
                             5000);
    QVERIFY(!w.link().portIsOpen);
    QTRY_COMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("connect"));
    QTRY_VERIFY(parts::logBrowser(w)->toPlainText().endsWith(QStringLiteral("port closed\n")));
    // The loop has ended: nothing more is written.
    const QString log = w.log().snapshot(false);
    QTest::qWait(int(3 * 10 * fastTick.count()));
    QCOMPARE(w.log().snapshot(false), log);
}

void TestCyclic::serialTelegramsAllLoggedOnce()
{
    PtyPair pty;
    if (qEnvironmentVariable("SOCAT").isEmpty())
        QSKIP("serial tests need socat");
    QVERIFY(pty.start());
    MainWindow w;
    useFastTicks(w);
    storeSettings(QStringLiteral("serial"), QStringLiteral("0.2"), pty.device,
                  QStringLiteral("9600"));
    connectAction(w);
    QVERIFY(w.link().portIsOpen);
    parts::chkCyclicRequest(w)->click();
    // A telegram whose halves come more than a link timeout apart is logged
    // once, when the second half completes it.
    pty.write("TI +023");
    QTest::qWait(500);
    QCOMPARE(countOf(w, QStringLiteral("received:")), 0);
    pty.write("50\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(countOf(w, QStringLiteral("received: TI +02350\r\n")), 1, 8000);
    // A burst is logged whole and in order, in the next step.
    pty.write("TI +00001\r\nTI +00002\r\nTI +00003\r\nTI +00004\r\nTI +00005\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(countOf(w, QStringLiteral("received: TI +0000")), 5, 8000);
    const QString log = w.log().snapshot(false);
    for (int i = 1; i < 5; ++i)
        QVERIFY(log.indexOf(QStringLiteral("TI +0000%1").arg(i)) <
                log.indexOf(QStringLiteral("TI +0000%1").arg(i + 1)));
    QCOMPARE(countOf(w, QStringLiteral("received:")), 6);
}

void TestCyclic::serialLineGoneEndsLoop()
{
    PtyPair pty;
    if (qEnvironmentVariable("SOCAT").isEmpty())
        QSKIP("serial tests need socat");
    QVERIFY(pty.start());
    MainWindow w;
    listenOnSerial(w, pty.device);
    QVERIFY(w.link().portIsOpen);
    pty.process.kill();
    pty.process.waitForFinished(2000);
    // One message with the port and the system's reason.
    QTRY_VERIFY_WITH_TIMEOUT(
        w.log().snapshot(false).endsWith(QStringLiteral("; connect again when it is back\n")),
        8000);
    QVERIFY2(w.log().snapshot(false).contains(QStringLiteral(": %1: ").arg(pty.device)),
             qPrintable(w.log().snapshot(false)));
    QTRY_COMPARE(w.session().state(), Session::State::Lost);
    QVERIFY(!w.link().portIsOpen);
    QTRY_COMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("connect"));
}

void TestCyclic::closingWhileListening()
{
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--telegram"), QStringLiteral("0.2")}));
    MainWindow w;
    useFastTicks(w);
    w.show();
    connectTcp(w, sim.tcpPort);
    parts::chkCyclicRequest(w)->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.log().snapshot(false).contains(QStringLiteral("received: TI ")),
                             3000);
    QVERIFY(w.close());
    const QString log = w.log().snapshot(false);
    QTest::qWait(int(3 * 10 * fastTick.count()));
    QCOMPARE(w.log().snapshot(false), log);
}

QTEST_MAIN(TestCyclic)
#include "tst_cyclic.moc"
