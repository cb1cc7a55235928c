// End to end: the main window, headless, connects and talks to the
// thermostat simulator over TCP and over a pseudo-terminal.

#include "app/script_runner.h"
#include "fixtures.h"

#include <QLineEdit>
#include <QMouseEvent>

#include <mutex>
#include <thread>

using namespace fixtures;

// End-to-end slots, each building its own MainWindow against a simulator, a scripted TCP peer or a
// stored setting; QtTest runs init before every slot and before every data row.
class TestExchange : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void emptyStoreGivesNoData();
    void noLinkGivesNoPort();
    void commandCheck_data();
    void commandCheck();
    void wrongCommandSetGoesToStatusBar();
    void wrongCommandClearedBySend();
    void tcpExchanges_data();
    void tcpExchanges();
    void serialExchange();
    void connectThroughDialog();
    void dialogWithUnresolvableHost();
    void dialogCancelledChangesNothing();
    void disconnectLooksUpNoName();
    void disconnectWritesPortClosed();
    void timeout();
    void emptyAnswerReopensOnce();
    void resetClosesLink();
    void waitingDataLoggedBeforeSending();
    void closedPeerReopenedAfterLogging();
    void degreeSignIsRefused();
    void unresolvableHostAtConnect();
    void openFailureGivesNotOpenPort();
    void scriptRunningBlocksExchange();
    void settingsRoundTrip();
    void unusableStoredValuesKeepMemory();
    void storedTimeoutRange_data();
    void storedTimeoutRange();
    void typedCommandGoesOut();
    void windowStaysLiveWhileWaiting_data();
    void windowStaysLiveWhileWaiting();
    void clicksWhileWaitingAreNotReplayed();
    void deviceInfoWaitsLikeAnExchange();
};

void TestExchange::init()
{
    // Wiping the stored settings first keeps a link stored by one slot from being opened by
    // connectAction in the next; emptyStoreGivesNoData and the dialog slots that check nothing was
    // stored depend on this.
    clearSettings();
}

// With nothing stored, connecting writes one line only, no link opens and the connect action keeps
// its "connect" tooltip.
void TestExchange::emptyStoreGivesNoData()
{
    MainWindow w;
    connectAction(w);
    QCOMPARE(w.log().snapshot(false), QStringLiteral("No data for interface!\n"));
    QVERIFY(!w.link().portIsOpen);
    QCOMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("connect"));
}

void TestExchange::noLinkGivesNoPort()
{
    MainWindow w;
    // A valid command with no link yields just "no port open"; the history combo stays empty
    // because only a command that went out is recorded.
    send(w, QStringLiteral("{M00****"));
    QCOMPARE(w.log().snapshot(false), QStringLiteral("no port open\n"));
    // The command is not recorded: nothing was sent.
    QCOMPARE(parts::cmbCommand(w)->count(), 0);
}

// Each row is a command set (lai true for LAI, false for PB/PP), a command and whether
// command_check accepts it; under PB/PP a leading "[", a leading blank or empty text is refused,
// and under LAI only the "[" frame passes.
void TestExchange::commandCheck_data()
{
    QTest::addColumn<bool>("lai");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("pb frame under PB/PP") << false << "{M00****" << true;
    QTest::newRow("pp command under PB/PP") << false << "SP?" << true;
    QTest::newRow("digit start under PB/PP") << false << "1abc" << true;
    QTest::newRow("underscore under PB/PP") << false << "_x" << true;
    QTest::newRow("non-latin letter under PB/PP") << false << QString::fromUtf8("\u00c4x") << true;
    QTest::newRow("lai frame under PB/PP") << false << "[M01V07C6" << false;
    QTest::newRow("blank start under PB/PP") << false << " SP?" << false;
    QTest::newRow("empty under PB/PP") << false << "" << false;
    QTest::newRow("lai frame under LAI") << true << "[M01V07C6" << true;
    QTest::newRow("pb frame under LAI") << true << "{M00****" << false;
    QTest::newRow("pp command under LAI") << true << "SP?" << false;
    QTest::newRow("blank start under LAI") << true << " [M01" << false;
}

void TestExchange::commandCheck()
{
    QFETCH(bool, lai);
    QFETCH(QString, command);
    QFETCH(bool, accepted);
    MainWindow w;
    (lai ? parts::rbtnLAI(w) : parts::rbtnPB(w))->setChecked(true);
    QCOMPARE(w.command_check(command), accepted);
}

void TestExchange::wrongCommandSetGoesToStatusBar()
{
    MainWindow w;
    // Sets up what a running cyclic send looks like, send ticked and request disabled, without any
    // link.
    parts::chkCyclicSend(w)->setChecked(true);
    parts::chkCyclicRequest(w)->setEnabled(false);
    // A refused command unticks cyclic send, re-enables cyclic request and only writes the status
    // bar; the log stays empty, so the command check runs before the missing-port check that
    // noLinkGivesNoPort sees.
    send(w, QStringLiteral("[M01V07C6"));
    QCOMPARE(statusText(w), QStringLiteral("No command given or wrong command set selected!"));
    QVERIFY(!parts::chkCyclicSend(w)->isChecked());
    QVERIFY(parts::chkCyclicRequest(w)->isEnabled());
    QVERIFY(w.log().snapshot(false).isEmpty());
}

