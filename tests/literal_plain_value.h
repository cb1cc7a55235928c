#pragma once

// The plain-value decoding as first described: collect the frames, then for
// each one replace every occurrence of it and its LF in the whole text.
// Quadratic; kept only as the oracle that the one-pass decoder must agree
// with, and as the baseline of its benchmark.

#include "protocol/PBDefinitions.h"
#include "protocol/plain_value.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

inline QString literalPlainValue(QString text)
{
    static const QRegularExpression frame(QStringLiteral("\\{[MS]\\w{2}(\\w{8}|\\w{4})"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    QStringList frames;
    for (const QRegularExpressionMatch &m : frame.globalMatch(text))
        frames << m.captured(0);
    for (const QString &found : frames) {
        const QString address = found.mid(2, 2);
        const QString value = found.mid(4);
        if (!hex.match(address).hasMatch() || !hex.match(value).hasMatch())
            continue;
        const int id = address.toInt(nullptr, 16);
        const PBCommand *row = find_pb_command(id);
        if (!row)
            continue;
        const QString upper = QStringLiteral("%1").arg(id, 2, 16, QLatin1Char('0')).toUpper();
        const QString annotated =
            QStringLiteral("\t-->  ") + plain_value_text(*row, value) + QLatin1Char('\n');
        for (const char *letter : {"{M", "{S"}) {
            const QString target = QString::fromLatin1(letter) + upper + value;
            text.replace(target + QLatin1Char('\n'), target + annotated);
        }
    }
    return text;
}
