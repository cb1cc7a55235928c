#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Saved logs on disk: what a load accepts, and the strict reading of UTF-8
// in pieces.

// The largest log file a load takes: its text, held in memory with its
// index, must leave the machine room to work.
inline constexpr qint64 maxLogFileBytes = qint64(256) << 20;
// What one read of a load takes.
inline constexpr qint64 loadPieceBytes = qint64(4) << 20;

// Decodes UTF-8 that arrives in pieces, strictly: bytes that are not UTF-8
// make it fail. A character split between pieces is held back until it is
// whole; a byte-order mark stays in the text as a character.
class Utf8Pieces
{
public:
    // False when the bytes so far are not UTF-8.
    bool decode(QByteArrayView piece, QString *text);
    // The end: false when a character was cut off.
    bool finish(QString *text);

private:
    QByteArray held;
};
