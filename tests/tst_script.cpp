// The script runner: real Python scripts run as children of a headless main
// window; editors and openers are stand-ins that record their arguments.

#include "app/script_runner.h"
#include "fixtures.h"

#include <QStandardPaths>
#include <QTcpServer>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

using namespace fixtures;

namespace
{
// The window's script runner.
ScriptRunner *runner(MainWindow &w)
{
    // The runner is found by its object name, so these tests depend on the window keeping that
    // name.
    return parts::named<ScriptRunner>(w, "scriptRunner");
}
} // namespace
using namespace script_runner;

namespace
{
// Filled once with no values; the end of a run is detected by the log ending with this text.
const QString finishedText = messages::SCRIPT_FINISHED.fill({});
const QString notExecText = messages::SCRIPT_NOT_EXEC.fill({});
// The exact status the window must show when no interpreter could be found at all.
const QString hintText = QStringLiteral(
    "Script could not be executed! For further information please look into the manual.");
// Long enough for a slow machine; the tests wait for events, not for time.
constexpr int finishWaitMs = 30000;

QString startedText(const QString &name)
{
    return messages::SCRIPT_STARTED.fill({name});
}

QString logText(MainWindow &w)
{
    return w.log().snapshot(false);
}

// The output between the start and the end message of the one run.
QString runOutput(MainWindow &w, const QString &name)
{
    // The output is cut between the first start message and the last end message, so a second run
    // in the same log would be included in the result.
    const QString log = logText(w);
    const QString start = startedText(name);
    const qsizetype from = log.indexOf(start);
    const qsizetype to = log.lastIndexOf(finishedText);
    // On failure the whole log goes into the returned text, so the QCOMPARE message shows what the
    // log actually held.
    if (from < 0 || to < from)
        return QStringLiteral("<no complete run in: %1>").arg(log);
    // Example: a start text of 10 characters at 0 and the end text at 14 give the 4 characters at
    // positions 10 to 13.
    return log.mid(from + start.size(), to - from - start.size());
}

bool writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile file(path);
    // A short write counts as failure as well, so no test runs against a truncated script.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    // The file is closed before its permissions change and before anything runs it.
    file.close();
    if (executable)
        return file.setPermissions(file.permissions() | QFileDevice::ExeOwner |
                                   QFileDevice::ExeUser);
    return true;
}

