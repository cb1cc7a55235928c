#pragma once

#include <QByteArray>
#include <QStringList>

// The unsolicited temperature telegram: "TI", a blank, a sign, five digits,
// CR LF.
inline constexpr const char *requestPatternText = "(TI [\\+-]\\d{5}\\r\\n)";

// Takes every complete telegram out of the buffer, in order. Text around
// them is dropped; what follows the last one stays, as the start of a
// telegram still on its way, but never more than maxKeep bytes of it.
QStringList take_telegrams(QByteArray &buffer, qsizetype maxKeep = 1024);
