// The program's command line (--help, --version, --profile, a file to open,
// Qt's own options, anything else refused), and the program itself: the
// options work without a display, a file given is loaded, also when its
// name is outside any ANSI code page, the program copied beside a
// "portable.ini" keeps its settings and journals beside itself, and
// SIGTERM or SIGINT closes a running window cleanly.

#include "app/command_line.h"
#include "link/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace
{

using Action = command_line::Outcome::Action;

const QString vandrel = QStringLiteral(VANDREL_PROGRAM);
const QString version = QStringLiteral(VANDREL_VERSION);
// The name it is called by, which its messages use: "Vandrel.exe" on Windows.
const QString called = QFileInfo(vandrel).fileName();

// A standard channel's text: UTF-8, and on Windows with CR LF.
QString channel_text(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
#ifdef Q_OS_WIN
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
#endif
    return text;
}

#ifndef Q_OS_WIN
// True once `pid` catches `signal`: the program has set up its handler.
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// True once `pid` holds `path` open or mapped: the loaded log is read where
// it lies.
bool holds(qint64 pid, const QString &path)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains(path.toLocal8Bit()))
        return true;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd :
         fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget() == path)
            return true;
    }
    return false;
}
#endif

} // namespace

Q_DECLARE_METATYPE(Action)

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void parse_data();
    void parse();
    void help();
    void mqtt_data();
    void mqtt();
    void profile_data();
    void profile();

    void program_data();
    void program();
    void printsOnTheParentConsole();
    void endsOnSignal_data();
    void endsOnSignal();
    void opensAFile();
    void opensAnyName_data();
    void opensAnyName();
    void desktopEntryPassesTheFile();
};

void TestCommandLine::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vandrel"));
    QCoreApplication::setApplicationVersion(version);
}

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");

    const QString tryHelp = QStringLiteral("Try 'Vandrel --help' for the options.\n");
    QTest::newRow("nothing") << QStringList{} << Action::Run << 0 << QString();
    QTest::newRow("version") << QStringList{"--version"} << Action::Version << 0
                             << QStringLiteral("Vandrel %1\n").arg(version);
    QTest::newRow("version, short")
        << QStringList{"-v"} << Action::Version << 0 << QStringLiteral("Vandrel %1\n").arg(version);
    QTest::newRow("help wins") << QStringList{"--version", "--help"} << Action::Help << 0
                               << QString();
    QTest::newRow("Qt's platform")
        << QStringList{"-platform", "offscreen"} << Action::Run << 0 << QString();
    QTest::newRow("Qt's style, long form")
        << QStringList{"--style=Fusion"} << Action::Run << 0 << QString();
    QTest::newRow("Qt's reverse") << QStringList{"-reverse"} << Action::Run << 0 << QString();
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << Action::Error << 2
        << QStringLiteral("Vandrel: Unknown option 'bogus'.\n") + tryHelp;
    QTest::newRow("unknown short option")
        << QStringList{"-x"} << Action::Error << 2
        << QStringLiteral("Vandrel: Unknown option 'x'.\n") + tryHelp;
    QTest::newRow("missing value")
        << QStringList{"-platform"} << Action::Error << 2
        << QStringLiteral("Vandrel: Missing value after '-platform'.\n") + tryHelp;
    QTest::newRow("a file") << QStringList{"log.txt"} << Action::Run << 0 << QString();
    QTest::newRow("a file beside Qt's options")
        << QStringList{"-platform", "offscreen", "journal.txt"} << Action::Run << 0 << QString();
    QTest::newRow("two files") << QStringList{"a.txt", "b.txt"} << Action::Error << 2
                               << QStringLiteral("Vandrel: unexpected argument 'b.txt': the "
                                                 "program opens one file.\n") +
                                      tryHelp;
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(int, exitCode);
    QFETCH(QString, text);

    const command_line::Outcome outcome =
        command_line::parse(QStringList{QStringLiteral("/usr/bin/Vandrel")} + arguments);
    QCOMPARE(outcome.action, action);
    QCOMPARE(outcome.exitCode, exitCode);
    if (action != Action::Help)
        QCOMPARE(outcome.text, text);
}

