#pragma once

// Puts what was written to a file on the disk. Each platform has its own
// file, file_sync_<platform>.cpp.

class QFile;
class QString;

// False when the system could not; a file that cannot be synced at all (a
// pipe) counts as synced.
bool sync_to_disk(QFile &file);

// Puts the file `from` in the place of `to` in one step, so that whoever
// looks finds either the old file or the new one, never a part of either,
// and sees to it that the change outlasts a power cut. False, with the
// system's reason, when it could not.
bool replace_file(const QString &from, const QString &to, QString *why);
