// One truth about the link: whatever ends a link, the window says so at
// once with the state, the title and one message, and nothing that repeats
// sends afterwards, to the thermostat that was or to the one that follows;
// an opening leaves the window live and can be stopped; the log tells a
// second send and a cancel for what they are; two windows on one store keep
// each other's favourites and commands.

#include "app/command_history.h"
#include "app/favourites.h"
#include "app/script_runner.h"
#include "fixtures.h"
#include "link/repeats.h"

#include <QComboBox>
#include <QListWidget>
#include <QRegularExpression>

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <thread>

using namespace fixtures;

namespace
{

const QString dash = QStringLiteral(" \u2014 ");
const QString timeOfDay = QStringLiteral("\\d\\d:\\d\\d:\\d\\d");

// A thermostat that answers every frame at once and counts the frames it
// got: over TCP, a connection at a time, or over a pseudo-terminal pair. It
// can end the line right after an answer, as a thermostat that goes away
// between two commands does.
class Thermostat
{
public:
    enum class End { None, Close, Reset, HangUp };

    ~Thermostat()
    {
        done = true;
        if (worker.joinable())
            worker.join();
        if (listener >= 0)
            ::close(listener);
    }

    bool start_tcp()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        port = ntohs(address.sin_port);
        worker = std::thread([this] {
            while (!done) {
                pollfd p{listener, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const int fd = ::accept(listener, nullptr, nullptr);
                if (fd < 0)
                    continue;
                ++connections;
                serve(fd);
            }
        });
        return true;
    }

    bool start_serial()
    {
        if (!pty.start())
            return false;
        socatPid = pid_t(pty.process.processId());
        worker = std::thread([this] { serve(pty.peerFd); });
        return true;
    }

    // What the window names it by.
    QString line_name() const
    {
        return pty.device.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(port) : pty.device;
    }

    // Ends the line now, within a poll of the thermostat's thread.
    void end_now(End how) { endNow = how; }

    std::atomic<int> frames{0};
    std::atomic<int> connections{0};
    std::atomic<bool> ended{false};
    int port = 0;
    PtyPair pty;

private:
    void serve(int fd)
    {
        const bool socket = pty.device.isEmpty();
        QByteArray input;
        char buffer[256];
        while (!done) {
            if (const End how = endNow.exchange(End::None); how != End::None) {
                end(fd, how);
                return;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            input.append(buffer, int(n));
            qsizetype end;
            while ((end = input.indexOf('\n')) >= 0) {
                const QByteArray frame = input.left(end + 1);
                input.remove(0, end + 1);
                ++frames;
                const QByteArray answer = frame.startsWith("SP")   ? "SP +02500\r\n"
                                          : frame.startsWith("TI") ? "TI +02150\r\n"
                                                                   : "{S0009C4\r\n";
                (void)!::write(fd, answer.constData(), size_t(answer.size()));
            }
        }
        if (socket)
            ::close(fd);
    }

    void end(int fd, End how)
    {
        ended = true;
        if (how == End::HangUp) {
            // The adapter is pulled: the other end of the pair goes.
            ::kill(socatPid, SIGKILL);
            return;
        }
        if (how == End::Reset) {
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(fd);
    }

    std::atomic<End> endNow{End::None};
    std::atomic<bool> done{false};
    int listener = -1;
    pid_t socatPid = 0;
    std::thread worker;
};

QString stateName(Session::State state)
{
    return QString::fromLatin1(QMetaEnum::fromType<Session::State>().valueToKey(int(state)));
}

QLabel *stateLabel(MainWindow &w)
{
    return w.findChild<QLabel *>(QStringLiteral("linkState"));
}

FavouritesPanel *panelOf(MainWindow &w)
{
    return w.findChild<FavouritesPanel *>();
}

int countOf(MainWindow &w, const QString &text)
{
    return int(w.log().snapshot(false).count(text));
}

// A listening socket whose accept queue is full: a connect to it waits in
// the system until the test takes the first connection off the queue.
class SlowListener
{
public:
    SlowListener()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // No room beyond the one that fills it.
        ::listen(listener, 0);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    ~SlowListener()
    {
        for (const int fd : accepted)
            ::close(fd);
        ::close(filler);
        ::close(listener);
    }
    // Takes what waits in the queue, making room for the next connect.
    void accept_waiting()
    {
        pollfd p{listener, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                break;
            accepted.append(fd);
        }
    }
    int port = 0;
    QList<int> accepted;

private:
    int listener = -1;
    int filler = -1;
};

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void linkEnds_data();
    void linkEnds();
    void openingStaysLive_data();
    void openingStaysLive();
    void resendAfterEmptyAnswer();
    void cancelIsNoTimeout_data();
    void cancelIsNoTimeout();
    void statesAndTheirTexts();
    void favouriteKeepsItsCommandSet();
    void intervalChangedAtOnce();
    void twoWindowsAddFavourites();
    void twoWindowsKeepCommandHistory();
};

void TestSession::init()
{
    clearSettings();
}

void TestSession::linkEnds_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("serial");
    // The message that tells the end, as a pattern: {a} is the line of the
    // thermostat that was, {b} that of the one chosen next.
    QTest::addColumn<QString>("message");
    QTest::addColumn<Session::State>("state");
    // The title after the end: {b} as above.
    QTest::addColumn<QString>("title");

