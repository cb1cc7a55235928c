// A link that cannot be opened says why in the status bar (no such device,
// no permission with the "dialout" hint, busy), while the log keeps its
// catalogue message. Permission and busy are made for real on a
// pseudo-terminal, opened by an unprivileged user: root may open anything.

#include "fixtures.h"
#include "link/com.h"
#include "link/link_controller.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace fixtures;

namespace
{

// The user and group that an unprivileged opening runs as when the test
// runs as root ("nobody" on Debian).
constexpr uid_t unprivilegedId = 65534;

const QString notOpened = QStringLiteral("\nInterface could not be opened!\nserial\ntimeout: "
                                         "1.0\nhost: %1\nbaudrate: 9600\n\n");

struct Opening {
    bool ran = false;     // false: no unprivileged user could be had
    int systemError = -1; // errno of the failed opening, 0 when it opened
    QString problem;      // open_problem_text() for it
};

// Opens `device` at 9600 baud the way the window's link does, as a user
// without privileges: in a child that drops root when the test runs as
// root, else right here.
Opening openUnprivileged(const QString &device)
{
    const LinkSettings with =
        LinkSettings::from_legacy(QStringLiteral("serial"), 1.0, device, 9600);
    const auto attempt = [&with, &device]() -> Opening {
        Com com(with.interface(), with.timeout);
        try {
            com.open(device, 9600);
            return {true, 0, QString()};
        } catch (const SerialPortError &error) {
            return {true, error.systemError, open_problem_text(with, error)};
        }
    };
    if (::geteuid() != 0)
        return attempt();

    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedId) != 0 ||
            ::setuid(unprivilegedId) != 0)
            ::_exit(3);
        const Opening result = attempt();
        const QByteArray message =
            QByteArray::number(result.systemError) + '\n' + result.problem.toUtf8();
        (void)!::write(channel[1], message.constData(), size_t(message.size()));
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray message;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        message.append(buffer, int(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    const qsizetype newline = message.indexOf('\n');
    return {true, message.left(newline).toInt(), QString::fromUtf8(message.mid(newline + 1))};
}

} // namespace

class TestOpenProblem : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void problemText_data();
    void problemText();
    void missingDevice();
    void notASerialPort();
    void permissionDenied();
    void busy();
    void openingClearsTheReason();
};

void TestOpenProblem::init()
{
    clearSettings();
}

void TestOpenProblem::problemText_data()
{
    QTest::addColumn<int>("systemError");
    QTest::addColumn<QStringList>("says");

    QTest::newRow("no such file") << ENOENT
                                  << QStringList{"/dev/ttyUSB7 does not exist", "plugged in"};
    QTest::newRow("no such device") << ENODEV << QStringList{"/dev/ttyUSB7 does not exist"};
    QTest::newRow("no device at that address")
        << ENXIO << QStringList{"/dev/ttyUSB7 does not exist"};
    QTest::newRow("access") << EACCES
                            << QStringList{"No permission to open serial port /dev/ttyUSB7",
                                           "\"dialout\"", "adduser", "log out and in again"};
    QTest::newRow("not permitted") << EPERM << QStringList{"No permission", "\"dialout\""};
    QTest::newRow("busy") << EBUSY
                          << QStringList{"/dev/ttyUSB7 is busy", "another program is using it"};
    QTest::newRow("other") << EIO << QStringList{"/dev/ttyUSB7 could not be opened: input failed"};
}

void TestOpenProblem::problemText()
{
    QFETCH(int, systemError);
    QFETCH(QStringList, says);
    const LinkSettings with = LinkSettings::from_legacy(QStringLiteral("serial"), 1.0,
                                                        QStringLiteral("/dev/ttyUSB7"), 9600);
    const QString text = open_problem_text(with, SerialPortError("input failed", systemError));
    for (const QString &part : says)
        QVERIFY2(text.contains(part), qPrintable(text));
    QVERIFY2(text.startsWith(QStringLiteral("Serial port")) ||
                 text.startsWith(QStringLiteral("No permission")),
             qPrintable(text));
}

