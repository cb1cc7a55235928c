#pragma once

#include <QString>

// Fixed frames and the length field of LAI; how frames of each command set
// end is said by its record (command_set.h).
namespace frames
{

// LAI "Verify" frame for slave address 01, checksum included.
inline const QString laiVerify = QStringLiteral("[M01V07C6");
// LAI device-information request, checksum included.
inline const QString laiDeviceInfo = QStringLiteral("[M01T1301F601F401FC63");

// Characters of an LAI frame before its data field: start, sender, address,
// identifier and the length field itself.
inline constexpr int laiFixedLength = 7;

// Number of characters of an LAI frame without checksum and CR, as the
// two-digit length field gives it: 7 plus the data field.
inline QString laiLengthField(int dataLength)
{
    return QStringLiteral("%1").arg(laiFixedLength + dataLength, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace frames
