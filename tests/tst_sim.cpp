// Talks to the built thermostat simulator (kivro-sim) over TCP and a
// pseudo-terminal and checks its answers frame by frame.

#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// Generous guard against a hung simulator; never a timing assertion.
constexpr int answerWaitMs = 5000;
// How long "no answer" is watched for.
constexpr int silenceMs = 300;

QByteArray laiCheckSum(const QByteArray &text)
{
    unsigned sum = 0;
    for (char c : text)
        sum += static_cast<unsigned char>(c);
    // Sums the bytes of the frame text, keeps the low eight bits and writes them as two upper-case
    // hex digits. For "[M01V07" the bytes add to 454, and 454 & 0xFF is 198, so the result is
    // "C6", which is the checksum the valid V request carries.
    return QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0');
}

// Appends the two-digit checksum straight after the text, with no separator; callers add the
// closing "\r" themselves.
QByteArray withCheckSum(const QByteArray &text)
{
    return text + laiCheckSum(text);
}

} // namespace

class TestSim : public QObject
{
    Q_OBJECT

private:
    // Simulator process for the current test function; created in startSim and stopped and deleted
    // in cleanup.
    QProcess *sim = nullptr;
    // TCP port read from the simulator's "tcp:" line; it stays 0 when the simulator runs with
    // --no-tcp.
    quint16 port = 0;
    QByteArray serialPath;
    // Descriptor of the opened pseudo-terminal, owned by the test; cleanup closes it and sets it
    // back to -1.
    int serialFd = -1;

    // Starts the simulator and reads the lines that say where it listens.
    bool startSim(const QStringList &extra, QString *error)
    {
        const QString program = qEnvironmentVariable("VANDREL_SIM");
        if (program.isEmpty()) {
            *error = "VANDREL_SIM is not set";
            return false;
        }
        const bool wantTcp = !extra.contains("--no-tcp");
        const bool wantSerial = extra.contains("--serial");
        sim = new QProcess(this);
        // Only stderr is forwarded, so stdout stays readable for the address lines parsed below.
        sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The test asks for port 0 and takes the actual port from the printed "tcp:" line rather
        // than assuming one.
        sim->start(program, QStringList{"--port", "0"} + extra);
        if (!sim->waitForStarted(answerWaitMs)) {
            *error = "cannot start " + program + ": " + sim->errorString();
            return false;
        }
        port = 0;
        serialPath.clear();
        QDeadlineTimer deadline(answerWaitMs);
        // Keeps reading until each wanted endpoint is known; with --no-tcp only the serial path is
        // waited for.
        while ((wantTcp && port == 0) || (wantSerial && serialPath.isEmpty())) {
            if (!sim->canReadLine() && !sim->waitForReadyRead(int(deadline.remainingTime()))) {
                *error = "the simulator printed no address";
                return false;
            }
            while (sim->canReadLine()) {
                const QByteArray line = sim->readLine().trimmed();
                if (line.startsWith("tcp: "))
                    port = line.mid(line.lastIndexOf(':') + 1).toUShort();
                else if (line.startsWith("serial: "))
                    serialPath = line.mid(8);
            }
        }
        return true;
    }

    // Connects to the port found by startSim, so startSim must have succeeded first.
    bool connectTo(QTcpSocket &s)
    {
        s.connectToHost(QHostAddress::LocalHost, port);
        return s.waitForConnected(answerWaitMs);
    }

    // Reads until `expected` bytes came (or the guard ran out); with
    // expected == 0 it watches for silence.
    static QByteArray readAnswer(QTcpSocket &s, qsizetype expected)
    {
        QByteArray got = s.readAll();
        QDeadlineTimer deadline(expected ? answerWaitMs : silenceMs);
        // Bytes beyond `expected` that arrive in the same read are kept, so an answer with extra
        // bytes fails the comparison.
        while ((expected == 0 || got.size() < expected) && !deadline.hasExpired()) {
            // A timeout or socket error ends the wait, and whatever arrived so far is returned.
            if (!s.waitForReadyRead(int(deadline.remainingTime())))
                break;
            got += s.readAll();
        }
        return got;
    }