void TestOpenProblem::missingDevice()
{
    // Both ways of connecting: the connect action and the interface dialog.
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("ttyGone0"));
    for (const bool viaDialog : {false, true}) {
        MainWindow w;
        if (viaDialog) {
            answerDialog([&](InterfaceSetup *dialog) {
                dialog->ui->cmbSerialPort->setEditText(device);
                dialog->ui->btnOk->click();
            });
            parts::actInterface(w)->trigger();
            QVERIFY(waitOpening(w));
        } else {
            connectSerial(w, device);
        }
        QVERIFY(!w.link().portIsOpen);
        QCOMPARE(statusText(w),
                 QStringLiteral("Serial port %1 does not exist: check the port under "
                                "Configuration, Interface, and that the device is plugged in.")
                     .arg(device));
        // The log says what it always says.
        QCOMPARE(w.log().snapshot(false), notOpened.arg(device));
    }
}

void TestOpenProblem::notASerialPort()
{
    // A file that exists but is no terminal: the system's words, and the name.
    QTemporaryFile file;
    QVERIFY(file.open());
    MainWindow w;
    connectSerial(w, file.fileName());
    QVERIFY(!w.link().portIsOpen);
    QCOMPARE(statusText(w), QStringLiteral("Serial port %1 could not be opened: %1 is not a serial "
                                           "port.")
                                .arg(file.fileName()));
}

void TestOpenProblem::permissionDenied()
{
    PtyPair pty;
    QVERIFY(pty.start());
    const QString target = QFileInfo(pty.device).canonicalFilePath();
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0) == 0);

    // The device itself, not the link in the test's private folder, which
    // another user may not enter.
    const Opening opening = openUnprivileged(target);
    if (!opening.ran)
        QSKIP("no unprivileged user to open the device as");
    QCOMPARE(opening.systemError, EACCES);
    QVERIFY2(opening.problem.startsWith(
                 QStringLiteral("No permission to open serial port %1.").arg(target)),
             qPrintable(opening.problem));
    QVERIFY2(opening.problem.contains(QStringLiteral("group \"dialout\"")),
             qPrintable(opening.problem));
    QVERIFY2(opening.problem.contains(QStringLiteral("dialout), then log out and in again.")),
             qPrintable(opening.problem));
    // A pseudo-terminal belongs to the group "tty", which is named too.
    const QString group = QFileInfo(target).group();
    if (!group.isEmpty() && group != QLatin1String("root"))
        QVERIFY2(opening.problem.contains(QStringLiteral("\"%1\"").arg(group)),
                 qPrintable(opening.problem));
}

void TestOpenProblem::busy()
{
    // The window holds the port; a second program that opens it is refused.
    PtyPair pty;
    QVERIFY(pty.start());
    const QString target = QFileInfo(pty.device).canonicalFilePath();
    // Anyone may open it, so only its being in use stands in the way.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0666) == 0);

    MainWindow w;
    connectSerial(w, pty.device);
    QVERIFY(w.link().portIsOpen);

    const Opening opening = openUnprivileged(target);
    if (!opening.ran)
        QSKIP("no unprivileged user to open the device as");
    QCOMPARE(opening.systemError, EBUSY);
    QCOMPARE(opening.problem,
             QStringLiteral("Serial port %1 is busy: another program is using it. Close that "
                            "program and connect again.")
                 .arg(target));

    // Once the window lets go, the port is free again.
    connectAction(w);
    QVERIFY(!w.link().portIsOpen);
    QCOMPARE(openUnprivileged(target).systemError, 0);
}

void TestOpenProblem::openingClearsTheReason()
{
    // The reason of a failed opening no longer shows once a link opens.
    PtyPair pty;
    QVERIFY(pty.start());
    QTemporaryDir dir;
    MainWindow w;
    connectSerial(w, dir.filePath(QStringLiteral("ttyGone0")));
    QVERIFY(statusText(w).contains(QStringLiteral("does not exist")));
    connectSerial(w, pty.device);
    QVERIFY(w.link().portIsOpen);
    QVERIFY2(statusText(w).isEmpty(), qPrintable(statusText(w)));
    connectAction(w);
}

QTEST_MAIN(TestOpenProblem)
#include "tst_open_problem.moc"
