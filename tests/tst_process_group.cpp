// A script's process tree ends with it: the platform's process group (a
// process group on POSIX, a job object on Windows) against real processes,
// a parent that has started a child of its own.

#include "app/platform/process_group.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace
{

bool alive(qint64 pid)
{
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // The child's parent is gone, so it is reaped by the system at once.
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
#endif
}

} // namespace

class TestProcessGroup : public QObject
{
    Q_OBJECT

private slots:
    void childEndsWithTheTree_data();
    void childEndsWithTheTree();
};

void TestProcessGroup::childEndsWithTheTree_data()
{
    QTest::addColumn<bool>("grouped");
    QTest::newRow("in its own group") << true;
    // Without the group only the parent is killed: what the group is for.
    QTest::newRow("without a group") << false;
}

void TestProcessGroup::childEndsWithTheTree()
{
    QFETCH(bool, grouped);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("child"));
    QProcess parent;
    if (grouped)
        process_group::lead_own_group(parent);
    parent.start(QStringLiteral(VANDREL_PROCESS_TREE), QStringList{record});
    QVERIFY(parent.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 child = file.readAll().toLongLong();
    QVERIFY(child > 0);
    QVERIFY(alive(child));

    if (grouped)
        process_group::end_group(parent);
    parent.kill();
    QVERIFY(parent.waitForFinished(10000));
    if (grouped) {
        QTRY_VERIFY_WITH_TIMEOUT(!alive(child), 10000);
        return;
    }
    QTest::qWait(300);
    QVERIFY(alive(child));
    // Not left behind by the test.
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(child));
    QVERIFY(process);
    TerminateProcess(process, 1);
    CloseHandle(process);
#else
    ::kill(pid_t(child), SIGKILL);
#endif
    QTRY_VERIFY_WITH_TIMEOUT(!alive(child), 10000);
}

QTEST_GUILESS_MAIN(TestProcessGroup)
#include "tst_process_group.moc"
