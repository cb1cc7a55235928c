// The log journal: every entry is in the journal file once it is written, so
// an abrupt end of the process loses no entry already shown; old journals
// beyond the budget go, oldest first, but never one that a running window
// holds.

#include "log/commlog.h"
#include "log/journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{

QString entry(int i)
{
    return QStringLiteral("TI +%1\r\n").arg(i, 5, 10, QLatin1Char('0'));
}

// The child: logs entries from two threads without pause, and says which
// entry of the main thread has just been written, as a view would show it,
// until it is killed.
int run_child(const QString &path)
{
    auto journal = std::make_shared<LogJournal>(path);
    CommLog log;
    log.set_journal(journal);
    std::atomic<bool> started{false};
    std::thread listener([&log, &started] {
        for (int i = 0;; ++i) {
            log.write_log(std::nullopt, entry(i % 100000));
            started = true;
        }
    });
    listener.detach();
    while (!started)
        std::this_thread::yield();
    for (int i = 0;; ++i) {
        log.append_text(QStringLiteral("script %1\n").arg(i));
        std::printf("shown %d\n", i);
        std::fflush(stdout);
    }
}

// A window that holds its journal and writes an entry whenever asked.
int run_holder(const QString &path)
{
    auto journal = std::make_shared<LogJournal>(path);
    CommLog log;
    log.set_journal(journal);
    log.append_text(QString(3000, QLatin1Char('h')) + QLatin1Char('\n'));
    if (!journal->isOpen())
        return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        log.append_text(QStringLiteral("child %1").arg(QString::fromLatin1(line)));
        std::printf("written\n");
        std::fflush(stdout);
    }
    return 0;
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray read_line(QProcess &child)
{
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(10000))
            return QByteArray();
    }
    QByteArray line = child.readLine();
#ifdef Q_OS_WIN
    // The child's stdout is in text mode there: CR LF line ends.
    line.replace("\r\n", "\n");
#endif
    return line;
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void keepsEverythingAfterAKill();
    void heldJournalsAreNeverPruned();
    void secondWindowBesideARunningOne();
    void sameAsTheSavedLog();
    void oldJournalsBeyondTheBudgetGo();
    void unwritableFolderIsReported();
    void fileMadeWithTheFirstEntry();
    void emptyJournalsArePruned();
};

void TestJournal::keepsEverythingAfterAKill()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal-test.txt"));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), path});
    QVERIFY(child.waitForStarted());
    // The moment an entry is shown the process dies, with no time to write
    // anything later.
    QByteArray line;
    for (int i = 0; i < 500; ++i)
        line = read_line(child);
    child.kill(); // SIGKILL, or TerminateProcess on Windows
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(line.startsWith("shown "));
    const int shown = line.mid(6).trimmed().toInt();

    const QString text = QString::fromUtf8(file_bytes(path));
    for (int i = 0; i <= shown; ++i)
        QVERIFY2(text.contains(QStringLiteral("script %1\n").arg(i)),
                 qPrintable(QString::number(i)));
    // The other thread's entries are whole lines, in order.
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    int next = 0;
    for (const QString &l : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype at = l.indexOf(QStringLiteral("received: "));
        if (at >= 0)
            QCOMPARE(l.mid(at + 10), entry(next++ % 100000).chopped(1));
    }
    QVERIFY(next > 0);
}

void TestJournal::heldJournalsAreNeverPruned()
{
    QTemporaryDir dir;
    const QString mine = dir.filePath(QStringLiteral("journal-1-mine.txt"));
    const QString old = dir.filePath(QStringLiteral("journal-0-old.txt"));
    QFile oldFile(old);
    QVERIFY(oldFile.open(QIODevice::WriteOnly));
    oldFile.write(QByteArray(1000, 'x'));
    oldFile.close();
    {
        LogJournal journal(mine);
        journal.append(QString(1000, QLatin1Char('y')));
        QVERIFY(LogJournal::held(mine));
        QVERIFY(!LogJournal::held(old));
        // Nothing may stay but what is held.
        LogJournal::prune(dir.path(), 0);
        QVERIFY(QFile::exists(mine));
        QVERIFY(!QFile::exists(old));
    }
    // Closed, it is held no more.
    QVERIFY(!LogJournal::held(mine));
    LogJournal::prune(dir.path(), 0);
    QVERIFY(!QFile::exists(mine));
}

