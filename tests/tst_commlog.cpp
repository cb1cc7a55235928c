#include "log/commlog.h"

#include <QtTest>

#include <thread>

// Drives the log's clock by hand.
struct FakeClock {
    double now = 1000.0;
    CommLog::Clock function()
    {
        return [this] { return now; };
    }
};

class TestCommLog : public QObject
{
    Q_OBJECT

private slots:
    void exchangeStampsBothLogs();
    void answerWithoutRuntime();
    void arrivedLinesKeepTheirTime();
    void laiEntriesEndTheirLine();
    void resetAndReplace();
    void clearKeepsClock();
    void concurrentWritersKeepBuffersEqual();
};

void TestCommLog::exchangeStampsBothLogs()
{
    FakeClock clock;
    CommLog log(clock.function());
    clock.now += 1.5;
    log.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
    clock.now += 0.05; // arrival as the exchange notices it; the link's own runtime wins
    log.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);

    QCOMPARE(log.snapshot(false), QStringLiteral("1.500       sent:     {M00****\r\n"
                                                 "1.542       received: {S0009C4\r\n"));
    QCOMPARE(log.snapshot(true), QStringLiteral("1.500       sent:     {M00****\r\n"
                                                "0.042       received: {S0009C4\r\n"));
    QCOMPARE(log.send_time(), 1.5);
}

void TestCommLog::answerWithoutRuntime()
{
    FakeClock clock;
    CommLog log(clock.function());
    clock.now += 7.25;
    log.write_log(std::nullopt, QStringLiteral("TI +02350\r\n"));
    const QString expected = QStringLiteral("7.250       received: TI +02350\r\n");
    QCOMPARE(log.snapshot(false), expected);
    QCOMPARE(log.snapshot(true), expected);
    // Both in one call: sent, then received.
    log.write_log(QStringLiteral("SP?\r\n"), QStringLiteral("SP +02500\r\n"), 0.5);
    QVERIFY(log.snapshot(false).endsWith(QStringLiteral("7.250       sent:     SP?\r\n"
                                                        "7.750       received: SP +02500\r\n")));
    QVERIFY(log.snapshot(true).endsWith(QStringLiteral("7.250       sent:     SP?\r\n"
                                                       "0.500       received: SP +02500\r\n")));
}

void TestCommLog::arrivedLinesKeepTheirTime()
{
    FakeClock clock;
    CommLog log(clock.function());
    clock.now += 10;
    // Read from the line now, arrived 6 s and 0.25 s ago.
    log.write_arrived(QStringLiteral("TI +02350\r\n"), 6);
    log.write_arrived(QStringLiteral("TI +02351\r\n"), 0.25);
    const QString expected = QStringLiteral("4.000       received: TI +02350\r\n"
                                            "9.750       received: TI +02351\r\n");
    QCOMPARE(log.snapshot(false), expected);
    // No response time: the relative log shows the arrival too.
    QCOMPARE(log.snapshot(true), expected);
    // What arrived before the clock restarted stands at its start.
    log.clear();
    log.reset_time();
    clock.now += 1;
    log.write_arrived(QStringLiteral("TI +02352\r\n"), 3);
    QCOMPARE(log.snapshot(false), QStringLiteral("0.000       received: TI +02352\r\n"));
}

void TestCommLog::laiEntriesEndTheirLine()
{
    FakeClock clock;
    CommLog log(clock.function());
    clock.now += 2;
    log.write_log(QStringLiteral("[M01V07C6\r"), std::nullopt);
    log.write_log(QStringLiteral("[M01G0DX\r"), std::nullopt);
    log.append_text(QStringLiteral("timeout occurred\n"));
    QCOMPARE(log.snapshot(false), QStringLiteral("2.000       sent:     [M01V07C6\r\n"
                                                 "2.000       sent:     [M01G0DX\r"
                                                 "timeout occurred\n"));
}

void TestCommLog::resetAndReplace()
{
    FakeClock clock;
    CommLog log(clock.function());
    clock.now += 100;
    log.reset_time();
    clock.now += 0.25;
    log.write_log(QStringLiteral("SP?\r\n"), std::nullopt);
    QVERIFY(log.snapshot(false).startsWith(QStringLiteral("0.250 ")));

    clock.now += 50;
    log.replace(QStringLiteral("a\n\n\n"));
    QCOMPARE(log.snapshot(false), QStringLiteral("a\n\n\n"));
    QCOMPARE(log.snapshot(true), QStringLiteral("a\n\n\n"));
    QCOMPARE(log.log_time(), 0.0);
}

void TestCommLog::clearKeepsClock()
{
    FakeClock clock;
    CommLog log(clock.function());
    clock.now += 3;
    log.append_text(QStringLiteral("x"));
    log.clear();
    QVERIFY(log.snapshot(false).isEmpty());
    QVERIFY(log.snapshot(true).isEmpty());
    clock.now += 1;
    log.write_log(QStringLiteral("SP?\r\n"), std::nullopt);
    QVERIFY(log.snapshot(false).startsWith(QStringLiteral("4.000 ")));
}

void TestCommLog::concurrentWritersKeepBuffersEqual()
{
    CommLog log;
    constexpr int perThread = 2000;
    std::thread listener([&log] {
        for (int i = 0; i < perThread; ++i)
            log.write_log(std::nullopt,
                          QStringLiteral("TI +0%1\r\n").arg(i, 4, 10, QLatin1Char('0')));
    });
    for (int i = 0; i < perThread; ++i)
        log.append_text(QStringLiteral("script %1\n").arg(i));
    listener.join();

    // Entries interleave, but both buffers hold them in the same order; an
    // answer without a runtime carries the same stamp in both.
    const QString absolute = log.snapshot(false);
    QCOMPARE(absolute.count(QLatin1Char('\n')), 2 * perThread);
    QCOMPARE(log.snapshot(true), absolute);
}

QTEST_GUILESS_MAIN(TestCommLog)
#include "tst_commlog.moc"
