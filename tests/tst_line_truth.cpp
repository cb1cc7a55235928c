// The log tells the truth on a live line: against the simulator and small
// peers, over TCP and a serial pair, every answer stays under its own
// command, no telegram is lost, a lost link leaves a true window, and every
// received entry ends its line.

#include "fixtures.h"

#include <QRegularExpression>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>

using namespace fixtures;

namespace
{

// One entry of the log buffer: a sent or received line, or anything else.
struct Entry {
    enum Kind { Sent, Received, Other } kind;
    QString text; // the frame or answer without the blanks before it, or the whole line
    double time = 0;
};

QList<Entry> entries(const QString &log)
{
    static const QRegularExpression line(
        QStringLiteral("^(\\d+\\.\\d{3})\\s+(sent|received):\\s+(.*)$"));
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
        result.append({sent ? Entry::Sent : Entry::Received, m.captured(3).trimmed(),
                       m.captured(1).toDouble()});
    }
    return result;
}

// What a frame or an answer names, by this test's own reading of the
// forms: "PB 00" for "{M00****" and "{S0009C4", "PP SP" for "SP?" and
// "SP +02500", "LAI 01V" for "[M01V07C6"; empty for anything else.
QString addressee(const QString &text)
{
    static const QRegularExpression pb(QStringLiteral("^\\{[MS]([0-9A-F]{2})"));
    static const QRegularExpression lai(QStringLiteral("^\\[[MS]([0-9]{2}[A-Z])"));
    static const QRegularExpression ppRequest(QStringLiteral("^([A-Z][A-Z0-9]*)[?@&!]"));
    static const QRegularExpression ppAnswer(QStringLiteral("^([A-Z][A-Z0-9]*) [+-]\\d{5}$"));
    if (const auto m = pb.match(text); m.hasMatch())
        return QStringLiteral("PB ") + m.captured(1);
    if (const auto m = lai.match(text); m.hasMatch())
        return QStringLiteral("LAI ") + m.captured(1);
    if (const auto m = ppRequest.match(text); m.hasMatch())
        return QStringLiteral("PP ") + m.captured(1);
    if (const auto m = ppAnswer.match(text); m.hasMatch())
        return QStringLiteral("PP ") + m.captured(1);
    return {};
}

// Every request is followed by its own answer or by a timeout. Between
// them may stand only received lines that name another command (late
// answers, telegrams), and those carry no response time: the relative log
// shows them at their arrival, as the absolute log does. An empty text
// when so, else the first place where not.
QString unpaired(const QString &absolute, const QString &relative)
{
    const QList<Entry> all = entries(absolute);
    const QList<Entry> rel = entries(relative);
    if (rel.size() != all.size())
        return QStringLiteral("the two logs differ in entries");
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].kind != Entry::Sent)
            continue;
        const QString own = addressee(all[i].text);
        if (own.isEmpty())
            return QStringLiteral("unknown request '%1'").arg(all[i].text);
        qsizetype n = i + 1;
        while (n < all.size() && all[n].kind == Entry::Received) {
            // A line end alone that came meanwhile, logged at its arrival.
            if (all[n].text.isEmpty() && rel[n].time == all[n].time) {
                ++n;
                continue;
            }
            const QString named = addressee(all[n].text);
            if (named.isEmpty() || named == own)
                break;
            if (rel[n].time != all[n].time)
                return QStringLiteral("'%1' after '%2' has a response time")
                    .arg(all[n].text, all[i].text);
            ++n;
        }
        if (n < all.size()) {
            const Entry &next = all[n];
            if (next.kind == Entry::Other && next.text == QLatin1String("timeout occurred"))
                continue;
            if (next.kind == Entry::Received && addressee(next.text) == own)
                continue;
        }
        return QStringLiteral("after '%1': '%2'")
            .arg(all[i].text, n < all.size() ? all[n].text : QStringLiteral("(end)"));
    }
    return {};
}

