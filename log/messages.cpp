/*
 * Message texts with "%s" placeholders are filled in order from a list of arguments, and the
 * messages namespace defines the texts as constants. all() gives a fixed list of the first fifteen
 * of them. The texts are read as Latin-1 both when counting placeholders and when filling them.
 */
#include "log/messages.h"

#include <QList>
#include <QStringList>

// Counts non-overlapping "%s" occurrences. For example, NOT_OPEN_PORT counts 4.
int Message::placeholders() const
{
    return QString::fromLatin1(text).count(QLatin1String("%s"));
}

QString Message::fill(const QStringList &arguments) const
{
    // Splitting on "%s" gives one more piece than there are placeholders. Argument i-1 goes
    // between pieces i-1 and i, a missing argument leaves an empty gap, and extra arguments are
    // dropped. For example, LINE_SET "%s %s\n" with {"DTR", "on"} splits into "", " ", "\n" and
    // gives "DTR on\n"; with only {"DTR"} it gives "DTR \n".
    const QStringList pieces = QString::fromLatin1(text).split(QLatin1String("%s"));
    QString result = pieces.first();
    // A "%s" inside an argument is never expanded, since only the text itself was split.
    for (int i = 1; i < pieces.size(); ++i) {
        result += i - 1 < arguments.size() ? arguments.at(i - 1) : QString();
        result += pieces.at(i);
    }
    return result;
}

namespace messages
{
// Four placeholders; the last follows the host with no separator, so any separator it needs must
// come with its argument.
const Message NOT_OPEN_PORT{"NOT_OPEN_PORT",
                            "\nInterface could not be opened!\n%s\ntimeout: %s\nhost: %s%s\n\n"};
const Message OPEN_PORT{"OPEN_PORT", "\ninterface opened:\n%s\ntimeout: %s\nhost: %s%s\n\n"};
const Message NOT_OPEN_MISSING_INF{"NOT_OPEN_MISSING_INF",
                                   "\nInterface could not be opened! Missing information or "
                                   "wrong hostname.\n%s\ntimeout: %s\nhost: %s%s\n\n"};
const Message SPEC_CHAR{"SPEC_CHAR", "attempting to send a command with special characters\n"};
const Message TIMEOUT{"TIMEOUT", "timeout occurred\n"};
const Message PORT_NOT_OPEN{"PORT_NOT_OPEN", "attempting to use a port that is not open\n"};
const Message CONNECTION_RESETED{"CONNECTION_RESETED", "the connection has been reseted\n"};
const Message NO_DATA{"NO_DATA", "No data for interface!\n"};
const Message NO_PORT{"NO_PORT", "no port open\n"};
const Message SCRIPT_STARTED{"SCRIPT_STARTED", "\nScript started: %s\n\n"};
const Message SCRIPT_FINISHED{"SCRIPT_FINISHED", "\nScript finished.\n\n"};
const Message SCRIPT_NOT_EXEC{"SCRIPT_NOT_EXEC", "\nScript could not be executed!\n\n"};
const Message PORT_CLOSED{"PORT_CLOSED", "port closed\n"};
const Message MACHINE_INFO{"MACHINE_INFO",
                           "\ndevice name:    %s\nkivro snr:      %s\nversion zelta:  %s\n\n"};
// The only catalogue text that ends without an LF, so whatever follows it in the log continues on
// the same line.
const Message TEMPORARY_FAIL{"TEMPORARY_FAIL", "Temporary failure in name resolution."};

// Notices of the link beyond the catalogue: a listening link whose peer
// closes every fresh connection, and when it holds again.
const Message PEER_KEEPS_CLOSING{
    "PEER_KEEPS_CLOSING",
    "the thermostat keeps closing the connection; trying again, up to every 5 s\n"};
const Message PEER_HOLDS_AGAIN{"PEER_HOLDS_AGAIN", "the connection holds again\n"};

// What the operator did to the serial control lines, in the log beside what
// it brought about.
const Message LINE_SET{"LINE_SET", "%s %s\n"};
const Message BREAK_SENT{"BREAK_SENT", "break sent\n"};
const Message LINE_FAILED{"LINE_FAILED", "%s failed: %s\n"};
// Three placeholders, filled in order: the place, then the two parts after it.
const Message LINE_LOST{"LINE_LOST", "line lost at %s: %s: %s; connect again when it is back\n"};
const Message CONNECTION_LOST{"CONNECTION_LOST",
                              "connection lost at %s: %s: %s; the next command opens it again\n"};
const Message LINK_REOPENED{"LINK_REOPENED", "connection opened again: %s\n"};
const Message RESENT{"RESENT", "no answer: the link was opened again and the command sent once "
                               "more\n"};
const Message WAITING_CANCELLED{"WAITING_CANCELLED", "waiting cancelled\n"};
const Message OPENING_CANCELLED{"OPENING_CANCELLED", "opening cancelled\n"};
const Message BROKER_CONNECTED{"BROKER_CONNECTED", "broker connected\n"};
const Message BROKER_UNREACHABLE{"BROKER_UNREACHABLE",
                                 "broker unreachable: %s; keeping up to %s MiB until it returns\n"};
const Message BROKER_REFUSED{"BROKER_REFUSED", "broker refused the connection: %s\n"};
const Message OUTBOX_FULL{"OUTBOX_FULL", "MQTT outbox full (%s MiB): %s oldest messages dropped\n"};
const Message OUTBOX_UNWRITABLE{"OUTBOX_UNWRITABLE",
                                "MQTT outbox could not be written: %s; keeping up to %s MiB in "
                                "memory until it can, lost if Vandrel ends before\n"};
const Message OUTBOX_WRITTEN_AGAIN{"OUTBOX_WRITTEN_AGAIN",
                                   "MQTT outbox written again: nothing waits in memory only\n"};

const QList<const Message *> &all()
{
    // Built once, on the first call. It holds only the fifteen entries from NOT_OPEN_PORT to
    // TEMPORARY_FAIL, so the notices declared after them are never listed here.
    static const QList<const Message *> list{
        &NOT_OPEN_PORT, &OPEN_PORT,      &NOT_OPEN_MISSING_INF, &SPEC_CHAR,
        &TIMEOUT,       &PORT_NOT_OPEN,  &CONNECTION_RESETED,   &NO_DATA,
        &NO_PORT,       &SCRIPT_STARTED, &SCRIPT_FINISHED,      &SCRIPT_NOT_EXEC,
        &PORT_CLOSED,   &MACHINE_INFO,   &TEMPORARY_FAIL};
    return list;
}
} // namespace messages
