#include "link/store_lock.h"

#include "link/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace
{
// Longer than any read, change and write of a list takes; a window that
// cannot have the lock in this time goes on without it rather than hang.
constexpr int waitMs = 5000;
} // namespace

QString StoreLock::path()
{
    const QString store = settings_store::open().fileName();
    // Not the store's own ".lock": the store takes that itself while it
    // writes, which it does inside this lock.
    const QFileInfo info(store);
    if (info.isAbsolute() && QDir().mkpath(info.absolutePath()))
        return store + QStringLiteral(".lists.lock");
    return QDir::temp().filePath(QStringLiteral("Kivro_Software-Vandrel.lists.lock"));
}

StoreLock::StoreLock() : file(path())
{
    held = file.tryLock(waitMs);
}

StoreLock::~StoreLock()
{
    if (held)
        file.unlock();
}
