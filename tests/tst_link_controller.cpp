// The link's controller on the core alone, without a window: opening,
// reopening and closing by its one rule, the mapping of link failures to the
// log, and the loops with a fast tick, against a fake transport (no socket,
// no pty), the simulator, scripted TCP peers and a pseudo-terminal pair.

#include "link/com.h"
#include "link/link_controller.h"
#include "link/repeats.h"
#include "link/session.h"
#include "link/transport.h"
#include "log/commlog.h"
#include "log/messages.h"
#include "peers.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <atomic>
#include <cstring>
#include <mutex>

using namespace fixtures;

Q_DECLARE_METATYPE(LinkUse)
Q_DECLARE_METATYPE(LinkFailure)

namespace
{

constexpr std::chrono::milliseconds fastTick{5};

// What the connect action came to, once its opening has ended.
enum class Toggled { Closed, Opened, Failed, NoData };

// A controller with its log.
struct Link {
    CommLog log;
    LinkController controller{log};
    // The connect action, and the opening it begins waited for.
    Toggled toggle()
    {
        QSignalSpy ended(&controller, &LinkController::openEnded);
        switch (controller.toggle_link()) {
        case LinkController::Toggle::Closed:
            return Toggled::Closed;
        case LinkController::Toggle::NoData:
            return Toggled::NoData;
        case LinkController::Toggle::Failed:
            return Toggled::Failed;
        case LinkController::Toggle::Opening:
            break;
        }
        if (!ended.wait(20000))
            return Toggled::Failed;
        return ended.at(0).at(0).toBool() ? Toggled::Opened : Toggled::Failed;
    }
    // The interface dialog's choice, and its opening waited for.
    void open_chosen(const LinkSettings &chosen, const QString &profile = QString())
    {
        QSignalSpy ended(&controller, &LinkController::openEnded);
        if (controller.open_chosen(chosen, profile))
            QVERIFY(ended.wait(20000));
    }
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

// A line without a socket or a pseudo-terminal: the test feeds what the
// thermostat sends, a script answers what the link writes, and faults are
// switched on. Shared by every transport the controller makes for it, so
// that a reopening finds the same line.
struct FakeLine {
    // What a write of the link brings: the answer, or a close of the peer.
    enum class Reply { Answer, Silence, ClosePeer, CloseOnceThenAnswer };
    // Whether the line opens again after its peer closed (like TCP).
    bool reopens = true;
    Reply reply = Reply::Answer;
    QByteArray answer = "{S0009C4\r\n";
    std::atomic<bool> failOpen{false};
    std::atomic<bool> failWrite{false};
    std::atomic<bool> failRead{false};

    std::mutex mutex;
    QByteArray input;
    QByteArray written;
    bool peerClosed = false;
    int opens = 0;
    int writes = 0;
    std::atomic<const oslink::Waker *> waker{nullptr};

    // From the test's thread.
    void feed(const QByteArray &bytes)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            input += bytes;
        }
        wake();
    }
    void close_peer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            peerClosed = true;
        }
        wake();
    }
    void break_line()
    {
        failRead = true;
        wake();
    }
    void wake()
    {
        if (const oslink::Waker *w = waker.load())
            const_cast<oslink::Waker *>(w)->wake();
    }
    int opened()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return opens;
    }
};

class FakeTransport : public Transport
{
public:
    explicit FakeTransport(std::shared_ptr<FakeLine> line) : line(std::move(line)) {}

