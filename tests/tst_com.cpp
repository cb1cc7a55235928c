// The device link against real peers on this machine: a scripted TCP server
// on 127.0.0.1 and a pseudo-terminal pair made by socat.

#include "link/com.h"
#include "link/os_link_posix.h"
#include "link/serial_transport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

// Tests the device link Com, its socket and serial transports and the POSIX framing helpers
// against peers inside this process. One peer is a ScriptedServer thread that accepts one loopback
// connection and runs a lambda on it; the other is a PtyPair, where socat joins two
// pseudo-terminals, Com opens one and the test drives the other raw. Every peer wait goes through
// poll-based helpers that give up at a deadline or when a shared stop flag is set, so a stuck Com
// cannot hang the run; the server's destructor sets that flag and joins. Serial tests skip when
// SOCAT is empty. QFETCH can carry the oslink::SerialFraming rows only because of this metatype
// declaration.
Q_DECLARE_METATYPE(oslink::SerialFraming)

namespace
{

using Clock = std::chrono::steady_clock;

// Upper bound on every wait in the peers, so that a failing test never hangs.
constexpr int peerWaitMs = 5000;

// Gives the milliseconds left until the deadline, clamped at 0. A passed deadline therefore gives
// 0, never a negative value, which poll would take as "wait forever".
int msLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits in short slices so that `stop` is seen promptly.
bool waitFd(int fd, short events, int ms, const std::atomic<bool> *stop = nullptr)
{
    // Polls in slices of at most 20 ms, so a stop set by the server's destructor is seen within
    // about one slice. Any event poll reports counts as ready, including a hangup or error it
    // reports unasked, so the caller's following read then sees 0 or a failure.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (stop && stop->load())
            return false;
        pollfd p{fd, events, 0};
        // With ms = 0 this polls once without blocking, and the deadline check below then ends the
        // loop.
        const int r = ::poll(&p, 1, std::min(20, msLeft(deadline)));
        if (r > 0)
            return true;
        // An interrupted poll is retried; any other error gives up at once.
        if (r < 0 && errno != EINTR)
            return false;
        // Reached after an empty slice; without this check a long wait would never end.
        if (Clock::now() >= deadline)
            return false;
    }
}

// Reads until the data end with `until`, the peer closes or the wait runs out.
QByteArray readUntil(int fd, const QByteArray &until, int ms = peerWaitMs,
                     const std::atomic<bool> *stop = nullptr)
{
    // Only the end of the data is compared. If one read brings "A\r\nB" and until is "\r\n",
    // reading goes on until later bytes end with the terminator or time runs out. An empty until
    // reads until close or timeout, which holdUntilClientCloses uses.
    QByteArray got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (until.isEmpty() || !got.endsWith(until)) {
        if (!waitFd(fd, POLLIN, msLeft(deadline), stop))
            break;
        char buffer[256];
        // Reads at most 256 bytes per pass, so a longer answer takes several passes through the
        // loop.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, int(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    return got;
}

// Loops because send or write may take only part of the data. A socket uses send with
// MSG_NOSIGNAL, so writing to a client that is gone fails with an error instead of raising
// SIGPIPE. Returns false on the first hard error.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL only applies to sockets; the pty peer uses write().
        ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        // On the pty descriptor send fails with ENOTSOCK, and the same chunk is then written with
        // write().
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        // A result of 0, EINTR or EAGAIN leaves done unchanged and retries the same chunk.
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
    }
    return true;
}

// Resets fd to -1 so that a second call does nothing. run() relies on this: it closes the client
// after a script that may already have closed it.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Closes with SO_LINGER 0, which sends a reset instead of a normal close.
void resetFd(int &fd)
{
    // The linger option is on with a time of zero, which gives the reset close described above.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closeFd(fd);
}

// One TCP peer on 127.0.0.1 that accepts a single connection and plays a
// script on it in a thread of its own.
class ScriptedServer
{
public:
    // The script may close the client itself and then sets it to -1.
    using Script = std::function<void(int &client, const std::atomic<bool> &stop)>;

    // Binds port 0 on the loopback address so the kernel picks a free port, then reads the port
    // back with getsockname. On any failure listenPort stays 0 and no thread starts, and
    // START_SERVER turns that into a failed check. The backlog of 1 matches the single connection.
    explicit ScriptedServer(Script script)
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof address;
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr *>(&address), len) != 0 ||
            ::listen(listenFd, 1) != 0 ||
            ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &len) != 0)
            return;
        listenPort = ntohs(address.sin_port);
        // Started last, after listenFd and listenPort are set, because the thread reads them. The
        // lambda holds its own copy of script.
        thread = std::thread([this, script] { run(script); });
    }

    // Sets stop before joining, so that waits in run() or the script end within a poll slice
    // rather than at their deadlines. listenFd is closed only after the join, because run() may
    // still be polling it.
    ~ScriptedServer()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        closeFd(listenFd);
    }

    int port() const { return listenPort; }

private:
    void run(const Script &script)
    {
        // Waits up to 10 s for the client to connect, and ends quietly when none comes or stop is
        // set.
        if (!waitFd(listenFd, POLLIN, 2 * peerWaitMs, &stop))
            return;
        int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // The script gets client by reference; if it closes the descriptor it leaves -1 there, and
        // the closeFd after it then does nothing.
        script(client, stop);
        closeFd(client);
    }

    int listenFd = -1;
    int listenPort = 0;
    // Shared between the server thread, which reads it in every wait, and the destructor, which
    // sets it.
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Keeps the connection up until the client leaves.
void holdUntilClientCloses(int client, const std::atomic<bool> &stop)
{
    // Reads and throws away everything until the client closes, stop is set or 10 s pass, keeping
    // the server end open meanwhile.
    readUntil(client, QByteArray(), 2 * peerWaitMs, &stop);
}