QString readFile(const QString &path)
{
    QFile file(path);
    // An unreadable or not yet written file gives an empty string, which a polling comparison just
    // treats as not ready yet.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QByteArray shellQuote(const QString &text)
{
    QByteArray quoted = QFile::encodeName(text);
    // Inside single quotes nothing is special to the shell except the quote itself, so each '
    // becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

bool processGone(qint64 pid)
{
    // A child that was killed but not reaped would still answer as a zombie.
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

// Dead: no such process, or a zombie that nobody has reaped yet. An orphan
// goes to whatever reaps orphans here, which in a container may never reap.
bool processDead(qint64 pid)
{
    if (processGone(pid))
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return processGone(pid);
    // "pid (name) state ...": the state follows the last parenthesis.
    const QByteArray line = stat.readAll();
    // The last parenthesis is used because the process name itself may contain spaces or
    // parentheses.
    const qsizetype close = line.lastIndexOf(')');
    // The state letter sits two characters after the parenthesis, past one space; a line too short
    // to hold it gives '?', which counts as not dead.
    const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
    return state == 'Z' || state == 'X';
}

bool linkControlsEnabled(MainWindow &w, bool enabled)
{
    // True only when all six controls are in the wanted state; a single control out of step makes
    // it false.
    return parts::actInterfaceTool(w)->isEnabled() == enabled &&
           parts::actConnect(w)->isEnabled() == enabled &&
           parts::actMachine(w)->isEnabled() == enabled &&
           parts::btnSend(w)->isEnabled() == enabled &&
           parts::chkCyclicRequest(w)->isEnabled() == enabled &&
           parts::chkCyclicSend(w)->isEnabled() == enabled;
}
} // namespace

// QTest runs these slots in the order they are declared here, calling init and cleanup around
// every test function and every data row.
class TestScript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Widget-free logic.
    void classifyPath_data();
    void classifyPath();
    void interpreterChoice_data();
    void interpreterChoice();
    void argumentsAndEnvironment();
    void decodeSplitCharacter_data();
    void decodeSplitCharacter();
    void decodeInvalidAndCutOff();

    // The window with real scripts.
    void bothChannels();
    void failingScript();
    void cleanupInLog();
    void pathWithSpaces();
    void python3Fallback();
    void refused_data();
    void refused();
    void openLinkClosedFirst();
    void missingInterpreter_data();
    void missingInterpreter();
    void killDuringRun();
    void sendAfterScriptEnded();
    void linesInOrder();
    void utf8AcrossWrites();
    void windowGoesWhileRunning_data();
    void windowGoesWhileRunning();
    void endsWhatTheScriptStarted_data();
    void endsWhatTheScriptStarted();

    // Selecting and editing.
    void takeSelectedFile_data();
    void takeSelectedFile();
    void editStartsStandIn_data();
    void editStartsStandIn();
    void editRefused_data();
    void editRefused();

private:
    // Writes a script into the test's temporary folder, creating any subfolders named in it, and
    // returns its path, or an empty string on failure.
    QString script(const QString &name, const QByteArray &body);
    QString folder(const QString &name);
    // Replaces the whole search path; cleanup puts the saved one back.
    void setPath(const QString &path);

    // The absolute interpreter path found once in initTestCase, still reachable after a test
    // narrows the search path.
    QString realPython;
    // The search path as it was before the current test, restored in cleanup.
    QByteArray savedPath;
    // A new folder for each test, dropped in cleanup, which removes it together with everything
    // written into it.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestScript::initTestCase()
{
    // The interpreter's real program, so that tests which narrow the search
    // path can still reach it.
    QProcess probe;
    // The interpreter the application itself would pick is asked for its own absolute path.
    probe.start(interpreter_program(),
                {QStringLiteral("-c"), QStringLiteral("import sys; print(sys.executable)")});
    QVERIFY(probe.waitForFinished(finishWaitMs));
    realPython = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    QVERIFY2(QFileInfo(realPython).isExecutable(), qPrintable(realPython));
}

void TestScript::init()
{
    savedPath = qgetenv("PATH");
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestScript::cleanup()
{
    // Restored after every test, also a failed one, because QTest still calls cleanup after a
    // failure.
    qputenv("PATH", savedPath);
    dir.reset();
}

QString TestScript::script(const QString &name, const QByteArray &body)
{
    const QString path = dir->filePath(name);
    // Needed for names with folders in them, such as the path with spaces or dir.py/script.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!writeFile(path, body))
        return QString();
    return path;
}

QString TestScript::folder(const QString &name)
{
    const QString path = dir->filePath(name);
    QDir().mkpath(path);
    return path;
}

void TestScript::setPath(const QString &path)
{
    qputenv("PATH", QFile::encodeName(path));
}

// --- widget-free logic ------------------------------------------------------

void TestScript::classifyPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("create");
    QTest::addColumn<PathKind>("kind");

    QTest::newRow("python file") << "a.py" << true << PathKind::Python;
    // Only the file name's ending counts, so a file named just .py is a Python file.
    QTest::newRow("hidden .py") << ".py" << true << PathKind::Python;
    // The extension check is case-sensitive: .PY is another extension.
    QTest::newRow("upper case") << "script.PY" << true << PathKind::OtherExtension;
    QTest::newRow("text file") << "notes.txt" << true << PathKind::OtherExtension;
    QTest::newRow("no extension") << "script" << true << PathKind::OtherExtension;
    // Only the last suffix counts: .py.bak is not Python.
    QTest::newRow("py then more") << "script.py.bak" << true << PathKind::OtherExtension;
    // A dot in a folder name is ignored; the file itself has no extension.
    QTest::newRow("point in folder only") << "dir.py/script" << true << PathKind::OtherExtension;
    // A missing file is reported as Missing before its extension is ever looked at.
    QTest::newRow("missing") << "gone.py" << false << PathKind::Missing;
    QTest::newRow("empty") << "" << false << PathKind::Empty;
}

void TestScript::classifyPath()
{
    QFETCH(QString, name);
    QFETCH(bool, create);
    QFETCH(PathKind, kind);
    QString path;
    // An empty name leaves the path empty; without create only the path is built and no file is
    // written.
    if (!name.isEmpty())
        path = create ? script(name, "pass\n") : dir->filePath(name);
    // A row that wants a file must actually have one, or its classification would mean nothing.
    QVERIFY(!create || !path.isEmpty());
    QCOMPARE(classify_path(path), kind);
}

void TestScript::interpreterChoice_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("program");

    QTest::newRow("python only") << QStringList{"python"} << "python"
                                 << "python";
    QTest::newRow("python3 only") << QStringList{"python3"} << "python3"
                                  << "python3";
    // With both present, python is preferred over python3.
    QTest::newRow("both") << QStringList{"python", "python3"} << "python"
                          << "python";
    // With neither found, find_interpreter is empty, yet interpreter_program still answers python.
    QTest::newRow("neither") << QStringList{} << ""
                             << "python";
}

void TestScript::interpreterChoice()
{
    QFETCH(QStringList, present);
    QFETCH(QString, found);
    QFETCH(QString, program);
    const QString bin = folder(QStringLiteral("bin"));
    // Each file is a shell script that just exits; only its presence on the search path matters.
    for (const QString &name : present)
        QVERIFY(writeFile(bin + QLatin1Char('/') + name, "#!/bin/sh\nexit 0\n", true));
    // Only this folder is on the search path, so interpreters installed on the machine cannot
    // affect the result.
    setPath(bin);
    QCOMPARE(find_interpreter(), found);
    QCOMPARE(interpreter_program(), program);
}

void TestScript::argumentsAndEnvironment()
{
    // Quotes, a dollar sign and a semicolon come back untouched as one argument, because QProcess
    // passes arguments directly and no shell ever reads them.
    const QString path = QStringLiteral("/a dir/it's \"odd\" $HOME; rm -rf x.py");
    QCOMPARE(interpreter_arguments(path), QStringList{path});
    const QProcessEnvironment environment = script_environment();
    // PYTHONUNBUFFERED=1 makes the interpreter write its output at once rather than hold it in a
    // buffer, which the tests that wait for "ready" depend on.
    QCOMPARE(environment.value(QStringLiteral("PYTHONUNBUFFERED")), QStringLiteral("1"));
    // The script gets the same search path the test has.
    QCOMPARE(environment.value(QStringLiteral("PATH")), QString::fromLocal8Bit(savedPath));
}

void TestScript::decodeSplitCharacter_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("cut");

    // Every cut point gives what decoding all bytes at once gives.
    const QByteArray valid = QStringLiteral("a\u00e9b\u20acc\U0001F600d").toUtf8();
    // Cuts run from 0 to the full size, so an empty first piece and an empty second piece are
    // covered too.
    for (int cut = 0; cut <= valid.size(); ++cut)
        QTest::addRow("valid, cut after byte %d", cut) << valid << cut;
    const QByteArray invalid("a\xe2\x82\nb\xff\xc3(\xf0\x9f\x98z\xe0\x80\xbf!");
    // The same is done for the invalid bytes: at every cut the decoder must agree with decoding
    // everything at once.
    for (int cut = 0; cut <= invalid.size(); ++cut)
        QTest::addRow("invalid, cut after byte %d", cut) << invalid << cut;
}

