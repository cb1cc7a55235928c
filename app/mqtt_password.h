#pragma once

// The MQTT password of a profile in the system's keyring (the Secret
// Service on Linux), where the build has one. Nothing else ever keeps it:
// not the settings store, the log or the journal. Where there is no keyring
// the window asks for the password once a run.

#include <QString>

#include <optional>

namespace mqtt_password
{

// Whether this build can reach a keyring at all.
bool keyring_built();
// The profile's password from the keyring; none when there is no keyring,
// it holds none, or it refused.
std::optional<QString> read(const QString &profile);
// Keeps the password in the keyring; false where that failed.
bool write(const QString &profile, const QString &password);

} // namespace mqtt_password
