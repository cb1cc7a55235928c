#pragma once

// How the bytes that crossed the line stand in the log's text, so that they
// come back exactly: from the live log, a journal, a saved log.
//
// Text that is valid UTF-8 stays as it is. A byte that is not part of valid
// UTF-8 (a wrong baud rate, a parity error, a binary answer) is written as
// the UTF-8 form of the character U+DC00 plus the byte (U+DC80 to U+DCFF,
// three bytes ED B2 80 to ED B3 BF), which valid UTF-8 never holds: it holds
// no surrogates. So nothing that came is lost and no text changes.
//
// Where the log ends an entry's line although no line end came with it (a
// line cut off by the peer, bytes typed in hex), U+DC0A (ED B0 8A) stands
// before the LF that the log adds: the LF is the log's, not the line's.
// Bytes that end in a lone CR have the mark before that CR, so CR LF ends
// the line as it ends any other.
//
// In a QString these characters are lone surrogates (a character beyond
// U+FFFF is a pair, whose second half may be the same code: it stays text);
// the text view shows each escaped byte as U+FFFD and the mark as nothing.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace bytetext
{

constexpr char16_t byteBase = 0xDC00;
constexpr char16_t noLineEnd = 0xDC0A;
// The mark in the log's text.
inline QByteArrayView no_line_end_mark()
{
    return QByteArrayView("\xED\xB0\x8A", 3);
}

// The bytes as the log's text.
QByteArray encode(QByteArrayView bytes);
// The log's text (UTF-8 with the escapes) as a string: escaped bytes and
// the mark become their lone surrogates; anything else that is not UTF-8
// becomes U+FFFD for each byte.
QString to_string(QByteArrayView text);
// The log's text of a string of the log: to_string() the other way.
QByteArray to_text(QStringView text);
// The bytes a string of the log stands for: escaped bytes back to what they
// were, the mark dropped, everything else in UTF-8.
QByteArray to_bytes(QStringView text);
// The string as the text view shows it: each escaped byte as U+FFFD, the
// mark left out.
QString shown(QStringView text);
QString shown(const QString &text);
// Whether the string holds an escaped byte or the mark.
bool has_escapes(QStringView text);
// Whether the character at `i` is an escaped byte or the mark: a lone
// surrogate of theirs, not the second half of a character beyond U+FFFF.
bool is_escape_at(QStringView text, qsizetype i);

} // namespace bytetext
