#include "log/commlog.h"
#include "log/logfile.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

#include <cmath>
#include <utility>

#include <thread>

// Drives the log's clocks by hand: the steady one and the wall clock move
// together unless a test moves one alone.
struct FakeClock {
    double now = 1000.0;
    // 2024-03-30 23:59:58.000 at +01:00.
    WallTime wall{1711839598000, 3600};
    CommLog::Clock function()
    {
        return [this] { return now; };
    }
    CommLog::WallClock wallFunction()
    {
        return [this] { return wall; };
    }
    void advance(double seconds)
    {
        now += seconds;
        wall.msecs += qint64(seconds * 1000);
    }
};

QStringList texts(const std::vector<CommLog::Line> &lines)
{
    QStringList out;
    for (const CommLog::Line &line : lines)
        out << line.text;
    return out;
}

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
    void entriesCarryTheirClock();
    void timeOfDayShowsTheDateWhereItChanges();
    void timeOfDayLineAloneEqualsInBatch();
    void savedWithOrWithoutClocks();
    void savedAcrossPieces_data();
    void savedAcrossPieces();
    void loadsBothFormats();
    void savedWholeInPieces_data();
    void savedWholeInPieces();
    void failedSaveKeepsTheOldFile_data();
    void failedSaveKeepsTheOldFile();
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

void TestCommLog::entriesCarryTheirClock()
{
    FakeClock clock;
    CommLog log(clock.function(), clock.wallFunction());
    clock.advance(1.5);
    log.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
    clock.advance(0.05);
    log.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    // A message gets its field on its first line of text.
    log.append_text(QStringLiteral("\ninterface opened:\nethernet\n\n"));
    // Text that goes on a line gets none there.
    log.append_text(QStringLiteral("Temporary failure in name resolution."));
    log.append_text(QStringLiteral("port closed\n"));
    clock.advance(1);
    // A telegram that arrived 0.25 s ago carries that moment.
    log.write_arrived(QStringLiteral("TI +02350\r\n"), 0.25);
    QCOMPARE(log.snapshot(false, LogTimes::Stored),
             QStringLiteral("2024-03-30T23:59:59.500+01:00  1.500       sent:     {M00****\r\n"
                            "2024-03-30T23:59:59.542+01:00  1.542       received: {S0009C4\r\n"
                            "\n2024-03-30T23:59:59.550+01:00  interface opened:\nethernet\n\n"
                            "2024-03-30T23:59:59.550+01:00  Temporary failure in name resolution."
                            "port closed\n"
                            "2024-03-31T00:00:00.300+01:00  2.300       received: TI +02350\r\n"));
    // The saved-log format, absolute and relative, is as it was.
    QCOMPARE(log.snapshot(false), QStringLiteral("1.500       sent:     {M00****\r\n"
                                                 "1.542       received: {S0009C4\r\n"
                                                 "\ninterface opened:\nethernet\n\n"
                                                 "Temporary failure in name resolution."
                                                 "port closed\n"
                                                 "2.300       received: TI +02350\r\n"));
    QCOMPARE(log.snapshot(true), QStringLiteral("1.500       sent:     {M00****\r\n"
                                                "0.042       received: {S0009C4\r\n"
                                                "\ninterface opened:\nethernet\n\n"
                                                "Temporary failure in name resolution."
                                                "port closed\n"
                                                "2.300       received: TI +02350\r\n"));
    // The relative view puts the response time after the clock field.
    QCOMPARE(texts(log.lines(false, true, 0, 2, LogTimes::Stored)),
             (QStringList{
                 QStringLiteral("2024-03-30T23:59:59.500+01:00  1.500       sent:     {M00****"),
                 QStringLiteral("2024-03-30T23:59:59.542+01:00  0.042       received: {S0009C4")}));
}

