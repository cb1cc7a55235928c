// The platform's link calls (link/os_link.h) against real peers on this
// machine, on every system the suite runs on: a TCP exchange with the
// simulator, the waker, and a serial pair. The pair is made by the test's
// fixture (tools/serial-pair.sh: a socat pseudo-terminal pair; under Wine
// its ends are also the prefix's COM ports), and its two ends are named in
// VANDREL_SERIAL_A and VANDREL_SERIAL_B.

#include "link/os_link.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace
{

// Reads until `count` bytes came or the wait gives up (then fewer).
QByteArray read_bytes(oslink::Handle &handle, int count)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < count && timer.elapsed() < 10000) {
        if (oslink::wait(&handle, false, nullptr, 500) != oslink::Event::Ready)
            continue;
        char buffer[256];
        const long n = oslink::read_some(handle, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n > 0)
            got.append(buffer, int(n));
    }
    return got;
}

void write_all(oslink::Handle &handle, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        QCOMPARE(oslink::wait(&handle, true, nullptr, 10000), oslink::Event::Ready);
        const long n =
            oslink::write_some(handle, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n > 0)
            done += n;
    }
}

} // namespace

Q_DECLARE_METATYPE(oslink::SerialFraming)

class TestOsLink : public QObject
{
    Q_OBJECT

private slots:
    void tcpExchangeWithTheSimulator();
    void wakerEndsAWait();
    void serialPair_data();
    void serialPair();
    void serialRequestRefused_data();
    void serialRequestRefused();
};

void TestOsLink::tcpExchangeWithTheSimulator()
{
    QProcess simulator;
    simulator.start(qEnvironmentVariable("VANDREL_SIM"),
                    {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(simulator.waitForStarted(10000));
    int port = 0;
    while (port == 0 && simulator.waitForReadyRead(10000)) {
        while (simulator.canReadLine()) {
            const QString line = QString::fromUtf8(simulator.readLine()).trimmed();
            if (line.startsWith(QLatin1String("tcp: ")))
                port = line.section(QLatin1Char(':'), -1).toInt();
        }
    }
    QVERIFY(port > 0);

    oslink::Handle handle;
    oslink::start_tcp(handle, "127.0.0.1", port);
    QVERIFY(handle.isOpen());
    if (handle.connecting) {
        QCOMPARE(oslink::wait(&handle, true, nullptr, 10000), oslink::Event::Ready);
        oslink::finish_connect(handle);
    }
#ifndef _WIN32
    // Keep-alive finds a connection that died silently within about 30 s.
    const auto option = [&handle](int level, int name) {
        int value = 0;
        socklen_t size = sizeof value;
        ::getsockopt(int(handle.fd), level, name, &value, &size);
        return value;
    };
    QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
    const int probes = option(IPPROTO_TCP, TCP_KEEPCNT);
    QVERIFY(idle > 0 && interval > 0 && probes > 0);
    QVERIFY2(
        idle + interval * probes <= 30,
        qPrintable(
            QStringLiteral("a silent loss is found after %1 s").arg(idle + interval * probes)));
#endif
    write_all(handle, "{M00****\r");
    // The simulator's setpoint at start: 25.00 degrees.
    QCOMPARE(read_bytes(handle, 10), QByteArray("{S0009C4\r\n"));
    oslink::close(handle);
    QVERIFY(!handle.isOpen());
    simulator.kill();
    simulator.waitForFinished();
}

void TestOsLink::wakerEndsAWait()
{
    // Without a handle a wait is for the waker alone; woken, it ends at
    // once, and stays woken until cleared.
    oslink::Waker waker;
    QCOMPARE(oslink::wait(nullptr, false, &waker, 0), oslink::Event::TimedOut);
    waker.wake();
    QCOMPARE(oslink::wait(nullptr, false, &waker, -1), oslink::Event::Woken);
    QCOMPARE(oslink::wait(nullptr, false, &waker, -1), oslink::Event::Woken);
    waker.clear();
    QCOMPARE(oslink::wait(nullptr, false, &waker, 0), oslink::Event::TimedOut);
}

void TestOsLink::serialPair_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<oslink::SerialFraming>("framing");
    using F = oslink::SerialFraming;
    QTest::newRow("9600 8N1") << 9600 << F{};
    QTest::newRow("115200 7E2 hardware flow")
        << 115200 << F{7, F::Parity::Even, 2, F::FlowControl::Hardware};
    QTest::newRow("4800 8O1 software flow")
        << 4800 << F{8, F::Parity::Odd, 1, F::FlowControl::Software};
}

void TestOsLink::serialPair()
{
    QFETCH(int, baud);
    QFETCH(oslink::SerialFraming, framing);
    const QByteArray a = qgetenv("VANDREL_SERIAL_A");
    const QByteArray b = qgetenv("VANDREL_SERIAL_B");
    QVERIFY2(!a.isEmpty() && !b.isEmpty(), "the serial pair's fixture did not run");
    oslink::Handle left;
    oslink::Handle right;
    oslink::open_serial(left, a.toStdString(), baud, framing);
    oslink::open_serial(right, b.toStdString(), 9600);
    // Both ways, a command and its answer, and a longer burst.
    write_all(left, "{M00****\r");
    QCOMPARE(read_bytes(right, 9), QByteArray("{M00****\r"));
    write_all(right, "{S0009C4\r\n");
    QCOMPARE(read_bytes(left, 10), QByteArray("{S0009C4\r\n"));
    QByteArray burst;
    for (int i = 0; i < 100; ++i)
        burst += QByteArray::number(i).rightJustified(3, '0') + "\r\n";
    write_all(right, burst);
    QCOMPARE(read_bytes(left, int(burst.size())), burst);
    oslink::close(left);
    oslink::close(right);
}

void TestOsLink::serialRequestRefused_data()
{
    // Refused before any port is touched, the same on every system.
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<QString>("says");
    QTest::newRow("9 data bits") << "COM7" << 9 << 1 << "unsupported number of data bits 9";
    QTest::newRow("4 data bits") << "COM7" << 4 << 1 << "unsupported number of data bits 4";
    QTest::newRow("3 stop bits") << "COM7" << 8 << 3 << "unsupported number of stop bits 3";
    QTest::newRow("no port") << "" << 8 << 1 << "no serial port given";
}

void TestOsLink::serialRequestRefused()
{
    QFETCH(QString, path);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(QString, says);
    oslink::SerialFraming framing;
    framing.dataBits = dataBits;
    framing.stopBits = stopBits;
    oslink::Handle handle;
    QString error;
    try {
        oslink::open_serial(handle, path.toStdString(), 9600, framing);
    } catch (const oslink::Error &e) {
        error = QString::fromStdString(e.what());
    }
    QCOMPARE(error, says);
}

QTEST_GUILESS_MAIN(TestOsLink)
#include "tst_os_link.moc"
