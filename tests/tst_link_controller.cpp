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

// A controller with its log.
struct Link {
    CommLog log;
    LinkController controller{log};
    QString text() const { return log.snapshot(false); }
    int count(const QString &needle) const { return int(text().count(needle)); }
    // Starts an exchange (or the device-information request) and waits for
    // its end.
    bool exchange(const QString &frame, bool deviceInfo = false)
    {
        QSignalSpy ended(&controller, &LinkController::exchangeEnded);
        if (!(deviceInfo ? controller.device_info() : controller.exchange(frame)))
            return false;
        return ended.wait(20000);
    }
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
    void oneExchangeAtATime();
    void listeningOverTcp();
    void listeningOverSerial();
    void noticesDoNotPileUp();
    void shutDownEndsWaitsAtOnce();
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
    QVERIFY(link.controller.line_open());
    QVERIFY(changed.count() >= 1);
    QVERIFY(link.text().startsWith(QStringLiteral("\ninterface opened:\nethernet\ntimeout: 1.0\n"
                                                  "host: 127.0.0.1:%1\n\n")
                                       .arg(sim.tcpPort)));
    // The log's clock starts again at the opening.
    QVERIFY(link.log.log_time() < 1.0);

    QCOMPARE(link.controller.toggle_link(), LinkController::Toggle::Closed);
    QVERIFY(!link.controller.portIsOpen);
    QVERIFY(!link.controller.line_open());
    QVERIFY(link.text().endsWith(QStringLiteral("port closed\n")));
    QVERIFY(changed.count() >= 2);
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
        QVERIFY(link.exchange(QStringLiteral("{M00****\r\n")));
        QVERIFY2(link.text().contains(QStringLiteral("sent:     {M00****\r\n")),
                 qPrintable(link.text()));
        QVERIFY2(link.text().endsWith(QStringLiteral("received: {S0009C4\r\n")),
                 qPrintable(link.text()));
        QVERIFY(written.count() >= 1);
        QVERIFY(!link.controller.busy());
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
    QVERIFY(link.exchange(QStringLiteral("SP?\r\n")));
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
    QVERIFY(link.exchange(QStringLiteral("SP?\r\n")));
    QVERIFY(
        link.text().endsWith(QStringLiteral("sent:     SP?\r\nthe connection has been reseted\n")));
    QVERIFY(!link.controller.portIsOpen);
    QVERIFY(!link.controller.line_open());
    QCOMPARE(changed.count(), 1);
}

void TestLinkController::timeoutKeepsTheLink()
{
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--no-answer")}));
    storeTcp(sim.tcpPort, QStringLiteral("0.2"));
    Link link;
    link.controller.toggle_link();
    QVERIFY(link.exchange(QStringLiteral("SP?\r\n")));
    QVERIFY(link.text().endsWith(QStringLiteral("sent:     SP?\r\ntimeout occurred\n")));
    QVERIFY(link.controller.portIsOpen);
}

void TestLinkController::deviceInfo()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    Link link;
    QVERIFY(!link.controller.device_info());
    QCOMPARE(link.text(), QStringLiteral("no port open\n"));
    storeTcp(sim.tcpPort);
    link.controller.toggle_link();
    link.log.clear();
    QVERIFY(link.exchange(QString(), true));
    QVERIFY2(link.text().startsWith(QStringLiteral("\ndevice name:    ")), qPrintable(link.text()));
    QVERIFY(!link.text().contains(QStringLiteral("sent:")));
}

void TestLinkController::oneExchangeAtATime()
{
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--delay"), QStringLiteral("300")}));
    storeTcp(sim.tcpPort);
    Link link;
    link.controller.toggle_link();
    link.log.clear();
    QSignalSpy ended(&link.controller, &LinkController::exchangeEnded);
    QVERIFY(link.controller.exchange(QStringLiteral("{M00****\r\n")));
    QVERIFY(link.controller.busy());
    QCOMPARE(link.controller.awaited(), QStringLiteral("{M00****\r\n"));
    // Refused while the first is pending, and never sent later.
    QVERIFY(!link.controller.exchange(QStringLiteral("{M01****\r\n")));
    QVERIFY(!link.controller.device_info());
    QVERIFY(ended.wait(5000));
    QVERIFY(!link.controller.busy());
    QTest::qWait(500);
    QCOMPARE(link.count(QStringLiteral("sent:")), 1);
    QCOMPARE(link.count(QStringLiteral("{M01")), 0);
    QCOMPARE(ended.count(), 1);
}