QString unpaired(MainWindow &w)
{
    return unpaired(w.log().snapshot(false), w.log().snapshot(true));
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
    connectAction(w);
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

// Set when a test is done: the scripts of its peers end.
std::atomic<bool> testDone{false};

// A frame as the peer reads it: up to and including its LF, from a socket
// or a pseudo-terminal alike. Empty when the line ends first.
QByteArray readFrame(int fd)
{
    QByteArray frame;
    char byte = 0;
    while (!frame.endsWith('\n') && !testDone) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        if (::read(fd, &byte, 1) <= 0)
            break;
        frame.append(byte);
    }
    return frame;
}

void put(int fd, const QByteArray &bytes)
{
    (void)!::write(fd, bytes.constData(), size_t(bytes.size()));
}

// Keeps the line open, reading whatever comes, until the other side goes
// or the test is done.
void hold(int fd)
{
    char buffer[256];
    while (!testDone) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && ::read(fd, buffer, sizeof buffer) <= 0)
            return;
    }
}

// A thermostat played by scripts over TCP (a script per connection) or over
// a pseudo-terminal pair (the scripts one after the other on one line).
struct ScriptedLine {
    using Script = std::function<void(int fd)>;
    bool serial = false;
    std::unique_ptr<ScriptedPeer> tcp;
    PtyPair pty;
    std::thread serialWorker;
    // Set once the window has opened the line: a serial line is flushed
    // when it opens, so the scripts speak first after that.
    std::atomic<bool> opened{false};

    bool start(bool onSerial, const QList<Script> &scripts)
    {
        serial = onSerial;
        if (!serial) {
            tcp = std::make_unique<ScriptedPeer>(scripts);
            return true;
        }
        if (!pty.start())
            return false;
        serialWorker = std::thread([this, scripts] {
            while (!opened && !testDone)
                QThread::msleep(5);
            for (const Script &script : scripts)
                script(pty.peerFd);
        });
        return true;
    }
    void connect(MainWindow &w, const QString &timeout)
    {
        if (serial)
            storeSettings(QStringLiteral("serial"), timeout, pty.device, QStringLiteral("9600"));
        else
            storeSettings(QStringLiteral("ethernet"), timeout, QStringLiteral("127.0.0.1"),
                          QString::number(tcp->port));
        connectAction(w);
        opened = true;
    }
    ScriptedLine() { testDone = false; }
    ~ScriptedLine()
    {
        testDone = true;
        if (serialWorker.joinable())
            serialWorker.join();
    }
};

enum class Situation { LateAnswerOfAnother, LateLineFeed, TelegramWaiting, StoreRewritten };

// Writes all of the bytes, as a thermostat whose line takes them slowly
// would, until the test is done.
void putAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size() && !testDone) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

QByteArray telegram(int i)
{
    return QStringLiteral("TI +%1\r\n").arg(i % 100000, 5, 10, QLatin1Char('0')).toLatin1();
}

// The answer of a PB read by the peers below: "{M01****" gets "{S0109C4".
QByteArray answerTo(const QByteArray &frame)
{
    return "{S" + frame.mid(2, 2) + "09C4\r\n";
}

// What a thermostat sends, through a slow converter: the bytes queued go
// out in pieces of three, 35 ms apart, in the order they were queued.
class SlowConverter
{
public:
    void add(const QByteArray &bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue += bytes;
    }
    void run(int fd)
    {
        while (!testDone) {
            QByteArray piece;
            {
                std::lock_guard<std::mutex> lock(mutex);
                piece = queue.left(3);
                queue.remove(0, piece.size());
            }
            if (!piece.isEmpty())
                putAll(fd, piece);
            QThread::msleep(35);
        }
    }

private:
    std::mutex mutex;
    QByteArray queue;
};