    // Reads until the text holds `end`.
    static QByteArray readUntil(QTcpSocket &s, const QByteArray &end)
    {
        QByteArray got = s.readAll();
        QDeadlineTimer deadline(answerWaitMs);
        while (!got.contains(end) && !deadline.hasExpired()) {
            if (!s.waitForReadyRead(int(deadline.remainingTime())))
                break;
            got += s.readAll();
        }
        return got;
    }

private slots:
    // Runs after every test function: the pty is closed first, then the simulator gets terminate,
    // and kill only if it is still running after the guard time.
    void cleanup()
    {
        if (serialFd >= 0) {
            ::close(serialFd);
            serialFd = -1;
        }
        if (sim) {
            if (sim->state() != QProcess::NotRunning) {
                sim->terminate();
                if (!sim->waitForFinished(answerWaitMs)) {
                    sim->kill();
                    sim->waitForFinished(answerWaitMs);
                }
            }
            delete sim;
            sim = nullptr;
        }
    }

    void exchange_data()
    {
        QTest::addColumn<QByteArrayList>("requests");
        QTest::addColumn<QByteArrayList>("answers");

        // An empty expected answer makes readAnswer watch for silence, so the row asserts that
        // nothing comes back.
        const QByteArray none;
        QTest::newRow("PB setpoint, 4 digits")
            << QByteArrayList{"{M00****\r\n"} << QByteArrayList{"{S0009C4\r\n"};
        // The 8-digit form reports ten times the value of the 4-digit form: 0x61A8 is 25000 where
        // 0x09C4 is 2500.
        QTest::newRow("PB setpoint, 8 digits")
            << QByteArrayList{"{M00********\r\n"} << QByteArrayList{"{S00000061A8\r\n"};
        // The value written as 0x0A28 (2600) reads back as 0x6590 (26000) in the 8-digit form.
        QTest::newRow("PB write and read back")
            << QByteArrayList{"{M000A28\r\n", "{M00****\r\n", "{M00********\r\n"}
            << QByteArrayList{"{S000A28\r\n", "{S000A28\r\n", "{S0000006590\r\n"};
        // 0xFFFFF060 is -4000 in 32 bits, and it reads back as 0xFE70, which is -400 in 16 bits,
        // the same tenfold ratio.
        QTest::newRow("PB negative extended write, standard read")
            << QByteArrayList{"{M00FFFFF060\r\n", "{M00****\r\n"}
            << QByteArrayList{"{S00FFFFF060\r\n", "{S00FE70\r\n"};
        QTest::newRow("PB internal temperature is read-only")
            << QByteArrayList{"{M011234\r\n"} << QByteArrayList{"{S0107D0\r\n"};
        // An unknown address answers with the largest positive value of each width instead of
        // staying silent.
        QTest::newRow("PB unknown address") << QByteArrayList{"{M99****\r\n", "{M99********\r\n"}
                                            << QByteArrayList{"{S997FFF\r\n", "{S997FFFFFFF\r\n"};
        QTest::newRow("PB catalogue temperature, default 20.00")
            << QByteArrayList{"{M08****\r\n", "{M08********\r\n"}
            << QByteArrayList{"{S0807D0\r\n", "{S0800004E20\r\n"};
        QTest::newRow("PB catalogue default at the range's lower end")
            << QByteArrayList{"{M58****\r\n"} << QByteArrayList{"{S580001\r\n"};
        // 0x64 (100) in steps of 0.1 and 0x2710 (10000) in steps of 0.001 both mean 10.
        QTest::newRow("PB catalogue flow, 0.1 and 0.001 l/min")
            << QByteArrayList{"{M4E0064\r\n", "{M4E********\r\n"}
            << QByteArrayList{"{S4E0064\r\n", "{S4E00002710\r\n"};
        QTest::newRow("PB catalogue read-only row ignores a write")
            << QByteArrayList{"{M4D1234\r\n"} << QByteArrayList{"{S4D0000\r\n"};
        // 0xFFFF reads back as 0x0000FFFF, so this row is not sign-extended the way address 00 is.
        QTest::newRow("PB catalogue set of bits, unsigned")
            << QByteArrayList{"{M0A****\r\n", "{M3FFFFF\r\n", "{M3F********\r\n"}
            << QByteArrayList{"{S0A0000\r\n", "{S3FFFFF\r\n", "{S3F0000FFFF\r\n"};
        QTest::newRow("PB address absent from the catalogue")
            << QByteArrayList{"{M0D****\r\n", "{M0D********\r\n"}
            << QByteArrayList{"{S0D7FFF\r\n", "{S0D7FFFFFFF\r\n"};
        // One request has a non-hex address and the other a broken asterisk field; both must stay
        // unanswered.
        QTest::newRow("PB malformed")
            << QByteArrayList{"{M0G****\r\n", "{M00*1**\r\n"} << QByteArrayList{none, none};
        QTest::newRow("PB frame ended by CR alone")
            << QByteArrayList{"{M00****\r"} << QByteArrayList{"{S0009C4\r\n"};
        QTest::newRow("LAI V with checksum")
            << QByteArrayList{"[M01V07C6\r"} << QByteArrayList{withCheckSum("[S01V07") + "\r"};
        QTest::newRow("LAI V without checksum")
            << QByteArrayList{"[M01V07\r"} << QByteArrayList{withCheckSum("[S01V07") + "\r"};
        QTest::newRow("LAI wrong checksum")
            << QByteArrayList{"[M01V07C7\r"} << QByteArrayList{none};
        QTest::newRow("LAI other address")
            << QByteArrayList{withCheckSum("[M02V07") + "\r"} << QByteArrayList{none};
        QTest::newRow("LAI G request") << QByteArrayList{"[M01G0D******C0\r"}
                                       << QByteArrayList{withCheckSum("[S01G0D1009C4") + "\r"};
        // A write made through the G frame is visible to the SP? command, so all protocols share
        // one setpoint.
        QTest::newRow("LAI G write, PP read")
            << QByteArrayList{withCheckSum("[M01G0D100A28") + "\r", "SP?\r\n"}
            << QByteArrayList{withCheckSum("[S01G0D100A28") + "\r", "SP +02600\r\n"};
        QTest::newRow("PP SP?") << QByteArrayList{"SP?\r\n"} << QByteArrayList{"SP +02500\r\n"};
        QTest::newRow("PP SP@ echoes") << QByteArrayList{"SP@ +03000\r\n", "SP?\r\n"}
                                       << QByteArrayList{"SP +03000\r\n", "SP +03000\r\n"};
        // SP! sets the value without an echo; the PB read then gives 0x0BB8, which is 3000.
        QTest::newRow("PP SP! is silent, PB sees it")
            << QByteArrayList{"SP! +03000\r\n", "SP?\r\n", "{M00****\r\n"}
            << QByteArrayList{none, "SP +03000\r\n", "{S000BB8\r\n"};
        // LL -00400 and the PB value 0xFE70 (-400) agree, so negative values go through both
        // protocols.
        QTest::newRow("PP negative temperature") << QByteArrayList{"LL@ -00400\r\n", "{M30****\r\n"}
                                                 << QByteArrayList{"LL -00400\r\n", "{S30FE70\r\n"};
        // The TI@ write is ignored and the start temperature +02000 is kept, which relies on the
        // frozen model.
        QTest::newRow("PP TI is request only")
            << QByteArrayList{"TI@ +00100\r\n", "TI?\r\n"} << QByteArrayList{none, "TI +02000\r\n"};
        QTest::newRow("PP unknown command") << QByteArrayList{"XY?\r\n"} << QByteArrayList{none};
    }

