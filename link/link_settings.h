#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

// The five link settings, their texts in the store and in the connection
// messages. This is the one place that names the settings store and its
// keys.

struct LinkSettings {
    QString interface = QStringLiteral("serial"); // "serial" or "ethernet"; empty: none
    double timeout = 1.0;                         // seconds the link waits for an answer
    QString port = QStringLiteral("/dev/ttyS0");  // device, or IPv4 address
    int param = 9600;                             // baud rate, or TCP port
    QString dhcp;                                 // host name typed for TCP, or empty

    // "0.0.0.0" stands for no address.
    static const QString noAddress;

    // Enough to try an opening: an interface and an address.
    bool usable() const { return !interface.isEmpty() && port != noAddress; }

    // The four texts that the connection messages show: interface, timeout,
    // "host: " text and what follows it.
    QStringList message_arguments() const;
};

// The five values as texts, exactly as stored; absent keys read as empty.
struct StoredLinkTexts {
    QString interface;
    QString timeout;
    QString port;
    QString param;
    QString dhcp;
};

// The settings store of the link: Qt's native store in the user's scope,
// organisation "Kivro_Software", application "Vandrel". A store object
// belongs to the thread that made it; each thread makes its own.
class LinkStore : public QSettings
{
public:
    LinkStore();

    StoredLinkTexts texts() const;
    // Loads the stored settings over `settings`: "interface", "port" and
    // "dhcp" as stored (an unknown interface reads as empty); "timeout" and
    // "param" each only when it parses (the timeout also only within its
    // range), else that one keeps its value.
    void load(LinkSettings &settings) const;
    // Writes all five keys, "timeout" and "param" as decimal text.
    void store(const LinkSettings &settings);
};

// Shortest decimal text that reads back to the same number, with at least
// one digit after the point: 1.0, 0.5, 2.5.
QString timeout_text(double seconds);

// The link timeout lies from 0.05 s to 60 s, both included. A shorter wait
// turns every answer into a timeout; a longer one leaves the window waiting
// on a silent thermostat for longer than anyone would sit and watch it.
constexpr double minTimeoutSeconds = 0.05;
constexpr double maxTimeoutSeconds = 60.0;
bool timeout_in_range(double seconds);

// The store's "timeout" text as seconds; false unless it is a decimal number
// within the timeout's range.
bool parse_timeout_setting(const QString &text, double *seconds);
// The store's "param" text as a whole number; false unless it is one.
bool parse_param_setting(const QString &text, int *value);

// "host: " line of the connection messages: the typed host name for TCP
// when there is one, else the address or device.
QString message_port_text(const QString &interface, const QString &port, const QString &dhcp);
// What follows the host: the baud rate on a line of its own for a serial
// link, ":" and the TCP port for TCP.
QString message_param_text(const QString &interface, const QString &param);