// Every received entry is a whole telegram or a whole answer, each with its
// line end, or a line end alone where one came; telegrams come from 1 on,
// none missing. An empty text when so, else what is not.
QString cutLines(const QString &absolute)
{
    static const QRegularExpression received(QStringLiteral("^\\d+\\.\\d{3}\\s+received: (.*)$"));
    static const QRegularExpression whole(QStringLiteral("^(TI \\+(\\d{5})|\\{S0[0-9]09C4)?\\r$"));
    int next = 1;
    for (const QString &line : absolute.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch entry = received.match(line);
        if (!entry.hasMatch())
            continue;
        const QRegularExpressionMatch m = whole.match(entry.captured(1));
        if (!m.hasMatch())
            return QStringLiteral("cut: '%1'").arg(line);
        if (m.capturedLength(2) > 0 && m.captured(2).toInt() != next++)
            return QStringLiteral("out of turn: '%1'").arg(line);
    }
    return {};
}

enum class Stream { PiecesListening, Pieces, Backlog, LateLf, EmptyLine };

} // namespace

Q_DECLARE_METATYPE(Situation)
Q_DECLARE_METATYPE(Stream)

class TestLineTruth : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void pairingCheckCatchesMisPairing_data();
    void pairingCheckCatchesMisPairing();
    void answersStayWithTheirCommands_data();
    void answersStayWithTheirCommands();
    void linesStayWhole_data();
    void linesStayWhole();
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
    void cutSendLoggedAsFarAsItWent();
    void responseTimesAgreeAcrossCommandSets();
};

void TestLineTruth::init()
{
    clearSettings();
}

void TestLineTruth::pairingCheckCatchesMisPairing_data()
{
    QTest::addColumn<QString>("absolute");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("paired");
    const QString sentPb = QStringLiteral("1.000       sent:     {M00****\r\n");
    const QString sentPp = QStringLiteral("1.500       sent:     SP?\r\n");
    QTest::newRow("answer") << sentPb + "1.020       received: {S0009C4\r\n"
                            << sentPb + "0.020       received: {S0009C4\r\n"
                            << true;
    QTest::newRow("timeout") << sentPb + "timeout occurred\n"
                             << sentPb + "timeout occurred\n"
                             << true;
    QTest::newRow("another's answer taken") << sentPp + "1.800       received: {S0009C4\r\n"
                                            << sentPp + "0.300       received: {S0009C4\r\n"
                                            << false;
    QTest::newRow("another's answer, then the own")
        << sentPp + "1.800       received: {S0009C4\r\n1.900       received: SP +02500\r\n"
        << sentPp + "1.800       received: {S0009C4\r\n0.400       received: SP +02500\r\n"
        << true;
    QTest::newRow("another address") << sentPb + "1.020       received: {S0109C4\r\n"
                                     << sentPb + "0.020       received: {S0109C4\r\n"
                                     << false;
    QTest::newRow("nothing after the request") << sentPb << sentPb << false;
    QTest::newRow("empty answer") << sentPb + "1.020       received: \n"
                                  << sentPb + "0.020       received: \n"
                                  << false;
    QTest::newRow("empty line, then the answer")
        << sentPb + "1.010       received: \r\n1.020       received: {S0009C4\r\n"
        << sentPb + "1.010       received: \r\n0.020       received: {S0009C4\r\n"
        << true;
}

void TestLineTruth::pairingCheckCatchesMisPairing()
{
    QFETCH(QString, absolute);
    QFETCH(QString, relative);
    QFETCH(bool, paired);
    QCOMPARE(unpaired(absolute, relative).isEmpty(), paired);
}

void TestLineTruth::answersStayWithTheirCommands_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<Situation>("situation");
    for (const bool serial : {false, true}) {
        if (serial && qEnvironmentVariable("SOCAT").isEmpty())
            continue;
        const char *link = serial ? "serial" : "tcp";
        const auto row = [&](const char *name, Situation situation) {
            QTest::addRow("%s: %s", link, name) << serial << situation;
        };
        row("late answer of another command", Situation::LateAnswerOfAnother);
        row("LF 45 ms after CR", Situation::LateLineFeed);
        row("telegram waiting before the command", Situation::TelegramWaiting);
        row("store rewritten before a reconnect", Situation::StoreRewritten);
    }
}

