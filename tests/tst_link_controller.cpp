// The link's controller on the core alone, without a window: opening,
// reopening and closing by its one rule, the mapping of link failures to the
// log, and the loops with a fast tick, against the simulator, scripted TCP
// peers and a pseudo-terminal pair.

#include "link/com.h"
#include "link/link_controller.h"
#include "log/commlog.h"
#include "log/messages.h"
#include "peers.h"

#include <QSignalSpy>

using namespace fixtures;

Q_DECLARE_METATYPE(LinkUse)
Q_DECLARE_METATYPE(LinkFailure)

namespace
{

constexpr std::chrono::milliseconds fastTick{5};

// A controller with its log, ticking fast.
struct Link {
    CommLog log;
    LinkController controller{log};
    Link() { controller.set_tick(fastTick); }
    QString text() const { return log.snapshot(false); }
    int count(const QString &needle) const { return int(text().count(needle)); }
};

void storeTcp(int port, const QString &timeout = QStringLiteral("1.0"))
{
    storeSettings(QStringLiteral("ethernet"), timeout, QStringLiteral("127.0.0.1"),
                  QString::number(port));
}

const char *messageName(const Message *message)
{
    return message ? message->name : "";
}

} // namespace

class TestLinkController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void failureKind();
    void failureReport_data();
    void failureReport();
    void toggleOpensAndCloses();
    void toggleWithoutSettings();
    void toggleWithUnreachablePeer();
    void openChosenStoresOnlyAnOpenedLink();
    void exchangeOverTcpAndSerial();
    void emptyAnswerReopensOnce();
    void resetLosesTheLink();
    void timeoutKeepsTheLink();
    void deviceInfo();
    void sendLoopAsksAtEveryTenthTick();
    void requestLoopOverTcp();
    void requestLoopOverSerial();
    void shutDownEndsLoopsAtOnce();
};

void TestLinkController::init()
{
    clearSettings();
}

void TestLinkController::failureKind()
{
    QCOMPARE(failure_kind(EncodingError("x")), LinkFailure::Encoding);
    QCOMPARE(failure_kind(CommunicationTimeout()), LinkFailure::Timeout);
    QCOMPARE(failure_kind(SocketTimeout()), LinkFailure::SocketTimeout);
    QCOMPARE(failure_kind(SocketError("x")), LinkFailure::Socket);
    QCOMPARE(failure_kind(SerialPortError("x")), LinkFailure::Serial);
    QCOMPARE(failure_kind(PortNotOpenError()), LinkFailure::Serial);
    QCOMPARE(failure_kind(ComError("x")), LinkFailure::Other);
}

void TestLinkController::failureReport_data()
{
    QTest::addColumn<LinkUse>("use");
    QTest::addColumn<LinkFailure>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("lost");

    const auto row = [](const char *name, LinkUse use, LinkFailure failure, const char *message,
                        bool lost) {
        QTest::newRow(name) << use << failure << QString::fromLatin1(message) << lost;
    };
    row("exchange encoding", LinkUse::Exchange, LinkFailure::Encoding, "SPEC_CHAR", false);
    row("exchange timeout", LinkUse::Exchange, LinkFailure::Timeout, "TIMEOUT", false);
    // A broken line is a lost link wherever it shows.
    row("exchange serial", LinkUse::Exchange, LinkFailure::Serial, "PORT_NOT_OPEN", true);
    row("exchange socket", LinkUse::Exchange, LinkFailure::Socket, "CONNECTION_RESETED", true);
    row("exchange other", LinkUse::Exchange, LinkFailure::Other, "PORT_NOT_OPEN", true);
    row("device timeout", LinkUse::DeviceInfo, LinkFailure::Timeout, "TIMEOUT", false);
    row("device socket", LinkUse::DeviceInfo, LinkFailure::Socket, "CONNECTION_RESETED", true);
    row("device serial", LinkUse::DeviceInfo, LinkFailure::Serial, "PORT_NOT_OPEN", true);
    row("listening quiet", LinkUse::Listening, LinkFailure::SocketTimeout, "", false);
    row("listening socket", LinkUse::Listening, LinkFailure::Socket, "PORT_CLOSED", true);
    row("listening serial", LinkUse::Listening, LinkFailure::Serial, "PORT_CLOSED", true);
}

void TestLinkController::failureReport()
{
    QFETCH(LinkUse, use);
    QFETCH(LinkFailure, failure);
    QFETCH(QString, message);
    QFETCH(bool, lost);
    const FailureReport report = failure_report(use, failure);
    QCOMPARE(QString::fromLatin1(messageName(report.message)), message);
    QCOMPARE(report.linkLost, lost);
}