    void open(Deadline, const WaitWritable &) override
    {
        if (line->failOpen)
            fail("refused");
        std::lock_guard<std::mutex> lock(line->mutex);
        ++line->opens;
        line->peerClosed = false;
        opened = true;
    }
    bool isOpen() const override { return opened; }
    void close() override { opened = false; }
    long write_some(const char *data, std::size_t size) override
    {
        if (line->failWrite)
            fail("write failed");
        std::lock_guard<std::mutex> lock(line->mutex);
        line->written.append(data, qsizetype(size));
        ++line->writes;
        switch (line->reply) {
        case FakeLine::Reply::Answer:
            line->input += line->answer;
            break;
        case FakeLine::Reply::Silence:
            break;
        case FakeLine::Reply::ClosePeer:
            line->peerClosed = true;
            break;
        case FakeLine::Reply::CloseOnceThenAnswer:
            if (line->writes == 1)
                line->peerClosed = true;
            else
                line->input += line->answer;
            break;
        }
        return long(size);
    }
    long read_some(char *buffer, std::size_t maxBytes) override
    {
        if (line->failRead)
            fail("read failed");
        std::lock_guard<std::mutex> lock(line->mutex);
        if (!line->input.isEmpty()) {
            const qsizetype n = std::min(qsizetype(maxBytes), line->input.size());
            std::memcpy(buffer, line->input.constData(), size_t(n));
            line->input.remove(0, n);
            return long(n);
        }
        return line->peerClosed ? 0 : oslink::wouldBlock;
    }
    oslink::Event wait(bool forWrite, const oslink::Waker *waker, int timeoutMs) override
    {
        line->waker = waker;
        if (forWrite || ready())
            return oslink::Event::Ready;
        // A feed between the look and the wait wakes the waker: no input
        // is missed, and the caller looks again after a wake.
        const oslink::Event event = oslink::wait(nullptr, false, waker, timeoutMs);
        return event == oslink::Event::Woken && ready() ? oslink::Event::Ready : event;
    }
    [[noreturn]] void fail(const std::string &what, int = 0) const override
    {
        if (line->reopens)
            throw SocketError(what);
        throw SerialPortError(what);
    }
    [[noreturn]] void fail_not_open() const override
    {
        if (line->reopens)
            throw SocketError("not open");
        throw PortNotOpenError();
    }
    bool reopens_after_peer_close() const override { return line->reopens; }

private:
    bool ready()
    {
        if (line->failRead)
            return true;
        std::lock_guard<std::mutex> lock(line->mutex);
        return !line->input.isEmpty() || line->peerClosed;
    }

    std::shared_ptr<FakeLine> line;
    bool opened = false;
};

// A controller whose links open over the fake line.
struct FakeLink : Link {
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    explicit FakeLink(bool reopens, double timeout = 0.3)
    {
        line->reopens = reopens;
        controller.set_transport_factory(
            [line = line](const LinkSettings &) { return std::make_unique<FakeTransport>(line); });
        // The settings only name the link in the messages.
        controller.set_settings(LinkSettings::from_legacy(QStringLiteral("ethernet"), timeout,
                                                          QStringLiteral("127.0.0.1"), 8101));
        opened = toggle() == Toggled::Opened;
        log.clear();
    }
    bool opened = false;
};

} // namespace

Q_DECLARE_METATYPE(FakeLine::Reply)