void TestLineTruth::answersStayWithTheirCommands()
{
    QFETCH(bool, serial);
    QFETCH(Situation, situation);
    ScriptedLine line;
    QList<ScriptedLine::Script> scripts;
    std::unique_ptr<ScriptedPeer> decoy;
    std::unique_ptr<PtyPair> decoyPty;
    std::atomic<int> decoyConnections{0};
    switch (situation) {
    case Situation::LateAnswerOfAnother:
        // The first answer comes after the command's time is up, while the
        // next command waits; the next one's answer follows at once.
        scripts << [](int fd) {
            readFrame(fd);
            QThread::msleep(700);
            put(fd, "{S0009C4\r\n");
            readFrame(fd);
            put(fd, "SP +02500\r\n");
            hold(fd);
        };
        break;
    case Situation::LateLineFeed:
        // CR and LF apart, as a converter or two sends with Nagle give.
        scripts << [](int fd) {
            for (int i = 0; i < 4; ++i) {
                readFrame(fd);
                put(fd, "{S0009C4\r");
                QThread::msleep(45);
                put(fd, "\n");
            }
            hold(fd);
        };
        break;
    case Situation::TelegramWaiting:
        scripts << [](int fd) {
            put(fd, "TI +01234\r\n");
            readFrame(fd);
            put(fd, "{S0009C4\r\n");
            hold(fd);
        };
        break;
    case Situation::StoreRewritten:
        // TCP: the thermostat answers and closes; the link reconnects to
        // it, not to the one the store names by then. Serial: the command
        // goes to the open line.
        if (serial) {
            scripts << [](int fd) {
                for (int i = 0; i < 2; ++i) {
                    readFrame(fd);
                    put(fd, "{S0009C4\r\n");
                }
                hold(fd);
            };
        } else {
            scripts << [](int fd) {
                readFrame(fd);
                put(fd, "{S0009C4\r\n");
            } << [](int fd) {
                readFrame(fd);
                put(fd, "{S0109C4\r\n");
                hold(fd);
            };
        }
        break;
    }
    QVERIFY(line.start(serial, scripts));
    MainWindow w;
    line.connect(w, QStringLiteral("0.5"));
    QVERIFY(w.link().portIsOpen);

    switch (situation) {
    case Situation::LateAnswerOfAnother: {
        send(w, QStringLiteral("{M00****"));
        send(w, QStringLiteral("SP?"));
        QCOMPARE(count(w, QStringLiteral("timeout occurred")), 1);
        QCOMPARE(count(w, QStringLiteral("received: {S0009C4")), 1);
        // The own answer is the answer, with its response time.
        const QList<Entry> relative = entries(w.log().snapshot(true));
        QVERIFY(!relative.isEmpty());
        QCOMPARE(relative.last().text, QStringLiteral("SP +02500"));
        QVERIFY2(relative.last().time < 0.5, qPrintable(w.log().snapshot(true)));
        break;
    }
    case Situation::LateLineFeed:
        for (int i = 0; i < 4; ++i) {
            send(w, QStringLiteral("{M00****"));
            // Typing pace, and at once.
            if (i % 2 == 0)
                QTest::qWait(150);
        }
        QTest::qWait(100);
        send(w, QStringLiteral("{M01****"));
        QCOMPARE(count(w, QStringLiteral("received: {S0009C4")), 4);
        QVERIFY2(!w.log().snapshot(false).contains(QStringLiteral("received: \n")),
                 qPrintable(w.log().snapshot(false)));
        break;
    case Situation::TelegramWaiting: {
        QTRY_VERIFY(w.link().held_bytes() > 0);
        QTest::qWait(400);
        send(w, QStringLiteral("{M00****"));
        const QList<Entry> all = entries(w.log().snapshot(false));
        qsizetype telegram = -1;
        qsizetype sent = -1;
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].text == QLatin1String("TI +01234"))
                telegram = i;
            if (all[i].kind == Entry::Sent)
                sent = i;
        }
        QVERIFY(telegram >= 0 && telegram < sent);
        // Logged before the command at the time it arrived, not when the
        // command drained it.
        QVERIFY2(all[sent].time - all[telegram].time >= 0.3, qPrintable(w.log().snapshot(false)));
        break;
    }
    case Situation::StoreRewritten:
        send(w, QStringLiteral("{M00****"));
        if (serial) {
            decoyPty = std::make_unique<PtyPair>();
            QVERIFY(decoyPty->start());
            storeSettings(QStringLiteral("serial"), QStringLiteral("0.5"), decoyPty->device,
                          QStringLiteral("9600"));
        } else {
            decoy = std::make_unique<ScriptedPeer>(
                QList<ScriptedPeer::Script>{[&decoyConnections](int fd) {
                    ++decoyConnections;
                    hold(fd);
                }});
            storeSettings(QStringLiteral("ethernet"), QStringLiteral("0.5"),
                          QStringLiteral("127.0.0.1"), QString::number(decoy->port));
            // The thermostat has closed the connection by now.
            QTest::qWait(200);
        }
        send(w, serial ? QStringLiteral("{M00****") : QStringLiteral("{M01****"));
        QCOMPARE(count(w, QStringLiteral("received: {S0")), 2);
        QCOMPARE(decoyConnections.load(), 0);
        QCOMPARE(count(w, QStringLiteral("timeout occurred")), 0);
        break;
    }
    const QString log = w.log().snapshot(false);
    QVERIFY2(unpaired(w).isEmpty(), qPrintable(unpaired(w) + "\n" + log));
    connectAction(w);
}

