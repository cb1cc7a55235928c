#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// Bytes typed in hex: pairs of hexadecimal digits, upper or lower case,
// with blanks between pairs or none ("54 49 0D 0A", "5449 0d0a"). Nothing
// is added to them: no terminator, no checksum.
//
// The bytes, or none with the reason in `why`: empty input, a character that
// is no hex digit, a digit without its pair.
std::optional<QByteArray> parse_hex_input(QStringView text, QString *why = nullptr);
