#pragma once

#include <QString>

class QSettings;

// Texts of the link settings as they are stored and as the connection
// messages show them.

// Shortest decimal text that reads back to the same number, with at least
// one digit after the point: 1.0, 0.5, 2.5.
QString timeout_text(double seconds);

// The store's "timeout" text as seconds; false unless it is a finite,
// non-negative decimal number.
bool parse_timeout_setting(const QString &text, double *seconds);
// The store's "param" text as a whole number; false unless it is one.
bool parse_param_setting(const QString &text, int *value);

// "host: " line of the connection messages: the typed host name for TCP
// when there is one, else the address or device.
QString message_port_text(const QString &interface, const QString &port, const QString &dhcp);
// What follows the host: the baud rate on a line of its own for a serial
// link, ":" and the TCP port for TCP.
QString message_param_text(const QString &interface, const QString &param);

// Loads the stored link settings as the main window does: "interface",
// "port" and "dhcp" as stored (an unknown interface reads as empty);
// "timeout" and "param" only together and only when both parse, else both
// keep their values.
void load_link_settings(const QSettings &settings, QString &interface, double &timeout,
                        QString &port, int &param, QString &dhcp);