void TestLineTruth::linesStayWhole_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<Stream>("stream");
    for (const bool serial : {false, true}) {
        if (serial && qEnvironmentVariable("SOCAT").isEmpty())
            continue;
        const char *link = serial ? "serial" : "tcp";
        const auto row = [&](const char *name, Stream stream) {
            QTest::addRow("%s: %s", link, name) << serial << stream;
        };
        row("telegrams in pieces, listening", Stream::PiecesListening);
        row("telegrams in pieces", Stream::Pieces);
        row("512 KiB waiting", Stream::Backlog);
        row("LF 250 ms after CR", Stream::LateLf);
        row("empty line before the answer", Stream::EmptyLine);
    }
}

void TestLineTruth::linesStayWhole()
{
    // Whatever comes how, every received line is logged whole, once, and
    // every command keeps its own answer.
    QFETCH(bool, serial);
    QFETCH(Stream, stream);
    constexpr int backlogTelegrams = (512 * 1024) / 11 + 1;
    ScriptedLine line;
    QList<ScriptedLine::Script> scripts;
    switch (stream) {
    case Stream::PiecesListening:
    case Stream::Pieces:
        // A telegram every 250 ms and the answers, all through a converter
        // that passes three bytes every 35 ms.
        scripts << [](int fd) {
            SlowConverter converter;
            std::thread writer([&converter, fd] { converter.run(fd); });
            std::thread telegrams([&converter] {
                for (int i = 1; !testDone; ++i) {
                    converter.add(telegram(i));
                    QThread::msleep(250);
                }
            });
            for (QByteArray frame = readFrame(fd); !frame.isEmpty(); frame = readFrame(fd))
                converter.add(answerTo(frame));
            telegrams.join();
            writer.join();
        };
        break;
    case Stream::Backlog:
        // Half a megabyte of telegrams at once, then the answer.
        scripts << [](int fd) {
            std::atomic<bool> written{false};
            std::thread writer([fd, &written] {
                QByteArray all;
                for (int i = 1; i <= backlogTelegrams; ++i)
                    all += telegram(i);
                putAll(fd, all);
                written = true;
            });
            const QByteArray frame = readFrame(fd);
            while (!written && !testDone)
                QThread::msleep(5);
            putAll(fd, answerTo(frame));
            hold(fd);
            writer.join();
        };
        break;
    case Stream::LateLf:
        scripts << [](int fd) {
            for (QByteArray frame = readFrame(fd); !frame.isEmpty(); frame = readFrame(fd)) {
                QByteArray answer = answerTo(frame);
                answer.chop(1);
                put(fd, answer);
                QThread::msleep(250);
                put(fd, "\n");
            }
        };
        break;
    case Stream::EmptyLine:
        scripts << [](int fd) {
            for (QByteArray frame = readFrame(fd); !frame.isEmpty(); frame = readFrame(fd)) {
                put(fd, "\r\n");
                QThread::msleep(50);
                put(fd, answerTo(frame));
            }
        };
        break;
    }
    QVERIFY(line.start(serial, scripts));
    MainWindow w;
    line.connect(w, QStringLiteral("3.0"));
    QVERIFY(w.link().portIsOpen);
    if (stream == Stream::PiecesListening) {
        parts::chkCyclicRequest(w)->click();
        QVERIFY(parts::chkCyclicRequest(w)->isChecked());
    }
    const QList<int> pauses{100, 250, 400, 150, 300, 200, 350, 100};
    switch (stream) {
    case Stream::PiecesListening:
    case Stream::Pieces:
    case Stream::EmptyLine:
        for (int i = 0; i < pauses.size(); ++i) {
            QTest::qWait(pauses[i]);
            send(w, QString::fromLatin1(i % 2 ? "{M01****" : "{M00****"));
        }
        break;
    case Stream::Backlog:
        // The link holds what came while nobody listens, then leaves the
        // rest on the line; the command's drain finds it all.
        QTRY_VERIFY(w.link().held_bytes() > 0);
        QTest::qWait(300);
        send(w, QStringLiteral("{M00****"));
        QCOMPARE(count(w, QStringLiteral("received: TI ")), backlogTelegrams);
        break;
    case Stream::LateLf:
        // The next command goes out before the LF of the answer before.
        for (int i = 0; i < 4; ++i)
            send(w, QString::fromLatin1(i % 2 ? "{M01****" : "{M00****"));
        QTest::qWait(300);
        break;
    }
    const QString log = w.log().snapshot(false);
    QVERIFY2(cutLines(log).isEmpty(), qPrintable(cutLines(log)));
    QVERIFY2(unpaired(w).isEmpty(), qPrintable(unpaired(w)));
    QCOMPARE(count(w, QStringLiteral("timeout occurred")), 0);
    QCOMPARE(count(w, QStringLiteral("received: {S0")), stream == Stream::Backlog ? 1
                                                        : stream == Stream::LateLf
                                                            ? 4
                                                            : int(pauses.size()));
    if (stream == Stream::LateLf) {
        // The late LF is its line's, not an empty line of its own.
        QVERIFY2(!log.contains(QStringLiteral("received: \n")) &&
                     !log.contains(QStringLiteral("received: \r\n")),
                 qPrintable(log));
    }
    if (stream == Stream::EmptyLine)
        QCOMPARE(count(w, QStringLiteral("received: \r\n")), int(pauses.size()));
    w.fast_connect();
}

