// What differs between Windows and the other systems where the logic is
// shared: each case is a function of the system, so this table runs on both
// and checks the Windows rows on Linux and the Linux rows on Windows. The
// operator's home (USERPROFILE or HOME), a chosen path as the field shows
// it (backslashes), the editors (notepad and write, xdg-open and kate), the
// clean-up of script output, the manual beside the program (".exe"
// becomes ".pdf"), where the file dialogs start the first time (Documents or
// home), and the byte-order mark of a CSV file.

#include "app/help.h"
#include "app/host_paths.h"
#include "app/script_runner.h"

#include <QtTest>

using namespace script_runner;

Q_DECLARE_METATYPE(Platform)
Q_DECLARE_METATYPE(PathKind)

class TestPlatformCases : public QObject
{
    Q_OBJECT

private slots:
    void home_data();
    void home();
    void shownPath_data();
    void shownPath();
    void editorLaunch_data();
    void editorLaunch();
    void cleanOutput_data();
    void cleanOutput();
    void cleanOutputPerPiece();
    void manualPath_data();
    void manualPath();
    void firstFileFolder_data();
    void firstFileFolder();
    void csvBytes_data();
    void csvBytes();
};

// The Windows row names a home with backslashes and the Linux row one with forward slashes, so
// each row shows that the folder is returned as it was stored in the variable.
void TestPlatformCases::home_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("home");
    QTest::newRow("windows") << true << "C:\\Users\\operator";
    QTest::newRow("linux") << false << "/home/operator";
}

void TestPlatformCases::home()
{
    QFETCH(bool, windows);
    QFETCH(QString, home);
    // Both variables set, to different folders: the system's own one counts.
    const QByteArray oldProfile = qgetenv("USERPROFILE");
    const QByteArray oldHome = qgetenv("HOME");
    // The other system's variable gets a folder with a space in it, so a result read from the
    // wrong variable can never equal the expected home.
    qputenv("USERPROFILE", windows ? home.toUtf8() : QByteArray("C:\\Users\\someone else"));
    qputenv("HOME", windows ? QByteArray("/home/someone else") : home.toUtf8());
    const QString found = host::home_folder(windows);
    qputenv("USERPROFILE", oldProfile);
    qputenv("HOME", oldHome);
    QCOMPARE(found, home);
    // home_variable is checked too, and compared as QString so that a failure prints both names as
    // text.
    QCOMPARE(QString::fromLatin1(host::home_variable(windows)),
             QString::fromLatin1(windows ? "USERPROFILE" : "HOME"));
}

void TestPlatformCases::shownPath_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("shown");
    // Example: C:/Users/op/lab scripts/run.py becomes C:\Users\op\lab scripts\run.py; only the
    // separators change and the space stays.
    QTest::newRow("windows") << true << "C:/Users/op/lab scripts/run.py"
                             << "C:\\Users\\op\\lab scripts\\run.py";
    // The C++ literal \\\\lab is two backslashes at run time, so both leading slashes of the share
    // name are turned as well.
    QTest::newRow("windows, network share") << true << "//lab/share/run.py"
                                            << "\\\\lab\\share\\run.py";
    QTest::newRow("linux") << false << "/home/op/lab scripts/run.py"
                           << "/home/op/lab scripts/run.py";
    // On Linux a backslash is an ordinary character in a file name, so it is kept and never read
    // as a separator.
    QTest::newRow("linux, backslash in a name") << false << "/home/op/a\\b.py"
                                                << "/home/op/a\\b.py";
}

void TestPlatformCases::shownPath()
{
    QFETCH(bool, windows);
    QFETCH(QString, chosen);
    QFETCH(QString, shown);
    QCOMPARE(host::shown_path(chosen, windows), shown);
}

void TestPlatformCases::editorLaunch_data()
{
    QTest::addColumn<PathKind>("kind");
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    // editorLaunch passes this same path to editor_launch, so the arguments column can expect it;
    // its space shows that it stays one argument and gets no quoting.
    const QString path = QStringLiteral("/a b/c.py");
    QTest::newRow("linux file") << PathKind::Python << Platform::Linux << true << "xdg-open"
                                << QStringList{path};
    // An empty field still starts a program, with no arguments, instead of giving no launch.
    QTest::newRow("linux empty") << PathKind::Empty << Platform::Linux << true << "kate"
                                 << QStringList{};
    QTest::newRow("windows file") << PathKind::Python << Platform::Windows << true << "notepad"
                                  << QStringList{path};
    QTest::newRow("windows empty")
        << PathKind::Empty << Platform::Windows << true << "write" << QStringList{};
    // For a wrong extension or a missing file there is no launch, so the program and arguments
    // columns stay empty and are never compared.
    QTest::newRow("wrong extension")
        << PathKind::OtherExtension << Platform::Linux << false << "" << QStringList{};
    QTest::newRow("missing") << PathKind::Missing << Platform::Windows << false << ""
                             << QStringList{};
}

void TestPlatformCases::editorLaunch()
{
    QFETCH(PathKind, kind);
    QFETCH(Platform, platform);
    QFETCH(bool, starts);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    // This path must stay equal to the one in editorLaunch_data, or the arguments comparison
    // fails.
    const std::optional<Launch> launch = editor_launch(kind, QStringLiteral("/a b/c.py"), platform);
    QCOMPARE(launch.has_value(), starts);
    // Only a launch that exists is looked into; dereferencing an empty optional is undefined
    // behaviour.
    if (launch) {
        QCOMPARE(launch->program, program);
        QCOMPARE(launch->arguments, arguments);
    }
}

