#include "link/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace settings_store
{

namespace
{

struct Place {
    // Empty when installed: the user's own store and folders.
    QString portableRoot;
};

Place decide()
{
    Place place;
    place.portableRoot = portable_root(QCoreApplication::applicationDirPath());
    // Every store object of the process is made after this, through
    // format(): the INI files of the user's scope then live in the root.
    if (!place.portableRoot.isEmpty())
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, place.portableRoot);
    return place;
}

const Place &place()
{
    // Before the application object the program's folder is not known:
    // nothing is stored then, and nothing is decided for good.
    static const Place installed;
    if (!QCoreApplication::instance())
        return installed;
    static const Place decided = decide();
    return decided;
}

} // namespace

QString organisation()
{
    return QStringLiteral(VANDREL_VENDOR);
}

QString application()
{
    return QStringLiteral("Vandrel");
}

QString portable_root(const QString &programDir)
{
    const QDir dir(programDir);
    if (programDir.isEmpty() || !QFileInfo(dir.filePath(QLatin1String(portableMarker))).isFile())
        return QString();
    return dir.absoluteFilePath(QLatin1String(portableFolder));
}

bool portable()
{
    return !place().portableRoot.isEmpty();
}

QSettings::Format format()
{
    return portable() ? QSettings::IniFormat : QSettings::NativeFormat;
}

QSettings open()
{
    return QSettings(format(), QSettings::UserScope, organisation(), application());
}

QString data_folder()
{
    const QString &root = place().portableRoot;
    const QString base = root.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                             : root;
    return base + QLatin1Char('/') + organisation() + QLatin1Char('/') + application();
}

} // namespace settings_store