// A pair of connected pseudo-terminals made by socat; a() is for the link,
// the test talks through the raw descriptor peer() on the other end.
class PtyPair
{
public:
    // Closes the test's end first, then asks socat to stop, and kills it if it has not finished
    // after 3 s.
    ~PtyPair()
    {
        closeFd(peerFd);
        if (socat.state() != QProcess::NotRunning) {
            socat.terminate();
            if (!socat.waitForFinished(3000)) {
                socat.kill();
                socat.waitForFinished(3000);
            }
        }
    }

    // a() and b() are the symlinks socat makes to its two pseudo-terminals, inside the temporary
    // directory.
    QString a() const { return dir.filePath(QStringLiteral("a")); }
    QString b() const { return dir.filePath(QStringLiteral("b")); }
    QString path(const QString &name) const { return dir.filePath(name); }
    int peer() const { return peerFd; }

    // Empty when both ends are ready, else the reason.
    QString start()
    {
        if (!dir.isValid())
            return QStringLiteral("no temporary directory");
        // The program to run is whatever SOCAT names; haveSocat checks only that it is not empty.
        socat.setProgram(qEnvironmentVariable("SOCAT"));
        socat.setArguments({QStringLiteral("-d"), QStringLiteral("-d"),
                            QStringLiteral("pty,raw,echo=0,link=") + a(),
                            QStringLiteral("pty,raw,echo=0,link=") + b()});
        // A file, not a pipe, so that socat never blocks on its own log.
        socat.setProcessChannelMode(QProcess::MergedChannels);
        socat.setStandardOutputFile(path(QStringLiteral("socat.log")));
        socat.start();
        if (!socat.waitForStarted(peerWaitMs))
            return QStringLiteral("socat did not start: ") + socat.errorString();
        // socat makes the links some time after it starts, so this polls every 10 ms for up to 10
        // s and stops early if socat exits.
        const auto deadline = Clock::now() + std::chrono::milliseconds(2 * peerWaitMs);
        while (!QFileInfo::exists(a()) || !QFileInfo::exists(b())) {
            if (socat.state() == QProcess::NotRunning || Clock::now() >= deadline)
                return QStringLiteral("socat made no pty pair: ") + log();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // O_NOCTTY keeps the test process from taking the pty as its controlling terminal.
        peerFd = ::open(QFile::encodeName(b()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (peerFd < 0)
            return QStringLiteral("cannot open ") + b();
        // cfmakeraw turns off echo, line editing and CR/LF translation on the test's end, so bytes
        // pass both ways unchanged.
        termios tio{};
        if (::tcgetattr(peerFd, &tio) != 0)
            return QStringLiteral("cannot read settings of ") + b();
        ::cfmakeraw(&tio);
        if (::tcsetattr(peerFd, TCSANOW, &tio) != 0)
            return QStringLiteral("cannot set ") + b() + QStringLiteral(" raw");
        return {};
    }

private:
    // Gives socat's merged output for failure messages, or an empty string if the log cannot be
    // read.
    QString log() const
    {
        QFile file(path(QStringLiteral("socat.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    QProcess socat;
    int peerFd = -1;
};

// Serial tests need a socat program named by SOCAT; when it is empty START_PTY skips them.
bool haveSocat()
{
    return !qEnvironmentVariableIsEmpty("SOCAT");
}

} // namespace

// Skips when there is no socat, otherwise fails with start()'s reason. The do/while(false) makes
// it one statement, so it can stand under the bare if in serialOpenFailures.
#define START_PTY(pty)                                                                             \
    do {                                                                                           \
        if (!haveSocat())                                                                          \
            QSKIP("SOCAT is empty: no socat for a pseudo-terminal pair");                          \
        const QString why = (pty).start();                                                         \
        QVERIFY2(why.isEmpty(), qPrintable(why));                                                  \
    } while (false)

// A port of 0 means the ScriptedServer constructor failed before listening.
#define START_SERVER(server) QVERIFY2((server).port() > 0, "the test server did not listen")

// Each private slot is a test; a slot ending in _data supplies the rows for the test of the same
// name.
class TestCom : public QObject
{
    Q_OBJECT

private slots:
    void kinds_data();
    void kinds();
    void linkWithoutInterface();
    void accessorsBeforeOpen();

    void tcpAnswer_data();
    void tcpAnswer();
    void tcpBackToBackAnswers();
    void tcpNoAnswer();
    void tcpPartialAnswer();
    void receiveRules_data();
    void receiveRules();
    void lateLineFeedIsItsLines();
    void tcpPeerCloses_data();
    void tcpPeerCloses();
    void tcpPeerResets_data();
    void tcpPeerResets();
    void tcpNonAscii_data();
    void tcpNonAscii();
    void tcpConnectClosedPort();
    void tcpBadAddress_data();
    void tcpBadAddress();
    void tcpCloseIsIdempotent();
    void runtimeAfterExchange();

    void socketReadable_data();
    void socketReadable();
    void socketChunks();
    void socketTimeout();

    void serialAnswer_data();
    void serialAnswer();
    void serialTimeout();
    void serialIsOpen();
    void framingBits_data();
    void framingBits();
    void framingOnPty_data();
    void framingOnPty();
    void unnamedBaudOnPty();
    void serialReadBuffer();
    void serialOpenFailures_data();
    void serialOpenFailures();
    void serialNeverOpened();
};

// A name other than "serial" or "ethernet", such as "modem", is expected to give a link of neither
// kind.
void TestCom::kinds_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<bool>("serial");
    QTest::addColumn<bool>("ethernet");

    QTest::newRow("serial") << "serial" << true << false;
    QTest::newRow("ethernet") << "ethernet" << false << true;
    QTest::newRow("unknown") << "modem" << false << false;
}

void TestCom::kinds()
{
    QFETCH(QString, interface);
    QFETCH(bool, serial);
    QFETCH(bool, ethernet);

    // The test expects get_timeout to return the value passed to the constructor, and the link to
    // stay closed until open().
    Com com(interface, 0.5, 0);
    QCOMPARE(com.get_is_serial(), serial);
    QCOMPARE(com.get_is_ethernet(), ethernet);
    QCOMPARE(com.get_timeout(), 0.5);
    QVERIFY(!com.isOpen());
}

// Expects a Com made without arguments to have no transport: open throws SerialPortError even on
// an existing path, send and recv throw PortNotOpenError, and close may be called twice without
// throwing.
void TestCom::linkWithoutInterface()
{
    Com com;
    QVERIFY(!com.get_is_serial());
    QVERIFY(!com.get_is_ethernet());
    QVERIFY(!com.isOpen());
    QVERIFY(com.get_serial() == nullptr);
    QVERIFY(com.get_socket() == nullptr);
    QVERIFY(com.get_read_buffer() == nullptr);
    QVERIFY_THROWS_EXCEPTION(SerialPortError, com.open(QStringLiteral("/dev/null"), 9600));
    QVERIFY_THROWS_EXCEPTION(PortNotOpenError, com.send(QStringLiteral("{M00****\r\n")));
    QVERIFY_THROWS_EXCEPTION(PortNotOpenError, com.recv());
    com.close();
    com.close();
    QVERIFY(!com.isOpen());
}

// Expects a serial link to have its port object and read buffer before open, and an ethernet link
// to have no socket until open creates one.
void TestCom::accessorsBeforeOpen()
{
    Com serial(QStringLiteral("serial"), 0.2, 0);
    QVERIFY(serial.get_socket() == nullptr);
    QVERIFY(serial.get_serial() != nullptr);
    QVERIFY(!serial.get_serial()->isOpen());
    QVERIFY(serial.get_read_buffer() != nullptr);

    Com ethernet(QStringLiteral("ethernet"), 0.2, 0);
    QVERIFY(ethernet.get_socket() == nullptr);
    QVERIFY(ethernet.get_serial() == nullptr);
    QVERIFY(ethernet.get_read_buffer() == nullptr);
}

// Rows cover requests ending in CR LF or a lone CR, answers sent whole or in pieces, and a 0xFF
// byte that recv is expected to give back as U+FFFD. The literal is split after "\xff" because a
// hex escape takes every hex digit that follows, so "\xffA" would be one escape.
void TestCom::tcpAnswer_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QString>("expected");

    QTest::newRow("PB, CR LF") << "{M00****\r\n"
                               << QByteArrayList{"{S0009C4\r\n"} << "{S0009C4\r\n";
    QTest::newRow("PP, CR LF") << "SP?\r\n" << QByteArrayList{"25.00\r\n"} << "25.00\r\n";
    QTest::newRow("LAI, lone CR") << "[M01V07C6\r" << QByteArrayList{"[S01V0A1B2C3\r"}
                                  << "[S01V0A1B2C3\r";
    QTest::newRow("PB in pieces") << "{M00****\r\n"
                                  << QByteArrayList{"{S0", "009", "C4\r\n"} << "{S0009C4\r\n";
    QTest::newRow("LAI in pieces")
        << "[M01V07C6\r" << QByteArrayList{"[S01", "V0A1B2C3\r"} << "[S01V0A1B2C3\r";
    QTest::newRow("bytes not UTF-8") << "SP?\r\n"
                                     << QByteArrayList{"\xff"
                                                       "A\r\n"}
                                     << QString(QChar(0xFFFD)) + "A\r\n";
}

void TestCom::tcpAnswer()
{
    QFETCH(QString, request);
    QFETCH(QByteArrayList, pieces);
    QFETCH(QString, expected);

    // The server answers only after it has read exactly the request's Latin-1 bytes; otherwise the
    // script returns without answering and recv fails by timeout.
    const QByteArray terminator = request.endsWith("\r\n") ? "\r\n" : "\r";
    ScriptedServer server([&](int &client, const std::atomic<bool> &stop) {
        if (readUntil(client, terminator, peerWaitMs, &stop) != request.toLatin1())
            return;
        for (const QByteArray &piece : pieces) {
            writeAll(client, piece);
            // The 60 ms pause makes each piece arrive on its own, so recv has to gather one line
            // over several reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        holdUntilClientCloses(client, stop);
    });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 2.0, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(com.isOpen());
    com.send(request);
    QCOMPARE(com.recv(), expected);
}

// Both answers come in a single write, and each recv is expected to return exactly one line.
void TestCom::tcpBackToBackAnswers()
{
    ScriptedServer server([](int &client, const std::atomic<bool> &stop) {
        readUntil(client, "\r\n", peerWaitMs, &stop);
        writeAll(client, "{S0009C4\r\n{S0009C5\r\n");
        holdUntilClientCloses(client, stop);
    });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 1.0, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    com.send(QStringLiteral("{M00****\r\n"));
    // The second answer must stay waiting, not be swallowed by the first.
    QCOMPARE(com.recv(), QStringLiteral("{S0009C4\r\n"));
    QCOMPARE(com.recv(), QStringLiteral("{S0009C5\r\n"));
}

// The peer never answers; recv is expected to throw CommunicationTimeout and the link to stay open
// afterwards.
void TestCom::tcpNoAnswer()
{
    ScriptedServer server(
        [](int &client, const std::atomic<bool> &stop) { holdUntilClientCloses(client, stop); });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 0.3, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    com.send(QStringLiteral("{M00****\r\n"));
    QVERIFY_THROWS_EXCEPTION(CommunicationTimeout, com.recv());
    QVERIFY(com.isOpen());
}

// The peer sends only the start of a line and keeps the connection open.
void TestCom::tcpPartialAnswer()
{
    ScriptedServer server([](int &client, const std::atomic<bool> &stop) {
        readUntil(client, "\r\n", peerWaitMs, &stop);
        writeAll(client, "{S0009");
        holdUntilClientCloses(client, stop);
    });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 1.0, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    com.send(QStringLiteral("{M00****\r\n"));
    // A begun line is no answer when the time runs out: it stays, whole,
    // for whoever reads next.
    QVERIFY_THROWS_EXCEPTION(CommunicationTimeout, com.recv());
    // 6 is the length of "{S0009", the begun line that stays waiting after the timeout.
    QCOMPARE(com.waiting_bytes(), qsizetype(6));
}

// Example for "begun before the send": "ZZ" arrives before the request and "Z\r\nX\r\n" after it,
// so "ZZZ\r\n" is expected to be set aside because it began before the send, and "X\r\n" becomes
// the answer. Rows with "ERR 7" expect a line of no known form to be held: a later own answer sets
// it aside; without one it becomes the answer and later lines come back in reply.after.
void TestCom::receiveRules_data()
{
    // What the peer sends before it reads the request, and after; whether
    // the request is of a known form (a line of no known form then waits
    // for the command's own answer); the answer; what is set aside before
    // it, and after it.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("knownRequest");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArrayList>("aside");
    QTest::addColumn<QByteArrayList>("afterAnswer");
    QTest::newRow("own answer") << QByteArray() << QByteArray("{S0009C4\r\n") << true
                                << QByteArray("{S0009C4\r\n") << QByteArrayList()
                                << QByteArrayList();
    QTest::newRow("begun before the send")
        << QByteArray("ZZ") << QByteArray("Z\r\nX\r\n") << false << QByteArray("X\r\n")
        << QByteArrayList{"ZZZ\r\n"} << QByteArrayList();
    QTest::newRow("empty line, request of no known form")
        << QByteArray() << QByteArray("\r\nX\r\n") << false << QByteArray("X\r\n")
        << QByteArrayList{"\r\n"} << QByteArrayList();
    QTest::newRow("telegram, then own")
        << QByteArray() << QByteArray("TI +00001\r\n{S0009C4\r\n") << true
        << QByteArray("{S0009C4\r\n") << QByteArrayList{"TI +00001\r\n"} << QByteArrayList();
    QTest::newRow("no known form, then own")
        << QByteArray() << QByteArray("ERR 7\r\n{S0009C4\r\n") << true << QByteArray("{S0009C4\r\n")
        << QByteArrayList{"ERR 7\r\n"} << QByteArrayList();
    QTest::newRow("no known form alone")
        << QByteArray() << QByteArray("ERR 7\r\n") << true << QByteArray("ERR 7\r\n")
        << QByteArrayList() << QByteArrayList();
    QTest::newRow("no known form, a telegram after it")
        << QByteArray() << QByteArray("ERR 7\r\nTI +00001\r\n") << true << QByteArray("ERR 7\r\n")
        << QByteArrayList() << QByteArrayList{"TI +00001\r\n"};
    QTest::newRow("no known form, request of no known form")
        << QByteArray() << QByteArray("ERR 7\r\n{S0009C4\r\n") << false << QByteArray("ERR 7\r\n")
        << QByteArrayList() << QByteArrayList();
}

// The peer writes before, then reads the request, then writes after, so before always reaches the
// link ahead of the command.
void TestCom::receiveRules()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, knownRequest);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArrayList, aside);
    QFETCH(QByteArrayList, afterAnswer);

    ScriptedServer server([&](int &client, const std::atomic<bool> &stop) {
        writeAll(client, before);
        readUntil(client, "\r\n", peerWaitMs, &stop);
        writeAll(client, after);
        holdUntilClientCloses(client, stop);
    });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 0.5, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    // QTRY re-evaluates the condition, so pull() runs repeatedly until bytes are read in. The
    // count must then be before.size(), 2 for "ZZ".
    if (!before.isEmpty()) {
        // What came before the command is in the inbox when it goes out.
        QTRY_VERIFY_WITH_TIMEOUT(com.pull() > 0 || com.waiting_bytes() > 0, peerWaitMs);
        QCOMPARE(com.waiting_bytes(), before.size());
    }
    com.send(QStringLiteral("{M00****\r\n"));
    // A PB answer is the command's own; a telegram another's; anything else
    // of no known form, which is the answer outright when the request is of
    // no known form either.
    const Com::Classify classify = [knownRequest](const Com::Line &line) {
        if (line.bytes.startsWith("{S"))
            return Com::Role::Own;
        if (line.bytes.startsWith("TI "))
            return Com::Role::Another;
        return knownRequest ? Com::Role::Unknown : Com::Role::Own;
    };
    QByteArrayList setAside;
    // The callback collects every line receive sets aside, in order, for the comparison with
    // aside.
    const Com::Reply reply =
        com.receive(classify, [&setAside](const Com::Line &line) { setAside << line.bytes; });
    QCOMPARE(reply.answer.bytes, answer);
    QCOMPARE(setAside, aside);
    QByteArrayList later;
    for (const Com::Line &line : reply.after)
        later << line.bytes;
    QCOMPARE(later, afterAnswer);
}

// The first answer ends in a lone CR and its LF only arrives with the second answer. Both receive
// calls are expected to return "[S01V07CC\r" and to set nothing aside, so the late LF is joined to
// the earlier line and is never reported as a line of its own.
void TestCom::lateLineFeedIsItsLines()
{
    // The LF of an answer that ended in a lone CR comes late, when the next
    // command waits: it is its line's, and no answer.
    ScriptedServer server([](int &client, const std::atomic<bool> &stop) {
        readUntil(client, "\r", peerWaitMs, &stop);
        writeAll(client, "[S01V07CC\r");
        readUntil(client, "\r", peerWaitMs, &stop);
        // The 400 ms pause makes the LF arrive while the second receive is waiting, not together
        // with the first answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        writeAll(client, "\n[S01V07CC\r");
        holdUntilClientCloses(client, stop);
    });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 1.0, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    QByteArrayList setAside;
    const auto aside = [&setAside](const Com::Line &line) { setAside << line.bytes; };
    for (int i = 0; i < 2; ++i) {
        com.send(QStringLiteral("[M01V07C6\r"));
        QCOMPARE(com.receive({}, aside).answer.bytes, QByteArray("[S01V07CC\r"));
    }
    QVERIFY(setAside.isEmpty());
}

// The peer closes after sending nothing or after a begun line; recv is expected to return exactly
// those bytes, an empty string in the first row.
void TestCom::tcpPeerCloses_data()
{
    QTest::addColumn<QByteArray>("before");

    QTest::newRow("nothing sent") << QByteArray();
    QTest::newRow("part sent") << QByteArray("{S00");
}

void TestCom::tcpPeerCloses()
{
    QFETCH(QByteArray, before);

    ScriptedServer server([&](int &client, const std::atomic<bool> &stop) {
        readUntil(client, "\r\n", peerWaitMs, &stop);
        writeAll(client, before);
        closeFd(client);
    });
    START_SERVER(server);

    // A long timeout: the close, not the timeout, has to end recv().
    Com com(QStringLiteral("ethernet"), 30.0, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    com.send(QStringLiteral("{M00****\r\n"));
    QCOMPARE(com.recv(), QString::fromLatin1(before));
}

void TestCom::tcpPeerResets_data()
{
    QTest::addColumn<bool>("sendFirst");

    QTest::newRow("send") << true;
    QTest::newRow("recv") << false;
}

// The reset only happens after the peer has read the first frame, and then either another send or
// a recv is expected to throw SocketError.
void TestCom::tcpPeerResets()
{
    QFETCH(bool, sendFirst);

    // Resets only after the first frame, so the reset cannot hit the connect.
    ScriptedServer server([](int &client, const std::atomic<bool> &stop) {
        readUntil(client, "\r\n", peerWaitMs, &stop);
        resetFd(client);
    });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 1.0, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    ComSocket *socket = com.get_socket();
    QVERIFY(socket != nullptr);
    com.send(QStringLiteral("{M00****\r\n"));
    // The reset makes the socket readable once it has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(socket->readable(), peerWaitMs);
    if (sendFirst)
        QVERIFY_THROWS_EXCEPTION(SocketError, com.send(QStringLiteral("{M00****\r\n")));
    else
        QVERIFY_THROWS_EXCEPTION(SocketError, com.recv());
}

// Every row holds a character beyond ASCII; the 0x80 row also has no terminator.
void TestCom::tcpNonAscii_data()
{
    QTest::addColumn<QString>("frame");

    QTest::newRow("degree sign") << QStringLiteral("{M00\u00b0***\r\n");
    QTest::newRow("first byte past ASCII") << QString(QChar(0x80));
    QTest::newRow("euro sign") << QStringLiteral("SP \u20ac\r\n");
    QTest::newRow("outside the BMP") << QStringLiteral("SP? \U0001F600\r\n");
}

void TestCom::tcpNonAscii()
{
    QFETCH(QString, frame);

    // Echoes everything that arrived up to the next frame's end.
    ScriptedServer server([](int &client, const std::atomic<bool> &stop) {
        // The server echoes only what it received up to the first CR LF.
        writeAll(client, readUntil(client, "\r\n", peerWaitMs, &stop));
        holdUntilClientCloses(client, stop);
    });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 1.0, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY_THROWS_EXCEPTION(EncodingError, com.send(frame));
    // The echo must be exactly "X\r\n", which shows that the rejected frame put no bytes on the
    // wire before its EncodingError.
    com.send(QStringLiteral("X\r\n"));
    QCOMPARE(com.recv(), QStringLiteral("X\r\n"));
}

// Binding to port 0 makes the kernel pick a free port for the test.
void TestCom::tcpConnectClosedPort()
{
    // A port bound but not listening refuses connections and cannot be
    // taken by anyone else while the test runs.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), len) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &len) == 0;
    const int port = ntohs(address.sin_port);

    Com com(QStringLiteral("ethernet"), 1.0, 0);
    // The connect is tried only if the bind worked. fd is closed before QVERIFY(bound), so it is
    // not leaked when that check fails and returns.
    if (bound)
        QVERIFY_THROWS_EXCEPTION(SocketError, com.open(QStringLiteral("127.0.0.1"), port));
    closeFd(fd);
    QVERIFY(bound);
    QVERIFY(!com.isOpen());
    QVERIFY(com.get_socket() == nullptr);
}

// Host names, a 256 octet, an empty address, IPv6, port 0 and a port over 65535 are all expected
// to make open throw SocketError.
void TestCom::tcpBadAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");

    QTest::newRow("host name") << "thermostat.invalid" << 5000;
    QTest::newRow("octet too big") << "256.1.1.1" << 5000;
    QTest::newRow("empty") << "" << 5000;
    QTest::newRow("IPv6") << "::1" << 5000;
    QTest::newRow("port 0") << "127.0.0.1" << 0;
    QTest::newRow("port too big") << "127.0.0.1" << 70000;
}

void TestCom::tcpBadAddress()
{
    QFETCH(QString, address);
    QFETCH(int, port);

    Com com(QStringLiteral("ethernet"), 1.0, 0);
    QVERIFY_THROWS_EXCEPTION(SocketError, com.open(address, port));
    QVERIFY(!com.isOpen());
}

// After close, send and recv on an ethernet link are expected to throw SocketError, not the
// PortNotOpenError a serial link gives.
void TestCom::tcpCloseIsIdempotent()
{
    ScriptedServer server(
        [](int &client, const std::atomic<bool> &stop) { holdUntilClientCloses(client, stop); });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 1.0, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(com.get_socket() != nullptr);
    com.close();
    com.close();
    QVERIFY(!com.isOpen());
    QVERIFY(com.get_socket() == nullptr);
    QVERIFY_THROWS_EXCEPTION(SocketError, com.send(QStringLiteral("{M00****\r\n")));
    QVERIFY_THROWS_EXCEPTION(SocketError, com.recv());
}

// get_runtime is expected to be 0.0 before any exchange and positive after one send and recv.
void TestCom::runtimeAfterExchange()
{
    ScriptedServer server([](int &client, const std::atomic<bool> &stop) {
        readUntil(client, "\r\n", peerWaitMs, &stop);
        writeAll(client, "{S0009C4\r\n");
        holdUntilClientCloses(client, stop);
    });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 1.0, 0);
    QCOMPARE(com.get_runtime(), 0.0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    com.send(QStringLiteral("{M00****\r\n"));
    QCOMPARE(com.recv(), QStringLiteral("{S0009C4\r\n"));
    QVERIFY(com.get_runtime() > 0.0);
}

// In the "close" row the script returns without writing and run() closes the client, so readable()
// turns true at end of stream and recv gives an empty array.
void TestCom::socketReadable_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("data waits") << "data\r\n" << QByteArray("x");
    QTest::newRow("peer closed") << "close\r\n" << QByteArray();
}

void TestCom::socketReadable()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, expected);

    ScriptedServer server([](int &client, const std::atomic<bool> &stop) {
        const QByteArray got = readUntil(client, "\r\n", peerWaitMs, &stop);
        if (got == "data\r\n") {
            writeAll(client, "x");
            holdUntilClientCloses(client, stop);
        }
    });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 1.0, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    ComSocket *socket = com.get_socket();
    QVERIFY(socket != nullptr);
    QVERIFY(!socket->readable());
    com.send(request);
    QTRY_VERIFY_WITH_TIMEOUT(socket->readable(), peerWaitMs);
    QCOMPARE(socket->recv(), expected);
}