void TestCommLog::timeOfDayShowsTheDateWhereItChanges()
{
    FakeClock clock;
    CommLog log(clock.function(), clock.wallFunction());
    log.write_log(QStringLiteral("SP?\r\n"), QStringLiteral("SP +02500\r\n"), 0.01);
    clock.advance(1);
    log.write_log(QStringLiteral("[M01V07C6\r"), std::nullopt);
    clock.advance(1);
    // Past midnight.
    log.append_text(QStringLiteral("timeout occurred\n"));
    log.append_text(QStringLiteral("script line\n"));
    const QStringList shown = texts(log.lines(false, false, 0, 100, LogTimes::TimeOfDay));
    QCOMPARE(shown, (QStringList{QStringLiteral("2024-03-30 23:59:58.000  sent:     SP?"),
                                 QStringLiteral("23:59:58.010  received: SP +02500"),
                                 QStringLiteral("23:59:59.000  sent:     [M01V07C6"),
                                 QStringLiteral("2024-03-31 00:00:00.000  timeout occurred"),
                                 QStringLiteral("00:00:00.000  script line"), QString()}));
    // The raw view shows the same times, and the lone CR the frame ended in.
    QCOMPARE(log.lines(true, false, 2, 1, LogTimes::TimeOfDay).front().text,
             QStringLiteral("23:59:59.000  sent:     [M01V07C6\r\n"));
    // Without the time of day nothing of the clock shows.
    QCOMPARE(texts(log.lines(false, false, 0, 100)),
             (QStringList{QStringLiteral("0.000       sent:     SP?"),
                          QStringLiteral("0.010       received: SP +02500"),
                          QStringLiteral("1.000       sent:     [M01V07C6"),
                          QStringLiteral("timeout occurred"), QStringLiteral("script line"),
                          QString()}));
    // Far from the entry before it a line shows its date again.
    log.append_text(QString(int(CommLog::dateLookBack), QLatin1Char('x')) + QLatin1Char('\n'));
    log.append_text(QStringLiteral("after a long line\n"));
    QCOMPARE(log.lines(false, false, 6, 1, LogTimes::TimeOfDay).front().text,
             QStringLiteral("2024-03-31 00:00:00.000  after a long line"));
}

void TestCommLog::timeOfDayLineAloneEqualsInBatch()
{
    // The view asks for one line at a time, a copy for many: each line
    // shows alike either way, also where the entry before lies just within
    // or beyond the look-back.
    FakeClock clock;
    CommLog log(clock.function(), clock.wallFunction());
    for (int i = 0; i < 300; ++i) {
        clock.advance(i % 7 == 0 ? 3600 * 5 : 0.125);
        log.write_log(QStringLiteral("SP?\r\n"), std::nullopt);
        if (i % 5 == 0)
            log.append_text(QString(int(CommLog::dateLookBack) - 40 + i % 80, QLatin1Char('s')) +
                            QLatin1Char('\n'));
        if (i % 11 == 0)
            log.append_text(QStringLiteral("half"));
    }
    for (const bool raw : {false, true}) {
        const qsizetype total = log.line_count(raw);
        const std::vector<CommLog::Line> batch =
            log.lines(raw, false, 0, total, LogTimes::TimeOfDay);
        QCOMPARE(qsizetype(batch.size()), total);
        int dated = 0;
        for (qsizetype i = 0; i < total; ++i) {
            const std::vector<CommLog::Line> alone =
                log.lines(raw, false, i, 1, LogTimes::TimeOfDay);
            QCOMPARE(alone.front().text, batch[std::size_t(i)].text);
            dated += batch[std::size_t(i)].text.contains(QStringLiteral("2024-")) ? 1 : 0;
        }
        QVERIFY(dated > 40);
    }
}

void TestCommLog::savedWithOrWithoutClocks()
{
    // More than one step of a save, so that steps end inside clock fields
    // and time fields.
    FakeClock clock;
    CommLog log(clock.function(), clock.wallFunction());
    QString documented;
    QString relative;
    QString stored;
    for (int i = 0; i < 24000; ++i) {
        clock.advance(0.001 * (i % 13));
        const QString frame = QStringLiteral("{M%1****\r\n").arg(i % 100, 2, 10, QLatin1Char('0'));
        const QString answer = QStringLiteral("{S%1%2\r\n")
                                   .arg(i % 100, 2, 10, QLatin1Char('0'))
                                   .arg(i, 4, 16, QLatin1Char('0'));
        const QString sentClock = QString::fromLatin1(clock_field(clock.wall));
        const double sentAt = clock.now - 1000;
        log.write_log(frame, std::nullopt);
        const double runtime = 0.001 * (1 + i % 50);
        log.write_log(std::nullopt, answer, runtime);
        const QString answerClock = QString::fromLatin1(clock_field(
            {clock.wall.msecs + std::llround(runtime * 1000), clock.wall.offsetSeconds}));
        const QString sent = sent_line(sentAt, frame);
        documented += sent + received_line(sentAt + runtime, answer);
        relative += sent + received_line(runtime, answer);
        stored += sentClock + sent + answerClock + received_line(sentAt + runtime, answer);
        if (i % 97 == 0) {
            log.append_text(QStringLiteral("timeout occurred\n"));
            documented += QStringLiteral("timeout occurred\n");
            relative += QStringLiteral("timeout occurred\n");
            stored +=
                QString::fromLatin1(clock_field(clock.wall)) + QStringLiteral("timeout occurred\n");
        }
    }
    QVERIFY(log.byte_size() > 2 << 20);
    QCOMPARE(log.snapshot(false), documented);
    QCOMPARE(log.snapshot(true), relative);
    QCOMPARE(log.snapshot(false, LogTimes::Stored), stored);
}

