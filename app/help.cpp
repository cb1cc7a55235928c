/*
 * Builds the help texts and finds the documents the help menu shows: a version file, a manual and
 * a handbook, each sought in the program's directory and then in two directories relative to it.
 * The HelpMenu slots pass the application's path to the functions in help, which return an empty
 * string when they opened something and a status text otherwise. Documents are opened through a
 * DocumentOpener whose failures also arrive as status texts. The license dialog is built on its
 * first showing and kept.
 */
#include "app/help.h"

#include "app/platform/document_opener.h"
#include "app/window_fit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QStatusBar>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace help
{

QString about_text(const QString &version)
{
    // The version is used exactly as read from the file, without trimming; in rich text a trailing
    // newline shows as a space.
    return QStringLiteral("Vandrel<br>") + version;
}

QString about_informative_text()
{
    const QString link = QString::fromLatin1(homepage);
    return QStringLiteral("<br>Vandrel is an application for communicating with the "
                          "circulators of Kivro.<br><br>"
                          "It talks to Kivro thermostats over a serial line or TCP and "
                          "supports the command sets PB, LAI and PP.<br><br>"
                          "More information on Kivro and its thermostats is on the "
                          "Kivro homepage:<br>"
                          "<a href=\"%1\">%1</a>")
        .arg(link);
}

#ifndef VANDREL_INSTALLED_DATA_DIR
// Relative to the program's directory unless the build defines it: a program in /usr/bin looks in
// /usr/share/vandrel once cleanPath folds the "..".
#define VANDREL_INSTALLED_DATA_DIR "../share/vandrel"
#endif
#ifndef VANDREL_INSTALLED_DOC_DIR
#define VANDREL_INSTALLED_DOC_DIR "../share/doc/vandrel"
#endif

QStringList document_dirs(const QString &programDir)
{
    const QDir dir(programDir);
    // The order is the search order, so a copy beside the program wins over an installed one.
    return {dir.absolutePath(),
            QDir::cleanPath(dir.absoluteFilePath(QStringLiteral(VANDREL_INSTALLED_DATA_DIR))),
            QDir::cleanPath(dir.absoluteFilePath(QStringLiteral(VANDREL_INSTALLED_DOC_DIR)))};
}

QString find_document(const QString &name, const QString &programDir)
{
    for (const QString &dir : document_dirs(programDir)) {
        const QString path = QDir(dir).filePath(name);
        // isFile skips a directory of that name; the first hit wins, and no hit gives an empty
        // string.
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

std::optional<QString> read_version(const QString &dir)
{
    QFile file(QDir(dir).filePath(QString::fromLatin1(versionFileName)));
    // Only a failed open gives nullopt; an empty file gives an empty version.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

std::optional<QString> find_version(const QString &programDir)
{
    const QString path = find_document(QString::fromLatin1(versionFileName), programDir);
    if (path.isEmpty())
        return std::nullopt;
    // Read from the directory where find_document found the file, so both look at the same copy.
    return read_version(QFileInfo(path).path());
}

QString manual_path(const QString &executable, bool windows)
{
    static const QString exe = QStringLiteral(".exe");
    // On Windows "tool.EXE" gives "tool.pdf"; elsewhere "tool.exe" keeps its suffix and gives
    // "tool.exe.pdf".
    if (windows && executable.endsWith(exe, Qt::CaseInsensitive))
        return executable.left(executable.size() - exe.size()) + QStringLiteral(".pdf");
    return executable + QStringLiteral(".pdf");
}

QString handbook_path(const QString &dir)
{
    return QDir(dir).filePath(QString::fromLatin1(handbookFileName));
}

QString no_opener_message(const QString &path)
{
    return QStringLiteral("%1 could not be opened: no document opener (xdg-open, from the "
                          "package xdg-utils) was found. Open the file by hand.")
        .arg(QDir::toNativeSeparators(path));
}

QString opener_failed_message(const QString &path)
{
    return QStringLiteral("%1 could not be opened: the desktop has no viewer for it. "
                          "Open the file by hand.")
        .arg(QDir::toNativeSeparators(path));
}

DocumentOpener::~DocumentOpener()
{
    // xdg-open may run the viewer in the foreground and live as long as it;
    // the viewer stays open after the terminal quits, so its opener is let go
    // rather than killed with this object.
    for (QProcess *process : findChildren<QProcess *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (process->state() == QProcess::NotRunning)
            continue;
        // Disconnected first, so nothing the process emits later reaches this object after it is
        // gone; without a parent, the process is not deleted with it.
        process->disconnect(this);
        process->setParent(nullptr);
    }
}

void DocumentOpener::open(const QString &path)
{
    document_opener::open(this, path, [this, path](document_opener::Failure failure) {
        // NoOpener gets its own message; every other failure is reported as having no viewer.
        emit failed(failure == document_opener::Failure::NoOpener ? no_opener_message(path)
                                                                  : opener_failed_message(path));
    });
}

QString open_manual(const QString &executable, DocumentOpener &opener)
{
    const QFileInfo program(executable);
    // Only the manual's file name is kept; it is then sought in the document directories like any
    // other document.
    const QString path =
        find_document(QFileInfo(manual_path(program.fileName())).fileName(), program.path());
    if (path.isEmpty())
        return QString::fromLatin1(noManualMessage);
    opener.open(path);
    return QString();
}

QString open_handbook(const QString &programDir, DocumentOpener &opener)
{
    const QString path = find_document(QString::fromLatin1(handbookFileName), programDir);
    // The suffix check is case-sensitive: a handbook ending in ".PDF" counts as missing.
    if (path.isEmpty() || !path.endsWith(QStringLiteral(".pdf")))
        return QString::fromLatin1(noHandbookMessage);
    opener.open(path);
    return QString();
}

} // namespace help

HelpMenu::HelpMenu(QWidget *window)
    : QObject(window), licenseBox(new QDialog(window)), aboutBox(new QMessageBox(window)),
      documentOpener(new help::DocumentOpener(this))
{
    setObjectName(QStringLiteral("helpMenu"));
    licenseBox->setObjectName(QStringLiteral("licenseBox"));
    windowfit::manage(licenseBox, QStringLiteral("licence"));
    licenseBox->setWindowIcon(QIcon(QStringLiteral(":/res/Pellor.ico")));
    aboutBox->setObjectName(QStringLiteral("aboutBox"));
    aboutBox->setWindowIcon(QIcon(QStringLiteral(":/res/Pellor.ico")));
    connect(documentOpener, &help::DocumentOpener::failed, this, &HelpMenu::status);
}

void HelpMenu::show_about()
{
    const std::optional<QString> version =
        help::find_version(QCoreApplication::applicationDirPath());
    // Without a version file no dialog appears; the reason goes to the status instead.
    if (!version) {
        emit status(QString::fromLatin1(help::noVersionMessage));
        return;
    }
    aboutBox->setWindowTitle(QStringLiteral("About Vandrel"));
    aboutBox->setWindowIcon(QIcon(QStringLiteral(":/res/Pellor.ico")));
    aboutBox->setIconPixmap(QPixmap(QStringLiteral(":/res/Kivro_Logo.png")));
    aboutBox->setTextFormat(Qt::RichText);
    aboutBox->setText(help::about_text(*version));
    aboutBox->setInformativeText(help::about_informative_text());
    aboutBox->setStandardButtons(QMessageBox::Ok);
    // The homepage link opens in the desktop's browser.
    aboutBox->setTextInteractionFlags(Qt::TextBrowserInteraction);
    aboutBox->exec();
}

void HelpMenu::show_license()
{
    QFile file(QStringLiteral(":/res/license_Vandrel.txt"));
    // The file is opened on every call, so a failure here skips even a dialog that is already
    // built.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A layout marks the dialog as built: the text read on the first call is kept for all later
    // ones.
    if (!licenseBox->layout()) {
        licenseBox->setWindowTitle(QStringLiteral("Show License"));
        licenseBox->setWindowIcon(QIcon(QStringLiteral(":/res/Pellor.ico")));
        auto *layout = new QVBoxLayout(licenseBox);
        auto *text = new QTextBrowser(licenseBox);
        text->setObjectName(QStringLiteral("licenseText"));
        // The file keeps CR LF line ends; the view wants one break per line.
        text->setPlainText(QString::fromUtf8(file.readAll())
                               .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        layout->addWidget(text);
        // A fixed size set only when the dialog is built; on later showings the dialog keeps
        // whatever size it has.
        licenseBox->resize(1000, 700);
    }
    licenseBox->exec();
}

void HelpMenu::show_manual()
{
    const QString text =
        help::open_manual(QCoreApplication::applicationFilePath(), *documentOpener);
    // An empty text means the manual was handed to the opener; a failure of the opener arrives
    // later through its own signal.
    if (!text.isEmpty())
        emit status(text);
}

void HelpMenu::show_handbook()
{
    const QString text =
        help::open_handbook(QCoreApplication::applicationDirPath(), *documentOpener);
    if (!text.isEmpty())
        emit status(text);
}