// The payload is 3000 bytes of the letters A to Z repeated. Each recv(1024) must return between 1
// and 1024 bytes, so the loop takes at least 3 reads; the cap of 3000 reads keeps it finite if
// recv keeps returning little.
void TestCom::socketChunks()
{
    QByteArray payload;
    for (int i = 0; i < 3000; ++i)
        payload.append(char('A' + i % 26));

    ScriptedServer server([&](int &client, const std::atomic<bool> &stop) {
        readUntil(client, "\r\n", peerWaitMs, &stop);
        writeAll(client, payload);
        closeFd(client);
    });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 2.0, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    com.send(QStringLiteral("dump\r\n"));
    ComSocket *socket = com.get_socket();
    QVERIFY(socket != nullptr);
    QByteArray got;
    for (int reads = 0; got.size() < payload.size() && reads < 3000; ++reads) {
        const QByteArray chunk = socket->recv(1024);
        QVERIFY(!chunk.isEmpty());
        QVERIFY(chunk.size() <= 1024);
        got += chunk;
    }
    QCOMPARE(got, payload);
    // The server closed after the payload, so one more read is expected to return empty.
    QCOMPARE(socket->recv(1024), QByteArray());
}

// With a link timeout of 0.2 and a peer that never writes, the socket's own recv is expected to
// throw SocketTimeout.
void TestCom::socketTimeout()
{
    ScriptedServer server(
        [](int &client, const std::atomic<bool> &stop) { holdUntilClientCloses(client, stop); });
    START_SERVER(server);

    Com com(QStringLiteral("ethernet"), 0.2, 0);
    com.open(QStringLiteral("127.0.0.1"), server.port());
    ComSocket *socket = com.get_socket();
    QVERIFY(socket != nullptr);
    QVERIFY_THROWS_EXCEPTION(SocketTimeout, socket->recv(1024));
}

