#include "log/file_sync.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

bool sync_to_disk(QFile &file)
{
    return ::fdatasync(file.handle()) == 0 || errno == EINVAL;
}