void TestCommandLine::help()
{
    const command_line::Outcome outcome =
        command_line::parse({QStringLiteral("/opt/lab tools/Vandrel"), QStringLiteral("-h")});
    QCOMPARE(outcome.action, Action::Help);
    QCOMPARE(outcome.exitCode, 0);
    const QStringList lines = outcome.text.split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), QStringLiteral("Usage: Vandrel [options] [file]"));
    for (const char *option : {"-h, --help", "-v, --version", "--profile <name>", "--mqtt"})
        QVERIFY2(outcome.text.contains(QLatin1String(option)), qPrintable(outcome.text));
    // Qt's own options are accepted but not advertised.
    QVERIFY(!outcome.text.contains(QStringLiteral("platform")));
}

void TestCommandLine::mqtt_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("on");
    QTest::newRow("not given") << QStringList{"--profile", "lab"} << false;
    QTest::newRow("given") << QStringList{"--profile", "lab", "--mqtt"} << true;
    QTest::newRow("before the profile") << QStringList{"--mqtt", "--profile=lab"} << true;
}

void TestCommandLine::mqtt()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, on);
    const command_line::Outcome outcome =
        command_line::parse(QStringList{QStringLiteral("Vandrel")} + arguments);
    QCOMPARE(outcome.action, Action::Run);
    QCOMPARE(outcome.profile, QStringLiteral("lab"));
    QCOMPARE(outcome.mqtt, on);
}

void TestCommandLine::profile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("text");

    const QString tryHelp = QStringLiteral("Try 'Vandrel --help' for the options.\n");
    const QString invalid = QStringLiteral("Vandrel: invalid profile name '%1': it may not be "
                                           "empty, hold / or \\, or begin or end with a "
                                           "blank.\n");
    QTest::newRow("none: the last used") << QStringList{} << Action::Run << QString() << QString();
    QTest::newRow("a name") << QStringList{"--profile", "lab"} << Action::Run << "lab" << QString();
    QTest::newRow("with blank, one argument")
        << QStringList{"--profile=bath 2"} << Action::Run << "bath 2" << QString();
    QTest::newRow("beside Qt's options") << QStringList{"-platform", "offscreen", "--profile", "b"}
                                         << Action::Run << "b" << QString();
    QTest::newRow("missing name") << QStringList{"--profile"} << Action::Error << QString()
                                  << QStringLiteral("Vandrel: Missing value after '--profile'.\n") +
                                         tryHelp;
    QTest::newRow("slash") << QStringList{"--profile", "lab/bath"} << Action::Error << "lab/bath"
                           << invalid.arg("lab/bath") + tryHelp;
    QTest::newRow("empty") << QStringList{"--profile="} << Action::Error << QString()
                           << invalid.arg(QString()) + tryHelp;
}

void TestCommandLine::profile()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QString, profile);
    QFETCH(QString, text);

    const command_line::Outcome outcome =
        command_line::parse(QStringList{QStringLiteral("/usr/bin/Vandrel")} + arguments);
    QCOMPARE(outcome.action, action);
    QCOMPARE(outcome.text, text);
    if (action == Action::Run)
        QCOMPARE(outcome.profile, profile);
}

void TestCommandLine::program_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--version") << vandrel << QStringList{"--version"} << 0
                               << QStringLiteral("Vandrel %1\n").arg(version) << QString();
    QTest::newRow("--help") << vandrel << QStringList{"--help"} << 0
                            << QStringLiteral("Usage: %1 [options] [file]\n").arg(called)
                            << QString();
    QTest::newRow("unknown option") << vandrel << QStringList{"--frobnicate"} << 2 << QString()
                                    << QStringLiteral("%1: Unknown option 'frobnicate'.\n"
                                                      "Try '%1 --help' for the options.\n")
                                           .arg(called);
    // What the program was given comes back whole: Greek and Chinese, which
    // no ANSI code page holds both of.
    const QString name = QString::fromUtf8("Messung \u03a9\u03bc\u03ad\u03b3\u03b1 "
                                           "\u6e2c\u5b9a.txt");
    const QString twoFiles = QStringLiteral("%1: unexpected argument '%2': the program opens one "
                                            "file.\nTry '%1 --help' for the options.\n");
    QTest::newRow("a second file, Greek and Chinese")
        << vandrel << QStringList{"first.txt", name} << 2 << QString()
        << twoFiles.arg(called, name);
