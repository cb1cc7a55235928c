#include "protocol/command_set.h"

#include "protocol/check_sum.h"

namespace
{

QRegularExpression typed_start(const QString &pattern)
{
    // "\w" is any letter, digit or underscore of any script.
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

std::vector<CommandSetRecord> make_records()
{
    std::vector<CommandSetRecord> records(3);

    // "{", "M" or "S", the address, 4 or 8 hexadecimal digits (a request:
    // asterisks), CR LF.
    CommandSetRecord &pb = records[0];
    pb.id = CommandSet::PB;
    pb.name = QStringLiteral("PB");
    pb.framing = Framing::PbPp;
    pb.start = typed_start(QStringLiteral(R"(^\{)"));
    pb.terminator = QStringLiteral("\r\n");
    pb.request = QRegularExpression(QStringLiteral(R"(^\{M([0-9A-Fa-f]{2}))"));
    pb.answer = QRegularExpression(
        QStringLiteral(R"(^\{S([0-9A-Fa-f]{2})[0-9A-Fa-f]{4}(?:[0-9A-Fa-f]{4})?$)"));
    // A normal or an extended frame.
    pb.framePatterns = {QStringLiteral(R"(\{([\w*]{11}|[\w*]{7}))")};
    pb.valuePatterns = {QStringLiteral(R"((?<=\{S\w{2})\w{4,8})")};
    pb.builderPage = 0;

    // "[", "M" or "S", the slave address, the identifier, the length, the
    // data, the checksum, CR.
    CommandSetRecord &lai = records[1];
    lai.id = CommandSet::LAI;
    lai.name = QStringLiteral("LAI");
    lai.framing = Framing::Lai;
    lai.start = typed_start(QStringLiteral(R"(^\[)"));
    lai.terminator = QStringLiteral("\r");
    lai.checksum = true;
    lai.request = QRegularExpression(QStringLiteral(R"(^\[M([0-9]{2}[A-Z]))"));
    lai.answer =
        QRegularExpression(QStringLiteral(R"(^\[S([0-9]{2}[A-Z])[0-9A-Fa-f]{2}.*[0-9A-Fa-f]{2}$)"));
    lai.loneCrFrame = QStringLiteral(R"(\[.*?[0-9A-F]{2})");
    lai.loneCrFrameOpen = '[';
    lai.framePatterns = {QStringLiteral(R"(\[.*[0-9A-F]{2})")};
    lai.valuePatterns = {
        // Any data group but "B": everything between length and checksum.
        QStringLiteral(R"((?<=\[S\w{2}[^B]\w{2}).*(?=[0-9A-F]{2}))"),
        // "B": the four-digit values after the block counter.
        QStringLiteral(R"((?<=\[S\w{2}B\w{3})([0-9A-F]{4})+(?=[0-9A-F]{2}))"),
    };
    lai.builderPage = 1;

    // A command string, a sign character, a blank and a Z1 value (none
    // after "?"), CR LF; an answer: command string, blank, Z1 value.
    CommandSetRecord &pp = records[2];
    pp.id = CommandSet::PP;
    pp.name = QStringLiteral("PP");
    pp.framing = Framing::PbPp;
    pp.start = typed_start(QStringLiteral(R"(^\w)"));
    pp.terminator = QStringLiteral("\r\n");
    pp.request = QRegularExpression(QStringLiteral(R"(^([A-Za-z][A-Za-z0-9]*)[?@&!])"));
    pp.answer = QRegularExpression(QStringLiteral(R"(^([A-Z][A-Z0-9]*) [+-][0-9]{5}$)"));
    // The internal temperature, sent unasked while listening.
    pp.unsolicited = QStringLiteral("TI");
    pp.framePatterns = {QStringLiteral(R"(\w{2}([@&!]? (\+|-)\d{5}|\?))")};
    pp.valuePatterns = {QStringLiteral(R"((?<=\w )(\+|-)\d{5})")};
    pp.builderPage = 2;

    return records;
}

// The first record that matches, in the order of the records.
template <typename Matches> const CommandSetRecord *find_set(Matches matches)
{
    for (const CommandSetRecord &set : command_sets()) {
        if (matches(set))
            return &set;
    }
    return nullptr;
}

QStringView without_line_end(QStringView text)
{
    while (!text.isEmpty() && (text.back() == u'\r' || text.back() == u'\n'))
        text.chop(1);
    return text;
}

std::optional<QString> captured_name(const QRegularExpression &form, QStringView text)
{
    const QRegularExpressionMatch match = form.match(without_line_end(text));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toUpper();
}

const QRegularExpression &lone_cr_frame_end()
{
    static const QRegularExpression re(lone_cr_frames_pattern() + QStringLiteral("\\r"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

} // namespace

bool CommandSetRecord::fits(QStringView command) const
{
    return start.match(command).hasMatch();
}

QString CommandSetRecord::frame(const QString &command, bool checkSumTicked) const
{
    return (checksum && checkSumTicked ? calculate_check_sum(command) : command) + terminator;
}

std::optional<QString> CommandSetRecord::request_name(QStringView frame) const
{
    return captured_name(request, frame);
}

std::optional<QString> CommandSetRecord::answer_name(QStringView line) const
{
    return captured_name(answer, line);
}

const std::vector<CommandSetRecord> &command_sets()
{
    static const std::vector<CommandSetRecord> records = make_records();
    return records;
}

const CommandSetRecord &command_set(CommandSet id)
{
    const CommandSetRecord *set = find_set([id](const CommandSetRecord &s) { return s.id == id; });
    // Every enumerator has its record; the table test checks it.
    return set ? *set : command_sets().front();
}

const CommandSetRecord *command_set_of_page(int builderPage)
{
    return find_set(
        [builderPage](const CommandSetRecord &s) { return s.builderPage == builderPage; });
}

const CommandSetRecord &first_command_set(Framing framing)
{
    const CommandSetRecord *set =
        find_set([framing](const CommandSetRecord &s) { return s.framing == framing; });
    // Every framing has a set; the table test checks it.
    return set ? *set : command_sets().front();
}

const CommandSetRecord *command_set_of(QStringView command, Framing framing)
{
    if (command.isEmpty())
        return nullptr;
    return find_set([command, framing](const CommandSetRecord &s) {
        return s.framing == framing && s.fits(command);
    });
}

QString complete_frame(const QString &command, Framing framing, bool checkSumTicked)
{
    // Commands are checked before they are completed; one that fits no set
    // ends as the framing's first set ends its frames.
    const CommandSetRecord *set = command_set_of(command, framing);
    return (set ? *set : first_command_set(framing)).frame(command, checkSumTicked);
}

std::optional<Addressee> request_addressee(QStringView frame)
{
    for (const CommandSetRecord &set : command_sets()) {
        if (std::optional<QString> name = set.request_name(frame))
            return Addressee{set.id, *name};
    }
    return std::nullopt;
}

std::optional<Addressee> answer_addressee(QStringView line)
{
    for (const CommandSetRecord &set : command_sets()) {
        if (std::optional<QString> name = set.answer_name(line))
            return Addressee{set.id, *name};
    }
    return std::nullopt;
}

bool is_unsolicited(const Addressee &answer)
{
    const QString &unsolicited = command_set(answer.set).unsolicited;
    return !unsolicited.isEmpty() && answer.name == unsolicited;
}

namespace
{

template <typename Text> bool opens_before_cr(Text text)
{
    const auto cr = text.lastIndexOf('\r');
    if (cr < 0)
        return false;
    for (const CommandSetRecord &set : command_sets()) {
        if (set.loneCrFrame.isEmpty())
            continue;
        // A set that names no opening character is always asked.
        if (set.loneCrFrameOpen == 0)
            return true;
        const auto open = text.indexOf(set.loneCrFrameOpen);
        if (open >= 0 && open < cr)
            return true;
    }
    return false;
}

} // namespace

bool has_lone_cr_frame_end(QStringView text)
{
    return opens_before_cr(text) && lone_cr_frame_end().match(text).hasMatch();
}

bool may_have_lone_cr_frame_end(QByteArrayView text)
{
    return opens_before_cr(text);
}

QString lone_cr_frames_pattern()
{
    QStringList frames;
    for (const CommandSetRecord &set : command_sets()) {
        if (!set.loneCrFrame.isEmpty())
            frames << QStringLiteral("(?:%1)").arg(set.loneCrFrame);
    }
    // "(?!)" never matches.
    return frames.isEmpty() ? QStringLiteral("(?!)")
                            : QStringLiteral("(?:%1)").arg(frames.join(u'|'));
}