void TestExchange::wrongCommandClearedBySend()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);
    // A leading blank fails the check under the default PB/PP set, as in the commandCheck rows.
    send(w, QStringLiteral(" SP?"));
    QCOMPARE(statusText(w), QStringLiteral("No command given or wrong command set selected!"));
    // Another wrong one keeps it; the next that goes out clears it.
    send(w, QStringLiteral("[M01V07C6"));
    QCOMPARE(statusText(w), QStringLiteral("No command given or wrong command set selected!"));
    send(w, QStringLiteral("SP?"));
    // The status text is cleared to an empty string, not a placeholder, once a valid command has
    // gone out.
    QCOMPARE(statusText(w), QString());
    QVERIFY(w.log().snapshot(false).contains(QStringLiteral("received: SP +02500")));
}

// Each row gives the command set, the check-sum box, the typed command, and the exact sent and
// received log lines; with the box ticked "[M01V07" goes out with "C6" appended, while the row
// without it sends the already complete text unchanged and gets the same answer.
void TestExchange::tcpExchanges_data()
{
    QTest::addColumn<bool>("lai");
    QTest::addColumn<bool>("checkSum");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("sentLine");
    QTest::addColumn<QString>("answer");

    QTest::newRow("pb setpoint") << false << false << "{M00****"
                                 << "sent:     {M00****\r\n"
                                 << "received: {S0009C4\r\n";
    QTest::newRow("pb extended") << false << false << "{M00********"
                                 << "sent:     {M00********\r\n"
                                 << "received: {S00000061A8\r\n";
    QTest::newRow("pb unknown") << false << false << "{M7E****"
                                << "sent:     {M7E****\r\n"
                                << "received: {S7E7FFF\r\n";
    QTest::newRow("pp request") << false << false << "SP?"
                                << "sent:     SP?\r\n"
                                << "received: SP +02500\r\n";
    QTest::newRow("lai with check sum") << true << true << "[M01V07"
                                        << "sent:     [M01V07C6\r\n"
                                        << "received: [S01V07CC\r\n";
    QTest::newRow("lai without check sum") << true << false << "[M01V07C6"
                                           << "sent:     [M01V07C6\r\n"
                                           << "received: [S01V07CC\r\n";
}

void TestExchange::tcpExchanges()
{
    QFETCH(bool, lai);
    QFETCH(bool, checkSum);
    QFETCH(QString, command);
    QFETCH(QString, sentLine);
    QFETCH(QString, answer);

    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);
    QCOMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("disconnect"));
    // The opening header is exact: a blank line, "interface opened:", the interface, the timeout
    // with at least one decimal, host and port, then a blank line; connectTcp leaves the timeout
    // at 1.0 here.
    QCOMPARE(w.log().snapshot(false),
             QStringLiteral("\ninterface opened:\nethernet\ntimeout: 1.0\nhost: 127.0.0.1:%1\n\n")
                 .arg(sim.tcpPort));

    (lai ? parts::rbtnLAI(w) : parts::rbtnPB(w))->setChecked(true);
    parts::chkCheckSum(w)->setChecked(checkSum);
    send(w, command);

    // The relative log: sent line, then the answer stamped with the link's
    // response time.
    const QStringList lines = w.log().snapshot(true).split(QLatin1Char('\n'));
    const QString sent = lines.at(lines.size() - 3) + QLatin1Char('\n');
    const QString received = lines.at(lines.size() - 2) + QLatin1Char('\n');
    QVERIFY2(sent.endsWith(sentLine), qPrintable(sent));
    QVERIFY2(received.endsWith(answer), qPrintable(received));
    // The first ten characters of the answer line hold its response time; it must parse into the
    // range from 0 up to but not including the 1.0 s timeout.
    const double runtime = received.left(10).toDouble();
    QVERIFY(runtime >= 0 && runtime < 1.0);
    // Starting with "0.0" narrows that further to under a tenth of a second.
    QVERIFY(received.startsWith(QLatin1String("0.0")));
    // The log times restarted at the opening.
    QVERIFY(sent.startsWith(QLatin1String("0.")));
    // The sent command sits at index 0 of the history combo, the top entry.
    QCOMPARE(parts::cmbCommand(w)->findText(command), 0);
    QVERIFY(parts::logBrowser(w)->toPlainText().contains(answer.trimmed()));
}

void TestExchange::serialExchange()
{
#ifdef _WIN32
    // On Windows builds the simulator cannot make the pseudo-terminal it serves on, so the slot
    // skips.
    QSKIP("the simulator's serial line is a pseudo-terminal it makes itself");
#endif
    // Without the SOCAT environment variable the serial line cannot be set up, so the slot skips
    // instead of failing.
    if (qEnvironmentVariable("SOCAT").isEmpty())
        QSKIP("serial tests need socat");
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--serial"), QStringLiteral("--no-tcp")}));
    MainWindow w;
    connectSerial(w, sim.serialPath);
    QVERIFY(w.link().portIsOpen);
    // The serial header names the device path as host, with no port, and adds a baudrate line
    // after it.
    QCOMPARE(
        w.log().snapshot(false),
        QStringLiteral("\ninterface opened:\nserial\ntimeout: 1.0\nhost: %1\nbaudrate: 9600\n\n")
            .arg(sim.serialPath));
    send(w, QStringLiteral("{M00****"));
    QVERIFY2(w.log().snapshot(true).contains(QStringLiteral("received: {S0009C4\r\n")),
             qPrintable(w.log().snapshot(true)));
    parts::rbtnLAI(w)->setChecked(true);
    parts::chkCheckSum(w)->setChecked(true);
    // With the check-sum box ticked the short LAI form gets the same reply over the serial line as
    // over TCP.
    send(w, QStringLiteral("[M01V07"));
    QVERIFY(w.log().snapshot(true).endsWith(QStringLiteral("received: [S01V07CC\r\n")));
}