namespace
{

// What one step of a save reads.
constexpr int pieceBytes = 1 << 20;

// The log's bytes as the save hands them on.
QByteArray saved(const CommLog &log, bool relative, LogTimes times = LogTimes::Seconds)
{
    QByteArray out;
    log.write_to(
        relative,
        [&out](const char *data, qint64 size) {
            out.append(data, size);
            return true;
        },
        nullptr, nullptr, nullptr, times);
    return out;
}

// After `lead`: an exchange whose answer has a relative time of its own, a
// frame that ends without a line end, a line that holds text like a clock
// field, and a last line without an LF.
void writeEntries(CommLog &log, FakeClock &clock, const QString &lead)
{
    log.replace(lead);
    clock.advance(1);
    log.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
    clock.advance(0.5);
    log.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    clock.advance(1);
    log.write_sent(QByteArray("AB"), true);
    clock.advance(1);
    log.append_text(QStringLiteral("2024-05-06T07:08:09.123+02:00  sent:     a message\n"));
    clock.advance(1);
    log.append_text(QStringLiteral("tail"));
}

} // namespace

void TestCommLog::savedAcrossPieces_data()
{
    // A spot among the entries (where `needle` is, moved by `shift`) lands
    // `fromEnd` bytes from the end of the first piece that a save reads.
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<int>("shift");
    QTest::addColumn<int>("fromEnd");
    QTest::addColumn<bool>("relative");
    const QByteArray answerClock("T23:59:59.042+01:00");
    const QByteArray mark("\xED\xB0\x8A");
    QTest::newRow("clock field split across pieces") << answerClock << -10 << -10 << false;
    QTest::newRow("clock field at a piece's start") << answerClock << -10 << 0 << false;
    QTest::newRow("mark split after its first byte") << mark << 0 << -1 << false;
    QTest::newRow("mark split after its second byte") << mark << 0 << -2 << false;
    QTest::newRow("relative time split across pieces") << QByteArray("1.042 ") << 0 << -3 << true;
    QTest::newRow("relative time at a piece's start") << QByteArray("1.042 ") << 0 << 0 << true;
    QTest::newRow("clock-like text inside a line at a piece's start")
        << QByteArray("2024-05-06T") << 0 << 0 << false;
    QTest::newRow("line without LF split across pieces") << QByteArray("tail") << 0 << -2 << false;
    QTest::newRow("line without LF ending the log at a piece's end")
        << QByteArray("tail") << 4 << 0 << false;
}

void TestCommLog::savedAcrossPieces()
{
    QFETCH(QByteArray, needle);
    QFETCH(int, shift);
    QFETCH(int, fromEnd);
    QFETCH(bool, relative);
    // Where the spot lies among the entries after a single LF.
    FakeClock referenceClock;
    CommLog reference(referenceClock.function(), referenceClock.wallFunction());
    writeEntries(reference, referenceClock, QStringLiteral("\n"));
    const qsizetype spot = saved(reference, false, LogTimes::Stored).indexOf(needle) + shift;
    QVERIFY(spot > 0);
    const qsizetype leadBytes = pieceBytes + fromEnd - spot + 1;
    const QString lead = QString(leadBytes - 1, QLatin1Char('x')) + QLatin1Char('\n');
    // The entries as saved: without their clock fields and the mark, and
    // the text like a clock field kept.
    const QByteArray entries = QByteArray("1.000       sent:     {M00****\r\n") +
                               (relative ? "0.042" : "1.042") +
                               "       received: {S0009C4\r\n"
                               "2.500       sent:     AB\n"
                               "2024-05-06T07:08:09.123+02:00  sent:     a message\n"
                               "tail";

    FakeClock clock;
    CommLog log(clock.function(), clock.wallFunction());
    writeEntries(log, clock, lead);
    const QByteArray stored = saved(log, false, LogTimes::Stored);
    QCOMPARE(stored.indexOf(needle, leadBytes) + shift, qsizetype(pieceBytes + fromEnd));

    const QByteArray out = saved(log, relative);
    QVERIFY(out.startsWith(lead.toLatin1()));
    QCOMPARE(out.mid(leadBytes), entries);
}

