#pragma once

// The texts of the link settings in the store, as every transport's
// settings read and write them.

#include <QString>

// The profile keys of a transport that the store's five top-level keys
// "port", "param" and "dhcp" mirror; nullptr where it has none.
struct LegacyKeys {
    const char *port;
    const char *param;
    const char *dhcp;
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
// A stored whole number ("param", a baud rate, a TCP port); false unless it
// is one.
bool parse_param_setting(const QString &text, int *value);