    void exchange()
    {
        QFETCH(QByteArrayList, requests);
        QFETCH(QByteArrayList, answers);
        // Guards the data rows: each request needs exactly one expected answer, empty or not.
        QCOMPARE(requests.size(), answers.size());

        QString error;
        // A frozen model keeps the internal temperature at its start value.
        QVERIFY2(startSim({"--rate", "0"}, &error), qPrintable(error));
        QTcpSocket s;
        QVERIFY(connectTo(s));
        for (qsizetype i = 0; i < requests.size(); ++i) {
            s.write(requests[i]);
            QVERIFY(s.waitForBytesWritten(answerWaitMs));
            // The expected answer's length drives the read; an empty answer switches readAnswer to
            // the silence watch.
            QCOMPARE(readAnswer(s, answers[i].size()), answers[i]);
        }
    }

    void deviceInformation()
    {
        QString error;
        QVERIFY2(startSim({}, &error), qPrintable(error));
        QTcpSocket s;
        QVERIFY(connectTo(s));
        s.write("[M01T1301F601F401FC63\r");
        const QByteArray answer = readUntil(s, "\r");

        // The first group is the length field, the second the data and the third the checksum just
        // before "\r".
        const QRegularExpression frame("^\\[S01T([0-9A-F]{2})(.*)([0-9A-F]{2})\\r$");
        const QRegularExpressionMatch m = frame.match(QString::fromLatin1(answer));
        QVERIFY2(m.hasMatch(), answer.constData());
        const QString data = m.captured(2);
        // The length field counts the characters from "[" through the end of the data: the 5 of
        // "[S01T", the 2 of the field itself and the data.
        QCOMPARE(qsizetype(m.captured(1).toInt(nullptr, 16)), 7 + data.size());
        // Drops the two checksum characters and the "\r", then recomputes the checksum over
        // everything before them.
        QCOMPARE(m.captured(3).toLatin1(), laiCheckSum(answer.left(answer.size() - 3)));

        // The lazy groups split the data into three quoted texts placed back to back; the checks
        // below require them to fill the data exactly and none to be empty.
        const QRegularExpression texts("\"(.*?)\"\"(.*?)\"\"(.*?)\"");
        const QRegularExpressionMatch t = texts.match(data);
        QVERIFY(t.hasMatch());
        QCOMPARE(t.capturedStart(), 0);
        QCOMPARE(t.capturedLength(), data.size());
        QVERIFY(!t.captured(1).isEmpty());
        QVERIFY(!t.captured(2).isEmpty());
        QVERIFY(!t.captured(3).isEmpty());
    }