void TestCom::serialAnswer_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("PB, CR LF") << "{M00****\r\n" << QByteArray("{S0009C4\r\n");
    QTest::newRow("LAI, lone CR") << "[M01V07C6\r" << QByteArray("[S01V0A1B2C3\r");
}

// The test plays the device itself, one step at a time: Com sends, the peer reads the request, the
// peer writes the answer, Com receives. socat carries the bytes in between.
void TestCom::serialAnswer()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, answer);

    PtyPair pty;
    START_PTY(pty);
    Com com(QStringLiteral("serial"), 2.0, 0);
    com.open(pty.a(), 9600);
    com.send(request);
    const QByteArray terminator = request.endsWith("\r\n") ? "\r\n" : "\r";
    QCOMPARE(readUntil(pty.peer(), terminator), request.toLatin1());
    QVERIFY(writeAll(pty.peer(), answer));
    QCOMPARE(com.recv(), QString::fromLatin1(answer));
    QVERIFY(com.get_runtime() > 0.0);
}

// Nothing is ever written on the peer side, so recv must end by timeout.
void TestCom::serialTimeout()
{
    PtyPair pty;
    START_PTY(pty);
    Com com(QStringLiteral("serial"), 0.2, 0);
    com.open(pty.a(), 9600);
    com.send(QStringLiteral("{M00****\r\n"));
    QVERIFY_THROWS_EXCEPTION(CommunicationTimeout, com.recv());
}

