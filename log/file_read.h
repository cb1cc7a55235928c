#pragma once

// Reading a file at an offset, and telling which file a path names, through
// the system's own calls. Each platform has its own file,
// file_read_<platform>.cpp.

#include <QtGlobal>

class QString;

// An open file is named by the number QFile::handle() gives for it.

// Reads up to `length` bytes from `offset` of an open file without using or
// moving its position, so that several threads may read one file at once:
// the bytes read, fewer at the file's end (also when the file was cut short
// meanwhile), -1 when the system could not read at all. Nothing of the file
// is mapped, so a file cut short under the reader is never touched past its
// end.
qint64 read_at(int handle, qint64 offset, qint64 length, char *to);

// Which file on which device: a path and an open file are the same file when
// their identities are equal.
struct FileIdentity {
    quint64 device = 0;
    quint64 node = 0;
    bool valid = false;

    bool operator==(const FileIdentity &other) const
    {
        return valid == other.valid && device == other.device && node == other.node;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};
FileIdentity file_identity(int handle);
// Invalid when nothing is found under the path.
FileIdentity file_identity(const QString &path);