namespace
{
// The least repeat: started and beaten by the test.
class TestRepeat : public Repeat
{
public:
    using Repeat::Repeat;
    bool start() { return request_start(false); }
    Session::Refusal beat(const QString &frame) { return send_beat(frame); }

private:
    void on_start() override {}
    void on_stop() override {}
};

// Waits, events running, until the session leaves a state.
bool leaves(Session &session, Session::State state)
{
    QElapsedTimer timer;
    timer.start();
    while (session.state() == state && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return session.state() != state;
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
    void telegramsToldAFrameApart();
    void shutDownEndsWaitsAtOnce();

    void fakeExchange_data();
    void fakeExchange();
    void fakeListening_data();
    void fakeListening();
    void fakeOpenFails();
    void profileOfItsOwn();
    void sessionRules();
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
    QCOMPARE(link.toggle(), Toggled::Opened);
    QVERIFY(link.controller.portIsOpen);
    QVERIFY(link.controller.line_open());
    QVERIFY(changed.count() >= 1);
    QVERIFY(link.text().startsWith(QStringLiteral("\ninterface opened:\nethernet\ntimeout: 1.0\n"
                                                  "host: 127.0.0.1:%1\n\n")
                                       .arg(sim.tcpPort)));
    // The log's clock starts again at the opening.
    QVERIFY(link.log.log_time() < 1.0);

    QCOMPARE(link.toggle(), Toggled::Closed);
    QVERIFY(!link.controller.portIsOpen);
    QVERIFY(!link.controller.line_open());
    QVERIFY(link.text().endsWith(QStringLiteral("port closed\n")));
    QVERIFY(changed.count() >= 2);
}

void TestLinkController::toggleWithoutSettings()
{
    Link link;
    QCOMPARE(link.toggle(), Toggled::NoData);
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
    QCOMPARE(link.toggle(), Toggled::Failed);
    QVERIFY(link.text().startsWith(QStringLiteral("\nInterface could not be opened!\n")));
    QVERIFY(!link.controller.portIsOpen);
}

void TestLinkController::openChosenStoresOnlyAnOpenedLink()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    Link link;
    link.open_chosen(LinkSettings::from_legacy(QStringLiteral("ethernet"), 2.5,
                                               QStringLiteral("0.0.0.0"), sim.tcpPort,
                                               QStringLiteral("nowhere.invalid")));
    QVERIFY(link.text().startsWith(
        QStringLiteral("\nInterface could not be opened! Missing information or wrong hostname.\n"
                       "ethernet\ntimeout: 2.5\nhost: nowhere.invalid:%1")
            .arg(sim.tcpPort)));
    QVERIFY(LinkStore().texts().interface.isEmpty());

    link.open_chosen(LinkSettings::from_legacy(QStringLiteral("ethernet"), 2.5,
                                               QStringLiteral("127.0.0.1"), sim.tcpPort));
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
        QCOMPARE(link.toggle(), Toggled::Opened);
        link.log.clear();
        QSignalSpy written(&link.controller, &LinkController::logWritten);
        QVERIFY(link.exchange(QStringLiteral("{M00****\r\n")));
        QVERIFY2(link.text().contains(QStringLiteral("sent:     {M00****\r\n")),
                 qPrintable(link.text()));
        QVERIFY2(link.text().endsWith(QStringLiteral("received: {S0009C4\r\n")),
                 qPrintable(link.text()));
        // Told once the notice of the opening's lines has been taken in.
        QTRY_VERIFY(written.count() >= 1);
        QVERIFY(!link.controller.busy());
    }
}

void TestLinkController::emptyAnswerReopensOnce()
{
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--empty-answer"), QStringLiteral("1")}));
    storeTcp(sim.tcpPort);
    Link link;
    link.toggle();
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
    link.toggle();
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
    link.toggle();
    QVERIFY(link.exchange(QStringLiteral("SP?\r\n")));
    QVERIFY(link.text().endsWith(QStringLiteral("sent:     SP?\r\ntimeout occurred\n")));
    QVERIFY(link.controller.portIsOpen);
}

void TestLinkController::deviceInfo()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    Link link;
    // Without a link the link thread says so and sends nothing.
    QVERIFY(link.exchange(QString(), true));
    QCOMPARE(link.text(), QStringLiteral("no port open\n"));
    storeTcp(sim.tcpPort);
    link.toggle();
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
    link.toggle();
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
    link.toggle();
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
    link.toggle();
    link.log.clear();
    link.controller.set_listening(true);
    pty.write("TI +00001\r\nTI -00002\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(link.count(QStringLiteral("received: TI ")), 2, 5000);
    QVERIFY(link.text().indexOf(QStringLiteral("TI +00001")) <
            link.text().indexOf(QStringLiteral("TI -00002")));

    // The line goes away: listening ends with one message that names the
    // port and the system's reason, and the link is marked closed and lost.
    QSignalSpy changed(&link.controller, &LinkController::linkChanged);
    QSignalSpy lost(&link.controller, &LinkController::lineLost);
    pty.process.kill();
    pty.process.waitForFinished(2000);
    QTRY_VERIFY_WITH_TIMEOUT(
        link.text().endsWith(QStringLiteral("; connect again when it is back\n")), 5000);
    // The system's reason: the error of the read, or a plain hang-up.
    const QRegularExpression reason(
        QStringLiteral(
            "line lost at \\d\\d:\\d\\d:\\d\\d: %1: (hang-up|Input/output error); connect "
            "again when it is back\n$")
            .arg(QRegularExpression::escape(pty.device)));
    QVERIFY2(reason.match(link.text()).hasMatch(), qPrintable(link.text()));
    QCOMPARE(link.count(QStringLiteral("line lost at ")), 1);
    QVERIFY(!link.controller.portIsOpen);
    QTRY_COMPARE(changed.count(), 1);
    QTRY_COMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(1).toBool(), false);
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
    link.toggle();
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
    link.toggle();
}