void TestScript::decodeSplitCharacter()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, cut);
    OutputDecoder decoder;
    // A character cut between the two calls is kept inside the decoder and comes out with the
    // second call.
    const QString first = decoder.decode(bytes.left(cut));
    const QString second = decoder.decode(bytes.mid(cut));
    QCOMPARE(first + second, QString::fromUtf8(bytes));
    // After a complete input nothing is left over for finish.
    QCOMPARE(decoder.finish(), QString());
}

void TestScript::decodeInvalidAndCutOff()
{
    OutputDecoder decoder;
    // Each invalid byte gives one replacement character, and decoding goes on after it.
    QCOMPARE(decoder.decode(QByteArray("bad \xff\xfe bytes\n")),
             QStringLiteral("bad \ufffd\ufffd bytes\n"));
    // A lone first byte of a two-byte character gives nothing yet; it is kept for the next call.
    QCOMPARE(decoder.decode(QByteArray("\xc3")), QString());
    QCOMPARE(decoder.decode(QByteArray("\xa9")), QStringLiteral("\u00e9"));
    // The cut-off tail is held back, and only the text before it comes out.
    QCOMPARE(decoder.decode(QByteArray("cut \xe2\x82")), QStringLiteral("cut "));
    // finish gives the held tail out as a replacement character rather than dropping it.
    QVERIFY(decoder.finish().contains(QChar::ReplacementCharacter));
    // The next run starts clean.
    QCOMPARE(decoder.decode(QByteArray("ok\n")), QStringLiteral("ok\n"));
    QCOMPARE(decoder.finish(), QString());
}

// --- the window with real scripts --------------------------------------------