void TestLinkController::listeningOverTcp()
{
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--telegram"), QStringLiteral("0.05")}));
    storeTcp(sim.tcpPort);
    Link link;
    link.controller.toggle_link();
    link.controller.set_listening(true);
    QVERIFY(link.controller.listening());
    QTRY_VERIFY_WITH_TIMEOUT(link.count(QStringLiteral("TI +")) >= 3, 5000);
    link.controller.set_listening(false);
    QVERIFY(link.controller.portIsOpen);
    // Not listening: what comes is held, not logged, until the next
    // command.
    QTest::qWait(100);
    const int logged = link.count(QStringLiteral("TI +"));
    QTRY_VERIFY(link.controller.held_bytes() > 0);
    QCOMPARE(link.count(QStringLiteral("TI +")), logged);
    QVERIFY(link.exchange(QStringLiteral("SP?\r\n")));
    QVERIFY(link.count(QStringLiteral("TI +")) > logged);
}

void TestLinkController::listeningOverSerial()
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
    link.controller.set_listening(true);
    pty.write("TI +00001\r\nTI -00002\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(link.count(QStringLiteral("received: TI ")), 2, 5000);
    QVERIFY(link.text().indexOf(QStringLiteral("TI +00001")) <
            link.text().indexOf(QStringLiteral("TI -00002")));

    // The line goes away: listening ends with "port closed" and the link is
    // marked closed.
    QSignalSpy changed(&link.controller, &LinkController::linkChanged);
    pty.process.kill();
    pty.process.waitForFinished(2000);
    QTRY_VERIFY_WITH_TIMEOUT(link.text().endsWith(QStringLiteral("port closed\n")), 5000);
    QVERIFY(!link.controller.portIsOpen);
    QTRY_COMPARE(changed.count(), 1);
}

void TestLinkController::noticesDoNotPileUp()
{
    // Fifty telegrams in one burst while this thread takes no events: the
    // link thread logs them all, with one notice waiting for delivery.
    ScriptedPeer peer({[](int fd) {
        QByteArray burst;
        for (int i = 1; i <= 50; ++i)
            burst += QStringLiteral("TI +%1\r\n").arg(i, 5, 10, QLatin1Char('0')).toLatin1();
        QThread::msleep(200);
        ::send(fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL);
        holdOpen(fd);
    }});
    storeTcp(peer.port);
    Link link;
    link.controller.toggle_link();
    link.controller.set_listening(true);
    QSignalSpy written(&link.controller, &LinkController::logWritten);
    QElapsedTimer timer;
    timer.start();
    while (link.count(QStringLiteral("received: TI ")) < 50 && timer.elapsed() < 5000)
        QThread::msleep(5);
    QCOMPARE(link.count(QStringLiteral("received: TI ")), 50);
    QCOMPARE(written.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(written.count(), 1);
    link.controller.toggle_link();
}

void TestLinkController::shutDownEndsWaitsAtOnce()
{
    // A thermostat that never answers and the longest timeout: shutting
    // down ends the wait instead of sitting it out.
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--no-answer")}));
    storeTcp(sim.tcpPort, QStringLiteral("60"));
    Link link;
    link.controller.toggle_link();
    link.controller.set_listening(true);
    QVERIFY(link.controller.exchange(QStringLiteral("SP?\r\n")));
    QTest::qWait(100);
    QElapsedTimer timer;
    timer.start();
    link.controller.shut_down();
    QVERIFY2(timer.elapsed() < 30000, "shutting down waited for the answer");
    QVERIFY(!link.controller.line_open());
}

QTEST_GUILESS_MAIN(TestLinkController)
#include "tst_link_controller.moc"