void TestLinkController::telegramsToldAFrameApart()
{
    // Under a frame of 600 ms: the first telegram after a quiet spell is
    // told at once, the next four (30 ms apart) once the frame has passed,
    // together; each is logged as it comes, in order, with its own time.
    // What is not a telegram (the closing's message) is told at once.
    ScriptedPeer peer({[](int fd) {
        for (int i = 1; i <= 5; ++i) {
            QThread::msleep(i == 1 ? 1000 : 30);
            const QByteArray telegram =
                QStringLiteral("TI +%1\r\n").arg(i, 5, 10, QLatin1Char('0')).toLatin1();
            ::send(fd, telegram.constData(), size_t(telegram.size()), MSG_NOSIGNAL);
        }
        holdOpen(fd);
    }});
    storeTcp(peer.port);
    Link link;
    link.controller.set_notice_interval(std::chrono::milliseconds(600));
    link.toggle();
    link.controller.set_listening(true);
    QSignalSpy written(&link.controller, &LinkController::logWritten);
    // The opening's own notices.
    QTest::qWait(700);
    QCOMPARE(link.count(QStringLiteral("received: TI ")), 0);
    written.clear();
    QTRY_COMPARE(written.count(), 1);
    QTRY_COMPARE(link.count(QStringLiteral("received: TI ")), 5);
    QCOMPARE(written.count(), 1);
    QTRY_COMPARE(written.count(), 2);
    static const QRegularExpression entry(
        QStringLiteral(R"(^(\d+\.\d{3}) +received: TI \+(\d{5})\r$)"),
        QRegularExpression::MultilineOption);
    double previous = -1;
    int expected = 1;
    for (auto it = entry.globalMatch(link.text()); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QCOMPARE(m.captured(2).toInt(), expected++);
        const double time = m.captured(1).toDouble();
        QVERIFY2(time >= previous + 0.015, qPrintable(link.text()));
        previous = time;
    }
    QCOMPARE(expected, 6);
    QTest::qWait(50);
    QCOMPARE(written.count(), 2);
    link.toggle();
    QTRY_COMPARE(written.count(), 3);
    QVERIFY(link.text().endsWith(QStringLiteral("port closed\n")));
}

void TestLinkController::shutDownEndsWaitsAtOnce()
{
    // A thermostat that never answers and the longest timeout: shutting
    // down ends the wait instead of sitting it out.
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--no-answer")}));
    storeTcp(sim.tcpPort, QStringLiteral("60"));
    Link link;
    link.toggle();
    link.controller.set_listening(true);
    QVERIFY(link.controller.exchange(QStringLiteral("SP?\r\n")));
    QTest::qWait(100);
    QElapsedTimer timer;
    timer.start();
    link.controller.shut_down();
    QVERIFY2(timer.elapsed() < 30000, "shutting down waited for the answer");
    QVERIFY(!link.controller.line_open());
}