void TestLinkController::toggleOpensAndCloses()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    storeTcp(sim.tcpPort);
    Link link;
    QSignalSpy changed(&link.controller, &LinkController::linkChanged);
    QCOMPARE(link.controller.toggle_link(), LinkController::Toggle::Opened);
    QVERIFY(link.controller.portIsOpen);
    QVERIFY(link.controller.current_com()->isOpen());
    QCOMPARE(changed.count(), 1);
    QVERIFY(link.text().startsWith(QStringLiteral("\ninterface opened:\nethernet\ntimeout: 1.0\n"
                                                  "host: 127.0.0.1:%1\n\n")
                                       .arg(sim.tcpPort)));
    // The log's clock starts again at the opening.
    QVERIFY(link.log.log_time() < 1.0);

    QCOMPARE(link.controller.toggle_link(), LinkController::Toggle::Closed);
    QVERIFY(!link.controller.portIsOpen);
    QVERIFY(!link.controller.current_com()->isOpen());
    QVERIFY(link.text().endsWith(QStringLiteral("port closed\n")));
    QCOMPARE(changed.count(), 2);
}

void TestLinkController::toggleWithoutSettings()
{
    Link link;
    QCOMPARE(link.controller.toggle_link(), LinkController::Toggle::NoData);
    QCOMPARE(link.text(), QStringLiteral("No data for interface!\n"));
    QVERIFY(!link.controller.portIsOpen);
}

void TestLinkController::toggleWithUnreachablePeer()
{
    // A port nobody listens on: bound, then closed again.
    int port = 0;
    {
        ScriptedPeer gone({});
        port = gone.port;
    }
    storeTcp(port);
    Link link;
    QCOMPARE(link.controller.toggle_link(), LinkController::Toggle::Failed);
    QVERIFY(link.text().startsWith(QStringLiteral("\nInterface could not be opened!\n")));
    QVERIFY(!link.controller.portIsOpen);
}

void TestLinkController::openChosenStoresOnlyAnOpenedLink()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    Link link;
    link.controller.open_chosen(QStringLiteral("ethernet"), 2.5, QStringLiteral("0.0.0.0"),
                                QString::number(sim.tcpPort), QStringLiteral("nowhere.invalid"));
    QVERIFY(link.text().startsWith(
        QStringLiteral("\nInterface could not be opened! Missing information or wrong hostname.\n"
                       "ethernet\ntimeout: 2.5\nhost: nowhere.invalid:%1")
            .arg(sim.tcpPort)));
    QVERIFY(LinkStore().texts().interface.isEmpty());

    link.controller.open_chosen(QStringLiteral("ethernet"), 2.5, QStringLiteral("127.0.0.1"),
                                QString::number(sim.tcpPort), QString());
    QVERIFY(link.controller.portIsOpen);
    const StoredLinkTexts stored = LinkStore().texts();
    QCOMPARE(stored.interface, QStringLiteral("ethernet"));
    QCOMPARE(stored.timeout, QStringLiteral("2.5"));
    QCOMPARE(stored.port, QStringLiteral("127.0.0.1"));
    QCOMPARE(stored.param, QString::number(sim.tcpPort));
}

void TestLinkController::exchangeOverTcpAndSerial()
{
    if (qEnvironmentVariable("SOCAT").isEmpty())
        QSKIP("serial tests need socat");
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--serial")}));
    for (const bool serial : {false, true}) {
        if (serial)
            storeSettings(QStringLiteral("serial"), QStringLiteral("1.0"), sim.serialPath,
                          QStringLiteral("9600"));
        else
            storeTcp(sim.tcpPort);
        Link link;
        QCOMPARE(link.controller.toggle_link(), LinkController::Toggle::Opened);
        link.log.clear();
        QSignalSpy written(&link.controller, &LinkController::logWritten);
        link.controller.exchange(QStringLiteral("{M00****\r\n"));
        QVERIFY2(link.text().contains(QStringLiteral("sent:     {M00****\r\n")),
                 qPrintable(link.text()));
        QVERIFY2(link.text().endsWith(QStringLiteral("received: {S0009C4\r\n")),
                 qPrintable(link.text()));
        // One redraw for the sent line, one for the answer.
        QCOMPARE(written.count(), 2);
    }
}

void TestLinkController::emptyAnswerReopensOnce()
{
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--empty-answer"), QStringLiteral("1")}));
    storeTcp(sim.tcpPort);
    Link link;
    link.controller.toggle_link();
    link.log.clear();
    link.controller.exchange(QStringLiteral("SP?\r\n"));
    QCOMPARE(link.count(QStringLiteral("sent:")), 1);
    QCOMPARE(link.count(QStringLiteral("received: SP +02500\r\n")), 1);
    QVERIFY(link.controller.portIsOpen);
}