    const QString closed = QStringLiteral("Vandrel \u2014 default");
    const bool haveSocat = !qEnvironmentVariable("SOCAT").isEmpty();
    if (haveSocat)
        QTest::newRow("serial hang-up")
            << "hang-up" << true
            << "line lost at " + timeOfDay +
                   ": {a}: (hang-up|Input/output error); connect again when it is back\\n$"
            << Session::State::Lost << closed;
    QTest::newRow("tcp close") << "close" << false
                               << "connection lost at " + timeOfDay +
                                      ": {a}: closed by the thermostat; the next command opens "
                                      "it again\\n$"
                               << Session::State::Lost << closed;
    QTest::newRow("tcp reset") << "reset" << false
                               << "connection lost at " + timeOfDay +
                                      ": {a}: read failed: Connection reset by peer; the next "
                                      "command opens it again\\n$"
                               << Session::State::Lost << closed;
    QTest::newRow("interface dialog")
        << "dialog" << false
        << QStringLiteral("port closed\\n\\ninterface opened:\\nethernet\\ntimeout: 1\\.0\\nhost: "
                          "{b}\\n\\n$")
        << Session::State::Open << closed + dash + QStringLiteral("{b}");
    QTest::newRow("connect action") << "connect" << false << QStringLiteral("\\nport closed\\n$")
                                    << Session::State::Closed << closed;
    QTest::newRow("script starts") << "script" << false
                                   << QStringLiteral("\\nport closed\\n\\nScript started: "
                                                     "slow\\.py\\n\\n")
                                   << Session::State::ScriptHolds << closed;
    QTest::newRow("window closes")
        << "close window" << false << QStringLiteral("\\nport closed\\n$") << Session::State::Closed
        << closed;
}

void TestSession::linkEnds()
{
    QFETCH(QString, way);
    QFETCH(bool, serial);
    QFETCH(QString, message);
    QFETCH(Session::State, state);
    QFETCH(QString, title);
    if (way == QLatin1String("script") && script_runner::find_interpreter().isEmpty())
        QSKIP("a script needs python");

    Thermostat a;
    Thermostat b;
    QVERIFY(serial ? a.start_serial() : a.start_tcp());
    QVERIFY(b.start_tcp());
    QTemporaryDir scripts;
    const QString script = scripts.filePath(QStringLiteral("slow.py"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("import time\ntime.sleep(5)\n");
    }

    MainWindow w;
    w.show();
    useFastTicks(w);
    if (serial)
        connectSerial(w, a.pty.device);
    else
        connectTcp(w, a.port);
    QCOMPARE(w.session().state(), Session::State::Open);
    QCOMPARE(w.windowTitle(),
             QStringLiteral("Vandrel") + dash + QStringLiteral("default") + dash + a.line_name());
    QCOMPARE(stateLabel(w)->text(), QStringLiteral("connected"));

    // Every kind of repeat runs: cyclic send, and a favourite on its own
    // beat, driven here as fast as cyclic send beats.
    FavouritesPanel *panel = panelOf(w);
    qint64 now = 0;
    panel->repeats()->set_clock([&now] { return now; });
    QVERIFY(panel->add(QStringLiteral("temperature"), QStringLiteral("TI?")));
    panel->set_interval(0, 500);
    QVERIFY(panel->set_repeating(0, true));
    QTimer favouriteBeat;
    QObject::connect(&favouriteBeat, &QTimer::timeout, &w, [&now, panel] {
        now += 500;
        panel->repeats()->beat();
    });
    // Three times as long as cyclic send's beat, so that both have turns.
    favouriteBeat.start(int(30 * fastTick.count()));
    parts::cmbCommand(w)->setEditText(QStringLiteral("SP?"));
    parts::chkCyclicSend(w)->click();
    QVERIFY(parts::chkCyclicSend(w)->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(countOf(w, QStringLiteral("received: TI +02150")) >= 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(countOf(w, QStringLiteral("received: SP +02500")) >= 2, 5000);

    // The link ends. The thermostat goes between two commands: the beats
    // hold still meanwhile, so that it goes while the link is idle, and
    // beat again once it has gone.
    CyclicSend *cyclic = w.findChild<CyclicSend *>();
    const auto holdBeats = [&] {
        cyclic->set_tick(std::chrono::hours(1));
        favouriteBeat.stop();
        QVERIFY(waitExchange(w));
    };
    const auto beatAgain = [&] {
        cyclic->set_tick(fastTick);
        favouriteBeat.start();
    };
    const auto endAt = [&](Thermostat::End how) {
        holdBeats();
        a.end_now(how);
        QTRY_VERIFY_WITH_TIMEOUT(a.ended, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(stateName(w.session().state()), stateName(state), 5000);
        beatAgain();
    };
    if (way == QLatin1String("hang-up")) {
        endAt(Thermostat::End::HangUp);
    } else if (way == QLatin1String("close")) {
        endAt(Thermostat::End::Close);
    } else if (way == QLatin1String("reset")) {
        endAt(Thermostat::End::Reset);
    } else if (way == QLatin1String("dialog")) {
        answerDialog([&b](InterfaceSetup *dialog) {
            dialog->ui->tabInterface->setCurrentWidget(dialog->ui->ethernetTab);
            dialog->ui->editEthernetHost->setText(QStringLiteral("127.0.0.1"));
            dialog->ui->editEthernetPort->setText(QString::number(b.port));
            dialog->ui->btnOk->click();
        });
        parts::actInterface(w)->trigger();
        QVERIFY(waitOpening(w));
    } else if (way == QLatin1String("connect")) {
        connectAction(w);
    } else if (way == QLatin1String("script")) {
        parts::editFile(w)->setText(script);
        parts::btnExec(w)->click();
    } else if (way == QLatin1String("close window")) {
        w.close();
    }

    // The state, the title and the status bar say so at once, and the log
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(stateName(w.session().state()), stateName(state), 5000);
    title.replace(QLatin1String("{b}"), b.line_name());
    QCOMPARE(w.windowTitle(), title);
    QCOMPARE(w.session().title(), title);
    const QString log = w.log().snapshot(false);
    message.replace(QLatin1String("{a}"), QRegularExpression::escape(a.line_name()));
    message.replace(QLatin1String("{b}"), QRegularExpression::escape(b.line_name()));
    const QRegularExpression told(message);
    QVERIFY2(told.match(log).hasMatch(), qPrintable(message + QStringLiteral("\n---\n") + log));
    QCOMPARE(int(log.count(QRegularExpression(message))), 1);
    if (state == Session::State::Lost) {
        // The status bar names the time the log names.
        const QString at =
            QRegularExpression(timeOfDay).match(told.match(log).captured(0)).captured(0);
        QCOMPARE(stateLabel(w)->text(), QStringLiteral("line lost at ") + at);
        QCOMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("connect"));
    } else if (state == Session::State::ScriptHolds) {
        QCOMPARE(stateLabel(w)->text(), QStringLiteral("script holds the line"));
    }
    // The repeats are over, and the window shows it.
    QTRY_VERIFY(!parts::chkCyclicSend(w)->isChecked());
    QVERIFY(!panel->repeating(0));

    // No repeat of any kind sends afterwards, to either thermostat, however
    // its beats come.
    QTest::qWait(100);
    const int atA = a.frames;
    const int atB = b.frames;
    QTest::qWait(int(60 * fastTick.count()));
    QCOMPARE(a.frames.load(), atA);
    QCOMPARE(b.frames.load(), atB);
    QCOMPARE(atB, 0);
    QVERIFY(a.connections <= 1);
    favouriteBeat.stop();
    w.close();
}

void TestSession::openingStaysLive_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancel") << true;
    QTest::newRow("wait") << false;
}

void TestSession::openingStaysLive()
{
    QFETCH(bool, cancel);
    // The thermostat takes the connection only after three seconds.
    SlowListener peer;
    MainWindow w;
    w.show();
    storeSettings(QStringLiteral("ethernet"), QStringLiteral("10"), QStringLiteral("127.0.0.1"),
                  QString::number(peer.port));
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(3000, &w, [&peer] { peer.accept_waiting(); });
    parts::actConnect(w)->trigger();
    QVERIFY2(clock.elapsed() < 500, "the connect action waited for the opening");
    QCOMPARE(w.session().state(), Session::State::Opening);
    QCOMPARE(stateLabel(w)->text(), QStringLiteral("opening 127.0.0.1:%1").arg(peer.port));
    // The window draws and takes input meanwhile; Cancel and Esc are on.
    int fired = 0;
    QTimer::singleShot(50, &w, [&fired] { ++fired; });
    QTest::qWait(300);
    QCOMPARE(fired, 1);
    QCOMPARE(w.session().state(), Session::State::Opening);
    auto *btnCancel = w.findChild<QPushButton *>(QStringLiteral("btnCancel"));
    QVERIFY(btnCancel->isEnabled());
    QVERIFY(!parts::btnSend(w)->isEnabled());
    QVERIFY(statusText(w).contains(QStringLiteral("Esc")));

    if (cancel) {
        btnCancel->click();
        QCOMPARE(w.session().state(), Session::State::Closed);
        QVERIFY2(clock.elapsed() < 2000, "stopping the opening waited");
        QVERIFY(w.log().snapshot(false).endsWith(QStringLiteral("opening cancelled\n")));
        // It stays stopped when the thermostat takes the connection.
        QTest::qWait(4000 - int(clock.elapsed()));
        QCOMPARE(w.session().state(), Session::State::Closed);
        QVERIFY(!w.link().portIsOpen);
        QVERIFY(!w.log().snapshot(false).contains(QStringLiteral("interface opened")));
        QCOMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("connect"));
        QVERIFY(!btnCancel->isEnabled());
    } else {
        QVERIFY(waitOpening(w, 15000));
        QCOMPARE(w.session().state(), Session::State::Open);
        QVERIFY(clock.elapsed() >= 2500);
        QVERIFY(w.log().snapshot(false).contains(QStringLiteral("interface opened")));
        QCOMPARE(stateLabel(w)->text(), QStringLiteral("connected"));
        QVERIFY(parts::btnSend(w)->isEnabled());
        connectAction(w);
    }
}

void TestSession::resendAfterEmptyAnswer()
{
    // The first connection closes on the command without an answer.
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--empty-answer"), QStringLiteral("1")}));
    MainWindow w;
    connectTcp(w, sim.tcpPort);
    w.log().clear();
    send(w, QStringLiteral("SP?"));
    // One sent line and one received line, and between them what happened.
    const QString log = w.log().snapshot(false);
    const QRegularExpression truth(
        QStringLiteral("^\\d+\\.\\d{3}\\s+sent:     SP\\?\\r\\nno answer: the link was opened "
                       "again and the command sent once more\\n\\d+\\.\\d{3}\\s+received: SP "
                       "\\+02500\\r\\n$"));
    QVERIFY2(truth.match(log).hasMatch(), qPrintable(log));
    QCOMPARE(w.session().state(), Session::State::Open);
    connectAction(w);
}

void TestSession::cancelIsNoTimeout_data()
{
    QTest::addColumn<bool>("deviceInfo");
    QTest::newRow("command") << false;
    QTest::newRow("machine info") << true;
}

void TestSession::cancelIsNoTimeout()
{
    QFETCH(bool, deviceInfo);
    // Takes the request and never answers.
    std::atomic<int> requests{0};
    ScriptedPeer silent({[&requests](int fd) {
        char byte = 0;
        while (::recv(fd, &byte, 1, 0) > 0) {
            if (byte == '\r')
                ++requests;
        }
    }});
    MainWindow w;
    w.show();
    connectTcp(w, silent.port, QStringLiteral("30"));
    QCOMPARE(w.session().state(), Session::State::Open);
    if (deviceInfo) {
        parts::actMachine(w)->trigger();
    } else {
        parts::cmbCommand(w)->setEditText(QStringLiteral("SP?"));
        w.communication();
    }
    // The request went out; the operator stops waiting for its answer.
    QTRY_COMPARE(requests.load(), 1);
    QCOMPARE(w.session().state(), Session::State::Waiting);
    QCOMPARE(w.session().holder(), Session::Holder::Operator);
    QCOMPARE(stateLabel(w)->text(), QStringLiteral("waiting for the answer"));
    w.cancel_exchange();
    QVERIFY(waitExchange(w, 5000));
    const QString log = w.log().snapshot(false);
    QVERIFY2(log.endsWith(QStringLiteral("waiting cancelled\n")), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("timeout occurred")));
    QCOMPARE(w.session().state(), Session::State::Open);
    connectAction(w);
}

void TestSession::statesAndTheirTexts()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    useFastTicks(w);
    // Each change is told with its time and cause.
    const QDateTime fixed(QDate(2025, 3, 14), QTime(10, 42, 7));
    w.session().set_clock([&fixed] { return fixed; });
    QList<Session::Change> changes;
    connect(&w.session(), &Session::stateChanged,
            [&changes](const Session::Change &change) { changes.append(change); });
    connectTcp(w, sim.tcpPort);
    parts::chkCyclicRequest(w)->click();
    QCOMPARE(stateLabel(w)->text(), QStringLiteral("listening"));
    connectAction(w);
    QStringList seen;
    for (const Session::Change &change : changes) {
        seen << stateName(change.state) + QLatin1Char('/') + change.cause;
        QCOMPARE(change.at, fixed);
    }
    QCOMPARE(seen, (QStringList{"Opening/connect action", "Open/opened", "Listening/listening on",
                                "Closed/connect action"}));
    QCOMPARE(stateLabel(w)->text(), QStringLiteral("not connected"));
    QCOMPARE(stateLabel(w)->toolTip(), QStringLiteral("connect action"));
}