void TestLinkController::fakeExchange_data()
{
    QTest::addColumn<bool>("reopens");
    QTest::addColumn<FakeLine::Reply>("reply");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<int>("opens");
    QTest::addColumn<int>("sent");

    // tail: the last line; sent: sent lines, one for a frame that went out.
    using R = FakeLine::Reply;
    const auto row = [&](const char *name, bool reopens, R reply, const char *fault,
                         const char *tail, bool stillOpen, int opens, int sent) {
        QTest::newRow(name) << reopens << reply << QString::fromLatin1(fault)
                            << QStringLiteral("{M00****\r\n") << QString::fromLatin1(tail)
                            << stillOpen << opens << sent;
    };
    row("answer", true, R::Answer, "", "received: {S0009C4\r\n", true, 1, 1);
    row("answer, serial line", false, R::Answer, "", "received: {S0009C4\r\n", true, 1, 1);
    row("silence", true, R::Silence, "", "timeout occurred\n", true, 1, 1);
    // No answer because the peer closed: one reopening and one resend,
    // logged as one sent line, the message and one received line.
    row("peer closes once", true, R::CloseOnceThenAnswer, "", "received: {S0009C4\r\n", true, 2, 1);
    // The second close comes after the answer is in: the link is lost,
    // and says so at once.
    row("peer keeps closing", true, R::ClosePeer, "", "; the next command opens it again\n", false,
        2, 1);
    // A write that fails sent nothing: no sent line.
    row("write fails, socket", true, R::Answer, "write", "the connection has been reseted\n", false,
        1, 0);
    row("write fails, serial line", false, R::Answer, "write",
        "attempting to use a port that is not open\n", false, 1, 0);
    // The broken socket is told as lost while idle, opened again by the
    // command; it breaks again on the answer.
    row("read fails, socket", true, R::Answer, "read", "the connection has been reseted\n", false,
        2, 1);
    // A serial line that breaks while idle is lost at once; the command
    // finds no link.
    row("read fails, serial line", false, R::Answer, "read", "line lost", false, 1, 0);
    QTest::newRow("special character")
        << true << R::Answer << QString() << QStringLiteral("SP\u00b0\r\n")
        << QStringLiteral("attempting to send a command with special characters\n") << true << 1
        << 0;
}

void TestLinkController::fakeExchange()
{
    QFETCH(bool, reopens);
    QFETCH(FakeLine::Reply, reply);
    QFETCH(QString, fault);
    QFETCH(QString, frame);
    QFETCH(QString, tail);
    QFETCH(bool, stillOpen);
    QFETCH(int, opens);
    QFETCH(int, sent);

    FakeLink link(reopens);
    QVERIFY(link.opened);
    link.line->reply = reply;
    link.line->failWrite = fault == QLatin1String("write");
    // A line that breaks while nobody uses it is found at once.
    if (fault == QLatin1String("read"))
        link.line->break_line();
    if (link.line->failRead && !reopens)
        QTRY_VERIFY(link.text().contains(QStringLiteral("line lost at ")));
    QVERIFY(link.exchange(frame));
    if (tail == QLatin1String("line lost"))
        QVERIFY2(link.text().contains(QStringLiteral("; connect again when it is back\nport "
                                                     "closed\n")),
                 qPrintable(link.text()));
    else
        QTRY_VERIFY2(link.text().endsWith(tail), qPrintable(link.text()));
    QCOMPARE(link.count(QStringLiteral("sent:     ") + frame), sent);
    QCOMPARE(link.count(QStringLiteral("sent:")), sent);
    QCOMPARE(bool(link.controller.portIsOpen), stillOpen);
    QTRY_COMPARE(link.controller.line_open(), stillOpen);
    QCOMPARE(link.line->opened(), opens);
}

void TestLinkController::fakeListening_data()
{
    QTest::addColumn<bool>("reopens");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<int>("opens");

    // A peer that closes is reached again at once and silently where the
    // line reopens; a serial line that hangs up is lost.
    QTest::newRow("peer closes, reopens") << true << "close"
                                          << "received: TI -00002\r\n"
                                          << true << 2;
    QTest::newRow("line hangs up") << false << "close"
                                   << "; connect again when it is back\n"
                                   << false << 1;
    QTest::newRow("line breaks") << true << "break"
                                 << "port closed\n"
                                 << false << 1;
}

