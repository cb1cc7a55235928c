#include "protocol/answer.h"

#include <QRegularExpression>
#include <QString>

#include <optional>

namespace
{

// What an answer belongs to: its command set and the name it carries there.
struct Addressee {
    enum class Set { PB, LAI, PP } set;
    QString name;

    bool operator==(const Addressee &other) const { return set == other.set && name == other.name; }
};

QStringView without_line_end(QStringView text)
{
    while (!text.isEmpty() && (text.back() == u'\r' || text.back() == u'\n'))
        text.chop(1);
    return text;
}

// The command a request frame addresses: "{M" and the address; "[M", the
// slave address and the identifier; a PP command string and its sign.
std::optional<Addressee> request_addressee(QStringView frame)
{
    static const QRegularExpression pb(QStringLiteral("^\\{M([0-9A-Fa-f]{2})"));
    static const QRegularExpression lai(QStringLiteral("^\\[M([0-9]{2}[A-Z])"));
    static const QRegularExpression pp(QStringLiteral("^([A-Za-z][A-Za-z0-9]*)[?@&!]"));
    const QStringView text = without_line_end(frame);
    if (const auto m = pb.match(text); m.hasMatch())
        return Addressee{Addressee::Set::PB, m.captured(1).toUpper()};
    if (const auto m = lai.match(text); m.hasMatch())
        return Addressee{Addressee::Set::LAI, m.captured(1)};
    if (const auto m = pp.match(text); m.hasMatch())
        return Addressee{Addressee::Set::PP, m.captured(1).toUpper()};
    return std::nullopt;
}

// The command an answer names, when the line has the whole form of an
// answer: "{S", address, 4 or 8 hexadecimal digits; "[S", slave address,
// identifier, length, data, checksum; command string, blank, Z1 value.
std::optional<Addressee> answer_addressee(QStringView line)
{
    static const QRegularExpression pb(
        QStringLiteral("^\\{S([0-9A-Fa-f]{2})[0-9A-Fa-f]{4}(?:[0-9A-Fa-f]{4})?$"));
    static const QRegularExpression lai(
        QStringLiteral("^\\[S([0-9]{2}[A-Z])[0-9A-Fa-f]{2}.*[0-9A-Fa-f]{2}$"));
    static const QRegularExpression pp(QStringLiteral("^([A-Z][A-Z0-9]*) [+-][0-9]{5}$"));
    const QStringView text = without_line_end(line);
    if (const auto m = pb.match(text); m.hasMatch())
        return Addressee{Addressee::Set::PB, m.captured(1).toUpper()};
    if (const auto m = lai.match(text); m.hasMatch())
        return Addressee{Addressee::Set::LAI, m.captured(1)};
    if (const auto m = pp.match(text); m.hasMatch())
        return Addressee{Addressee::Set::PP, m.captured(1)};
    return std::nullopt;
}

} // namespace

bool answers_another(QByteArrayView line, QStringView frame)
{
    const std::optional<Addressee> answer = answer_addressee(QString::fromLatin1(line));
    if (!answer)
        return false;
    const std::optional<Addressee> request = request_addressee(frame);
    if (!request) {
        // A request of no known form may have any answer, but a telegram is
        // never one: it comes unasked.
        return answer->set == Addressee::Set::PP && answer->name == QLatin1String("TI");
    }
    return !(*answer == *request);
}