void TestSession::favouriteKeepsItsCommandSet()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    w.show();
    connectTcp(w, sim.tcpPort);
    // Saved under "LAI" with its checksum, sent under it with "PB / PP"
    // selected, once and repeating.
    parts::rbtnLAI(w)->click();
    parts::chkCheckSum(w)->setChecked(true);
    FavouritesPanel *panel = panelOf(w);
    QVERIFY(panel->add(QStringLiteral("version"), QStringLiteral("[M01V07")));
    QCOMPARE(panel->list().at(0).framing, Framing::Lai);
    QVERIFY(panel->list().at(0).checkSum);
    parts::rbtnPB(w)->click();
    parts::chkCheckSum(w)->setChecked(false);
    const QString frame = complete_frame(QStringLiteral("[M01V07"), Framing::Lai, true);
    QCOMPARE(frame, QStringLiteral("[M01V07C6\r"));
    panel->send(0);
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     [M01V07C6\r")), 1);
    QVERIFY(panel->set_repeating(0, true));
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     [M01V07C6\r")), 2);
    QCOMPARE(countOf(w, QStringLiteral("No command given")), 0);
    // A new window reads it with its command set.
    QCOMPARE(favourites::load().at(0).framing, Framing::Lai);
    QVERIFY(favourites::load().at(0).checkSum);
    connectAction(w);
}

void TestSession::intervalChangedAtOnce()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    connectTcp(w, sim.tcpPort);
    FavouritesPanel *panel = panelOf(w);
    qint64 now = 0;
    panel->repeats()->set_clock([&now] { return now; });
    QVERIFY(panel->add(QStringLiteral("set point"), QStringLiteral("SP?")));
    panel->set_interval(0, favourites::longestInterval);
    QVERIFY(panel->set_repeating(0, true));
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?")), 1);
    now += 2000;
    panel->repeats()->beat();
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?")), 1);
    // A day becomes a second: due at once, not a day later.
    panel->set_interval(0, 1000);
    panel->repeats()->beat();
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?")), 2);
    now += 999;
    panel->repeats()->beat();
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?")), 2);
    now += 1;
    panel->repeats()->beat();
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?")), 3);
    connectAction(w);
}