void TestLinkController::fakeListening()
{
    QFETCH(bool, reopens);
    QFETCH(QString, end);
    QFETCH(QString, tail);
    QFETCH(bool, stillOpen);
    QFETCH(int, opens);

    FakeLink link(reopens);
    QVERIFY(link.opened);
    link.controller.set_listening(true);
    link.line->feed("TI +00001\r\nTI -00002\r\nTI +000");
    QTRY_COMPARE(link.count(QStringLiteral("received: TI ")), 2);
    // A line that has begun waits for its end.
    link.line->feed("03\r\n");
    QTRY_COMPARE(link.count(QStringLiteral("received: TI +00003\r\n")), 1);
    QSignalSpy changed(&link.controller, &LinkController::linkChanged);
    const QString before = link.text();
    if (end == QLatin1String("close"))
        link.line->close_peer();
    else
        link.line->break_line();
    if (stillOpen) {
        QTRY_COMPARE(link.line->opened(), opens);
        link.line->feed("TI -00002\r\n");
        QTRY_COMPARE(link.count(QStringLiteral("received: TI -00002")), 2);
    } else {
        QTRY_VERIFY(link.text().endsWith(tail));
        QTRY_COMPARE(changed.count(), 1);
    }
    QVERIFY2(link.text().endsWith(tail), qPrintable(link.text()));
    QCOMPARE(bool(link.controller.portIsOpen), stillOpen);
    QCOMPARE(link.line->opened(), opens);
    QVERIFY(link.text().startsWith(before));
}

void TestLinkController::fakeOpenFails()
{
    // An opening that fails is reported with the settings tried, and the
    // reason goes to the status bar.
    FakeLink link(true);
    QCOMPARE(link.toggle(), Toggled::Closed);
    link.line->failOpen = true;
    link.log.clear();
    QCOMPARE(link.toggle(), Toggled::Failed);
    QCOMPARE(link.text(), QStringLiteral("\nInterface could not be opened!\nethernet\ntimeout: "
                                         "0.3\nhost: 127.0.0.1:8101\n\n"));
    QCOMPARE(link.controller.open_problem(),
             QStringLiteral("The link could not be opened: refused."));
    QVERIFY(!link.controller.portIsOpen);
}

void TestLinkController::profileOfItsOwn()
{
    // Two controllers on two profiles: each opens its own link, and a link
    // that opens is stored into its controller's profile only.
    Simulator sim;
    QVERIFY(sim.start({}));
    Link first;
    Link second;
    QCOMPARE(first.controller.profile(), LinkStore::defaultProfile);
    QVERIFY(second.controller.set_profile(QStringLiteral("bath 2")));
    QVERIFY(!second.controller.set_profile(QStringLiteral("a/b")));
    QCOMPARE(second.controller.profile(), QStringLiteral("bath 2"));
    second.open_chosen(LinkSettings::from_legacy(QStringLiteral("ethernet"), 2.5,
                                                 QStringLiteral("127.0.0.1"), sim.tcpPort));
    QVERIFY(second.controller.portIsOpen);
    QCOMPARE(LinkStore().texts(QStringLiteral("bath 2")).param, QString::number(sim.tcpPort));
    QVERIFY(!LinkStore().has_profile(LinkStore::defaultProfile));
    QCOMPARE(first.toggle(), Toggled::NoData);

    // The dialog's choice of profile is the controller's from then on.
    first.open_chosen(LinkSettings::from_legacy(QStringLiteral("ethernet"), 1.5,
                                                QStringLiteral("127.0.0.1"), sim.tcpPort),
                      QStringLiteral("bath 3"));
    QVERIFY(first.controller.portIsOpen);
    QCOMPARE(first.controller.profile(), QStringLiteral("bath 3"));
    QCOMPARE(LinkStore().texts(QStringLiteral("bath 3")).timeout, QStringLiteral("1.5"));
    QCOMPARE(LinkStore().last_profile(), QStringLiteral("bath 3"));
}