void TestScript::bothChannels()
{
    const QString path = script(QStringLiteral("both.py"), "import sys\n"
                                                           "print('to stdout')\n"
                                                           "print('to stderr', file=sys.stderr)\n");
    MainWindow w;
    // The run is started through the button, as an operator would start it.
    parts::editFile(w)->setText(path);
    parts::btnExec(w)->click();

    // Started within the start wait: the six link controls are off, the
    // script's own controls and the menu entry stay usable.
    QVERIFY(runner(w)->running());
    QVERIFY(linkControlsEnabled(w, false));
    QVERIFY(parts::btnExec(w)->isEnabled());
    QVERIFY(parts::btnKill(w)->isEnabled());
    QVERIFY(parts::actInterface(w)->isEnabled());
    QVERIFY(logText(w).startsWith(startedText(QStringLiteral("both.py"))));

    // QTRY_VERIFY_WITH_TIMEOUT runs the event loop while it waits, so the process output and its
    // end can arrive.
    QTRY_VERIFY_WITH_TIMEOUT(logText(w).endsWith(finishedText), finishWaitMs);
    const QString output = runOutput(w, QStringLiteral("both.py"));
    QVERIFY2(output.contains(QStringLiteral("to stdout\n")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("to stderr\n")), qPrintable(output));
    // Which of the two channels comes first is not fixed, so only their presence and the total
    // size are checked; the size also rules out anything extra.
    QCOMPARE(output.size(), QStringLiteral("to stdout\nto stderr\n").size());
    QVERIFY(!runner(w)->running());
    QVERIFY(linkControlsEnabled(w, true));
    // The end message reaches the visible log exactly once.
    QCOMPARE(parts::logBrowser(w)->toPlainText().count(QStringLiteral("Script finished.")), 1);
}

void TestScript::failingScript()
{
    // The script prints and then fails with an error, so its error output and its non-zero exit
    // still lead to the end message.
    const QString path = script(QStringLiteral("fails.py"), "print('before')\n1 / 0\n");
    MainWindow w;
    parts::editFile(w)->setText(path);
    w.execute_script();
    QTRY_VERIFY_WITH_TIMEOUT(logText(w).endsWith(finishedText), finishWaitMs);
    const QString output = runOutput(w, QStringLiteral("fails.py"));
    QVERIFY2(output.contains(QStringLiteral("before\n")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("ZeroDivisionError")), qPrintable(output));
    // The link controls come back after a failed run as well.
    QVERIFY(linkControlsEnabled(w, true));
}

void TestScript::cleanupInLog()
{
    if (current_platform() != Platform::Linux)
        QSKIP("The clean-up of this test is the one for Linux.");
    const QString path = script(QStringLiteral("frames.py"), R"(import sys
sys.stdout.write("{M00****\\r\\n\n")
sys.stdout.write("[M01V07C6\\r\n")
print("C:\\rdir")
)");
    MainWindow w;
    parts::editFile(w)->setText(path);
    w.execute_script();
    QTRY_VERIFY_WITH_TIMEOUT(logText(w).endsWith(finishedText), finishWaitMs);
    // The escapes are cleaned as in those rows, and the backslash-r inside C:\rdir turns into a
    // carriage return.
    QCOMPARE(runOutput(w, QStringLiteral("frames.py")),
             QStringLiteral("{M00****\r\n[M01V07C6\r\nC:\rdir\n"));
}

void TestScript::pathWithSpaces()
{
    // The folder has spaces and the file name a quote, a dollar sign, an ampersand and a
    // semicolon.
    const QString path = script(QStringLiteral("a folder with spaces/it's $HOME & \"more\"; x.py"),
                                "import sys\nprint(len(sys.argv))\nprint(sys.argv[0])\n");
    QVERIFY(!path.isEmpty());
    MainWindow w;
    parts::editFile(w)->setText(path);
    w.execute_script();
    QTRY_VERIFY_WITH_TIMEOUT(logText(w).endsWith(finishedText), finishWaitMs);
    // The start message names only the file, and the script sees exactly one argument, its full
    // path, unchanged.
    QCOMPARE(runOutput(w, QStringLiteral("it's $HOME & \"more\"; x.py")),
             QStringLiteral("1\n") + path + QLatin1Char('\n'));
}

void TestScript::python3Fallback()
{
    // Stock Debian: "python3" and no "python" on the search path.
    const QString bin = folder(QStringLiteral("bin"));
    // A python3 file that runs the real interpreter with all its arguments; the path is quoted in
    // case it holds spaces.
    QVERIFY(writeFile(bin + QStringLiteral("/python3"),
                      "#!/bin/sh\nexec " + shellQuote(realPython) + " \"$@\"\n", true));
    const QString path = script(QStringLiteral("fallback.py"), "print('ran')\n");
    // Only this folder is searched, so no program named python can be found.
    setPath(bin);

    MainWindow w;
    parts::editFile(w)->setText(path);
    w.execute_script();
    // The bare name python3 is started, not an absolute path.
    QCOMPARE(runner(w)->process()->program(), QStringLiteral("python3"));
    QTRY_VERIFY_WITH_TIMEOUT(logText(w).endsWith(finishedText), finishWaitMs);
    QCOMPARE(runOutput(w, QStringLiteral("fallback.py")), QStringLiteral("ran\n"));
    // A run that works leaves the status line empty.
    QCOMPARE(statusText(w), QString());
}