void TestJournal::secondWindowBesideARunningOne()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("journal-0-first.txt"));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), first});
    QVERIFY(child.waitForStarted());
    QCOMPARE(read_line(child), QByteArray("ready\n"));

    // A second window whose journal passes the budget many times over: it
    // goes on in new files and prunes the oldest it may.
    LogJournal::Limits limits;
    limits.budget = 2000;
    limits.segment = 1000;
    {
        LogJournal second(dir.filePath(QStringLiteral("journal-1-second.txt")), limits);
        for (int i = 0; i < 60; ++i)
            second.append(QString(99, QLatin1Char('s')) + QLatin1Char('\n'));
        // The files it left behind are synced and let go.
        second.flush();
        LogJournal::prune(dir.path(), limits.budget);
        const QStringList left = QDir(dir.path()).entryList({QStringLiteral("journal-*.txt")});
        QVERIFY2(left.size() < 6, qPrintable(left.join(QLatin1Char(' '))));
        QVERIFY(left.contains(QStringLiteral("journal-1-second-6.txt")));

        // The running window's journal is there and takes its entries.
        QVERIFY(QFile::exists(first));
        child.write("1\n");
        QCOMPARE(read_line(child), QByteArray("written\n"));
        QVERIFY(file_bytes(first).endsWith("child 1\n"));
    }

    // A window that died leaves its lock behind; its journal is taken.
    child.kill(); // SIGKILL, or TerminateProcess on Windows
    QVERIFY(child.waitForFinished());
    QVERIFY(QFile::exists(LogJournal::lock_name(first)));
    LogJournal::prune(dir.path(), 0);
    QVERIFY(!QFile::exists(first));
}

void TestJournal::sameAsTheSavedLog()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal-test.txt"));
    double now = 1.0;
    // 2024-03-31 00:59:59.900 UTC, at +01:00.
    WallTime wall{1711846799900, 3600};
    CommLog log([&now] { return now; }, [&wall] { return wall; });
    {
        auto journal = std::make_shared<LogJournal>(path);
        log.set_journal(journal);
        log.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
        now += 0.5;
        wall.msecs += 500;
        log.write_log(std::nullopt, QString::fromUtf8("{S0009C4 \u00b0\r\n"), 0.042);
        log.append_text(QStringLiteral("port closed\n"));
        journal->flush();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Each entry with its wall-clock time (the answer's follows from its
        // response time), as a log saved with the time of day holds them;
        // without the clock fields it is the saved log.
        const QString journalText = QString::fromUtf8(file.readAll());
        QCOMPARE(
            journalText,
            QString::fromUtf8("2024-03-31T01:59:59.900+01:00  0.000       sent:     {M00****\r\n"
                              "2024-03-31T01:59:59.942+01:00  0.042       received: {S0009C4 "
                              "\u00b0\r\n"
                              "2024-03-31T02:00:00.400+01:00  port closed\n"));
        QCOMPARE(journalText, log.snapshot(false, LogTimes::Stored));
        QCOMPARE(log.snapshot(false), QString::fromUtf8("0.000       sent:     {M00****\r\n"
                                                        "0.042       received: {S0009C4 \u00b0\r\n"
                                                        "port closed\n"));
        // Clearing the log leaves the journal as it was; new entries follow.
        log.clear();
        log.append_text(QStringLiteral("after\n"));
        log.set_journal(nullptr);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith("port closed\n2024-03-31T02:00:00.400+01:00  after\n"));
}