void TestExchange::connectThroughDialog()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    // The dialog is answered by script: the Ethernet tab, the host name localhost, the simulator's
    // port and a timeout typed with a decimal comma.
    answerDialog([&sim](InterfaceSetup *dialog) {
        dialog->ui->tabInterface->setCurrentWidget(dialog->ui->ethernetTab);
        dialog->ui->editEthernetHost->setText(QStringLiteral("localhost"));
        dialog->ui->editEthernetPort->setText(QString::number(sim.tcpPort));
        dialog->ui->editTimeOut->setText(QStringLiteral("0,5"));
        dialog->ui->btnOk->click();
    });
    parts::actInterface(w)->trigger();
    QVERIFY(waitOpening(w));
    QVERIFY(w.link().portIsOpen);
    // The comma-typed "0,5" is logged as 0.5, and the host appears by the name typed.
    QCOMPARE(w.log().snapshot(false),
             QStringLiteral("\ninterface opened:\nethernet\ntimeout: 0.5\nhost: localhost:%1\n\n")
                 .arg(sim.tcpPort));

    // Only an opened link is stored, timeout in its shortest form.
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    // The stored record keeps the address the name resolved to under "port", the TCP port under
    // "param" and the typed name under "dhcp", with the timeout as "0.5".
    QCOMPARE(settings.value(QStringLiteral("interface")).toString(), QStringLiteral("ethernet"));
    QCOMPARE(settings.value(QStringLiteral("timeout")).toString(), QStringLiteral("0.5"));
    QCOMPARE(settings.value(QStringLiteral("port")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.value(QStringLiteral("param")).toString(), QString::number(sim.tcpPort));
    QCOMPARE(settings.value(QStringLiteral("dhcp")).toString(), QStringLiteral("localhost"));

    send(w, QStringLiteral("{M01****"));
    QVERIFY(w.log().snapshot(false).contains(QStringLiteral("received: {S01")));
}

void TestExchange::dialogWithUnresolvableHost()
{
    MainWindow w;
    // Only the host is set; the port the dialog already holds shows up in the log as 8101.
    answerDialog([](InterfaceSetup *dialog) {
        dialog->ui->tabInterface->setCurrentWidget(dialog->ui->ethernetTab);
        dialog->ui->editEthernetHost->setText(QStringLiteral("no-such-host.invalid"));
        dialog->ui->btnOk->click();
    });
    parts::actInterfaceTool(w)->trigger();
    QVERIFY(waitOpening(w));
    QVERIFY(!w.link().portIsOpen);
    // A failed resolution gives one message naming missing information or a wrong hostname, then
    // the same header lines as a successful opening.
    QCOMPARE(
        w.log().snapshot(false),
        QStringLiteral("\nInterface could not be opened! Missing information or wrong "
                       "hostname.\nethernet\ntimeout: 1.0\nhost: no-such-host.invalid:8101\n\n"));
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    // Nothing is stored, since only a link that opened is saved.
    QVERIFY(!settings.contains(QStringLiteral("interface")));
}

void TestExchange::disconnectLooksUpNoName()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    // The store holds a reachable loopback address plus a name that resolves, so the first connect
    // succeeds.
    storeSettings(QStringLiteral("ethernet"), QStringLiteral("1.0"), QStringLiteral("127.0.0.1"),
                  QString::number(sim.tcpPort), QStringLiteral("localhost"));
    connectAction(w);
    QVERIFY(w.link().portIsOpen);
    // The stored host name no longer resolves: closing does not ask.
    storeSettings(QStringLiteral("ethernet"), QStringLiteral("1.0"), QStringLiteral("127.0.0.1"),
                  QString::number(sim.tcpPort), QStringLiteral("no-such-host.invalid"));
    const QString before = w.log().snapshot(false);
    // With the stored name changed to one that cannot resolve, closing still works and adds only
    // "port closed" to the log.
    connectAction(w);
    QVERIFY(!w.link().portIsOpen);
    QCOMPARE(w.log().snapshot(false), before + QStringLiteral("port closed\n"));
    // Connecting again looks it up, and says that it failed.
    connectAction(w);
    // The next connect does resolve the stored name, and the log carries the resolver's failure
    // text.
    QVERIFY(
        w.log().snapshot(false).contains(QStringLiteral("Temporary failure in name resolution.")));
}