    void internalTemperatureMovesToSetpoint()
    {
        QString error;
        QVERIFY2(startSim({"--rate", "100", "--temp", "20"}, &error), qPrintable(error));
        QTcpSocket s;
        QVERIFY(connectTo(s));
        s.write("SP@ +05000\r\n");
        // 11 is the length of "SP +05000\r\n".
        QCOMPARE(readAnswer(s, 11), QByteArray("SP +05000\r\n"));
        // Full rate closes most of the gap within a second; only the
        // direction is checked, never the speed.
        int last = 2000;
        QDeadlineTimer deadline(answerWaitMs);
        // Polls until the reported temperature rises above its start value of 2000 (20 °C) or the
        // guard runs out.
        while (last <= 2000 && !deadline.hasExpired()) {
            QTest::qWait(100);
            s.write("TI?\r\n");
            const QByteArray a = readAnswer(s, 11);
            QVERIFY2(a.startsWith("TI +"), a.constData());
            // Takes the five digits after "TI +".
            last = a.mid(4, 5).toInt();
        }
        QVERIFY(last > 2000);
        // The temperature must not pass the setpoint of 5000.
        QVERIFY(last <= 5000);
    }

    void garbageDoesNotHurt()
    {
        QString error;
        QVERIFY2(startSim({}, &error), qPrintable(error));
        QTcpSocket s;
        QVERIFY(connectTo(s));
        QByteArray junk;
        for (int i = 0; i < 4096; ++i)
            junk += char((i * 37 + 11) & 0xFF);
        // Adds an overlong run of "{" and NUL bytes mixed with stray line ends.
        junk += QByteArray(5000, '{') + "\r\n" + QByteArray("\0\0\r\n\n\r", 6);
        // Adds frames that are cut short or malformed in each protocol.
        junk += "[M01V07ZZ\r{M00\r\nSP@\r\nSP@ +1234567\r\n[M01G0D12\r\n";
        s.write(junk);
        QVERIFY(s.waitForBytesWritten(answerWaitMs));
        // Discards whatever the junk produced, during the silence window, before the real request
        // is sent.
        readAnswer(s, 0);
        s.write("{M00****\r\n");
        // Checking endsWith makes sure nothing follows the answer, while earlier leftovers are
        // tolerated.
        QVERIFY(readUntil(s, "{S0009C4\r\n").endsWith("{S0009C4\r\n"));
    }