void TestScript::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("status");

    QTest::newRow("upper-case extension")
        << "script.PY" << true << "%1 is not a Python (*.py) file!";
    QTest::newRow("text file") << "notes.txt" << true << "%1 is not a Python (*.py) file!";
    QTest::newRow("no extension") << "script" << true << "%1 is not a Python (*.py) file!";
    QTest::newRow("empty field") << "" << false << "No script given!";
    QTest::newRow("missing file") << "gone.py" << false << "File does not exist. %1";
}

void TestScript::refused()
{
    QFETCH(QString, name);
    QFETCH(bool, create);
    QFETCH(QString, status);
    QString path;
    if (!name.isEmpty())
        path = create ? script(name, "print('must not run')\n") : dir->filePath(name);

    MainWindow w;
    parts::editFile(w)->setText(path);
    w.execute_script();
    // Only templates holding %1 get the path filled in.
    QCOMPARE(statusText(w), status.contains(QLatin1String("%1")) ? status.arg(path) : status);
    QCOMPARE(runner(w)->process()->state(), QProcess::NotRunning);
    QVERIFY(!runner(w)->running());
    // A refused run writes nothing to the log, not even a start message.
    QCOMPARE(logText(w), QString());
    QVERIFY(linkControlsEnabled(w, true));
}

void TestScript::openLinkClosedFirst()
{
    // An open link is closed before the path is looked at, even when the
    // field is empty.
    QTcpServer peer;
    // Port 0 is used, so the system picks a free port, read back with serverPort.
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    MainWindow w;
    connectTcp(w, peer.serverPort());
    QVERIFY(w.link().portIsOpen);
    // The log is cleared so that only what the script start writes is compared.
    w.delete_log();
    parts::chkCyclicSend(w)->setChecked(true);
    // Cyclic send is on and cyclic request switched off, so the checks below show that closing the
    // link resets both.
    parts::chkCyclicRequest(w)->setEnabled(false);

    // The field's return key starts the run, just as the button does.
    parts::editFile(w)->returnPressed();

    // Closing the link is the only thing logged; an empty field stops the run before any start
    // message.
    QCOMPARE(logText(w), QStringLiteral("port closed\n"));
    QCOMPARE(statusText(w), QStringLiteral("No script given!"));
    QVERIFY(!w.link().portIsOpen);
    QVERIFY(!w.link().line_open());
    // The connect action's tooltip shows the link can be opened again.
    QCOMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("connect"));
    QVERIFY(!parts::chkCyclicSend(w)->isChecked());
    QVERIFY(!parts::chkCyclicRequest(w)->isChecked());
    QVERIFY(parts::chkCyclicRequest(w)->isEnabled());
    QCOMPARE(runner(w)->process()->state(), QProcess::NotRunning);
}

void TestScript::missingInterpreter_data()
{
    QTest::addColumn<QString>("standIn");
    QTest::addColumn<bool>("hint");

    // An interpreter that is there but cannot start gives no hint.
    QTest::newRow("none on the search path") << "" << true;
    // A file with an interpreter line that cannot run is found on the search path but fails to
    // start, which gives no hint.
    QTest::newRow("python that cannot start") << "python" << false;
    QTest::newRow("python3 that cannot start") << "python3" << false;
}

void TestScript::missingInterpreter()
{
    QFETCH(QString, standIn);
    QFETCH(bool, hint);
    const QString bin = folder(QStringLiteral("bin"));
    if (!standIn.isEmpty())
        QVERIFY(writeFile(bin + QLatin1Char('/') + standIn, "#!/nonexistent/interpreter\n", true));
    const QString path = script(QStringLiteral("never.py"), "print('never')\n");
    // Only this folder is searched, so the row alone decides what is found.
    setPath(bin);

    MainWindow w;
    parts::editFile(w)->setText(path);
    w.execute_script();
    // The log holds the not-executed message alone, with no start or end message.
    QCOMPARE(logText(w), notExecText);
    QCOMPARE(statusText(w), hint ? hintText : QString());
    QVERIFY(!runner(w)->running());
    QVERIFY(linkControlsEnabled(w, true));
}