#ifdef VANDREL_PROGRAM_ANSI
    // Where the ANSI code page is not UTF-8 as the manifest asks.
    const QString ansi = QStringLiteral(VANDREL_PROGRAM_ANSI);
    QTest::newRow("a second file, Greek and Chinese, ANSI code page")
        << ansi << QStringList{"first.txt", name} << 2 << QString()
        << twoFiles.arg(QFileInfo(ansi).fileName(), name);
#endif
}

void TestCommandLine::program()
{
    // Without any display or platform setting: a console on a server.
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString stdOut = channel_text(process.readAllStandardOutput());
    const QString stdErr = channel_text(process.readAllStandardError());
    QVERIFY2(stdOut.startsWith(out) && (!out.isEmpty() || stdOut.isEmpty()), qPrintable(stdOut));
    QCOMPARE(stdErr, err);
}

void TestCommandLine::printsOnTheParentConsole()
{
#ifndef Q_OS_WIN
    QSKIP("a program with windows and no standard handles: Windows only");
#else
    // As from cmd: a console, and the program of the windows subsystem
    // started without standard handles. It prints into that console.
    FreeConsole();
    QVERIFY(AllocConsole());
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(console != INVALID_HANDLE_VALUE);
    CONSOLE_SCREEN_BUFFER_INFO screen = {};
    if (!GetConsoleScreenBufferInfo(console, &screen)) {
        CloseHandle(console);
        FreeConsole();
        // Wine makes a console that can be read only on a display; the
        // display stage of tools/windows.sh runs this case on one.
        if (!qEnvironmentVariableIsSet("VANDREL_CONSOLE_ON_DISPLAY"))
            QSKIP("no console to read back here (Wine without a display)");
        QFAIL("no console to read back");
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process = {};
    std::wstring command =
        L"\"" + QDir::toNativeSeparators(vandrel).toStdWString() + L"\" --version";
    QVERIFY(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process));
    QCOMPARE(WaitForSingleObject(process.hProcess, 30000), DWORD(WAIT_OBJECT_0));
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    QVERIFY(GetConsoleScreenBufferInfo(console, &screen));
    std::wstring shown(size_t(screen.dwSize.X) * size_t(screen.dwCursorPosition.Y + 1), L' ');
    DWORD read = 0;
    QVERIFY(ReadConsoleOutputCharacterW(console, shown.data(), DWORD(shown.size()), {0, 0}, &read));
    CloseHandle(console);
    FreeConsole();
    QCOMPARE(exitCode, DWORD(0));
    const QString text = QString::fromStdWString(shown.substr(0, read)).simplified();
    QVERIFY2(text.contains(QStringLiteral("Vandrel %1").arg(version)), qPrintable(text));
#endif
}

