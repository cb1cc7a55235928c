#pragma once

// Puts what was written to a file on the disk. Each platform has its own
// file, file_sync_<platform>.cpp.

#include <QtGlobal>

class QFile;
class QFileDevice;
class QString;

// False when the system could not; a file that cannot be synced at all (a
// pipe) counts as synced.
bool sync_to_disk(QFile &file);

// Starts putting [offset, offset + length) of what was written to the file
// on the disk and returns without waiting for it: a long file's bytes go
// out while the rest is still being made, so the sync at its end has little
// left to do. Nothing where the system offers no such start.
void start_writeback(QFileDevice &file, qint64 offset, qint64 length);
// Puts the file `from` in the place of `to` in one step, so that whoever
// looks finds either the old file or the new one, never a part of either,
// and sees to it that the change outlasts a power cut. False, with the
// system's reason, when it could not.
bool replace_file(const QString &from, const QString &to, QString *why);
