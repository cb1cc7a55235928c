// The script runner: the operator's Python script runs as a child process
// whose output joins the communication log.

#include "app/script_runner.h"

#include "app/host_paths.h"
#include "app/platform/process_group.h"
#include "log/commlog.h"
#include "log/messages.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStatusBar>

namespace script_runner
{

namespace
{
// The start wait of execute_script; the GUI thread blocks at most this long.
constexpr int startWaitMs = 2000;
// How long the window waits for a killed script to be reaped.
constexpr int reapWaitMs = 5000;
} // namespace

Platform current_platform()
{
#if defined(Q_OS_LINUX)
    return Platform::Linux;
#elif defined(Q_OS_WIN)
    return Platform::Windows;
#else
    return Platform::Other;
#endif
}

PathKind classify_path(const QString &path)
{
    const QFileInfo info(path);
    if (!path.isEmpty() && info.exists()) {
        // The extension runs from the last point of the last component on.
        const QString name = info.fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const bool python = dot >= 0 && name.mid(dot) == QLatin1String(".py");
        return python ? PathKind::Python : PathKind::OtherExtension;
    }
    return path.isEmpty() ? PathKind::Empty : PathKind::Missing;
}

QString find_interpreter()
{
    // Stock Debian and Ubuntu have only "python3".
    for (const QString &name : {QStringLiteral("python"), QStringLiteral("python3")}) {
        if (!QStandardPaths::findExecutable(name).isEmpty())
            return name;
    }
    return QString();
}

QString interpreter_program()
{
    const QString found = find_interpreter();
    return found.isEmpty() ? QStringLiteral("python") : found;
}

QStringList interpreter_arguments(const QString &path)
{
    return {path};
}

QProcessEnvironment script_environment()
{
    // An environment variable rather than "-u" keeps the path the only
    // argument and also reaches Python programs that the script starts.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    return environment;
}

std::optional<Launch> editor_launch(PathKind kind, const QString &path, Platform platform)
{
    const bool windows = platform == Platform::Windows;
    switch (kind) {
    case PathKind::Python:
        return Launch{windows ? QStringLiteral("notepad") : QStringLiteral("xdg-open"), {path}};
    case PathKind::Empty:
        return Launch{windows ? QStringLiteral("write") : QStringLiteral("kate"), {}};
    case PathKind::OtherExtension:
    case PathKind::Missing:
        break;
    }
    return std::nullopt;
}

namespace
{
// Bytes at the end that begin a character without finishing it.
qsizetype unfinished_tail(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<uchar>(bytes.at(size - back));
        if ((byte & 0xC0) == 0x80)
            continue; // continuation byte: the lead is further back
        // A byte that never leads a valid sequence counts as complete.
        int length = 1;
        if (byte >= 0xF0 && byte <= 0xF4)
            length = 4;
        else if (byte >= 0xE0)
            length = 3;
        else if (byte >= 0xC2)
            length = 2;
        return length > back ? back : 0;
    }
    return 0;
}
} // namespace

QString OutputDecoder::decode(const QByteArray &bytes)
{
    QByteArray data = held + bytes;
    const qsizetype unfinished = unfinished_tail(data);
    held = data.right(unfinished);
    data.chop(unfinished);
    return QString::fromUtf8(data);
}

QString OutputDecoder::finish()
{
    const QString tail = QString::fromUtf8(held);
    held.clear();
    return tail;
}

QString clean_output(const QString &text, Platform platform)
{
    QString result = text;
    switch (platform) {
    case Platform::Linux:
        result.replace(QStringLiteral("\\r"), QStringLiteral("\r"));
        result.replace(QStringLiteral("\\n\n"), QStringLiteral("\n"));
        break;
    case Platform::Windows:
        result.replace(QStringLiteral("\\r\r\n"), QStringLiteral("\r\n"));
        result.replace(QStringLiteral("\\r\\n\r\n"), QStringLiteral("\r\n"));
        break;
    case Platform::Other:
        break;
    }
    return result;
}

} // namespace script_runner

using namespace script_runner;

namespace
{
QString notPythonText(const QString &path)
{
    return QStringLiteral("%1 is not a Python (*.py) file!").arg(host::shown_path(path));
}
} // namespace

ScriptRunner::ScriptRunner(QLineEdit *fileField, CommLog &log, QWidget *dialogParent)
    : QObject(dialogParent), fileField(fileField), log(log), dialogParent(dialogParent),
      scriptProcess(new QProcess(this)), editProcess(new QProcess(this))
{
    setObjectName(QStringLiteral("scriptRunner"));
    connect(scriptProcess, &QProcess::started, this, &ScriptRunner::process_started);
    connect(scriptProcess, &QProcess::finished, this, &ScriptRunner::process_finished);
    connect(scriptProcess, &QProcess::readyReadStandardOutput, this, &ScriptRunner::read_process);
    connect(scriptProcess, &QProcess::readyReadStandardError, this,
            &ScriptRunner::read_process_error);
}

