// The script runner: the operator's Python script runs as a child process
// whose output joins the communication log.

#include "app/mainwindow.h"
#include "app/platform/process_group.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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
    return QStringLiteral("%1 is not a Python (*.py) file!").arg(path);
}
} // namespace

void MainWindow::select_file()
{
    take_selected_file(QFileDialog::getOpenFileName(this, QStringLiteral("Select Script File"),
                                                    home_path,
                                                    QStringLiteral("Python file (*.py)")));
}

void MainWindow::take_selected_file(const QString &path)
{
    // A cancelled dialog gives empty text; the field then keeps its own.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
#ifdef Q_OS_WIN
    editFile->setText(QDir::toNativeSeparators(path));
#else
    editFile->setText(path);
#endif
}

void MainWindow::edit_script()
{
    const QString path = editFile->text();
    const PathKind kind = classify_path(path);
    if (kind == PathKind::OtherExtension) {
        QMainWindow::statusBar()->showMessage(notPythonText(path));
        return;
    }
    const std::optional<Launch> launch = editor_launch(kind, path);
    if (!launch) {
        QMainWindow::statusBar()->showMessage(
            QStringLiteral("Script could not be opened: %1").arg(path));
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
        QMainWindow::statusBar()->showMessage(QStringLiteral("Script opened: %1").arg(path));
}

void MainWindow::execute_script()
{
    if (portIsOpen) {
        linkController.disconnect_link();
        uncheck_cyclic_boxes();
    }

    const QString path = editFile->text();
    switch (classify_path(path)) {
    case PathKind::Python:
        break;
    case PathKind::OtherExtension:
        QMainWindow::statusBar()->showMessage(notPythonText(path));
        return;
    case PathKind::Empty:
        QMainWindow::statusBar()->showMessage(QStringLiteral("No script given!"));
        return;
    case PathKind::Missing:
        QMainWindow::statusBar()->showMessage(QStringLiteral("File does not exist. %1").arg(path));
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
            QMainWindow::statusBar()->showMessage(
                QStringLiteral("Script could not be executed! For further information please "
                               "look into the manual."));
    }
}

void MainWindow::process_started()
{
    write_message(messages::SCRIPT_STARTED, QFileInfo(editFile->text()).fileName());
    processRunning = true;
    set_link_controls_enabled(false);
}

void MainWindow::read_process()
{
    read_script_channel(false);
}

void MainWindow::read_process_error()
{
    read_script_channel(true);
}

void MainWindow::read_script_channel(bool standardError)
{
    const QByteArray bytes = standardError ? scriptProcess->readAllStandardError()
                                           : scriptProcess->readAllStandardOutput();
    const QString text = (standardError ? scriptErrDecoder : scriptOutDecoder).decode(bytes);
    // Only the first bytes of a character came: nothing to show yet.
    if (text.isEmpty())
        return;
    append_text(clean_output(text));
    show_data();
}

void MainWindow::process_finished()
{
    // Output that came with the end, and a character the script cut off.
    read_script_channel(false);
    read_script_channel(true);
    const QString tail = scriptOutDecoder.finish() + scriptErrDecoder.finish();
    if (!tail.isEmpty())
        append_text(tail);

    write_message(messages::SCRIPT_FINISHED);
    processRunning = false;
    set_link_controls_enabled(true);
}

void MainWindow::kill_process()
{
    kill_script_group();
    processRunning = false;
    set_link_controls_enabled(true);
}

void MainWindow::set_link_controls_enabled(bool enabled)
{
    actInterfaceTool->setEnabled(enabled);
    actConnect->setEnabled(enabled);
    chkCyclicRequest->setEnabled(enabled);
    chkCyclicSend->setEnabled(enabled);
    // The send button and the device-information action also wait for a
    // pending answer.
    update_link_controls();
}

void MainWindow::kill_script_group()
{
    if (scriptProcess->state() == QProcess::NotRunning)
        return;
    process_group::end_group(*scriptProcess);
    scriptProcess->kill();
}

void MainWindow::end_script()
{
    if (scriptProcess->state() == QProcess::NotRunning)
        return;
    kill_script_group();
    scriptProcess->waitForFinished(reapWaitMs);
}