// The port pointer taken before open is the object that opens and closes, so it stays usable after
// close and reports closed.
void TestCom::serialIsOpen()
{
    PtyPair pty;
    START_PTY(pty);
    Com com(QStringLiteral("serial"), 0.5, 0);
    ComSerialPort *port = com.get_serial();
    QVERIFY(port != nullptr);
    QVERIFY(!port->isOpen());
    com.open(pty.a(), 9600);
    QVERIFY(port->isOpen());
    QVERIFY(com.isOpen());
    QVERIFY(com.get_socket() == nullptr);
    com.close();
    com.close();
    QVERIFY(!port->isOpen());
    QVERIFY_THROWS_EXCEPTION(PortNotOpenError, com.send(QStringLiteral("{M00****\r\n")));
}

namespace
{

using Parity = oslink::SerialFraming::Parity;
using Flow = oslink::SerialFraming::FlowControl;

// Fills one SerialFraming from the four values the row names give.
oslink::SerialFraming framing(int dataBits, Parity parity, int stopBits, Flow flow)
{
    oslink::SerialFraming f;
    f.dataBits = dataBits;
    f.parity = parity;
    f.stopBits = stopBits;
    f.flowControl = flow;
    return f;
}

// A pseudo-terminal of this process: the transport opens the follower by
// its name, the test reads its settings through the leader, which the
// kernel answers with the follower's.
struct OwnPty {
    // The leader end stays -1 if posix_openpt fails.
    int leader = -1;
    QString follower;
    // follower stays empty if any step fails; the tests check it before using the pty.
    OwnPty()
    {
        leader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (leader >= 0 && ::grantpt(leader) == 0 && ::unlockpt(leader) == 0)
            follower = QString::fromLocal8Bit(::ptsname(leader));
    }
    ~OwnPty()
    {
        if (leader >= 0)
            ::close(leader);
    }
    // The result of tcgetattr is not checked; on failure the zeroed struct is returned.
    termios settings() const
    {
        termios tio{};
        ::tcgetattr(leader, &tio);
        return tio;
    }
};

// Both framingBits and framingOnPty take these rows, so the pure bit checks and the checks on a
// real pty cover the same settings.
void add_framing_rows()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<oslink::SerialFraming>("framing");
    QTest::newRow("9600 8N1") << 9600 << framing(8, Parity::None, 1, Flow::None);
    QTest::newRow("19200 7E1") << 19200 << framing(7, Parity::Even, 1, Flow::None);
    QTest::newRow("4800 7O2") << 4800 << framing(7, Parity::Odd, 2, Flow::None);
    QTest::newRow("115200 8N2 RTS/CTS") << 115200 << framing(8, Parity::None, 2, Flow::Hardware);
    QTest::newRow("1200 8E1 XON/XOFF") << 1200 << framing(8, Parity::Even, 1, Flow::Software);
    QTest::newRow("230400 8O1") << 230400 << framing(8, Parity::Odd, 1, Flow::None);
}

} // namespace