void TestSession::twoWindowsAddFavourites()
{
    MainWindow first;
    MainWindow second;
    FavouritesPanel *one = panelOf(first);
    FavouritesPanel *two = panelOf(second);
    QVERIFY(one->add(QStringLiteral("set point"), QStringLiteral("SP?")));
    QVERIFY(two->add(QStringLiteral("temperature"), QStringLiteral("TI?")));
    // Each change reads the store first: the second window keeps the
    // first one's favourite.
    const QStringList both{QStringLiteral("set point"), QStringLiteral("temperature")};
    const auto names = [](const QList<Favourite> &list) {
        QStringList result;
        for (const Favourite &f : list)
            result << f.name;
        return result;
    };
    QCOMPARE(names(favourites::load()), both);
    QCOMPARE(names(two->list()), both);
    QVERIFY(one->add(QStringLiteral("level"), QStringLiteral("{M0F****")));
    QCOMPARE(names(one->list()), both + QStringList{QStringLiteral("level")});
    // A rename and a removal touch only their own favourite.
    QVERIFY(two->rename(1, QStringLiteral("inner temperature")));
    one->remove(0);
    QCOMPARE(names(favourites::load()),
             (QStringList{QStringLiteral("inner temperature"), QStringLiteral("level")}));
    two->reload();
    QCOMPARE(two->list(), favourites::load());
    QCOMPARE(two->findChild<QListWidget *>(QStringLiteral("favouritesList"))->count(), 2);
}

void TestSession::twoWindowsKeepCommandHistory()
{
    QComboBox first;
    first.setEditable(true);
    QComboBox second;
    second.setEditable(true);
    CommandHistory one(&first, QStringLiteral("PB_PP"), nullptr);
    CommandHistory two(&second, QStringLiteral("PB_PP"), nullptr);
    one.record(QStringLiteral("SP?"));
    two.record(QStringLiteral("TI?"));
    one.record(QStringLiteral("{M00****"));
    const QStringList all{QStringLiteral("SP?"), QStringLiteral("TI?"), QStringLiteral("{M00****")};
    QCOMPARE(one.commands(), all);
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    QCOMPARE(settings.value(QStringLiteral("commandHistory/PB_PP")).toStringList(), all);
    // A window that starts now has them all.
    QComboBox third;
    third.setEditable(true);
    CommandHistory three(&third, QStringLiteral("PB_PP"), nullptr);
    QCOMPARE(three.commands(), all);
}

QTEST_MAIN(TestSession)
#include "tst_session.moc"
