// The log journal: every entry goes to the journal file as it is written, so
// an abrupt end of the process loses at most the last second; old journals
// beyond the budget go, oldest first.

#include "log/commlog.h"
#include "log/journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{

constexpr int childEntries = 2000;

QString entry(int i)
{
    return QStringLiteral("TI +%1\r\n").arg(i, 5, 10, QLatin1Char('0'));
}

// The child: logs entries from two threads, says so, and waits to be killed.
int run_child(const QString &path)
{
    auto journal = std::make_shared<LogJournal>(path);
    if (!journal->isOpen())
        return 2;
    CommLog log;
    log.set_journal(journal);
    std::thread listener([&log] {
        for (int i = 0; i < childEntries; ++i)
            log.write_log(std::nullopt, entry(i));
    });
    for (int i = 0; i < childEntries; ++i)
        log.append_text(QStringLiteral("script %1\n").arg(i));
    listener.join();
    std::printf("logged\n");
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(60));
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void keepsEverythingAfterAKill();
    void sameAsTheSavedLog();
    void oldJournalsBeyondTheBudgetGo();
    void unwritableFolderIsReported();
};

void TestJournal::keepsEverythingAfterAKill()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal-test.txt"));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), path});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(10000));
    QCOMPARE(child.readAll(), QByteArray("logged\n"));
    // Within a second everything is on disk; then the process dies at once.
    QTest::qWait(1000 + LogJournal::flushIntervalMs);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (int i = 0; i < childEntries; ++i) {
        QVERIFY2(text.contains(QStringLiteral("received: ") + entry(i)), qPrintable(entry(i)));
        QVERIFY(text.contains(QStringLiteral("script %1\n").arg(i)));
    }
    QCOMPARE(text.count(QLatin1Char('\n')), 2 * childEntries);
}

void TestJournal::sameAsTheSavedLog()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal-test.txt"));
    double now = 1.0;
    CommLog log([&now] { return now; });
    {
        auto journal = std::make_shared<LogJournal>(path);
        log.set_journal(journal);
        log.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
        now += 0.5;
        log.write_log(std::nullopt, QString::fromUtf8("{S0009C4 \u00b0\r\n"), 0.042);
        log.append_text(QStringLiteral("port closed\n"));
        journal->flush();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The absolute log's characters, as a saved log holds them.
        QCOMPARE(QString::fromUtf8(file.readAll()), log.snapshot(false));
        // Clearing the log leaves the journal as it was; new entries follow.
        log.clear();
        log.append_text(QStringLiteral("after\n"));
        log.set_journal(nullptr);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith("port closed\nafter\n"));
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
    QVERIFY(!journal.isOpen());
    QVERIFY(!journal.error().isEmpty());
    // Appending to it is harmless.
    journal.append(QStringLiteral("x\n"));
    journal.flush();
}

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--child") {
        QCoreApplication app(argc, argv);
        return run_child(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