void TestCom::framingBits_data()
{
    add_framing_rows();
}

// tio starts with every bit the framing might have to clear: 5 data bits, odd parity, two stop
// bits, RTS/CTS and XON/XOFF/IXANY. Each check then shows that apply_framing set or cleared that
// bit. For "9600 8N1" that means CS8 and neither PARENB, PARODD, CSTOPB, CRTSCTS nor IXON/IXOFF;
// IXANY is always expected cleared and CREAD and CLOCAL set.
void TestCom::framingBits()
{
    // Every bit of the framing, as it goes to the system; a pty keeps only
    // some of them (below).
    QFETCH(oslink::SerialFraming, framing);
    termios tio{};
    tio.c_cflag = CS5 | PARENB | PARODD | CSTOPB | CRTSCTS;
    tio.c_iflag = IXON | IXOFF | IXANY;
    oslink::apply_framing(tio, framing);
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(framing.dataBits == 7 ? CS7 : CS8));
    QCOMPARE(bool(tio.c_cflag & PARENB), framing.parity != Parity::None);
    QCOMPARE(bool(tio.c_cflag & PARODD), framing.parity == Parity::Odd);
    QCOMPARE(bool(tio.c_cflag & CSTOPB), framing.stopBits == 2);
    QCOMPARE(bool(tio.c_cflag & CRTSCTS), framing.flowControl == Flow::Hardware);
    QCOMPARE(bool(tio.c_iflag & IXON), framing.flowControl == Flow::Software);
    QCOMPARE(bool(tio.c_iflag & IXOFF), framing.flowControl == Flow::Software);
    QVERIFY(!(tio.c_iflag & IXANY));
    QVERIFY(tio.c_cflag & CREAD);
    QVERIFY(tio.c_cflag & CLOCAL);
}

