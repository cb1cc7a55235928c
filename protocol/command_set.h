#pragma once

// The command sets as values: for each of PB, LAI and PP one record that
// says how a typed command is checked and completed to a frame, how the
// command a request addresses and an answer names is recognised, how the log
// ends and colours lines of the set, and which page of the command builder
// composes it. What depends on the grammar asks these records rather than
// knowing it.

#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

enum class CommandSet { PB, LAI, PP };

// The window's choice of framing, one radio button each: "PB / PP" (frames
// end in CR LF) or "LAI" (a checksum when ticked, then CR).
enum class Framing { PbPp, Lai };

// The command a request addresses or an answer names: its set and its name
// there, upper case (a PB address, an LAI slave address with identifier, a
// PP command string).
struct Addressee {
    CommandSet set;
    QString name;

    bool operator==(const Addressee &other) const { return set == other.set && name == other.name; }
    bool operator!=(const Addressee &other) const { return !(*this == other); }
};

struct CommandSetRecord {
    CommandSet id = CommandSet::PB;
    // "PB", "LAI", "PP": also the title of its command-builder page.
    QString name;
    // The window's choice under which its commands are sent.
    Framing framing = Framing::PbPp;

    // Checking: what a typed command of the set starts with.
    QRegularExpression start;
    // Completing: appended when the command is sent.
    QString terminator;
    // The LAI checksum goes before the terminator when "Check Sum" is ticked.
    bool checksum = false;

    // Pairing: a request frame, capturing the command it addresses; the
    // whole line of an answer, capturing the command it names; the name of
    // its answers that come unasked (PP's temperature telegram "TI").
    QRegularExpression request;
    QRegularExpression answer;
    QString unsolicited;

    // Rendering: a frame of the set up to a lone CR that ends it. The log
    // adds an LF behind such a frame so that the entry ends its line, and the
    // raw view takes it away again. Empty when the terminator ends in LF.
    QString loneCrFrame;
    // The character such a frame opens with, which the pattern needs before
    // the CR: lines without it are answered without the expression.
    char loneCrFrameOpen = 0;

    // Colouring, in the log dialect: its frames (command style) and the
    // values in its answers (value style), each list in the order applied.
    QStringList framePatterns;
    QStringList valuePatterns;

    // The index of the command builder's page that composes it.
    int builderPage = -1;

    // Whether a typed command belongs to the set.
    bool fits(QStringView command) const;
    // The command completed to the frame that is sent.
    QString frame(const QString &command, bool checkSumTicked) const;
    // The name a request frame (with or without its terminator) addresses,
    // or an answer line (with or without its line end) names, when it has
    // the set's form.
    std::optional<QString> request_name(QStringView frame) const;
    std::optional<QString> answer_name(QStringView line) const;
};

// All records, in the order in which their rules apply: PB, LAI, PP.
const std::vector<CommandSetRecord> &command_sets();
const CommandSetRecord &command_set(CommandSet id);
// The record whose builder page this is, or nullptr.
const CommandSetRecord *command_set_of_page(int builderPage);
// The first record sent under a framing: the builder opens on its page.
const CommandSetRecord &first_command_set(Framing framing);

// The set a typed command belongs to under the window's framing, or
// nullptr when it fits none of them (an empty command fits none).
const CommandSetRecord *command_set_of(QStringView command, Framing framing);
// The frame that goes out for a typed command under the window's framing.
QString complete_frame(const QString &command, Framing framing, bool checkSumTicked);

// The command a request frame addresses, or an answer line names, by the
// first set whose form it has.
std::optional<Addressee> request_addressee(QStringView frame);
std::optional<Addressee> answer_addressee(QStringView line);
// An answer that comes unasked and so is never the answer to a request.
bool is_unsolicited(const Addressee &answer);

// The text holds a frame of some set that ends in a lone CR: "[", later two
// upper-case hexadecimal digits, CR for LAI.
bool has_lone_cr_frame_end(QStringView text);
// False when the log's text of a line surely has no such frame: no frame's
// opening character before a CR. Every line that arrives is asked, and most
// are answered so, without the expression.
bool may_have_lone_cr_frame_end(QByteArrayView text);
// Those frames up to their CR as one alternative of the log dialect; a
// pattern that matches nothing when no set has such frames.
QString lone_cr_frames_pattern();