void TestScript::killDuringRun()
{
    // It waits for input that never comes; only a kill ends it. "ready"
    // arrives while it waits, so its output is not held in a buffer.
    const QString path = script(QStringLiteral("waits.py"), "print('ready')\ninput()\n");
    MainWindow w;
    parts::editFile(w)->setText(path);
    w.execute_script();
    QTRY_VERIFY_WITH_TIMEOUT(logText(w).endsWith(QStringLiteral("ready\n")), finishWaitMs);
    QVERIFY(runner(w)->running());
    // Kept to show below that a second start is ignored and that the process is gone after the
    // kill.
    const qint64 pid = runner(w)->process()->processId();

    // While it runs, exchanges and a second start do nothing at all.
    const QString before = logText(w);
    // A send while the script runs must not reach the log.
    send(w, QStringLiteral("{M00****"));
    w.execute_script();
    QCOMPARE(logText(w), before);
    QCOMPARE(statusText(w), QString());
    QCOMPARE(runner(w)->process()->processId(), pid);

    parts::btnKill(w)->click();
    // The controls come back at once; the end message follows the end.
    QVERIFY(!runner(w)->running());
    QVERIFY(linkControlsEnabled(w, true));
    // The end message is not written at once; it comes when the process end is reported.
    QVERIFY(!logText(w).contains(finishedText));
    QTRY_VERIFY_WITH_TIMEOUT(logText(w).endsWith(finishedText), finishWaitMs);
    QCOMPARE(runOutput(w, QStringLiteral("waits.py")), QStringLiteral("ready\n"));
    // Killed and already reaped once the end message arrived.
    QVERIFY(processGone(pid));

    // Killing with nothing running changes nothing.
    const QString after = logText(w);
    w.kill_process();
    // Events are let through so that any message the kill might queue would land before the
    // comparison.
    QCoreApplication::processEvents();
    QCOMPARE(logText(w), after);
    QVERIFY(linkControlsEnabled(w, true));
}

void TestScript::sendAfterScriptEnded()
{
    // The first handler serves the link that the script run closes; the second answers the one
    // request sent after reconnecting.
    ScriptedPeer peer({[](int fd) {
                           // The link the script run closes.
                           holdOpen(fd);
                       },
                       [](int fd) {
                           if (readRequest(fd) == "{M00****\r\n")
                               (void)!::send(fd, "{S0009C4\r\n", 10, 0);
                           holdOpen(fd);
                       }});
    storeSettings(QStringLiteral("ethernet"), QStringLiteral("2"), QStringLiteral("127.0.0.1"),
                  QString::number(peer.port));
    const QString path = script(QStringLiteral("short.py"), "print('done')\n");

    MainWindow w;
    connectAction(w);
    QVERIFY(w.link().portIsOpen);
    parts::editFile(w)->setText(path);
    w.execute_script();
    // The link is closed at once on start, before the script has run.
    QVERIFY(!w.link().portIsOpen);
    QTRY_VERIFY_WITH_TIMEOUT(logText(w).endsWith(finishedText), finishWaitMs);
    // The close message comes directly before the start message.
    QVERIFY(logText(w).contains(QStringLiteral("port closed\n") + startedText("short.py")));

    // The link stays closed until the operator connects again.
    QVERIFY(!w.link().portIsOpen);
    // Reconnecting opens a second connection, served by the second handler.
    connectAction(w);
    QVERIFY(w.link().portIsOpen);
    parts::cmbCommand(w)->setEditText(QStringLiteral("{M00****"));
    parts::btnSend(w)->click();
    QVERIFY(waitExchange(w));
    const QString log = logText(w);
    // The log lines the request with spaces after "sent:" to match "received:".
    QVERIFY2(log.contains(QStringLiteral("sent:     {M00****\r\n")), qPrintable(log));
    QVERIFY2(log.endsWith(QStringLiteral("received: {S0009C4\r\n")), qPrintable(log));
}

void TestScript::linesInOrder()
{
    // Fifty lines a tenth of a second apart give about five seconds of output, arriving as many
    // separate reads, each waited for well within the limit.
    const QString path = script(QStringLiteral("ticks.py"), "import time\n"
                                                            "for i in range(50):\n"
                                                            "    print(f'line {i}')\n"
                                                            "    time.sleep(0.1)\n");
    MainWindow w;
    parts::editFile(w)->setText(path);
    w.execute_script();
    QTRY_VERIFY_WITH_TIMEOUT(logText(w).endsWith(finishedText), finishWaitMs);
    QString expected;
    for (int i = 0; i < 50; ++i)
        expected += QStringLiteral("line %1\n").arg(i);
    // All fifty lines arrive whole and in order, with nothing lost or doubled.
    QCOMPARE(runOutput(w, QStringLiteral("ticks.py")), expected);
    QVERIFY(logText(w).startsWith(startedText(QStringLiteral("ticks.py"))));
    QVERIFY(parts::logBrowser(w)->toPlainText().contains(QStringLiteral("line 49")));
}

