#include "app/host_paths.h"

#include "link/settings_store.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace host
{

const char *home_variable(bool windows)
{
    return windows ? "USERPROFILE" : "HOME";
}

QString home_folder(bool windows)
{
    return qEnvironmentVariable(home_variable(windows));
}

QString shown_path(const QString &path, bool windows)
{
    // QDir::toNativeSeparators would know only the system it runs on.
    if (!windows)
        return path;
    QString shown = path;
    shown.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return shown;
}

namespace
{
const QString lastFolderKey = QStringLiteral("files/lastFolder");
} // namespace

QString first_file_folder(const QString &home, bool windows)
{
    if (!windows)
        return home;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? home : documents;
}

QString file_folder(const QString &home)
{
    const QString last = settings_store::open().value(lastFolderKey).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return first_file_folder(home);
}

void remember_folder_of(const QString &file)
{
    if (file.isEmpty())
        return;
    // Written only when it changed: a write puts the whole store on the
    // disk, which a start with a file to load would wait for.
    QSettings settings = settings_store::open();
    const QString folder = QFileInfo(file).absolutePath();
    if (settings.value(lastFolderKey).toString() != folder)
        settings.setValue(lastFolderKey, folder);
}

QByteArray csv_bytes(const QString &text, bool windows)
{
    const QByteArray utf8 = text.toUtf8();
    return windows ? QByteArray("\xEF\xBB\xBF") + utf8 : utf8;
}

} // namespace host
