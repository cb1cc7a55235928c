#pragma once

#include <QString>

// One text of the communication log's message catalogue. Each "%s" is
// filled, in order, by one argument.
struct Message {
    const char *name;
    const char *text;

    // Number of "%s" placeholders in the text.
    int placeholders() const;
    // The text with its placeholders filled by the first arguments, in
    // order; an argument's own "%s" is never filled again.
    QString fill(const QStringList &arguments) const;
};

namespace messages
{
extern const Message NOT_OPEN_PORT;
extern const Message OPEN_PORT;
extern const Message NOT_OPEN_MISSING_INF;
extern const Message SPEC_CHAR;
extern const Message TIMEOUT;
extern const Message PORT_NOT_OPEN;
extern const Message CONNECTION_RESETED;
extern const Message NO_DATA;
extern const Message NO_PORT;
extern const Message SCRIPT_STARTED;
extern const Message SCRIPT_FINISHED;
extern const Message SCRIPT_NOT_EXEC;
extern const Message PORT_CLOSED;
extern const Message MACHINE_INFO;
extern const Message TEMPORARY_FAIL;

// Notices of the link, beyond the catalogue.
extern const Message PEER_KEEPS_CLOSING;
extern const Message PEER_HOLDS_AGAIN;
// The serial control lines: a line set, a break sent, or either failed.
extern const Message LINE_SET;
extern const Message BREAK_SENT;
extern const Message LINE_FAILED;
// A line lost while nobody used it, with the time, the port and the
// system's reason: a serial line waits for the operator to connect again, a
// TCP connection opens again with the next command.
extern const Message LINE_LOST;
extern const Message CONNECTION_LOST;
// The next command opened a lost TCP connection again.
extern const Message LINK_REOPENED;
// An empty answer: the link was opened again and the command sent once
// more, between the sent line and the received line.
extern const Message RESENT;
// The operator stopped waiting for an answer, or stopped an opening.
extern const Message WAITING_CANCELLED;
extern const Message OPENING_CANCELLED;
// The MQTT publisher's broker: connected, unreachable (the
// reason, and how much the outbox keeps meanwhile), refused (a wrong
// password, say), and the outbox full (its size, and how many of its
// oldest messages were dropped to make room).
extern const Message BROKER_CONNECTED;
extern const Message BROKER_UNREACHABLE;
extern const Message BROKER_REFUSED;
extern const Message OUTBOX_FULL;
extern const Message OUTBOX_UNWRITABLE;
extern const Message OUTBOX_WRITTEN_AGAIN;

// All fifteen of the catalogue, in its order.
const QList<const Message *> &all();
} // namespace messages