void TestPlatformCases::cleanOutput_data()
{
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cleaned");

    // In these literals \\r is the two characters backslash and r, while \r is one carriage
    // return. Here the written pair backslash-r backslash-n plus the real line feed becomes one
    // real CR LF.
    QTest::newRow("linux: escaped CR and LF") << Platform::Linux << "{M00****\\r\\n\n"
                                              << "{M00****\r\n";
    QTest::newRow("linux: escaped CR") << Platform::Linux << "[M01V07C6\\r\n"
                                       << "[M01V07C6\r\n";
    // On Linux each written backslash-r turns into a carriage return, even inside a path:
    // C:\repo\x comes out as C:, CR, epo\x; a backslash before any other letter stays.
    QTest::newRow("linux: backslash r in a path") << Platform::Linux << "C:\\repo\\x\n"
                                                  << "C:\repo\\x\n";
    // A written backslash-n is replaced only where a real line feed follows it; inside a line it
    // is left alone.
    QTest::newRow("linux: escaped LF inside a line") << Platform::Linux << "a\\nb\n"
                                                     << "a\\nb\n";
    // Each written backslash-n at a line end is merged with its line feed: a\n LF b\n LF becomes a
    // LF b LF.
    QTest::newRow("linux: escaped LF at line end") << Platform::Linux << "a\\n\nb\\n\n"
                                                   << "a\nb\n";
    QTest::newRow("linux: plain text") << Platform::Linux << "plain\r\n"
                                       << "plain\r\n";
    // On Windows the written escapes are dropped only when they come right before a real CR LF,
    // and a backslash-r anywhere else stays, as the path row below shows.
    QTest::newRow("windows: escaped CR") << Platform::Windows << "abc\\r\r\n"
                                         << "abc\r\n";
    QTest::newRow("windows: escaped CR and LF") << Platform::Windows << "abc\\r\\n\r\n"
                                                << "abc\r\n";
    QTest::newRow("windows: backslash r in a path") << Platform::Windows << "C:\\repo\r\n"
                                                    << "C:\\repo\r\n";
    // Platform::Other leaves the text unchanged, written escapes included.
    QTest::newRow("other: unchanged") << Platform::Other << "abc\\r\\n\n"
                                      << "abc\\r\\n\n";
}

void TestPlatformCases::cleanOutput()
{
    QFETCH(Platform, platform);
    QFETCH(QString, text);
    QFETCH(QString, cleaned);
    QCOMPARE(clean_output(text, platform), cleaned);
}

void TestPlatformCases::cleanOutputPerPiece()
{
    // A text to be replaced that is split between two pieces stays.
    QCOMPARE(clean_output(QStringLiteral("abc\\"), Platform::Linux), QStringLiteral("abc\\"));
    // Each call sees only its own text, so the backslash at the end of the first piece and the r
    // at the start of the second are never joined into a carriage return.
    QCOMPARE(clean_output(QStringLiteral("r\n"), Platform::Linux), QStringLiteral("r\n"));
}

void TestPlatformCases::manualPath_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("manual");
    // On Linux ".pdf" is appended to the full program path; spaces in folder names are kept.
    QTest::newRow("linux") << "/opt/vandrel/Vandrel" << false << "/opt/vandrel/Vandrel.pdf";
    QTest::newRow("linux, spaces")
        << "/opt/lab tools/Vandrel" << false << "/opt/lab tools/Vandrel.pdf";
    QTest::newRow("windows") << "C:/Program Files/Vandrel/Vandrel.exe" << true
                             << "C:/Program Files/Vandrel/Vandrel.pdf";
    // On Windows the extension is replaced whatever its case, while the stem keeps its own case:
    // VANDREL.EXE becomes VANDREL.pdf.
    QTest::newRow("windows, upper case") << "C:/V/VANDREL.EXE" << true << "C:/V/VANDREL.pdf";
    // A Windows path without an extension gets ".pdf" appended, as on Linux.
    QTest::newRow("windows, no extension") << "C:/V/Vandrel" << true << "C:/V/Vandrel.pdf";
}

void TestPlatformCases::manualPath()
{
    QFETCH(QString, executable);
    QFETCH(bool, windows);
    QFETCH(QString, manual);
    QCOMPARE(help::manual_path(executable, windows), manual);
}

void TestPlatformCases::firstFileFolder_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("folder");
    // The expected Windows folder is read from this machine's Documents location at data time, so
    // the home given in firstFileFolder is not what comes back.
    QTest::newRow("windows: Documents")
        << true << QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // On Linux the home that firstFileFolder passes in comes back unchanged.
    QTest::newRow("linux: home") << false << "/home/operator";
}

void TestPlatformCases::firstFileFolder()
{
    QFETCH(bool, windows);
    QFETCH(QString, folder);
    QCOMPARE(host::first_file_folder(QStringLiteral("/home/operator"), windows), folder);
}

void TestPlatformCases::csvBytes_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QByteArray>("bytes");
    // The expected bytes are the UTF-8 of the text in csvBytes, with the three-byte mark in front
    // on Windows. The literal is broken after \xb0 because the following C is a hex digit and
    // would otherwise become part of that escape.
    QTest::newRow("windows: byte-order mark") << true
                                              << QByteArray("\xef\xbb\xbft,\xc2\xb0"
                                                            "C\n");
    QTest::newRow("linux: none") << false
                                 << QByteArray("t,\xc2\xb0"
                                               "C\n");
}

void TestPlatformCases::csvBytes()
{
    QFETCH(bool, windows);
    QFETCH(QByteArray, bytes);
    // The degree sign is outside ASCII, so these rows also show that both systems write the text
    // as UTF-8.
    QCOMPARE(host::csv_bytes(QString::fromUtf8("t,\u00b0C\n"), windows), bytes);
}

// Only logic is tested here, so no GUI application object is needed.
QTEST_GUILESS_MAIN(TestPlatformCases)
#include "tst_platform_cases.moc"