void TestCommLog::loadsBothFormats()
{
    FakeClock clock;
    CommLog log(clock.function(), clock.wallFunction());
    log.write_log(QStringLiteral("SP?\r\n"), QStringLiteral("SP +02500\r\n"), 0.02);
    clock.advance(2);
    log.append_text(QStringLiteral("timeout occurred\n"));
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    const QString withClock = dir.filePath(QStringLiteral("clock.txt"));
    for (const auto &[path, times] :
         {std::pair{plain, LogTimes::Seconds}, std::pair{withClock, LogTimes::Stored}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(log.snapshot(false, times).toUtf8());
    }
    const QStringList seconds = {QStringLiteral("0.000       sent:     SP?"),
                                 QStringLiteral("0.020       received: SP +02500"),
                                 QStringLiteral("timeout occurred"),
                                 QString(),
                                 QString(),
                                 QString()};
    for (const QString &path : {plain, withClock}) {
        CommLog loaded;
        QString why;
        QVERIFY(loaded.load(path, &why));
        // Either file shows as the saved log in seconds.
        QCOMPARE(texts(loaded.lines(false, false, 0, 100)), seconds);
        QCOMPARE(loaded.snapshot(false), log.snapshot(false) + QStringLiteral("\n\n"));
    }
    // With the time of day, the file that carries it shows it; the other
    // shows its seconds.
    CommLog loaded;
    QString why;
    QVERIFY(loaded.load(withClock, &why));
    QCOMPARE(texts(loaded.lines(false, false, 0, 3, LogTimes::TimeOfDay)),
             (QStringList{QStringLiteral("2024-03-30 23:59:58.000  sent:     SP?"),
                          QStringLiteral("23:59:58.020  received: SP +02500"),
                          QStringLiteral("2024-03-31 00:00:00.000  timeout occurred")}));
    QVERIFY(loaded.load(plain, &why));
    QCOMPARE(texts(loaded.lines(false, false, 0, 3, LogTimes::TimeOfDay)), seconds.mid(0, 3));
}

namespace
{

// A log of `bytes` or a little more: numbered lines, so that a piece out
// of place or lost shows.
QString numberedLines(qint64 bytes)
{
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += QStringLiteral("line %1 of the log\n").arg(i, 9, 10, QLatin1Char('0'));
    return text;
}

} // namespace

void TestCommLog::savedWholeInPieces_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("background");
    // Less than one of the pieces a save hands the file, and more than the
    // part it has the system put on the disk while it goes on (8 MiB),
    // saved in the calling thread and on a thread of its own.
    QTest::newRow("a few bytes") << qint64(100) << false;
    QTest::newRow("many pieces") << qint64(40) * 1000 * 1000 << false;
    QTest::newRow("many pieces, on a thread of its own") << qint64(40) * 1000 * 1000 << true;
}

void TestCommLog::savedWholeInPieces()
{
    QFETCH(qint64, bytes);
    QFETCH(bool, background);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    CommLog log;
    log.replace(numberedLines(bytes));
    LogSave save(log, false, path);
    if (background) {
        save.start();
        QTRY_VERIFY_WITH_TIMEOUT(save.finished(), 60000);
        QVERIFY(save.succeeded());
    } else {
        QVERIFY(save.run());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == log.snapshot(false).toUtf8());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")});
}

void TestCommLog::failedSaveKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("background");
    QTest::newRow("in the calling thread") << false;
    QTest::newRow("on a thread of its own") << true;
}

void TestCommLog::failedSaveKeepsTheOldFile()
{
#ifndef Q_OS_UNIX
    QSKIP("the file's size is limited through the system's resource limit");
#else
    QFETCH(bool, background);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the log saved before\n");
    }
    CommLog log;
    log.replace(numberedLines(qint64(48) << 20));

    // The disk is full after 40 MiB: a write after that fails, after some
    // of the file was put on the disk.
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = rlim_t(40) << 20;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool saved = true;
    {
        LogSave save(log, false, path);
        if (background) {
            save.start();
            QElapsedTimer waited;
            waited.start();
            while (!save.finished() && waited.elapsed() < 60000)
                QThread::msleep(5);
        } else {
            save.run();
        }
        saved = !save.finished() || save.succeeded();
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!saved);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the log saved before\n"));
    // Nothing of the failed save is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")});
#endif
}

QTEST_GUILESS_MAIN(TestCommLog)
#include "tst_commlog.moc"