void TestLineTruth::lateAnswerStaysWithItsCommand()
{
    QFETCH(bool, serial);
    Simulator sim;
    QVERIFY(sim.start(simArguments(serial, {QStringLiteral("--delay"), QStringLiteral("600")})));
    MainWindow w;
    connectTo(w, sim, serial, QStringLiteral("0.4"));
    QVERIFY(w.link().portIsOpen);
    for (const char *command : {"{M00****", "{M01****", "{M00****"}) {
        send(w, QString::fromLatin1(command));
        // The late answer arrives while nobody waits for it.
        QTest::qWait(400);
    }
    const QString log = w.log().snapshot(false);
    QVERIFY2(unpaired(w).isEmpty(), qPrintable(unpaired(w) + "\n" + log));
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
    QVERIFY(w.link().portIsOpen);
    QTest::qWait(200);
    for (int i = 0; i < 6; ++i) {
        send(w, QString::fromLatin1(i % 2 ? "{M01****" : "{M00****"));
        QTest::qWait(70);
    }
    const QString log = w.log().snapshot(false);
    QVERIFY2(unpaired(w).isEmpty(), qPrintable(unpaired(w) + "\n" + log));
    QCOMPARE(count(w, QStringLiteral("received: {S0")), 6);
    QVERIFY(count(w, QStringLiteral("received: TI ")) > 6);
    QCOMPARE(count(w, QStringLiteral("timeout occurred")), 0);
}

