/*
 * Turns the link timeout and whole-number settings to and from their stored texts, and accepts a
 * timeout only within its range.
 */
#include "link/setting_texts.h"

#include <QLocale>
#include <QRegularExpression>

QString timeout_text(double seconds)
{
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    static const QRegularExpression wholeNumber(QStringLiteral("^-?[0-9]+$"));
    // The shortest text of 2 is "2", which becomes "2.0"; "0.5" already has its point and stays as
    // it is.
    if (wholeNumber.match(text).hasMatch())
        text += QLatin1String(".0");
    return text;
}

bool timeout_in_range(double seconds)
{
    // NaN fails both comparisons.
    return seconds >= minTimeoutSeconds && seconds <= maxTimeoutSeconds;
}

bool parse_timeout_setting(const QString &text, double *seconds)
{
    bool ok = false;
    // The C locale makes a stored "0.5" read the same whatever the user's locale is.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !timeout_in_range(value))
        return false;
    *seconds = value;
    return true;
}

bool parse_param_setting(const QString &text, int *value)
{
    // Only an optional sign and digits, with blanks around, pass; toInt() then refuses a number
    // beyond int's range.
    static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    if (!whole.match(text).hasMatch())
        return false;
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return false;
    *value = number;
    return true;
}
