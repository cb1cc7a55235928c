#pragma once

// What the log makes of every failure of the link, in one place.

#include "link/link_settings.h"

#include <QString>

class ComError;
struct Message;

// How a use of the link failed, as the log reports it.
enum class LinkFailure { Encoding, Timeout, SocketTimeout, Socket, Serial, Other };
LinkFailure failure_kind(const ComError &error);

// Where the link was in use when it failed.
enum class LinkUse { Exchange, DeviceInfo, Listening };

// What the log makes of a failure: the catalogue message (none for a quiet
// one) and whether the link is lost with it.
struct FailureReport {
    const Message *message = nullptr;
    bool linkLost = false;
};
FailureReport failure_report(LinkUse use, LinkFailure failure);

// Why an opening with these settings failed, in words the operator can act
// on, for the status bar: a serial port that does not exist, may not be
// opened by this user (the platform's hint) or is busy; otherwise the
// system's own words.
QString open_problem_text(const LinkSettings &with, const ComError &error);