void TestScript::utf8AcrossWrites()
{
    // The first character is split over two flushes with a pause between them so they arrive as
    // separate reads; after the invalid bytes the run ends in the middle of a character.
    const QString path = script(QStringLiteral("bytes.py"), R"(import sys, time
out = sys.stdout.buffer
out.write(b"\xc3")
out.flush()
time.sleep(0.3)
out.write(b"\xa9 whole\n")
out.flush()
out.write(b"bad \xff\xfe bytes\n")
out.flush()
out.write(b"cut \xe2\x82")
)");
    MainWindow w;
    parts::editFile(w)->setText(path);
    w.execute_script();
    QTRY_VERIFY_WITH_TIMEOUT(logText(w).endsWith(finishedText), finishWaitMs);
    // The expected text is the whole byte stream decoded in one go, so the split character must be
    // joined and the cut-off tail given out when the run ends.
    QCOMPARE(runOutput(w, QStringLiteral("bytes.py")),
             QString::fromUtf8("\xc3\xa9 whole\nbad \xff\xfe bytes\ncut \xe2\x82"));
}

void TestScript::windowGoesWhileRunning_data()
{
    QTest::addColumn<bool>("closeFirst");
    QTest::newRow("window closed") << true;
    QTest::newRow("window destroyed") << false;
}

void TestScript::windowGoesWhileRunning()
{
    QFETCH(bool, closeFirst);
    const QString path = script(QStringLiteral("forever.py"), "print('ready')\ninput()\n");
    // Built on the heap so the test can delete it while the script still runs.
    auto *w = new MainWindow;
    parts::editFile(*w)->setText(path);
    w->execute_script();
    QTRY_VERIFY_WITH_TIMEOUT(logText(*w).endsWith(QStringLiteral("ready\n")), finishWaitMs);
    const qint64 pid = runner(*w)->process()->processId();
    QVERIFY(pid > 0);
    if (closeFirst) {
        // close is not refused while a script runs, and it stops the process before returning.
        QVERIFY(w->close());
        QCOMPARE(runner(*w)->process()->state(), QProcess::NotRunning);
        QVERIFY(logText(*w).endsWith(finishedText));
        QVERIFY(processGone(pid));
    }
    // In the destroyed row the destructor alone must end the script.
    delete w;
    // Killed and reaped: no orphan keeps the port, no zombie is left.
    QVERIFY(processGone(pid));
}

void TestScript::endsWhatTheScriptStarted_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("kill") << "kill";
    QTest::newRow("window closed") << "close";
    QTest::newRow("window destroyed") << "destroy";
}

void TestScript::endsWhatTheScriptStarted()
{
    QFETCH(QString, how);
    // The script forks a child that would run for ten minutes, prints the
    // child's process ID and waits.
    const QString path = script(QStringLiteral("forks.py"), "import os, time\n"
                                                            "child = os.fork()\n"
                                                            "if child == 0:\n"
                                                            "    time.sleep(600)\n"
                                                            "    os._exit(0)\n"
                                                            "print(f'child {child}')\n"
                                                            "input()\n");
    auto *w = new MainWindow;
    parts::editFile(*w)->setText(path);
    w->execute_script();
    // Static so the pattern is compiled once across rows.
    static const QRegularExpression childLine(QStringLiteral("child (\\d+)\n"));
    QTRY_VERIFY_WITH_TIMEOUT(childLine.match(logText(*w)).hasMatch(), finishWaitMs);
    // The child's process ID is read from the script's own output in the log.
    const qint64 child = childLine.match(logText(*w)).captured(1).toLongLong();
    const qint64 script = runner(*w)->process()->processId();
    QVERIFY(child > 0 && script > 0);
    // Whatever happens below, no child outlives the test.
    const auto reap = qScopeGuard([child] {
        // Runs on every way out of the function, a failed QVERIFY included, since such a failure
        // returns early.
        if (!processDead(child))
            ::kill(static_cast<pid_t>(child), SIGKILL);
    });
    // The child must be running before the test ends anything.
    QVERIFY(!processDead(child));

    // A kill is followed by waiting for the end message, while closing the window writes it before
    // close returns.
    if (how == QLatin1String("kill")) {
        parts::btnKill(*w)->click();
        QTRY_VERIFY_WITH_TIMEOUT(logText(*w).endsWith(finishedText), finishWaitMs);
    } else if (how == QLatin1String("close")) {
        QVERIFY(w->close());
        QVERIFY(logText(*w).endsWith(finishedText));
    }
    // Every row deletes the window; in the destroy row this is the only thing that ends the
    // script.
    delete w;
    // The script itself is already reaped when the window is gone.
    QVERIFY(processGone(script));
    // The child may take a moment to end, and an orphan may stay unreaped, so dead includes a
    // zombie.
    QTRY_VERIFY_WITH_TIMEOUT(processDead(child), finishWaitMs);
}