void TestExchange::dialogCancelledChangesNothing()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);
    const QString before = w.log().snapshot(false);
    answerDialog([](InterfaceSetup *dialog) { dialog->ui->btnCancel->click(); });
    // Cancelling the dialog leaves the open link as it was, writes nothing, and the next exchange
    // still succeeds.
    parts::actInterface(w)->trigger();
    QVERIFY(w.link().portIsOpen);
    QCOMPARE(w.log().snapshot(false), before);
    send(w, QStringLiteral("SP?"));
    QVERIFY(w.log().snapshot(false).endsWith(QStringLiteral("received: SP +02500\r\n")));
}

void TestExchange::disconnectWritesPortClosed()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);
    // Mimics a running listening loop, request ticked and send disabled, before disconnecting.
    parts::chkCyclicRequest(w)->setChecked(true);
    parts::chkCyclicSend(w)->setEnabled(false);
    connectAction(w);
    QVERIFY(!w.link().portIsOpen);
    QCOMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("connect"));
    // Closing leaves a blank line, then "port closed"; it unticks cyclic request and re-enables
    // cyclic send.
    QVERIFY(w.log().snapshot(false).endsWith(QStringLiteral("\n\nport closed\n")));
    QVERIFY(!parts::chkCyclicRequest(w)->isChecked());
    QVERIFY(parts::chkCyclicSend(w)->isEnabled());
    send(w, QStringLiteral("SP?"));
    // After closing, a send reports "no port open" right after the close line.
    QVERIFY(w.log().snapshot(false).endsWith(QStringLiteral("port closed\nno port open\n")));
}

void TestExchange::timeout()
{
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--no-answer")}));
    MainWindow w;
    // The simulator never answers and the link timeout is 0.3 s; the timeout is logged after the
    // sent line, and the link stays open afterwards.
    connectTcp(w, sim.tcpPort, QStringLiteral("0.3"));
    QVERIFY(w.link().portIsOpen);
    send(w, QStringLiteral("SP?"));
    QVERIFY2(
        w.log().snapshot(false).endsWith(QStringLiteral("sent:     SP?\r\ntimeout occurred\n")),
        qPrintable(w.log().snapshot(false)));
    QVERIFY(w.link().portIsOpen);
}

void TestExchange::emptyAnswerReopensOnce()
{
    Simulator sim;
    // The simulator gives an empty answer once; the log still shows exactly one sent and one
    // received line, ending in the real answer, and the link remains open.
    QVERIFY(sim.start({QStringLiteral("--empty-answer"), QStringLiteral("1")}));
    MainWindow w;
    connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);
    w.log().clear();
    send(w, QStringLiteral("SP?"));
    const QString log = w.log().snapshot(true);
    QCOMPARE(log.count(QStringLiteral("sent:")), 1);
    QCOMPARE(log.count(QStringLiteral("received:")), 1);
    QVERIFY2(log.endsWith(QStringLiteral("received: SP +02500\r\n")), qPrintable(log));
    QVERIFY(w.link().portIsOpen);
}

void TestExchange::resetClosesLink()
{
    // The simulator resets with a zero linger time, which Wine's Winsock
    // turns into an orderly close.
    if (under_wine())
        QSKIP("a zero-linger close under Wine is an orderly close");
    Simulator sim;
    // After a reset the log ends with the reset message straight after the sent line, the link is
    // closed and the connect action reverts to "connect".
    QVERIFY(sim.start({QStringLiteral("--reset")}));
    MainWindow w;
    connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);
    send(w, QStringLiteral("SP?"));
    QVERIFY2(w.log().snapshot(false).endsWith(
                 QStringLiteral("sent:     SP?\r\nthe connection has been reseted\n")),
             qPrintable(w.log().snapshot(false)));
    QVERIFY(!w.link().portIsOpen);
    QCOMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("connect"));
}

void TestExchange::waitingDataLoggedBeforeSending()
{
    std::atomic<int> connections{0};
    QByteArray request;
    // The peer pushes an unrequested telegram as soon as it connects, then reads the command and
    // answers it, all on one connection.
    ScriptedPeer peer({[&](int fd) {
        ++connections;
        // A telegram nobody asked for waits when the command goes out.
        ::send(fd, "TI +01234\r\n", 11, MSG_NOSIGNAL);
        request = readRequest(fd);
        ::send(fd, "SP +02500\r\n", 11, MSG_NOSIGNAL);
        holdOpen(fd);
    }});
    MainWindow w;
    connectTcp(w, peer.port);
    QVERIFY(w.link().portIsOpen);
    // Waiting until the link holds unread bytes guarantees the telegram is already waiting when
    // the command goes out; clearing the log leaves only the exchange.
    QTRY_VERIFY(w.link().held_bytes() > 0);
    w.log().clear();
    send(w, QStringLiteral("SP?"));
    // Logged before the command, on the same connection, and the answer is
    // the command's own.
    const QString log = w.log().snapshot(false);
    // Splitting on CRLF with empty parts dropped leaves exactly three entries: the waiting
    // telegram, the sent command and its answer.
    const QStringList lines = log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].endsWith(QStringLiteral("received: TI +01234")), qPrintable(log));
    QVERIFY2(lines[1].endsWith(QStringLiteral("sent:     SP?")), qPrintable(log));
    QVERIFY2(lines[2].endsWith(QStringLiteral("received: SP +02500")), qPrintable(log));
    // The peer saw exactly "SP?\r\n", so no held bytes went out with it, and a single connection
    // shows no reopening happened.
    QCOMPARE(request, QByteArray("SP?\r\n"));
    QCOMPARE(connections.load(), 1);
    connectAction(w); // close before the peer goes
}

