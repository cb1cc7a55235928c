#pragma once

#include <QString>

class QSettings;

// Where and how a link profile's log goes to an MQTT broker. Stored per
// profile ("mqtt/<profile>/..."); the password never is: it lives
// in the system's keyring where there is one, else it is asked for once
// per session.
struct MqttSettings {
    bool enabled = false;
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    // Empty: "vandrel-<profile>".
    QString clientId;
    // 0: each message once at most, nothing kept while the broker is away;
    // 1: each at least once, kept in the outbox until the broker has it.
    int qos = 1;
    bool tls = false;
    QString caFile;
    QString user;
    // Empty: "vandrel/<profile>".
    QString prefix;

    QString effective_client_id(const QString &profile) const;
    QString effective_prefix(const QString &profile) const;

    // The profile's settings from the program's store; the defaults where
    // nothing is stored.
    static MqttSettings load(QSettings &store, const QString &profile);
    void store(QSettings &store, const QString &profile) const;
};

// The outbox's bound on disk.
inline constexpr qint64 outboxLimitBytes = 64LL * 1024 * 1024;
