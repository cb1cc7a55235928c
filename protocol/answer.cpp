/*
 * Compares the addressee read from the received line with the awaited frame's to tell whose answer
 * it is.
 */
#include "protocol/answer.h"

#include "protocol/command_set.h"

#include <QString>

AnswerRole answer_role(QByteArrayView line, QStringView frame)
{
    const std::optional<Addressee> answer = answer_addressee(QString::fromLatin1(line));
    const std::optional<Addressee> request = request_addressee(frame);
    if (!answer)
        return request ? AnswerRole::Unknown : AnswerRole::Own;
    if (!request)
        return is_unsolicited(*answer) ? AnswerRole::Another : AnswerRole::Own;
    return *answer == *request ? AnswerRole::Own : AnswerRole::Another;
}