void TestExchange::closedPeerReopenedAfterLogging()
{
    std::atomic<bool> secondConnection{false};
    QByteArray secondRequest;
    // The first connection says "bye" and ends; the second reads one request, answers and holds
    // open.
    ScriptedPeer peer({[](int fd) {
                           // Says goodbye and closes: the link is stale.
                           ::send(fd, "bye\r\n", 5, MSG_NOSIGNAL);
                       },
                       [&](int fd) {
                           secondConnection = true;
                           secondRequest = readRequest(fd);
                           ::send(fd, "SP +01234\r\n", 11, MSG_NOSIGNAL);
                           holdOpen(fd);
                       }});
    MainWindow w;
    connectTcp(w, peer.port);
    // The peer's close while nobody uses the link is told at once, after
    // what it said, and the log says that the next command opens it again.
    QTRY_COMPARE(w.session().state(), Session::State::Lost);
    QVERIFY(!w.link().portIsOpen);
    // The log must end with the peer's line, then one message with a wall-clock time in HH:MM:SS
    // form, the address and port, and a note that the next command reopens the link.
    const QRegularExpression lost(
        QStringLiteral(
            "received: bye\r\nconnection lost at \\d\\d:\\d\\d:\\d\\d: 127\\.0\\.0\\.1:%1: "
            "closed by the thermostat; the next command opens it again\n$")
            .arg(peer.port));
    QVERIFY2(lost.match(w.log().snapshot(false)).hasMatch(), qPrintable(w.log().snapshot(false)));
    // The next send reopens on the second scripted connection, logs "connection opened again"
    // before the exchange, and returns the session to Open.
    send(w, QStringLiteral("SP?"));
    QVERIFY(secondConnection);
    QCOMPARE(secondRequest, QByteArray("SP?\r\n"));
    const QString log = w.log().snapshot(false);
    QVERIFY2(
        log.contains(QStringLiteral("the next command opens it again\nconnection opened again: "
                                    "127.0.0.1:%1\n")
                         .arg(peer.port)),
        qPrintable(log));
    QVERIFY2(log.endsWith(QStringLiteral("received: SP +01234\r\n")), qPrintable(log));
    QCOMPARE(w.session().state(), Session::State::Open);
    connectAction(w); // close before the peer goes
}

void TestExchange::degreeSignIsRefused()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    connectTcp(w, sim.tcpPort);
    // The command carries a degree sign, a non-ASCII character.
    const QString command = QString::fromUtf8("SP@ 25\u00b0C");
    send(w, command);
    // Nothing went out, so there is no sent line: only the message.
    QVERIFY(w.log().snapshot(false).endsWith(
        QStringLiteral("\n\nattempting to send a command with special characters\n")));
    QVERIFY(!w.log().snapshot(false).contains(QStringLiteral("sent:")));
    QVERIFY(w.link().portIsOpen);
    // The link still works afterwards.
    send(w, QStringLiteral("SP?"));
    QVERIFY(w.log().snapshot(false).endsWith(QStringLiteral("received: SP +02500\r\n")));
}

void TestExchange::unresolvableHostAtConnect()
{
    // The stored address is the loopback, but nothing listens on its port.
    int closedPort = 0;
    {
        // The peer is built and destroyed inside this block only to obtain a port on which nothing
        // listens afterwards.
        ScriptedPeer peer({});
        closedPort = peer.port;
    }
    // Even the stored loopback address cannot open the link, while the stored name cannot resolve.
    storeSettings(QStringLiteral("ethernet"), QStringLiteral("1.0"), QStringLiteral("127.0.0.1"),
                  QString::number(closedPort), QStringLiteral("no-such-host.invalid"));
    MainWindow w;
    connectAction(w);
    QVERIFY(!w.link().portIsOpen);
    // The log starts with the resolver's message, then the failure line, and shows the host by its
    // name with the closed port.
    QCOMPARE(w.log().snapshot(false),
             QStringLiteral("Temporary failure in name resolution.\nInterface could not be opened!"
                            "\nethernet\ntimeout: 1.0\nhost: no-such-host.invalid:%1\n\n")
                 .arg(closedPort));
}

void TestExchange::openFailureGivesNotOpenPort()
{
    // A device path that cannot be opened gives the plain failure line, without the hostname hint,
    // then the serial header.
    storeSettings(QStringLiteral("serial"), QStringLiteral("1.0"),
                  QStringLiteral("/dev/no-such-serial-device"), QStringLiteral("9600"));
    MainWindow w;
    connectAction(w);
    QVERIFY(!w.link().portIsOpen);
    QCOMPARE(w.log().snapshot(false),
             QStringLiteral("\nInterface could not be opened!\nserial\ntimeout: 1.0\nhost: "
                            "/dev/no-such-serial-device\nbaudrate: 9600\n\n"));
}