void TestCom::framingOnPty_data()
{
    add_framing_rows();
}

// Opens the follower through the serial transport and reads its settings back through the leader
// of the same pty.
void TestCom::framingOnPty()
{
    QFETCH(int, baud);
    QFETCH(oslink::SerialFraming, framing);
    OwnPty pty;
    QVERIFY(!pty.follower.isEmpty());
    SerialSettings settings;
    settings.device = pty.follower;
    settings.baudRate = baud;
    settings.framing = framing;
    const std::unique_ptr<Transport> line = settings.make_transport();
    line->open(Deadline::after(1000), {});
    QVERIFY(line->isOpen());

    // What a pty keeps of it, read back from the line: the rate, the stop
    // bits, the parity's sense and the flow control. (It stays 8 bits
    // without parity whatever it is told; framingBits checks those.)
    const termios tio = pty.settings();
    speed_t speed = 0;
    // Every row's rate must map to a named speed; the speed read back is compared in both
    // directions.
    QVERIFY(oslink::named_speed(baud, speed));
    QCOMPARE(::cfgetospeed(&tio), speed);
    QCOMPARE(::cfgetispeed(&tio), speed);
    QCOMPARE(bool(tio.c_cflag & CSTOPB), framing.stopBits == 2);
    QCOMPARE(bool(tio.c_cflag & PARODD), framing.parity == Parity::Odd);
    QCOMPARE(bool(tio.c_cflag & CRTSCTS), framing.flowControl == Flow::Hardware);
    QCOMPARE(bool(tio.c_iflag & IXON), framing.flowControl == Flow::Software);
    QCOMPARE(bool(tio.c_iflag & IXOFF), framing.flowControl == Flow::Software);
    // The line is expected to be in non-canonical mode, so bytes arrive without waiting for a line
    // end.
    QVERIFY(!(tio.c_lflag & ICANON));
    // line_baud on the leader is expected to give back the row's rate as an integer.
    QCOMPARE(oslink::line_baud(pty.leader), baud);
    line->close();
}