// --- selecting and editing -----------------------------------------------------

void TestScript::takeSelectedFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("taken");

    QTest::newRow("existing script") << "chosen script.py" << true << true;
    // Selecting accepts any existing file; the type is only checked when the script runs or is
    // edited.
    QTest::newRow("existing other file") << "notes.txt" << true << true;
    // A cancelled dialog gives an empty path.
    QTest::newRow("cancelled") << "" << false << false;
    QTest::newRow("vanished") << "gone.py" << false << false;
}

void TestScript::takeSelectedFile()
{
    QFETCH(QString, name);
    QFETCH(bool, create);
    QFETCH(bool, taken);
    QString path;
    if (!name.isEmpty())
        path = create ? script(name, "pass\n") : dir->filePath(name);
    MainWindow w;
    // Earlier text is set so the test can see whether the selection replaces it.
    parts::editFile(w)->setText(QStringLiteral("earlier.py"));
    // Called directly with the path a file dialog would return.
    runner(w)->take_selected_file(path);
    QCOMPARE(parts::editFile(w)->text(), taken ? path : QStringLiteral("earlier.py"));
}

void TestScript::editStartsStandIn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("withPath");
    QTest::addColumn<QString>("status");

    QTest::newRow("script with spaces") << "my scripts/it's a test.py"
                                        << "xdg-open" << true << "Script opened: %1";
    // An empty field opens the program with no arguments and sets no status.
    QTest::newRow("empty field") << ""
                                 << "kate" << false << "";
}

void TestScript::editStartsStandIn()
{
    QFETCH(QString, name);
    QFETCH(QString, program);
    QFETCH(bool, withPath);
    QFETCH(QString, status);

    // Stand-ins first on the search path record how they were started; no
    // real editor or opener ever runs here.
    const QString bin = folder(QStringLiteral("bin"));
    const QString record = dir->filePath(QStringLiteral("record.txt"));
    // The script records its own name without the folder, its argument count, each argument on its
    // own line and then "end", so a record that is only partly written never matches.
    const QByteArray standIn = "#!/bin/sh\n"
                               "{ printf '%s\\n' \"${0##*/}\" \"$#\"\n"
                               "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                               "  echo end; } > " +
                               shellQuote(record) + "\n";
    QVERIFY(writeFile(bin + QStringLiteral("/xdg-open"), standIn, true));
    QVERIFY(writeFile(bin + QStringLiteral("/kate"), standIn, true));
    // This folder comes first, so these files are found before any real programs of the same
    // names, while the rest of the search path stays reachable.
    setPath(bin + QLatin1Char(':') + QString::fromLocal8Bit(savedPath));

    const QString path = name.isEmpty() ? QString() : script(name, "pass\n");
    MainWindow w;
    parts::editFile(w)->setText(path);
    parts::btnEdit(w)->click();
    // Nothing waited for the program; its record comes when it has run.
    QCOMPARE(statusText(w), status.isEmpty() ? QString() : status.arg(path));
    // Example: for path P the record is the program name, 1, P and end, each on its own line; for
    // an empty field it is the name, 0 and end.
    const QString expected =
        program + QLatin1Char('\n') +
        (withPath ? QStringLiteral("1\n") + path + QLatin1Char('\n') : QStringLiteral("0\n")) +
        QStringLiteral("end\n");
    QTRY_COMPARE_WITH_TIMEOUT(readFile(record), expected, finishWaitMs);
}

void TestScript::editRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("status");

    QTest::newRow("upper-case extension")
        << "script.PY" << true << "%1 is not a Python (*.py) file!";
    QTest::newRow("no extension") << "script" << true << "%1 is not a Python (*.py) file!";
    // Editing a missing file gives its own status text, not the one that running gives.
    QTest::newRow("missing file") << "gone.py" << false << "Script could not be opened: %1";
}

void TestScript::editRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, create);
    QFETCH(QString, status);
    const QString path = create ? script(name, "pass\n") : dir->filePath(name);
    // Nothing at all on the search path: a start attempt could only fail.
    setPath(folder(QStringLiteral("empty")));
    MainWindow w;
    parts::editFile(w)->setText(path);
    w.edit_script();
    // Every row's status template holds %1, so the path is always filled in.
    QCOMPARE(statusText(w), status.arg(path));
    // editor_launch, called here with no platform given, also gives no launch for these paths.
    QVERIFY(!editor_launch(classify_path(path), path));
}

// A full application is needed, since these tests build windows.
QTEST_MAIN(TestScript)
#include "tst_script.moc"
