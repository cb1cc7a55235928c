#pragma once

#include <QString>

// How often a character is met in a log, roughly: blanks, digits and small
// letters often, other signs seldom. A search looks for the needle's rarest
// character and compares the rest only where it is.
int commonness(char16_t c);

// A plain ASCII text sought in UTF-16 text, with or without case (ASCII
// case: callers make sure no other letter can match one of the needle's).
class AsciiSearch
{
public:
    // `needle`: ASCII, not empty.
    AsciiSearch(const QString &needle, Qt::CaseSensitivity cs);
    // The first match at or after `from`, or -1.
    qsizetype in(QStringView text, qsizetype from) const;
    qsizetype size() const { return folded.size(); }
    bool anyCase() const { return caseless; }

private:
    bool equal_at(const char16_t *at) const;

    QString folded; // small letters when case does not matter
    bool caseless;
    qsizetype key = 0; // where the rarest character is
    char16_t keyLow;   // the key, in both cases
    char16_t keyHigh;
};

// Whether every character is ASCII.
bool is_ascii(QStringView text);
