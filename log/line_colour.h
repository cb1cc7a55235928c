#pragma once

// The colouring of log lines as plain functions on one line: the regular
// expression engine of the log tools, the rules and their styles. The view's
// highlighters apply what these decide.

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

// The one regular-expression dialect of the log tools: Perl-compatible,
// "\d", "\w" and "\s" Unicode-aware, "." not matching a line feed,
// case-sensitive. It is the dialect of QRegularExpression with
// UseUnicodePropertiesOption, run through the same PCRE2 library directly so
// that a search whose backtracking runs away can be told from one that finds
// nothing.
class LineRegex
{
public:
    enum class Outcome { Match, NoMatch, TooCostly };

    struct Result {
        Outcome outcome = Outcome::NoMatch;
        qsizetype start = -1;
        qsizetype length = 0;
    };

    // Backtracking steps that one search may take before it is cut off; far
    // above what any sane pattern needs on a log line, reached within
    // milliseconds by a runaway one.
    static constexpr quint32 matchLimit = 1000000;
    // Memory for backtracking of one search, in KiB.
    static constexpr quint32 heapLimitKiB = 128 * 1024;

    explicit LineRegex(const QString &pattern);
    ~LineRegex();
    LineRegex(LineRegex &&other) noexcept;
    LineRegex &operator=(LineRegex &&other) noexcept;
    LineRegex(const LineRegex &) = delete;
    LineRegex &operator=(const LineRegex &) = delete;

    QString pattern() const { return m_pattern; }
    bool isValid() const;
    // Empty for a valid pattern.
    QString errorString() const { return m_error; }

    // Whether the line still has to be checked for valid UTF-16.
    enum class Subject { Unchecked, ValidUtf16 };

    // The first (leftmost) match in the line.
    Result match(QStringView line, Subject subject = Subject::Unchecked) const;

private:
    struct Compiled;
    QString m_pattern;
    QString m_error;
    std::unique_ptr<Compiled> m_compiled;
};

// True when the text is a valid expression of the dialect.
bool is_valid_expression(const QString &pattern);

enum class Style { Time, Command, Value, Warning, Note, Filter };

// The colour a style is designed in, as 0xRRGGBB; styles set nothing else.
quint32 style_hue(Style style);
// The WCAG 2 relative luminance of an sRGB colour 0xRRGGBB, 0 to 1, and the
// contrast ratio of two colours, 1 to 21.
double relative_luminance(quint32 rgb);
double contrast_ratio(quint32 a, quint32 b);
// What every colour of the log reaches against the view's background.
constexpr double minimumContrast = 4.5;
// Text colour of a style on a background, as 0xRRGGBB: the style's hue,
// darkened on a light background and lightened on a dark one as far as it
// takes to read at minimumContrast. The filter's match is black or white,
// whichever reads more, so that it stands out from the greyed lines.
quint32 style_rgb(Style style, quint32 background);
// The same colour as "#rrggbb".
QString style_colour_name(Style style, quint32 background);

struct Rule {
    QString pattern;
    Style style;
};

// The standard colouring of the log, in the order of application.
QList<Rule> standard_rules();
// Everything grey, then the first match of the operator's expression black.
QList<Rule> filter_rules(const QString &regex);
// Everything black.
QList<Rule> plain_rules();

// A stretch of a line and the style it gets.
struct Span {
    qsizetype start;
    qsizetype length;
    Style style;

    bool operator==(const Span &other) const
    {
        return start == other.start && length == other.length && style == other.style;
    }
};

// Colours lines by a list of rules. A rule whose search on a line runs away
// is cut off there and not tried again on any later line, so that a costly
// expression costs at most one cut-off search, not one per line.
class LineColourer
{
public:
    explicit LineColourer(const QList<Rule> &rules);

    // The spans of the line in the order of the rules: a later span wins
    // where it overlaps an earlier one. Each rule gives at most one span, for
    // its first non-empty match; invalid rules give none.
    QList<Span> colour(QStringView line);

    // Some rule has been cut off.
    bool cutOff() const { return m_cutOff; }

private:
    struct Compiled {
        LineRegex regex;
        Style style;
        bool active;
        // Index into m_guards, or -1.
        int guard;
    };
    std::vector<Compiled> m_rules;
    // A run of rules that are plain texts shares one search for any of them,
    // so that a line that holds none costs one search, not one per rule.
    std::vector<LineRegex> m_guards;
    bool m_cutOff = false;
};