    // The setpoint written by the first client must still be there for the second, so model state
    // outlives a connection.
    void nextClientAfterLeave()
    {
        QString error;
        QVERIFY2(startSim({}, &error), qPrintable(error));
        {
            QTcpSocket s;
            QVERIFY(connectTo(s));
            s.write("SP@ +01000\r\n");
            QCOMPARE(readAnswer(s, 11), QByteArray("SP +01000\r\n"));
            s.disconnectFromHost();
        }
        QTcpSocket s;
        QVERIFY(connectTo(s));
        s.write("SP?\r\n");
        QCOMPARE(readAnswer(s, 11), QByteArray("SP +01000\r\n"));
    }

private:
    // Sends a request and expects the connection to end without an answer.
    void expectClosedOnRequest()
    {
        QTcpSocket s;
        QVERIFY(connectTo(s));
        s.write("{M00****\r\n");
        // The close may already have been seen by the time write returns, so an unconnected state
        // counts as success too.
        QVERIFY(s.state() == QAbstractSocket::UnconnectedState ||
                s.waitForDisconnected(answerWaitMs));
        QCOMPARE(s.readAll(), QByteArray());
        // Requires the peer to have closed the connection, not a local timeout.
        QCOMPARE(s.error(), QAbstractSocket::RemoteHostClosedError);
    }

private slots:
    void closeAfterRequest()
    {
        QString error;
        QVERIFY2(startSim({"--close-after-request"}, &error), qPrintable(error));
        expectClosedOnRequest();
    }

    void resetAfterRequest()
    {
        QString error;
        QVERIFY2(startSim({"--reset"}, &error), qPrintable(error));
        expectClosedOnRequest();
        // QVERIFY inside the helper returns only from the helper, so its failure has to be checked
        // here before going on.
        if (QTest::currentTestFailed())
            return;
        // A plain socket tells a reset (ECONNRESET) from an orderly close.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test
        // process.
        const bool sent = connected && ::send(fd, "{M00****\r\n", 10, MSG_NOSIGNAL) == 10;
        pollfd p{fd, POLLIN, 0};
        const bool woke = sent && ::poll(&p, 1, answerWaitMs) == 1;
        char buf[64];
        const ssize_t n = woke ? ::recv(fd, buf, sizeof buf, 0) : 0;
        // errno is saved before close, which could overwrite it; it only matters when recv
        // returned -1.
        const int err = errno;
        ::close(fd);
        // The checks come after close so that a failing check does not leak the descriptor.
        QVERIFY(connected);
        QVERIFY(sent);
        QVERIFY(woke);
        QCOMPARE(n, ssize_t(-1));
        QCOMPARE(err, ECONNRESET);
    }

