/*
 * Turns a failure of the link into what the log and the status bar make of it. failure_kind sorts
 * an exception by its most derived known type. failure_report maps that kind and the use the link
 * was in to a catalogue message and whether the link counts as lost. open_problem_text words a
 * failed opening.
 */
#include "link/link_failures.h"

#include "link/link_errors.h"
#include "link/open_problem.h"
#include "log/messages.h"

LinkFailure failure_kind(const ComError &error)
{
    // The order matters because SocketTimeout derives from SocketError, so it must be tested first
    // or it would read as Socket, a lost link; PortNotOpenError falls under Serial.
    if (dynamic_cast<const EncodingError *>(&error))
        return LinkFailure::Encoding;
    if (dynamic_cast<const CommunicationTimeout *>(&error))
        return LinkFailure::Timeout;
    if (dynamic_cast<const SocketTimeout *>(&error))
        return LinkFailure::SocketTimeout;
    if (dynamic_cast<const SocketError *>(&error))
        return LinkFailure::Socket;
    if (dynamic_cast<const SerialPortError *>(&error))
        return LinkFailure::Serial;
    return LinkFailure::Other;
}

FailureReport failure_report(LinkUse use, LinkFailure failure)
{
    // A broken socket or serial line is a lost link wherever it shows: the
    // window then says so once, instead of failing on every later use.
    switch (failure) {
    case LinkFailure::Timeout:
    case LinkFailure::SocketTimeout:
        // Silence is no failure of a listener.
        if (use == LinkUse::Listening)
            return {};
        return {&messages::TIMEOUT, false};
    case LinkFailure::Encoding:
        // Only an exchange names the character it could not send; an encoding failure elsewhere is
        // quiet, and the link is kept in every case.
        return {use == LinkUse::Exchange ? &messages::SPEC_CHAR : nullptr, false};
    case LinkFailure::Socket:
        if (use == LinkUse::Listening)
            return {&messages::PORT_CLOSED, true};
        return {&messages::CONNECTION_RESETED, true};
    case LinkFailure::Serial:
    case LinkFailure::Other:
        if (use == LinkUse::Listening)
            return {&messages::PORT_CLOSED, true};
        return {&messages::PORT_NOT_OPEN, true};
    }
    // Reached only for a value outside the enumerators: no message, and the link is kept.
    return {};
}

QString open_problem_text(const LinkSettings &with, const ComError &error)
{
    const auto *portError = dynamic_cast<const SerialPortError *>(&error);
    const auto *serial = std::get_if<SerialSettings>(&with.transport);
    // Only a SerialPortError on serial settings gets the port-specific words; a SocketError on TCP
    // settings, or a serial error on TCP settings, gives the generic sentence with the exception's
    // text.
    if (!portError || !serial)
        return QStringLiteral("The link could not be opened: %1.")
            .arg(QString::fromLocal8Bit(error.what()));
    return serial_open_problem(serial->device.trimmed(), portError->systemError,
                               QString::fromLocal8Bit(error.what()));
}