void TestLineTruth::splitAnswerStaysWithItsCommand()
{
    QFETCH(bool, serial);
    // "{S0009C4\r\n" in pieces of four, 250 ms apart: the time runs out
    // before the answer's line end, which arrives while nobody waits.
    Simulator sim;
    QVERIFY(
        sim.start(simArguments(serial, {QStringLiteral("--split"), QStringLiteral("250"),
                                        QStringLiteral("--split-bytes"), QStringLiteral("4")})));
    MainWindow w;
    connectTo(w, sim, serial, QStringLiteral("0.4"));
    QVERIFY(w.link().portIsOpen);
    send(w, QStringLiteral("{M00****"));
    QTest::qWait(300);
    send(w, QStringLiteral("{M01****"));
    const QString log = w.log().snapshot(false);
    QVERIFY2(unpaired(w).isEmpty(), qPrintable(unpaired(w) + "\n" + log));
    // The wait ends without an answer; the begun line is not cut, and is
    // logged whole, after the timeout, before the next command: no part
    // of its answer.
    const qsizetype timeout = log.indexOf(QStringLiteral("timeout occurred"));
    const qsizetype whole = log.indexOf(QStringLiteral("received: {S0009C4\r\n"));
    const qsizetype next = log.indexOf(QStringLiteral("sent:     {M01****"));
    QVERIFY2(timeout >= 0 && timeout < whole && whole < next, qPrintable(log));
    QCOMPARE(count(w, QStringLiteral("received: {S00")), 1);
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
    QVERIFY(w.link().portIsOpen);
    parts::chkCyclicRequest(w)->click();
    QVERIFY(parts::chkCyclicRequest(w)->isChecked());
    for (int i = 0; i < 12; ++i) {
        send(w, QString::fromLatin1(i % 2 ? "{M01****" : "{M00****"));
        QTest::qWait(150);
    }
    QTRY_COMPARE_WITH_TIMEOUT(count(w, QStringLiteral("received: TI ")), telegrams, 5000);
    parts::chkCyclicRequest(w)->click();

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
    QVERIFY2(unpaired(w).isEmpty(), qPrintable(unpaired(w)));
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
    // One message with the port and the system's reason.
    QTest::newRow("serial unplugged while listening")
        << true << true << QStringLiteral("; connect again when it is back\n");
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
    QVERIFY(w.link().portIsOpen);
    parts::cmbCommand(w)->setEditText(QStringLiteral("{M00****"));
    if (serial) {
        // The device answers nothing: only the line's loss counts here.
        (listening ? parts::chkCyclicRequest(w) : parts::chkCyclicSend(w))->click();
        QTest::qWait(200);
        pty.process.kill();
        pty.process.waitForFinished(2000);
    } else if (listening) {
        send(w, QStringLiteral("{M00****"));
        parts::chkCyclicRequest(w)->click();
    } else {
        parts::chkCyclicSend(w)->click();
    }
    QVERIFY((listening ? parts::chkCyclicRequest(w) : parts::chkCyclicSend(w))->isChecked());

    QTRY_VERIFY_WITH_TIMEOUT(!w.link().portIsOpen, 5000);
    QTRY_COMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("connect"));
    QTRY_VERIFY(!parts::chkCyclicSend(w)->isChecked() && !parts::chkCyclicRequest(w)->isChecked());
    QVERIFY(parts::chkCyclicSend(w)->isEnabled());
    QVERIFY(parts::chkCyclicRequest(w)->isEnabled());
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
    QVERIFY(w.link().portIsOpen);
    w.log().clear();
    send(w, QStringLiteral("{M00****"));
    send(w, QStringLiteral("{M01****"));
    const QString log = w.log().snapshot(false);
    QVERIFY2(log.contains(QStringLiteral("received: {S00\n")), qPrintable(log));
    // Two commands and their answers; between them the log may say that the
    // peer closed and that the link opened again.
    const QList<Entry> all = entries(log);
    QCOMPARE(std::count_if(all.begin(), all.end(),
                           [](const Entry &e) { return e.kind != Entry::Other; }),
             4);
    // Without timestamps the cut answer keeps its own line in the view.
    parts::chkTime(w)->click();
    const QStringList shown = parts::logBrowser(w)->toPlainText().split(QLatin1Char('\n'));
    QVERIFY2(shown.contains(QStringLiteral("received: {S00")), qPrintable(shown.join('|')));
    QVERIFY(shown.contains(QStringLiteral("sent:     {M01****")));
    connectAction(w);
}