void TestCommandLine::endsOnSignal_data()
{
    QTest::addColumn<int>("signal");
#ifdef Q_OS_WIN
    QSKIP("Windows has no SIGTERM; its console's and session's end is checked by "
          "tools/install_check_win.sh");
#endif
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestCommandLine::endsOnSignal()
{
    // The window is up once the program catches the signal; it then closes
    // as by File, Exit and reports success.
    QFETCH(int, signal);
#ifdef Q_OS_WIN
    Q_UNUSED(signal);
#else
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(vandrel, QStringList{});
    QVERIFY(process.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(catches(process.processId(), signal), 30000);
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
#endif
}

void TestCommandLine::opensAFile()
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).canonicalPath() + QStringLiteral("/saved log.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0.000       sent:     SP?\r\n0.020       received: SP +02500\r\n");
    file.close();
    const command_line::Outcome outcome =
        command_line::parse({QStringLiteral("Vandrel"), path, QStringLiteral("--profile=lab")});
    QCOMPARE(outcome.action, Action::Run);
    QCOMPARE(outcome.file, path);
    QCOMPARE(outcome.profile, QStringLiteral("lab"));

#ifdef Q_OS_WIN
    QSKIP("which files a process holds is read from /proc");
#else
    // The program opens it as Load Log does: the log is read from the file,
    // which the program then holds; it ends as usual.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(vandrel, QStringList{path});
    QVERIFY(process.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(catches(process.processId(), SIGTERM), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(holds(process.processId(), path), 30000);
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
#endif
}

void TestCommandLine::opensAnyName_data()
{
    QTest::addColumn<bool>("portable");
    QTest::newRow("installed") << false;
    QTest::newRow("portable") << true;
}

void TestCommandLine::opensAnyName()
{
    // A log in a folder and under a name in Greek and Chinese, given on the
    // command line as a file manager passes it. The program loads it, and
    // the folder it remembers for the next Load is the one named: it got
    // the name whole. Installed, it remembers in the user's store; copied
    // beside a portable.ini, in the folder beside itself, and nothing goes
    // to the user's.
    QFETCH(bool, portable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder =
        QDir(dir.path())
            .filePath(QString::fromUtf8("\u039c\u03b5\u03c4\u03c1\u03ae\u03c3\u03b5\u03b9\u03c2 "
                                        "\u6e2c\u5b9a"));
    QVERIFY(QDir().mkpath(folder));
    const QString path =
        QDir(folder).filePath(QString::fromUtf8("\u03a9\u03c8 \u8a18\u9332 1.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0.000       sent:     SP?\r\n0.020       received: SP +02500\r\n");
    file.close();

    const QString lastFolderKey = QStringLiteral("files/lastFolder");
    const QString userJournals =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
        QStringLiteral("/Kivro_Software/Vandrel/journal");
    QSettings userStore(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    userStore.remove(lastFolderKey);
    userStore.sync();

    QString program = vandrel;
    QString portableRoot;
    if (portable) {
        const QString programDir = QDir(dir.path()).filePath(QStringLiteral("Vandrel portable"));
        QVERIFY(QDir().mkpath(programDir));
        program = QDir(programDir).filePath(called);
        QVERIFY(QFile::copy(vandrel, program));
        QFile marker(QDir(programDir).filePath(QLatin1String(settings_store::portableMarker)));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        portableRoot = settings_store::portable_root(programDir);
        QCOMPARE(portableRoot, QDir(programDir).filePath(QStringLiteral("data")));
    }
    const auto remembered = [&] {
        if (portable)
            return QSettings(portableRoot + QStringLiteral("/Kivro_Software/Vandrel.ini"),
                             QSettings::IniFormat)
                .value(lastFolderKey)
                .toString();
        return QSettings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"))
            .value(lastFolderKey)
            .toString();
    };
    // This run's journal: journal-<date>-<time>-<process>.txt, one that was
    // not there before (an earlier process may have had the same number).
    const auto all_journals = [](const QString &folder) {
        return QDir(folder).entryList({QStringLiteral("journal-*.txt")}, QDir::Files);
    };
    const QStringList earlier = all_journals(userJournals);
    const auto journals = [&](const QString &folder, qint64 pid) {
        QStringList found;
        for (const QString &name : all_journals(folder)) {
            if (name.endsWith(QStringLiteral("-%1.txt").arg(pid)) && !earlier.contains(name))
                found.append(name);
        }
        return found;
    };

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, QStringList{path});
    QVERIFY(process.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(remembered(), QFileInfo(path).absolutePath(), 30000);
    // A window that only shows a loaded log makes no journal, here or there.
    const QString journalFolder =
        portable ? portableRoot + QStringLiteral("/Kivro_Software/Vandrel/journal") : userJournals;
    QVERIFY(journals(journalFolder, process.processId()).isEmpty());
    QVERIFY(journals(userJournals, process.processId()).isEmpty());
    if (portable)
        QVERIFY(QSettings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"))
                    .value(lastFolderKey)
                    .isNull());

#ifdef Q_OS_WIN
    // No signal to close it with: what was to be seen is on disk already.
    process.kill();
    QVERIFY(process.waitForFinished(30000));
#else
    QTRY_VERIFY_WITH_TIMEOUT(catches(process.processId(), SIGTERM), 30000);
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Closed, it has stored its window's frame: portable, beside itself too.
    if (portable)
        QVERIFY(QSettings(portableRoot + QStringLiteral("/Kivro_Software/Vandrel.ini"),
                          QSettings::IniFormat)
                    .childGroups()
                    .contains(QStringLiteral("windows")));
#endif
}

void TestCommandLine::desktopEntryPassesTheFile()
{
    // A file manager's "Open With" hands the program the file it opens.
    QFile entry(QStringLiteral(QT_TESTCASE_SOURCEDIR) +
                QStringLiteral("/../packaging/example.kivro.Vandrel.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = entry.readAll().split('\n');
    QVERIFY(lines.contains("Exec=Vandrel %f"));
    QVERIFY(lines.contains("MimeType=text/plain;"));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