// 250000 is used as a rate without a named speed. On Linux open must work and the rate and stop
// bits must read back; elsewhere open is expected to throw SerialPortError.
void TestCom::unnamedBaudOnPty()
{
    // A rate without a name of its own is still the rate the line runs at
    // where the system takes it (Linux does).
    OwnPty pty;
    QVERIFY(!pty.follower.isEmpty());
    SerialSettings settings;
    settings.device = pty.follower;
    settings.baudRate = 250000;
    settings.framing = framing(8, Parity::None, 2, Flow::None);
    const std::unique_ptr<Transport> line = settings.make_transport();
#ifdef __linux__
    line->open(Deadline::after(1000), {});
    QVERIFY(line->isOpen());
    QCOMPARE(oslink::line_baud(pty.leader), 250000);
    QVERIFY(pty.settings().c_cflag & CSTOPB);
#else
    QVERIFY_THROWS_EXCEPTION(SerialPortError, line->open(Deadline::after(1000), {}));
#endif
}

// The peer writes "line one\nABCD" at once. readline is expected to return up to and including the
// LF, and read(n) up to n of the bytes left, so read(5) gives "CD" when two remain. With nothing
// left both return empty strings, and a line without LF, "xyz", still comes back from readline.
void TestCom::serialReadBuffer()
{
    PtyPair pty;
    START_PTY(pty);
    Com com(QStringLiteral("serial"), 1.0, 0);
    com.open(pty.a(), 9600);
    ComReadBuffer *reader = com.get_read_buffer();
    QVERIFY(reader != nullptr);

    QVERIFY(writeAll(pty.peer(), "line one\nABCD"));
    QCOMPARE(reader->readline(), QStringLiteral("line one\n"));
    QCOMPARE(reader->read(1), QStringLiteral("A"));
    QCOMPARE(reader->read(1), QStringLiteral("B"));
    QCOMPARE(reader->read(5), QStringLiteral("CD"));
    QCOMPARE(reader->read(1), QString());
    QCOMPARE(reader->readline(), QString());
    QVERIFY(writeAll(pty.peer(), "xyz"));
    QCOMPARE(reader->readline(), QStringLiteral("xyz"));
}

// A device starting with "@" is put under the pty's temporary directory. "missing device" does not
// start socat, yet the directory exists, so that path names a missing file in an existing folder.
void TestCom::serialOpenFailures_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("baud");

    // True only for rows that need a real terminal at the path, so that the failure comes from the
    // baud rate.
    QTest::addColumn<bool>("needsPty");

    // "@" stands for the pty directory.
    QTest::newRow("missing device") << "@/missing" << 9600 << false;
    QTest::newRow("not a tty") << "/dev/null" << 9600 << false;
    QTest::newRow("empty path") << "" << 9600 << false;
    // A rate of its own (12345) is taken where the system takes it.
    QTest::newRow("negative baud rate") << "@/a" << -9600 << true;
    QTest::newRow("zero baud rate") << "@/a" << 0 << true;
}

void TestCom::serialOpenFailures()
{
    QFETCH(QString, device);
    QFETCH(int, baud);
    QFETCH(bool, needsPty);

    PtyPair pty;
    if (needsPty)
        START_PTY(pty);
    if (device.startsWith('@'))
        device = pty.path(device.mid(2));
    Com com(QStringLiteral("serial"), 0.5, 0);
    QVERIFY_THROWS_EXCEPTION(SerialPortError, com.open(device, baud));
    QVERIFY(!com.isOpen());
    // get_serial is not null here because a serial link has its port object from construction, as
    // accessorsBeforeOpen checks.
    QVERIFY(!com.get_serial()->isOpen());
}

// The read buffer exists before open, but its reads are expected to throw PortNotOpenError like
// send and recv; close on a link that never opened must not throw.
void TestCom::serialNeverOpened()
{
    Com com(QStringLiteral("serial"), 0.2, 0);
    QVERIFY_THROWS_EXCEPTION(PortNotOpenError, com.send(QStringLiteral("{M00****\r\n")));
    QVERIFY_THROWS_EXCEPTION(PortNotOpenError, com.recv());
    QVERIFY_THROWS_EXCEPTION(PortNotOpenError, com.get_read_buffer()->readline());
    QVERIFY_THROWS_EXCEPTION(PortNotOpenError, com.get_read_buffer()->read(1));
    com.close();
}

// Runs the tests with a core application and no GUI. The moc include below is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCom)
#include "tst_com.moc"