    void emptyAnswerThenAnswer()
    {
        QString error;
        // With a count of 1, the first request is closed without data and the next connection gets
        // a normal answer.
        QVERIFY2(startSim({"--empty-answer", "1"}, &error), qPrintable(error));
        {
            QTcpSocket s;
            QVERIFY(connectTo(s));
            s.write("{M00****\r\n");
            QVERIFY(s.state() == QAbstractSocket::UnconnectedState ||
                    s.waitForDisconnected(answerWaitMs));
            QCOMPARE(s.readAll(), QByteArray());
        }
        // Like the terminal: reopen and send once more.
        QTcpSocket s;
        QVERIFY(connectTo(s));
        s.write("{M00****\r\n");
        QCOMPARE(readAnswer(s, 10), QByteArray("{S0009C4\r\n"));
    }

    void splitBadUtf8AndDelay()
    {
        QString error;
        QVERIFY2(startSim({"--split", "10", "--split-bytes", "2", "--bad-utf8", "--delay", "50"},
                          &error),
                 qPrintable(error));
        QTcpSocket s;
        QVERIFY(connectTo(s));
        s.write("{M00****\r\n");
        // The answer must come with two bytes that are not valid UTF-8 in front of it, whatever
        // the split and delay.
        const QByteArray expected = QByteArray("\xFF\xFE") + "{S0009C4\r\n";
        QCOMPARE(readAnswer(s, expected.size()), expected);
    }

    void noAnswer()
    {
        QString error;
        QVERIFY2(startSim({"--no-answer"}, &error), qPrintable(error));
        QTcpSocket s;
        QVERIFY(connectTo(s));
        s.write("{M00****\r\n");
        QCOMPARE(readAnswer(s, 0), QByteArray());
        // With --no-answer the connection stays open; only the answer is held back.
        QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
    }

    void telegram()
    {
        QString error;
        QVERIFY2(startSim({"--telegram", "0.1", "--rate", "0", "--temp", "23.5"}, &error),
                 qPrintable(error));
        QTcpSocket s;
        QVERIFY(connectTo(s));
        const QByteArray got = readUntil(s, "\r\n");
        // --temp 23.5 appears as +02350; startsWith allows further telegrams that may already have
        // arrived.
        QVERIFY2(got.startsWith("TI +02350\r\n"), got.constData());
    }

    void serialLine()
    {
        QString error;
        QVERIFY2(startSim({"--serial", "--no-tcp"}, &error), qPrintable(error));
        QVERIFY2(serialPath.startsWith("/dev/"), serialPath.constData());
        // O_NOCTTY keeps the pty from becoming the controlling terminal, and O_NONBLOCK lets poll
        // do the waiting.
        serialFd = ::open(serialPath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY2(serialFd >= 0, strerror(errno));
        termios t{};
        QCOMPARE(tcgetattr(serialFd, &t), 0);
        // Raw mode turns off echo and line-ending translation, so the bytes compared are exactly
        // those the simulator wrote.
        cfmakeraw(&t);
        QCOMPARE(tcsetattr(serialFd, TCSANOW, &t), 0);

        const QByteArray request = "{M00****\r\n";
        QCOMPARE(::write(serialFd, request.constData(), size_t(request.size())),
                 ssize_t(request.size()));
        QByteArray got;
        QDeadlineTimer deadline(answerWaitMs);
        while (!got.contains("\r\n") && !deadline.hasExpired()) {
            pollfd p{serialFd, POLLIN, 0};
            if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
                break;
            char buf[256];
            const ssize_t n = ::read(serialFd, buf, sizeof buf);
            // A read that returns nothing or fails, for example with EAGAIN, is ignored, and the
            // loop goes on until the deadline.
            if (n > 0)
                got.append(buf, n);
        }
        // An exact comparison, so any byte after the first "\r\n" fails the test.
        QCOMPARE(got, QByteArray("{S0009C4\r\n"));
    }

    void stopsOnTerminate()
    {
        QString error;
        QVERIFY2(startSim({"--serial"}, &error), qPrintable(error));
        // The pty is still open when terminate is sent; the simulator must still exit normally
        // with code 0.
        sim->terminate();
        QVERIFY(sim->waitForFinished(answerWaitMs));
        QCOMPARE(sim->exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
