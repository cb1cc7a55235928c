#pragma once

// Puts what was written to a file on the disk. Each platform has its own
// file, file_sync_<platform>.cpp.

class QFile;

// False when the system could not; a file that cannot be synced at all (a
// pipe) counts as synced.
bool sync_to_disk(QFile &file);