void TestJournal::oldJournalsBeyondTheBudgetGo()
{
    QTemporaryDir dir;
    const QDateTime start = QDateTime::currentDateTime();
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        const QString name = dir.filePath(QStringLiteral("journal-%1.txt").arg(i));
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'x'));
        file.close();
        // Oldest first: journal-0 is the oldest.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(start.addSecs(i - 10), QFileDevice::FileModificationTime));
        names << name;
    }
    QFile other(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(5000, 'y'));
    other.close();

    // The current one (the oldest here, to show it is never taken) stays.
    LogJournal::prune(dir.path(), 2500, names[0]);
    QVERIFY(QFile::exists(names[0]));
    QVERIFY(!QFile::exists(names[1]));
    QVERIFY(!QFile::exists(names[2]));
    QVERIFY(!QFile::exists(names[3]));
    QVERIFY(QFile::exists(names[4]));
    QVERIFY(other.exists());
}

void TestJournal::unwritableFolderIsReported()
{
    LogJournal journal(QStringLiteral("/proc/no-such-folder/journal.txt"));
    // Told with the first entry, which is when the file is made.
    QVERIFY(journal.error().isEmpty());
    journal.append(QStringLiteral("x\n"));
    QVERIFY(!journal.isOpen());
    QVERIFY(!journal.error().isEmpty());
    // Appending to it again is harmless.
    journal.append(QStringLiteral("y\n"));
    journal.flush();
}

void TestJournal::fileMadeWithTheFirstEntry()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journal"));
    const QString path = folder + QStringLiteral("/journal-a.txt");
    {
        // A log that is only shown, or loaded from a file, writes nothing.
        auto journal = std::make_shared<LogJournal>(path);
        CommLog log;
        log.set_journal(journal);
        QTemporaryDir other;
        const QString saved = other.filePath(QStringLiteral("saved.txt"));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("0.000 sent: {M00****\n");
        file.close();
        QString why;
        QVERIFY2(log.load(saved, &why), qPrintable(why));
        QTRY_VERIFY(log.load_state().end != CommLog::LoadState::Running);
        journal->flush();
        QVERIFY(!journal->isOpen());
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QDir(folder).exists());
    }
    QVERIFY(!QFile::exists(path));
    // The first entry makes the folder and the file.
    auto journal = std::make_shared<LogJournal>(path);
    CommLog log;
    log.set_journal(journal);
    log.append_text(QStringLiteral("interface opened\n"));
    QVERIFY(journal->isOpen());
    QVERIFY2(file_bytes(path).endsWith("  interface opened\n"), file_bytes(path).constData());
}

void TestJournal::emptyJournalsArePruned()
{
    // Earlier versions made a journal at start, so a window that logged
    // nothing left an empty one; they go, whatever the budget, but not one
    // that a running program holds.
    QTemporaryDir dir;
    const auto make = [&dir](const char *name, const QByteArray &bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    };
    const QString emptyOld = make("journal-1.txt", QByteArray());
    const QString full = make("journal-2.txt", QByteArray(100, 'x'));
    const QString emptyHeld = make("journal-3.txt", QByteArray());
    const QString notAJournal = make("notes.txt", QByteArray());
    QLockFile holder(LogJournal::lock_name(emptyHeld));
    QVERIFY(holder.tryLock(0));
    LogJournal::prune(dir.path(), LogJournal::budgetBytes);
    QVERIFY(!QFile::exists(emptyOld));
    QVERIFY(QFile::exists(full));
    QVERIFY(QFile::exists(emptyHeld));
    QVERIFY(QFile::exists(notAJournal));
}

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--child") {
        QCoreApplication app(argc, argv);
        return run_child(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 3 && QByteArray(argv[1]) == "--hold") {
        QCoreApplication app(argc, argv);
        return run_holder(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
