/*
 * Reads and writes one profile's MQTT settings in a settings group of their own, and works out the
 * client id and topic prefix used when those fields are left empty. load() keeps the struct's
 * defaults for any key that is missing, and for a port or QoS value that is out of range; store()
 * writes every field back.
 */
#include "publish/mqtt_settings.h"

#include <QSettings>

namespace
{
// A group of its own beside the profiles: a profile is rewritten whole
// whenever its link is stored, and its MQTT settings stay.
QString group(const QString &profile)
{
    return QStringLiteral("mqtt/%1").arg(profile);
}

// A name as a topic level: the topic separators and wildcards become "_".
QString topic_level(QString name)
{
    // Each separator or wildcard becomes one underscore, so a profile "home/2" gives the level
    // "home_2" and cannot add levels or match others.
    for (QChar &c : name)
        if (c == u'/' || c == u'+' || c == u'#')
            c = u'_';
    return name;
}
} // namespace

QString MqttSettings::effective_client_id(const QString &profile) const
{
    return clientId.isEmpty() ? QStringLiteral("vandrel-") + topic_level(profile) : clientId;
}

QString MqttSettings::effective_prefix(const QString &profile) const
{
    // Trailing slashes are dropped so that appending "/state" gives one separator: a prefix
    // "site//" becomes "site".
    QString p = prefix.isEmpty() ? QStringLiteral("vandrel/") + topic_level(profile) : prefix;
    while (p.endsWith(u'/'))
        p.chop(1);
    return p;
}

MqttSettings MqttSettings::load(QSettings &store, const QString &profile)
{
    MqttSettings s;
    store.beginGroup(group(profile));
    s.enabled = store.value(QStringLiteral("enabled"), s.enabled).toBool();
    s.host = store.value(QStringLiteral("host"), s.host).toString();
    bool ok = false;
    // No default is passed: an absent key gives an invalid value whose conversion fails, so `ok`
    // is false and the port stays 1883; 0 and values of 65536 or more also keep it.
    const int port = store.value(QStringLiteral("port")).toInt(&ok);
    if (ok && port > 0 && port < 65536)
        s.port = port;
    s.clientId = store.value(QStringLiteral("clientId")).toString();
    // Only 0 and 1 are taken; a stored 2 or text that is not a number keeps QoS 1.
    const int qos = store.value(QStringLiteral("qos"), s.qos).toInt(&ok);
    if (ok && (qos == 0 || qos == 1))
        s.qos = qos;
    s.tls = store.value(QStringLiteral("tls"), s.tls).toBool();
    s.caFile = store.value(QStringLiteral("caFile")).toString();
    s.user = store.value(QStringLiteral("user")).toString();
    s.prefix = store.value(QStringLiteral("prefix")).toString();
    store.endGroup();
    return s;
}

void MqttSettings::store(QSettings &store, const QString &profile) const
{
    store.beginGroup(group(profile));
    store.setValue(QStringLiteral("enabled"), enabled);
    store.setValue(QStringLiteral("host"), host);
    store.setValue(QStringLiteral("port"), port);
    store.setValue(QStringLiteral("clientId"), clientId);
    store.setValue(QStringLiteral("qos"), qos);
    store.setValue(QStringLiteral("tls"), tls);
    store.setValue(QStringLiteral("caFile"), caFile);
    store.setValue(QStringLiteral("user"), user);
    store.setValue(QStringLiteral("prefix"), prefix);
    store.endGroup();
}