void TestLineTruth::cutSendLoggedAsFarAsItWent()
{
    // A peer that takes nothing until the send has failed: the first bytes
    // fill the connection's buffers, the rest time out. Then it reads what
    // reached it.
    std::atomic<bool> mayRead{false};
    std::atomic<qint64> arrived{-1};
    ScriptedPeer peer({[&mayRead, &arrived](int fd) {
        while (!mayRead)
            QThread::msleep(5);
        qint64 total = 0;
        char buffer[65536];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 500) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            total += n;
        }
        arrived = total;
    }});
    // However the test ends, the peer stops waiting.
    const std::shared_ptr<void> release(nullptr, [&mayRead](void *) { mayRead = true; });
    MainWindow w;
    connectTcp(w, peer.port, QStringLiteral("0.3"));
    QVERIFY(w.link().portIsOpen);
    w.log().clear();
    const qsizetype size = qsizetype(32) << 20;
    QCOMPARE(w.session().send_bytes(QByteArray(size, '~')), Session::Refusal::None);
    QTRY_VERIFY_WITH_TIMEOUT(w.session().state() != Session::State::Waiting, 10000);
    mayRead = true;
    QTRY_VERIFY_WITH_TIMEOUT(arrived >= 0, 10000);
    // The part that went out is the sent entry, byte for byte; nothing
    // claims more went out than the peer got.
    const QString log = w.log().snapshot(false);
    const qsizetype logged = log.count(QLatin1Char('~'));
    QVERIFY2(arrived > 0 && arrived < size, qPrintable(QString::number(arrived)));
    QCOMPARE(logged, qsizetype(arrived));
    QVERIFY2(log.contains(QStringLiteral("sent:     ~")), qPrintable(log.right(300)));
}

void TestLineTruth::responseTimesAgreeAcrossCommandSets()
{
    // The LAI answer ends in a lone CR, after which the link waits for a
    // quiet gap; its response time still ends at the CR.
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--delay"), QStringLiteral("100")}));
    MainWindow w;
    connectTo(w, sim, false, QStringLiteral("1.0"));
    QVERIFY(w.link().portIsOpen);
    QList<double> pb;
    QList<double> lai;
    for (int i = 0; i < 7; ++i) {
        parts::rbtnPB(w)->setChecked(true);
        send(w, QStringLiteral("{M00****"));
        parts::rbtnLAI(w)->setChecked(true);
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
