#include "app/host_paths.h"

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

} // namespace host
