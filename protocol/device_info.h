#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The device-information request is the fixed LAI frame
// frames::laiDeviceInfo; its answer carries three double-quoted texts.

// Device name, serial number and controller version: the first three
// double-quoted texts that follow one another directly in the answer.
// Nothing when the answer holds no such three.
std::optional<QStringList> parse_device_info(const QString &answer);