void TestLinkController::sessionRules()
{
    // The rules of who may send, on the core alone, over the fake line.
    using Refusal = Session::Refusal;
    using State = Session::State;
    Session session;
    const auto line = std::make_shared<FakeLine>();
    session.link().set_transport_factory(
        [line](const LinkSettings &) { return std::make_unique<FakeTransport>(line); });
    session.link().set_settings(LinkSettings::from_legacy(QStringLiteral("ethernet"), 0.3,
                                                          QStringLiteral("127.0.0.1"), 8101));
    TestRepeat repeat(session);

    // Without a link the operator's command is refused with "no port open",
    // and a repeat does not start.
    QCOMPARE(session.send_command(QStringLiteral("SP?\r\n")), Refusal::NoLink);
    QVERIFY(session.log().snapshot(false).endsWith(QStringLiteral("no port open\n")));
    QVERIFY(!repeat.start());
    QCOMPARE(repeat.beat(QStringLiteral("SP?\r\n")), Refusal::OtherLink);

    // While the link opens nothing goes.
    session.connect_action();
    QCOMPARE(session.state(), State::Opening);
    QCOMPARE(session.may_send(Session::Holder::Operator), Refusal::Opening);
    QVERIFY(leaves(session, State::Opening));
    QCOMPARE(session.state(), State::Open);

    // One command at a time, whoever sends it.
    QVERIFY(repeat.start());
    QCOMPARE(session.send_command(QStringLiteral("SP?\r\n")), Refusal::None);
    QCOMPARE(session.state(), State::Waiting);
    QCOMPARE(session.holder(), Session::Holder::Operator);
    QCOMPARE(repeat.beat(QStringLiteral("TI?\r\n")), Refusal::Busy);
    QVERIFY(leaves(session, State::Waiting));
    QCOMPARE(repeat.beat(QStringLiteral("TI?\r\n")), Refusal::None);
    QCOMPARE(session.holder(), Session::Holder::Repeat);
    QVERIFY(leaves(session, State::Waiting));

    // The line changes: the repeat stops, and stays stopped on the next
    // link, whose count moved on.
    const quint64 first = session.epoch();
    session.close(QStringLiteral("test"));
    QVERIFY(!repeat.running());
    QVERIFY(session.epoch() > first);
    session.connect_action();
    QVERIFY(leaves(session, State::Opening));
    QCOMPARE(repeat.beat(QStringLiteral("TI?\r\n")), Refusal::OtherLink);

    // A TCP connection lost while idle: repeats stop, the operator's next
    // command opens it again.
    QVERIFY(repeat.start());
    line->close_peer();
    QVERIFY(leaves(session, State::Open));
    QCOMPARE(session.state(), State::Lost);
    QVERIFY(!repeat.running());
    QVERIFY(!repeat.start());
    QCOMPARE(session.may_send(Session::Holder::Operator), Refusal::None);
    {
        std::lock_guard<std::mutex> lock(line->mutex);
        line->peerClosed = false;
    }
    QCOMPARE(session.send_command(QStringLiteral("SP?\r\n")), Refusal::None);
    QVERIFY(leaves(session, State::Waiting));
    QCOMPARE(session.state(), State::Open);
    QVERIFY(session.log().snapshot(false).contains(QStringLiteral("connection opened again")));

    // A script holds the line: nothing of the window sends.
    QVERIFY(repeat.start());
    session.script_starting();
    QCOMPARE(session.state(), State::ScriptHolds);
    QVERIFY(!repeat.running());
    QCOMPARE(session.send_command(QStringLiteral("SP?\r\n")), Refusal::ScriptHolds);
    QCOMPARE(session.holder(), Session::Holder::Script);
    session.script_ended();
    QCOMPARE(session.state(), State::Closed);
}

QTEST_GUILESS_MAIN(TestLinkController)
#include "tst_link_controller.moc"