void TestExchange::scriptRunningBlocksExchange()
{
    // A script that runs until it is killed.
    if (script_runner::find_interpreter().isEmpty())
        QSKIP("no Python on the search path (a Wine prefix has none)");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wait.py"));
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script just sleeps for 60 seconds, so it is still running throughout the checks.
    script.write("import time\ntime.sleep(60)\n");
    script.close();
    MainWindow w;
    parts::editFile(w)->setText(path);
    w.execute_script();
    // A running script disables the send button; waiting for that confirms it started.
    QTRY_VERIFY(!parts::btnSend(w)->isEnabled());
    w.log().clear();
    w.statusBar()->clearMessage();
    // Neither the wrong command nor the valid one reaches the command check or the link: log and
    // status bar stay empty.
    send(w, QStringLiteral("[wrong"));
    send(w, QStringLiteral("SP?"));
    QVERIFY(w.log().snapshot(false).isEmpty());
    QVERIFY(statusText(w).isEmpty());
    // Killing the process ends the script before the temporary directory is removed at scope exit.
    w.kill_process();
}

void TestExchange::settingsRoundTrip()
{
    MainWindow w;
    // set_settings writes 2.5 as "2.5" and the port as plain decimal text.
    w.set_settings(QStringLiteral("ethernet"), 2.5, QStringLiteral("127.0.0.1"), 8101,
                   QStringLiteral("lab-bath"));
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    QCOMPARE(settings.value(QStringLiteral("timeout")).toString(), QStringLiteral("2.5"));
    QCOMPARE(settings.value(QStringLiteral("param")).toString(), QStringLiteral("8101"));
    w.set_settings(QStringLiteral("serial"), 1.0, QStringLiteral("/dev/ttyUSB0"), 19200, QString());
    // A whole-number timeout is still stored with one decimal, "1.0" rather than "1".
    QCOMPARE(settings.value(QStringLiteral("timeout")).toString(), QStringLiteral("1.0"));
    MainWindow other;
    // A second window reads back what the first stored; the empty name comes back empty.
    other.get_settings();
    const StoredLinkTexts loaded = other.link().settings.flat_texts();
    QCOMPARE(loaded.interface, QStringLiteral("serial"));
    QCOMPARE(loaded.port, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(loaded.param, QStringLiteral("19200"));
    QCOMPARE(other.link().settings.timeout, 1.0);
    QVERIFY(loaded.dhcp.isEmpty());
}

void TestExchange::unusableStoredValuesKeepMemory()
{
    storeSettings(QStringLiteral("bluetooth"), QStringLiteral("fast"), QStringLiteral("x"),
                  QStringLiteral("9600"));
    MainWindow w;
    LinkSettings &settings = w.link().settings;
    // Returns a reference into the serial alternative of the transport; std::get throws if the
    // transport is not serial, so it is only called after serial settings were read.
    const auto baud = [&settings]() -> int & {
        return std::get<SerialSettings>(settings.transport).baudRate;
    };
    settings.timeout = 0.7;
    w.get_settings();
    // An unknown interface is no transport; the timeout stays.
    QVERIFY(settings.interface().isEmpty());
    QCOMPARE(settings.timeout, 0.7);
    // The stored baud rate is read although the timeout is not.
    storeSettings(QStringLiteral("serial"), QStringLiteral("fast"), QStringLiteral("x"),
                  QStringLiteral("19200"));
    // An unreadable timeout is skipped while the stored baud rate is still taken.
    w.get_settings();
    QCOMPARE(settings.timeout, 0.7);
    QCOMPARE(baud(), 19200);
    storeSettings(QStringLiteral("serial"), QStringLiteral("-1"), QStringLiteral("x"),
                  QStringLiteral("9600"));
    // A negative stored timeout is also rejected, leaving 0.7.
    w.get_settings();
    QCOMPARE(settings.timeout, 0.7);
    baud() = 4800;
    // Each value on its own: an unreadable param leaves a good timeout be.
    storeSettings(QStringLiteral("serial"), QStringLiteral("0.25"), QStringLiteral("x"),
                  QStringLiteral("96k"));
    // Values are judged one by one: "96k" leaves the in-memory 4800 baud alone, while the valid
    // 0.25 timeout is taken.
    w.get_settings();
    QCOMPARE(settings.timeout, 0.25);
    QCOMPARE(baud(), 4800);
    settings.timeout = 0.7;
    storeSettings(QStringLiteral("serial"), QStringLiteral("0.25"), QStringLiteral("x"),
                  QStringLiteral("2400"));
    w.get_settings();
    QCOMPARE(settings.timeout, 0.25);
    QCOMPARE(baud(), 2400);
}

void TestExchange::storedTimeoutRange_data()
{
    // Stored text against the timeout the opening header shows; 0.05 to 60 inclusive is kept, and
    // anything outside it, infinity, NaN or words falls back to 1.0.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("used");
    QTest::newRow("lowest") << "0.05"
                            << "0.05";
    // A kept whole number is shown with one decimal, "60" as "60.0".
    QTest::newRow("highest") << "60"
                             << "60.0";
    QTest::newRow("below lowest") << "0.049"
                                  << "1.0";
    QTest::newRow("zero") << "0"
                          << "1.0";
    QTest::newRow("above highest") << "60.001"
                                   << "1.0";
    QTest::newRow("a billion seconds") << "1000000000"
                                       << "1.0";
    QTest::newRow("infinite") << "inf"
                              << "1.0";
    QTest::newRow("not a number") << "nan"
                                  << "1.0";
    QTest::newRow("words") << "fast"
                           << "1.0";
}

void TestExchange::storedTimeoutRange()
{
    QFETCH(QString, stored);
    QFETCH(QString, used);
    // The peer only holds the connection; no exchange takes place.
    ScriptedPeer peer({[](int fd) { holdOpen(fd); }});
    // A timeout that reads as absent leaves the default; the stored TCP port
    // is still the one connected to.
    MainWindow w;
    connectTcp(w, peer.port, stored);
    QVERIFY(w.link().portIsOpen);
    // Even when the timeout text is rejected, the stored TCP port is still the one the link uses.
    QCOMPARE(w.link().settings.flat_texts().param, QString::number(peer.port));
    QCOMPARE(w.log().snapshot(false),
             QStringLiteral("\ninterface opened:\nethernet\ntimeout: %1\nhost: 127.0.0.1:%2\n\n")
                 .arg(used)
                 .arg(peer.port));
}

void TestExchange::typedCommandGoesOut()
{
    // The peer thread writes the request list and the test thread reads it, so both sides take
    // this mutex.
    std::mutex lock;
    QByteArrayList requests;
    ScriptedPeer peer({[&](int fd) {
        for (int i = 0; i < 2; ++i) {
            const QByteArray request = readRequest(fd);
            {
                std::lock_guard<std::mutex> guard(lock);
                requests << request;
            }
            ::send(fd, "{S000A28\r\n", 10, MSG_NOSIGNAL);
        }
        holdOpen(fd);
    }});
    MainWindow w;
    w.show();
    // The window must be active so the key clicks reach the focused line edit.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    connectTcp(w, peer.port);
    QVERIFY(w.link().portIsOpen);

    // Typed and sent once, the longer request is in the history; the
    // shorter one typed after it goes out as typed.
    QLineEdit *line = parts::cmbCommand(w)->lineEdit();
    line->setFocus();
    QTest::keyClicks(line, QStringLiteral("{M00********"));
    QTest::keyClick(line, Qt::Key_Return);
    QVERIFY(waitExchange(w));
    // Select-all then Backspace empties the edit before the shorter command is typed.
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClicks(line, QStringLiteral("{M00****"));
    QTest::keyClick(line, Qt::Key_Return);
    QVERIFY(waitExchange(w));

    std::lock_guard<std::mutex> guard(lock);
    // The second request is exactly the shorter text, not extended to the longer history entry it
    // is a prefix of.
    QCOMPARE(requests, QByteArrayList({"{M00********\r\n", "{M00****\r\n"}));
    QVERIFY(w.log().snapshot(false).contains(QStringLiteral("sent:     {M00****\r\n")));
}

void TestExchange::windowStaysLiveWhileWaiting_data()
{
    // The wait is ended either by the Esc key or by the cancel button.
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Esc") << true;
    QTest::newRow("Cancel") << false;
}

void TestExchange::windowStaysLiveWhileWaiting()
{
    QFETCH(bool, byKey);
    // A thermostat that never answers, and a long timeout.
    std::atomic<int> requests{0};
    // The peer counts requests and never answers; its loop ends once readRequest returns empty.
    ScriptedPeer peer({[&](int fd) {
        while (!readRequest(fd).isEmpty())
            ++requests;
    }});
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The 30 s timeout means only the cancel can end the wait within the test's bounds.
    connectTcp(w, peer.port, QStringLiteral("30"));
    QVERIFY(w.link().portIsOpen);
    auto *cancel = w.findChild<QPushButton *>(QStringLiteral("btnCancel"));
    QVERIFY(cancel);
    QVERIFY(cancel->isVisible());
    // The cancel button is shown while idle but stays disabled until an answer is awaited.
    QVERIFY(!cancel->isEnabled());

    QLineEdit *line = parts::cmbCommand(w)->lineEdit();
    line->setFocus();
    QTest::keyClicks(line, QStringLiteral("SP?"));
    QTest::keyClick(line, Qt::Key_Return);
    QTRY_COMPARE(requests.load(), 1);
    // Waiting: the window draws and takes input, the send button and the
    // device-information action are off, the status bar says how to stop.
    int fired = 0;
    // A 50 ms timer firing during the 200 ms wait shows the event loop keeps running while the
    // answer is awaited.
    QTimer::singleShot(50, &w, [&fired] { ++fired; });
    QTest::qWait(200);
    QCOMPARE(fired, 1);
    QVERIFY(w.link().busy());
    QVERIFY(!parts::btnSend(w)->isEnabled());
    QVERIFY(!parts::actMachine(w)->isEnabled());
    QVERIFY(cancel->isEnabled());
    QVERIFY2(statusText(w).contains(QStringLiteral("Esc")), qPrintable(statusText(w)));
    // The box stays editable; Return sends nothing while the answer is
    // awaited, neither now nor later.
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(line, QStringLiteral("TI?"));
    QCOMPARE(parts::cmbCommand(w)->currentText(), QStringLiteral("TI?"));
    // Return while busy is accepted by the edit but sends nothing.
    QTest::keyClick(line, Qt::Key_Return);

    if (byKey)
        QTest::keyClick(line, Qt::Key_Escape);
    else
        cancel->click();
    // The 5 s bound is far below the 30 s link timeout, so it only passes because the cancel ended
    // the wait.
    QVERIFY(waitExchange(w, 5000));
    // The operator stopped waiting; the log says so, not that the device
    // failed to answer.
    QVERIFY2(
        w.log().snapshot(false).endsWith(QStringLiteral("sent:     SP?\r\nwaiting cancelled\n")),
        qPrintable(w.log().snapshot(false)));
    QVERIFY(parts::btnSend(w)->isEnabled());
    QVERIFY(parts::actMachine(w)->isEnabled());
    QVERIFY(!cancel->isEnabled());
    QVERIFY(!statusText(w).contains(QStringLiteral("Esc")));
    // After another 200 ms there is still one request and one sent line, so the Return pressed
    // while waiting was not queued and sent later.
    QTest::qWait(200);
    QCOMPARE(requests.load(), 1);
    QCOMPARE(int(w.log().snapshot(false).count(QStringLiteral("sent:"))), 1);
    connectAction(w);
}

void TestExchange::clicksWhileWaitingAreNotReplayed()
{
    // The answer takes most of a second; meanwhile clicks on "send" and
    // Return keys arrive from elsewhere (posted from another thread).
    std::atomic<int> requests{0};
    // Each request is answered after 800 ms, so everything the clicker posts lands while the
    // answer is still awaited.
    ScriptedPeer peer({[&](int fd) {
        for (;;) {
            if (readRequest(fd).isEmpty())
                return;
            ++requests;
            QThread::msleep(800);
            ::send(fd, "SP +02500\r\n", 11, MSG_NOSIGNAL);
        }
    }});
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    connectTcp(w, peer.port, QStringLiteral("5.0"));
    QVERIFY(w.link().portIsOpen);
    parts::cmbCommand(w)->setEditText(QStringLiteral("SP?"));

    QPushButton *button = parts::btnSend(w);
    QLineEdit *line = parts::cmbCommand(w)->lineEdit();
    // Three rounds, 100 ms apart and starting 100 ms in, each post a press, a release at the
    // button's centre and a Return key to the edit; postEvent takes ownership of each
    // heap-allocated event.
    std::thread clicker([button, line] {
        QThread::msleep(100);
        // Widget-local coordinates, passed as both the local and the scene position of the mouse
        // events.
        const QPointF centre(button->width() / 2.0, button->height() / 2.0);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                                centre, Qt::LeftButton,
                                                                Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                                centre, Qt::LeftButton,
                                                                Qt::NoButton, Qt::NoModifier));
            QCoreApplication::postEvent(
                line, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
            QThread::msleep(100);
        }
    });
    parts::btnSend(w)->click();
    QVERIFY(waitExchange(w, 5000));
    // Joining first means every event is posted before the final 1200 ms drain below.
    clicker.join();
    // Whatever is still queued is taken now; none of it may send.
    QTest::qWait(1200);
    // Even after the queue has drained, the peer has seen only the first request.
    QCOMPARE(requests.load(), 1);
    const QString log = w.log().snapshot(false);
    QCOMPARE(int(log.count(QStringLiteral("sent:"))), 1);
    QVERIFY2(log.endsWith(QStringLiteral("received: SP +02500\r\n")), qPrintable(log));
    // Once the answer is in, a click sends again.
    parts::btnSend(w)->click();
    QVERIFY(waitExchange(w, 5000));
    // A second click once idle goes out, raising the count to 2.
    QCOMPARE(requests.load(), 2);
    connectAction(w);
}