void TestLinkController::resetLosesTheLink()
{
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--reset")}));
    storeTcp(sim.tcpPort);
    Link link;
    link.controller.toggle_link();
    QSignalSpy changed(&link.controller, &LinkController::linkChanged);
    link.controller.exchange(QStringLiteral("SP?\r\n"));
    QVERIFY(
        link.text().endsWith(QStringLiteral("sent:     SP?\r\nthe connection has been reseted\n")));
    QVERIFY(!link.controller.portIsOpen);
    QVERIFY(!link.controller.current_com()->isOpen());
    QCOMPARE(changed.count(), 1);
}

void TestLinkController::timeoutKeepsTheLink()
{
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--no-answer")}));
    storeTcp(sim.tcpPort, QStringLiteral("0.2"));
    Link link;
    link.controller.toggle_link();
    link.controller.exchange(QStringLiteral("SP?\r\n"));
    QVERIFY(link.text().endsWith(QStringLiteral("sent:     SP?\r\ntimeout occurred\n")));
    QVERIFY(link.controller.portIsOpen);
}

void TestLinkController::deviceInfo()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    Link link;
    link.controller.device_info();
    QCOMPARE(link.text(), QStringLiteral("no port open\n"));
    storeTcp(sim.tcpPort);
    link.controller.toggle_link();
    link.log.clear();
    link.controller.device_info();
    QVERIFY2(link.text().startsWith(QStringLiteral("\ndevice name:    ")), qPrintable(link.text()));
    QVERIFY(!link.text().contains(QStringLiteral("sent:")));
}

void TestLinkController::sendLoopAsksAtEveryTenthTick()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    storeTcp(sim.tcpPort);
    Link link;
    link.controller.toggle_link();
    QSignalSpy due(&link.controller, &LinkController::sendDue);
    link.controller.set_send_run(true);
    link.controller.start_send_loop();
    QTRY_VERIFY_WITH_TIMEOUT(due.count() >= 3, 5000);
    link.controller.set_send_run(false);
    QTest::qWait(int(4 * fastTick.count()));
    const int asked = due.count();
    QTest::qWait(int(30 * fastTick.count()));
    QCOMPARE(due.count(), asked);
}

void TestLinkController::requestLoopOverTcp()
{
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--telegram"), QStringLiteral("0.05")}));
    storeTcp(sim.tcpPort);
    Link link;
    link.controller.toggle_link();
    link.controller.set_request_run(true);
    link.controller.start_request_loop();
    QTRY_VERIFY_WITH_TIMEOUT(link.count(QStringLiteral("TI +")) >= 3, 5000);
    link.controller.stop_loops();
    QVERIFY(link.controller.portIsOpen);
}

void TestLinkController::requestLoopOverSerial()
{
    PtyPair pty;
    if (qEnvironmentVariable("SOCAT").isEmpty())
        QSKIP("serial tests need socat");
    QVERIFY(pty.start());
    storeSettings(QStringLiteral("serial"), QStringLiteral("1.0"), pty.device,
                  QStringLiteral("9600"));
    Link link;
    link.controller.toggle_link();
    link.log.clear();
    link.controller.set_request_run(true);
    link.controller.start_request_loop();
    pty.write("TI +00001\r\nTI -00002\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(link.count(QStringLiteral("received: TI ")), 2, 5000);
    QVERIFY(link.text().indexOf(QStringLiteral("TI +00001")) <
            link.text().indexOf(QStringLiteral("TI -00002")));

    // The line goes away: the loop ends with "port closed" and the link is
    // marked closed.
    QSignalSpy changed(&link.controller, &LinkController::linkChanged);
    pty.process.kill();
    pty.process.waitForFinished(2000);
    QTRY_VERIFY_WITH_TIMEOUT(link.text().endsWith(QStringLiteral("port closed\n")), 5000);
    QVERIFY(!link.controller.portIsOpen);
    QTRY_COMPARE(changed.count(), 1);
}

void TestLinkController::shutDownEndsLoopsAtOnce()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    storeTcp(sim.tcpPort);
    Link link;
    // A tick far longer than any test: shutting down must not wait it out.
    link.controller.set_tick(std::chrono::hours(1));
    link.controller.toggle_link();
    link.controller.set_request_run(true);
    link.controller.start_request_loop();
    link.controller.set_send_run(true);
    link.controller.start_send_loop();
    QTest::qWait(50);
    link.controller.shut_down();
    QVERIFY(!link.controller.current_com()->isOpen());
}

QTEST_GUILESS_MAIN(TestLinkController)
#include "tst_link_controller.moc"
