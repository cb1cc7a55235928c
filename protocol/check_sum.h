#pragma once

#include <QString>

// Appends the LAI checksum to a frame text that runs from "[" to the end of
// its data field: the sum of all character codes modulo 256, as two
// upper-case hexadecimal digits. The layout of the text is not checked.
QString calculate_check_sum(const QString &text);