void TestExchange::deviceInfoWaitsLikeAnExchange()
{
    QByteArray request;
    ScriptedPeer peer({[&](int fd) {
        char byte = 0;
        // Reads one byte at a time until a carriage return; a closed or failed socket also ends
        // the loop.
        while (!request.endsWith('\r') && ::recv(fd, &byte, 1, 0) == 1)
            request.append(byte);
        // The reply is held back 300 ms so the busy state can be checked before it arrives.
        QThread::msleep(300);
        const QByteArray answer("[S01T1A\"LAB 7\"\"A-99\"\"3.1\"2B\r");
        ::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        holdOpen(fd);
    }});
    MainWindow w;
    connectTcp(w, peer.port, QStringLiteral("5.0"));
    QVERIFY(w.link().portIsOpen);
    w.log().clear();
    parts::actMachine(w)->trigger();
    // The device-information request makes the link busy at once and disables that action and the
    // send button, with nothing logged until the answer arrives.
    QVERIFY(w.link().busy());
    QVERIFY(!parts::actMachine(w)->isEnabled());
    QVERIFY(!parts::btnSend(w)->isEnabled());
    QVERIFY(w.log().snapshot(false).isEmpty());
    QVERIFY(waitExchange(w, 5000));
    QVERIFY(parts::actMachine(w)->isEnabled());
    QVERIFY(parts::btnSend(w)->isEnabled());
    // Once answered, both controls are re-enabled and the log shows the device name read from the
    // reply.
    QVERIFY2(w.log().snapshot(false).contains(QStringLiteral("device name:    LAB 7")),
             qPrintable(w.log().snapshot(false)));
    connectAction(w);
}

// Generates main, which creates the application object and runs every private slot in order.
QTEST_MAIN(TestExchange)
#include "tst_exchange.moc"
