#include "app/help.h"

#include "app/mainwindow.h"

#include <QCoreApplication>
#include <QDesktopServices>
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
#include <QUrl>
#include <QVBoxLayout>

namespace help
{

QString about_text(const QString &version)
{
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

std::optional<QString> read_version(const QString &dir)
{
    QFile file(QDir(dir).filePath(QString::fromLatin1(versionFileName)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

QString manual_path(const QString &executable, bool windows)
{
    static const QString exe = QStringLiteral(".exe");
    if (windows && executable.endsWith(exe, Qt::CaseInsensitive))
        return executable.left(executable.size() - exe.size()) + QStringLiteral(".pdf");
    return executable + QStringLiteral(".pdf");
}

QString handbook_path(const QString &dir)
{
    return QDir(dir).filePath(QString::fromLatin1(handbookFileName));
}

bool open_document(const QString &path)
{
#ifdef Q_OS_WIN
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#else
    // Detached with the path as one argument: no shell, no quoting, and the
    // viewer outlives nothing of ours.
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{path});
#endif
}

QString open_manual(const QString &executable)
{
    const QString path = manual_path(executable);
    if (!QFileInfo(path).isFile())
        return QString::fromLatin1(noManualMessage);
    open_document(path);
    return QString();
}

QString open_handbook(const QString &dir)
{
    const QString path = handbook_path(dir);
    if (!QFileInfo(path).isFile() || !path.endsWith(QStringLiteral(".pdf")))
        return QString::fromLatin1(noHandbookMessage);
    open_document(path);
    return QString();
}

} // namespace help

void MainWindow::show_about()
{
    const std::optional<QString> version =
        help::read_version(QCoreApplication::applicationDirPath());
    if (!version) {
        QMainWindow::statusBar()->showMessage(QString::fromLatin1(help::noVersionMessage));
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

void MainWindow::show_license()
{
    QFile file(QStringLiteral(":/res/license_Vandrel.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return;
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
        licenseBox->resize(1000, 700);
    }
    licenseBox->exec();
}

void MainWindow::show_manual()
{
    const QString status = help::open_manual(QCoreApplication::applicationFilePath());
    if (!status.isEmpty())
        QMainWindow::statusBar()->showMessage(status);
}

void MainWindow::show_handbook()
{
    const QString status = help::open_handbook(QCoreApplication::applicationDirPath());
    if (!status.isEmpty())
        QMainWindow::statusBar()->showMessage(status);
}

void MainWindow::show_device_info()
{
    linkController.device_info();
}
