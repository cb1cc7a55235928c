#pragma once

#include "protocol/PBDefinitions.h"

#include <QString>
#include <QStringView>

#include <optional>

// Decoding of PB values in the log view ("plain value"). Pure functions on
// the view's text, so tests and benchmarks need no widget.

// The view's text with every decodable PB frame that ends its line followed
// by a tab, "-->", two blanks and its value in engineering units. A frame is
// "{", "M" or "S", two word characters and eight word characters where eight
// follow, otherwise four. It stays as it is when its address is not two
// upper-case hex digits, its value is not all hex digits, or the catalogue
// has no row for its address. One pass over the text; the result equals
// replacing, frame by frame, every occurrence of the frame and its LF.
QString plain_value(const QString &viewText);

// The value text of one frame: value holds its four or eight hex digits.
QString plain_value_text(const PBCommand &row, QStringView value);

// The engineering value of one frame by the same rules, in the row's unit;
// none for the "7FFF" answer, for a set of bits and for digits that are not
// all hex.
std::optional<double> plain_value_number(const PBCommand &row, QStringView value);
// The same value as a whole number of the row's steps and the step, so
// that the value can be kept in a few bytes and made again exactly.
struct PlainValueParts {
    qint64 steps;
    double step;
};
std::optional<PlainValueParts> plain_value_parts(const PBCommand &row, QStringView value);