ScriptRunner::~ScriptRunner()
{
    // A script left running would be an orphan that may hold the serial
    // port; the half-destroyed window takes no more of its notifications.
    scriptProcess->disconnect(this);
    end_script();
}

void ScriptRunner::write_message(const Message &message, const QStringList &arguments)
{
    log.append_text(message.fill(arguments));
    emit logWritten();
}

void ScriptRunner::select_file(const QString &folder)
{
    take_selected_file(QFileDialog::getOpenFileName(dialogParent,
                                                    QStringLiteral("Select Script File"), folder,
                                                    QStringLiteral("Python file (*.py)")));
}

void ScriptRunner::take_selected_file(const QString &path)
{
    // A cancelled dialog gives empty text; the field then keeps its own.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    fileField->setText(host::shown_path(path));
}

void ScriptRunner::edit_script()
{
    const QString path = fileField->text();
    const PathKind kind = classify_path(path);
    if (kind == PathKind::OtherExtension) {
        emit status(notPythonText(path));
        return;
    }
    const std::optional<Launch> launch = editor_launch(kind, path);
    if (!launch) {
        emit status(QStringLiteral("Script could not be opened: %1").arg(host::shown_path(path)));
        return;
    }
#ifdef Q_OS_WIN
    // One editor at a time through editProcess; starting never waits.
    if (editProcess->state() == QProcess::NotRunning)
        editProcess->start(launch->program, launch->arguments);
#else
    // Detached: the editor outlives the terminal and is never waited for.
    QProcess::startDetached(launch->program, launch->arguments);
#endif
    if (kind == PathKind::Python)
        emit status(QStringLiteral("Script opened: %1").arg(host::shown_path(path)));
}

void ScriptRunner::execute_script()
{
    const QString path = fileField->text();
    switch (classify_path(path)) {
    case PathKind::Python:
        break;
    case PathKind::OtherExtension:
        emit status(notPythonText(path));
        return;
    case PathKind::Empty:
        emit status(QStringLiteral("No script given!"));
        return;
    case PathKind::Missing:
        emit status(QStringLiteral("File does not exist. %1").arg(host::shown_path(path)));
        return;
    }

    // A script still running goes on; nothing new starts.
    if (scriptProcess->state() != QProcess::NotRunning)
        return;

    const QString interpreter = find_interpreter();
    scriptProcess->setProcessEnvironment(script_environment());
    // The script leads a process group of its own, so that kill and closing
    // the window end whatever it started too, not the interpreter alone.
    process_group::lead_own_group(*scriptProcess);
    scriptProcess->start(interpreter.isEmpty() ? QStringLiteral("python") : interpreter,
                         interpreter_arguments(path));
    if (!scriptProcess->waitForStarted(startWaitMs)) {
        write_message(messages::SCRIPT_NOT_EXEC);
        if (interpreter.isEmpty())
            emit status(QStringLiteral("Script could not be executed! For further information "
                                       "please look into the manual."));
    }
}

void ScriptRunner::process_started()
{
    write_message(messages::SCRIPT_STARTED, {QFileInfo(fileField->text()).fileName()});
    processRunning = true;
    emit runningChanged(true);
}

void ScriptRunner::read_process()
{
    read_script_channel(false);
}

void ScriptRunner::read_process_error()
{
    read_script_channel(true);
}

void ScriptRunner::read_script_channel(bool standardError)
{
    const QByteArray bytes = standardError ? scriptProcess->readAllStandardError()
                                           : scriptProcess->readAllStandardOutput();
    const QString text = (standardError ? scriptErrDecoder : scriptOutDecoder).decode(bytes);
    // Only the first bytes of a character came: nothing to show yet.
    if (text.isEmpty())
        return;
    log.append_text(clean_output(text));
    emit logWritten();
}

void ScriptRunner::process_finished()
{
    // Output that came with the end, and a character the script cut off.
    read_script_channel(false);
    read_script_channel(true);
    const QString tail = scriptOutDecoder.finish() + scriptErrDecoder.finish();
    if (!tail.isEmpty())
        log.append_text(tail);

    write_message(messages::SCRIPT_FINISHED);
    processRunning = false;
    emit runningChanged(false);
}

void ScriptRunner::kill_process()
{
    kill_script_group();
    processRunning = false;
    emit runningChanged(false);
}

void ScriptRunner::kill_script_group()
{
    if (scriptProcess->state() == QProcess::NotRunning)
        return;
    process_group::end_group(*scriptProcess);
    scriptProcess->kill();
}

void ScriptRunner::end_script()
{
    if (scriptProcess->state() == QProcess::NotRunning)
        return;
    kill_script_group();
    scriptProcess->waitForFinished(reapWaitMs);
}
